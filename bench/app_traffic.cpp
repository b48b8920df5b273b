// The printer application under many requests: the size of its
// Get-Printer-Attributes answer and its resident memory after 1, 100, 1000 and
// 10,000 requests, then its memory over batches of jobs of one label each
// (1000 a batch, three batches), with a pause of 65 s before each further batch
// (PAPPL drops completed jobs a minute after they end, down to its history of
// the last 100). Figures only; it judges nothing.
//
//   vexo_app_traffic PORT PID LABEL.pwg [REQUESTS [JOBS [BATCHES]]]
//
// With a history: the wall time of one job of many labels (Print-Job to its
// end as Get-Job-Attributes says) on the server as it is, then after each
// further thousand one-label jobs sent back to back, with the server's
// resident memory, up to JOBS:
//
//   vexo_app_traffic --history PORT PID LABEL.pwg JOB.pwg JOBS
//
// For a timer that runs it again and again: JOBS one-label jobs sent back to
// back (the last awaited to its end), or one job from its Print-Job to its end, printing its
// milliseconds:
//
//   vexo_app_traffic --jobs PORT LABEL.pwg JOBS
//   vexo_app_traffic --job PORT JOB.pwg
#include <cups/cups.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

ipp_t *Request(ipp_op_t op, const std::string &uri) {
    ipp_t *request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "bench");
    return request;
}

size_t AnswerBytes(http_t *http, const std::string &uri) {
    ipp_t *answer = cupsDoRequest(http, Request(IPP_OP_GET_PRINTER_ATTRIBUTES, uri), "/ipp/print");
    const size_t bytes = answer ? ippLength(answer) : 0;
    ippDelete(answer);
    return bytes;
}

// One label job, again while the printer is busy; its job id.
int PrintOne(http_t *http, const std::string &uri, const char *file) {
    for (;;) {
        ipp_t *request = Request(IPP_OP_PRINT_JOB, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     "image/pwg-raster");
        ipp_t *answer = cupsDoFileRequest(http, request, "/ipp/print", file);
        const ipp_status_t status = answer ? ippGetStatusCode(answer) : cupsLastError();
        const int id = ippGetInteger(ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER), 0);
        ippDelete(answer);
        if (status != IPP_STATUS_ERROR_BUSY)
            return status <= IPP_STATUS_OK_CONFLICTING ? id : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether the job ended within a minute, asking after it every millisecond.
bool WaitForEnd(http_t *http, const std::string &uri, int id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        ipp_t *request = Request(IPP_OP_GET_JOB_ATTRIBUTES, uri);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        ipp_t *answer = cupsDoRequest(http, request, "/ipp/print");
        const int state = ippGetInteger(ippFindAttribute(answer, "job-state", IPP_TAG_ENUM), 0);
        ippDelete(answer);
        if (state >= IPP_JSTATE_CANCELED)
            return state == IPP_JSTATE_COMPLETED;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Milliseconds from the job's Print-Job to its end; -1 when it failed.
double TimeOneJob(http_t *http, const std::string &uri, const char *file) {
    const auto start = std::chrono::steady_clock::now();
    const int id = PrintOne(http, uri, file);
    if (!id || !WaitForEnd(http, uri, id))
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The same, the median of 11; -1 when one fails.
double TimeJob(http_t *http, const std::string &uri, const char *file) {
    std::vector<double> times;
    for (int i = 0; i < 11; i++) {
        const double ms = TimeOneJob(http, uri, file);
        if (ms < 0)
            return -1;
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// `jobs` one-label jobs back to back, then the last one's end awaited (the
// printer's jobs end in turn), so that the jobs still to print are not taken
// for a history; false when one was refused or the last did not complete.
bool PrintMany(http_t *http, const std::string &uri, const char *label, int jobs) {
    int last = 0;
    for (int i = 0; i < jobs; i++)
        if (!(last = PrintOne(http, uri, label))) {
            fprintf(stderr, "a job was refused: %s\n", cupsLastErrorString());
            return false;
        }
    if (last && !WaitForEnd(http, uri, last)) {
        fprintf(stderr, "job %d did not complete\n", last);
        return false;
    }
    return true;
}

int History(http_t *http, const std::string &uri, pid_t pid, const char *label, const char *job,
            int jobs) {
    printf("  %-34s %10s %12s %10s\n", "jobs printed before", "", "job ms", "RSS KiB");
    for (int printed = 0;; printed += 1000) {
        printf("  %-34d %10s %12.1f %10ld\n", printed, "", TimeJob(http, uri, job),
               ResidentKiB(pid));
        fflush(stdout);
        if (printed >= jobs)
            return 0;
        if (!PrintMany(http, uri, label, 1000))
            return 1;
    }
}

http_t *Connect(int port) {
    http_t *http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED,
                                1, 30000, nullptr);
    if (!http)
        fprintf(stderr, "cannot connect to port %d\n", port);
    return http;
}

}  // namespace

std::string PrinterUri(int port) {
    return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
}

// --jobs PORT LABEL.pwg JOBS, --job PORT JOB.pwg
int OneRun(char **argv) {
    const bool many = std::string(argv[1]) == "--jobs";
    const int port = atoi(argv[2]);
    http_t *http = Connect(port);
    if (!http)
        return 1;
    int status = 0;
    if (many) {
        status = PrintMany(http, PrinterUri(port), argv[3], atoi(argv[4])) ? 0 : 1;
    } else {
        const double ms = TimeOneJob(http, PrinterUri(port), argv[3]);
        printf("%.2f\n", ms);
        status = ms < 0 ? 1 : 0;
    }
    httpClose(http);
    return status;
}

int main(int argc, char **argv) {
    if ((argc == 5 && std::string(argv[1]) == "--jobs") ||
        (argc == 4 && std::string(argv[1]) == "--job"))
        return OneRun(argv);
    if (argc == 7 && std::string(argv[1]) == "--history") {
        const int port = atoi(argv[2]);
        http_t *http = Connect(port);
        if (!http)
            return 1;
        const std::string uri = PrinterUri(port);
        const int status =
            History(http, uri, pid_t(atoi(argv[3])), argv[4], argv[5], atoi(argv[6]));
        httpClose(http);
        return status;
    }
    if (argc < 4) {
        fprintf(stderr, "usage: %s PORT PID LABEL.pwg [REQUESTS [JOBS]]\n", argv[0]);
        return 2;
    }
    const int port = atoi(argv[1]);
    const pid_t pid = pid_t(atoi(argv[2]));
    const int requests = argc > 4 ? atoi(argv[4]) : 10000, jobs = argc > 5 ? atoi(argv[5]) : 1000,
              batches = argc > 6 ? atoi(argv[6]) : 3;
    const std::string uri = PrinterUri(port);
    http_t *http = Connect(port);
    if (!http)
        return 1;
    printf("  %-34s %10s %12s %10s\n", "Get-Printer-Attributes", "answer", "ms/request", "RSS KiB");
    auto last = std::chrono::steady_clock::now();
    int done = 0;
    for (int mark : {1, 100, 1000, 10000, 100000}) {
        if (mark > requests)
            break;
        size_t bytes = 0;
        const int before = done;
        for (; done < mark; done++)
            bytes = AnswerBytes(http, uri);
        const auto now = std::chrono::steady_clock::now();
        // The time per request of the requests since the previous line.
        printf("  %-34s %10zu %12.3f %10ld\n", ("request " + std::to_string(mark)).c_str(), bytes,
               std::chrono::duration<double, std::milli>(now - last).count() / (mark - before),
               ResidentKiB(pid));
        last = now;
    }
    printf("  %-34s %10s %12s %10s\n", "one-label PWG jobs", "", "ms/job", "RSS KiB");
    int printed = 0;
    for (int batch = 0; batch < batches; batch++) {
        if (batch) {
            std::this_thread::sleep_for(std::chrono::seconds(65));
            httpReconnect2(http, 30000, nullptr);  // the server drops an idle client
            printf("  %-34s %10s %12s %10ld\n", "65 s later", "", "", ResidentKiB(pid));
        }
        auto last = std::chrono::steady_clock::now();
        for (int mark : {1, 100, 1000, 10000}) {
            if (mark > jobs)
                break;
            const int before = printed;
            for (; printed < batch * jobs + mark; printed++)
                if (!PrintOne(http, uri, argv[3])) {
                    fprintf(stderr, "job %d was refused: %s\n", printed + 1, cupsLastErrorString());
                    return 1;
                }
            const auto now = std::chrono::steady_clock::now();
            printf(
                "  %-34s %10s %12.3f %10ld\n", ("job " + std::to_string(printed)).c_str(), "",
                std::chrono::duration<double, std::milli>(now - last).count() / (printed - before),
                ResidentKiB(pid));
            last = now;
        }
    }
    httpClose(http);
    return 0;
}
