// The two streams of a filter job: the printer stream, which the job
// processor's pages reach through outputarray, and the log stream lfd. The
// filter opens both for a job and closes them at its end. Another front end
// gives its CJobProc a log of its own (SetLog) and its own WriteToSpool, and
// touches neither.
#ifndef VEXO_STREAMS_H
#define VEXO_STREAMS_H

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "vexolog.h"

// The log stream: null outside a filter job.
extern VexoLog *lfd;

// How long the label being sent when a cancel comes may still take: a device
// that takes it at a fair speed gets it whole, one that takes nothing (or
// crawls) keeps the filter no longer than this.
constexpr int kCancelGraceMs = 500;

// The filter's printer stream and what has become of it.
struct PrinterStream {
    FILE *out = nullptr;
    volatile sig_atomic_t const *cancel = nullptr;  // the job's cancel flag, if any
    bool failed = false;   // a write or flush failed: nothing more is written
    int error = 0;         // errno of that failure
    bool cut = false;      // the cancel's grace ran out inside a label: nothing more is written
    int64_t cutOffMs = 0;  // once a cancel is seen: when its grace ends (CLOCK_MONOTONIC)
    uint64_t bytes = 0;    // written so far
};
extern PrinterStream g_printerStream;

// Sets both streams for a job, the printer stream's state cleared. cancel:
// the flag a cancel sets; the printer stream's writes then wait for the
// device kCancelGraceMs at most.
void OpenStreams(FILE *out, VexoLog *log, volatile sig_atomic_t const *cancel = nullptr);
// Flushes the log and leaves both streams unset.
void CloseStreams();
// Hands the log stream every line so far and flushes it.
void FlushLog();

// Writes one chunk of the printer stream and flushes it. False once the
// printer stream has failed; nothing more is written after that.
bool outputarray(const unsigned char *data, int buffLength);

// One log line to the VexoLog `stream` (nothing when it is null). The site
// and its kept line are the calling thread's own. The printf call is never
// made: it lets the compiler check the format.
#define VEXO_LOG_TO(stream, level, func, fmt, ...)                                              \
    do {                                                                                        \
        if (VexoLog *vexoStream_ = (stream)) {                                                  \
            static thread_local VexoLogSite vexoSite_ = {VEXO_LOG_FILE, func, __LINE__, level}; \
            static thread_local auto vexoValues_ = VexoLogValuesOf(__VA_ARGS__);                \
            VexoLogAt(*vexoStream_, vexoSite_, vexoValues_, fmt __VA_OPT__(, ) __VA_ARGS__);    \
        }                                                                                       \
        if (false)                                                                              \
            printf(fmt __VA_OPT__(, ) __VA_ARGS__);                                             \
    } while (0)

// A file's log lines name VEXO_LOG_FILE: the file itself unless it says
// otherwise before it includes this header.
#ifndef VEXO_LOG_FILE
#define VEXO_LOG_FILE __FILE_NAME__
#endif
// A file's log lines go to VEXO_LOG_STREAM: the filter's log unless the file
// says otherwise before it includes this header (the job processor logs to
// its own object's log).
#ifndef VEXO_LOG_STREAM
#define VEXO_LOG_STREAM lfd
#endif
#define VEXO_LOG(level, func, fmt, ...) \
    VEXO_LOG_TO(VEXO_LOG_STREAM, level, func, fmt __VA_OPT__(, ) __VA_ARGS__)
// A line whose values the caller knows to equal those of its last call (same)
// is written again as it was, without formatting.
#define VEXO_LOG_UNLESS_SAME(level, func, same, fmt, ...)                                       \
    do {                                                                                        \
        if (VexoLog *vexoStream_ = (VEXO_LOG_STREAM)) {                                         \
            static thread_local VexoLogSite vexoSite_ = {VEXO_LOG_FILE, func, __LINE__, level}; \
            VexoLogUnlessSame(*vexoStream_, vexoSite_, same, fmt __VA_OPT__(, ) __VA_ARGS__);   \
        }                                                                                       \
        if (false)                                                                              \
            printf(fmt __VA_OPT__(, ) __VA_ARGS__);                                             \
    } while (0)
#define LOG_INFO(fmt, ...) VEXO_LOG("INFO  ", __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARN(fmt, ...) VEXO_LOG("WARN  ", __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(fmt, ...) VEXO_LOG("ERROR ", __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

#endif
