// The first label sooner: the time from the client's start to the last byte
// of the label at a TCP sink standing in for the printer, medians over rounds.
// The servers are bench/app.sh's, each with a printer "sink" on
// socket://127.0.0.1:SINK of its own; this program listens on the sinks.
//
//   vexo_first_label APP_PORT APP_SINK LPRINT_PORT LPRINT_SINK DRIVER_SINK LABEL.png ONE.pwg ROUNDS
//
// (LPRINT_PORT 0: no LPrint.) It times one PNG label straight to the
// application (ipptool), 100 one-label PWG jobs back to back from one ipptool
// to the application and to LPrint, and, through a private cupsd on 127.0.0.1,
// 100 PNG labels sent back to back with lp to a queue with the driver's PPD
// printing to DRIVER_SINK and to a `-m everywhere` queue of the application.
// Figures only; it judges nothing.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cups_server.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A printer's port: it takes one connection after another and notes when the
// last byte of each arrived.
class Sink {
public:
    explicit Sink(int port) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        if (bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(m_listen, 16) != 0)
            fprintf(stderr, "cannot listen on port %d\n", port);
        m_thread = std::thread([this] { Accept(); });
    }
    ~Sink() {
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ends.size();
    }
    // When the last byte of connection `index` (from 0) arrived, waiting for it up
    // to two minutes; the time point 0 when it did not.
    Clock::time_point End(size_t index) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::minutes(2), [&] { return m_ends.size() > index; });
        return m_ends.size() > index ? m_ends[index] : Clock::time_point();
    }

private:
    void Accept() {
        for (int fd; (fd = accept(m_listen, nullptr, nullptr)) >= 0;) {
            char buffer[65536];
            Clock::time_point last = Clock::now();
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                last = Clock::now();
            close(fd);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ends.push_back(last);
            m_cv.notify_all();
        }
    }

    int m_listen = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Clock::time_point> m_ends;
};

// Milliseconds from run's start to the last byte of the `labels`-th label
// after it at the sink; -1 when they did not all come.
double Time(Sink &sink, size_t labels, const std::function<bool()> &run) {
    const size_t first = sink.Count();
    const Clock::time_point start = Clock::now();
    if (!run())
        return -1;
    const Clock::time_point end = sink.End(first + labels - 1);
    if (end == Clock::time_point())
        return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times.empty() ? -1 : times[times.size() / 2];
}

bool Ran(const vexotest::ProcessResult &run, const std::string &what) {
    if (run.status != 0)
        fprintf(stderr, "%s failed: %s%s\n", what.c_str(), run.out.c_str(), run.err.c_str());
    return run.status == 0;
}

std::string SinkUri(int port) {
    return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/sink";
}

// An ipptool file of `jobs` Print-Jobs of $filename as PWG raster.
std::string PrintJobs(const std::string &path, int jobs) {
    std::ofstream out(path);
    for (int i = 0; i < jobs; i++)
        out << "{ OPERATION Print-Job GROUP operation-attributes-tag\n"
               "  ATTR charset attributes-charset utf-8\n"
               "  ATTR naturalLanguage attributes-natural-language en\n"
               "  ATTR uri printer-uri $uri ATTR name requesting-user-name bench\n"
               "  ATTR mimeMediaType document-format image/pwg-raster\n"
               "  FILE $filename STATUS successful-ok }\n";
    return path;
}

struct Row {
    std::string what;
    std::function<double()> once;
};

void Report(const std::vector<Row> &rows, int rounds) {
    std::vector<std::vector<double>> times(rows.size());
    for (int round = 0; round < rounds; round++)
        for (size_t i = 0; i < rows.size(); i++)
            times[i].push_back(rows[i].once());
    printf("  %-62s %12s\n", "", "median ms");
    for (size_t i = 0; i < rows.size(); i++)
        printf("  %-62s %12.1f\n", rows[i].what.c_str(), Median(times[i]));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 9) {
        fprintf(stderr,
                "usage: %s APP_PORT APP_SINK LPRINT_PORT LPRINT_SINK DRIVER_SINK LABEL.png "
                "ONE.pwg ROUNDS\n",
                argv[0]);
        return 2;
    }
    const int appPort = atoi(argv[1]), lprintPort = atoi(argv[3]), rounds = atoi(argv[8]);
    const std::string png = argv[6], pwg = argv[7];
    Sink appSink(atoi(argv[2])), lprintSink(atoi(argv[4])), driverSink(atoi(argv[5]));
    vexocups::TempDir dir;
    const std::string hundred = PrintJobs(dir / "hundred.test", 100);

    auto ipptool = [](int port, const std::string &file, const std::string &test) {
        return Ran(
            vexotest::RunProcess({"/usr/bin/ipptool", "-T", "60", "-f", file, SinkUri(port), test}),
            "ipptool");
    };
    std::vector<Row> rows = {
        {"one PNG label, ipptool to the application",
         [&] {
             return Time(appSink, 1, [&] {
                 return ipptool(appPort, png, "/usr/share/cups/ipptool/print-job.test");
             });
         }},
        {"100 one-label PWG jobs, one ipptool to the application",
         [&] { return Time(appSink, 100, [&] { return ipptool(appPort, pwg, hundred); }); }},
    };
    if (lprintPort)
        rows.push_back({"100 one-label PWG jobs, one ipptool to LPrint", [&] {
                            return Time(lprintSink, 100,
                                        [&] { return ipptool(lprintPort, pwg, hundred); });
                        }});

    vexocups::ServerSetup setup;
    setup.filter = VEXO_FILTER_PATH;
    vexocups::PrivateCupsd cupsd(setup);
    if (!cupsd.Running()) {
        fprintf(stderr, "no private cupsd: %s\n", cupsd.StartError().c_str());
        Report(rows, rounds);
        return 0;
    }
    const bool queues = Ran(cupsd.Client("lpadmin", {"-p", "driver", "-E", "-v",
                                                     "socket://127.0.0.1:" + std::string(argv[5]),
                                                     "-P", VEXO_PPD_PATH}),
                            "lpadmin (driver)") &&
                        Ran(cupsd.Client("lpadmin", {"-p", "everywhere", "-E", "-v",
                                                     SinkUri(appPort), "-m", "everywhere"}),
                            "lpadmin (everywhere)");
    auto lp = [&](const std::string &queue) {
        for (int i = 0; i < 100; i++)
            if (!Ran(cupsd.Client("lp", {"-d", queue, "-o", "media=w136h85", png}), "lp"))
                return false;
        return true;
    };
    if (queues) {
        rows.push_back({"100 PNG labels, lp to the driver queue",
                        [&] { return Time(driverSink, 100, [&] { return lp("driver"); }); }});
        rows.push_back({"100 PNG labels, lp to the everywhere queue of the application",
                        [&] { return Time(appSink, 100, [&] { return lp("everywhere"); }); }});
    }
    Report(rows, rounds);
    return 0;
}
