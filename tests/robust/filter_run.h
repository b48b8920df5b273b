// Running the real filter on hostile input: bounded in time and watched for memory, and
// raster streams put together byte by byte where libcups's writer would refuse them.
#ifndef VEXO_ROBUST_FILTER_RUN_H
#define VEXO_ROBUST_FILTER_RUN_H

#include <cups/raster.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "raster_writer.h"

namespace vexorobust {

struct FilterRun {
    vexotest::ProcessResult result;
    bool timedOut = false;  // killed by the watchdog
    long peakRssKb = 0;     // the filter's resident high-water mark, sampled while it ran
};

// The filter's command line as CUPS gives it, the raster on standard input.
std::vector<std::string> FilterArgs();

// Runs the filter with stream on standard input; kills it (and reports timedOut) when it
// has not ended after limit. The input is fed from a thread of its own, so a filter that
// stops reading cannot block the test.
FilterRun RunFilter(const std::string &stream,
                    std::chrono::seconds limit = std::chrono::seconds(60));

// Waits up to limit for the child to end, without reaping it; false on time-out. With
// peakRssKb, samples the child's resident high-water mark (kilobytes) on the way. (The
// rusage of reaped children is no measure: a child started by posix_spawn shares this
// process's memory until it runs the program, and inherits its high-water mark.)
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit, long *peakRssKb = nullptr);

// Waits (10 s at most) until the process catches the signal: the filter's
// cancel handler is in place from its start to its end, so a signal sent then
// lands in the job, not in the program's loading.
void AwaitCancelHandler(pid_t pid, int signal);

// How a process ended after a signal: within the time allowed, or killed.
struct SignalledExit {
    bool hung = false;  // still running 20 s after the signal: killed
    int status = -1;    // exit status, -1 when it did not exit
    int signal = 0;     // the signal that ended it, if one did
    std::chrono::microseconds toExit{0};
};

// Sends the signal to the child, runs sent (if any) at once, waits for the child to
// end (20 s at most, then kills it) and reaps it.
SignalledExit SignalAndReap(pid_t pid, int signal, const std::function<void()> &sent = {});

// One page as it goes on the wire: the header verbatim and whatever bytes follow it.
struct RawPage {
    cups_page_header2_t header;
    std::string data;
};

// A page as written: its header and its full pixel data.
RawPage Raw(const vexotest::TestPage &page);

// An uncompressed version-3 stream: the sync word, then each page's header and data as
// they are, so that any header field and any data length can be sent.
std::string RawStream(const std::vector<RawPage> &pages);

// The raster size of one header as the stream carries it.
constexpr size_t kHeaderBytes = sizeof(cups_page_header2_t);
constexpr size_t kSyncBytes = 4;

}  // namespace vexorobust

#endif
