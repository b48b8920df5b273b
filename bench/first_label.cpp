// The first label sooner: the time from the client's start to the last byte
// of the label at a TCP sink standing in for the printer (bench/sink.h), medians
// over rounds; each row's label sent alone first tells how many bytes it makes.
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
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "cups_server.h"
#include "print_jobs.h"
#include "sink.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

using vexobench::Clock;
using vexobench::Sink;

// The bytes one run sends to the sink, the run alone (its connection's end
// awaited); 0 when it failed.
uint64_t BytesOfOne(Sink &sink, const std::function<bool()> &run) {
    const size_t connection = sink.Connections();
    const uint64_t before = sink.Bytes();
    if (!run() || sink.End(connection) == Clock::time_point())
        return 0;
    return sink.Bytes() - before;
}

// Milliseconds from run's start to the last of `bytes` more bytes at the
// sink, however many connections brought them; -1 when they did not all come.
double Time(Sink &sink, uint64_t bytes, const std::function<bool()> &run) {
    const uint64_t first = sink.Bytes();
    const Clock::time_point start = Clock::now();
    if (!bytes || !run())
        return -1;
    const Clock::time_point end = sink.Reached(first + bytes);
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
    vexobench::WritePrintJobs(path, jobs);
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
    const std::string one = PrintJobs(dir / "one.test", 1),
                      hundred = PrintJobs(dir / "hundred.test", 100);

    auto ipptool = [](int port, const std::string &file, const std::string &test) {
        return Ran(
            vexotest::RunProcess({"/usr/bin/ipptool", "-T", "60", "-f", file, SinkUri(port), test}),
            "ipptool");
    };
    // Each row's label is sent alone once first, for the bytes it makes.
    auto pngLabel = [&] { return ipptool(appPort, png, "/usr/share/cups/ipptool/print-job.test"); };
    const uint64_t pngBytes = BytesOfOne(appSink, pngLabel),
                   appPwgBytes = BytesOfOne(appSink, [&] { return ipptool(appPort, pwg, one); });
    std::vector<Row> rows = {
        {"one PNG label, ipptool to the application",
         [&] { return Time(appSink, pngBytes, pngLabel); }},
        {"100 one-label PWG jobs, one ipptool to the application",
         [&] {
             return Time(appSink, 100 * appPwgBytes,
                         [&] { return ipptool(appPort, pwg, hundred); });
         }},
    };
    const uint64_t lprintPwgBytes =
        lprintPort ? BytesOfOne(lprintSink, [&] { return ipptool(lprintPort, pwg, one); }) : 0;
    if (lprintPort)
        rows.push_back({"100 one-label PWG jobs, one ipptool to LPrint", [&] {
                            return Time(lprintSink, 100 * lprintPwgBytes,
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
    auto lp = [&](const std::string &queue, int labels) {
        for (int i = 0; i < labels; i++)
            if (!Ran(cupsd.Client("lp", {"-d", queue, "-o", "media=w136h85", png}), "lp"))
                return false;
        return true;
    };
    if (queues) {
        const uint64_t driverBytes = BytesOfOne(driverSink, [&] { return lp("driver", 1); }),
                       everywhereBytes = BytesOfOne(appSink, [&] { return lp("everywhere", 1); });
        rows.push_back({"100 PNG labels, lp to the driver queue", [&] {
                            return Time(driverSink, 100 * driverBytes,
                                        [&] { return lp("driver", 100); });
                        }});
        rows.push_back({"100 PNG labels, lp to the everywhere queue of the application", [&] {
                            return Time(appSink, 100 * everywhereBytes,
                                        [&] { return lp("everywhere", 100); });
                        }});
    }
    Report(rows, rounds);
    return 0;
}
