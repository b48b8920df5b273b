// The two streams of a filter job: the printer stream, which the job
// processor's pages reach through outputarray, and the log stream lfd. The
// filter opens both for a job, wires its job processor to them, and closes
// them at its end. They are the filter's: the job processor's library knows
// neither, and another front end wires its CJobProc to streams of its own.
#ifndef VEXO_STREAMS_H
#define VEXO_STREAMS_H

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "log_lines.h"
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

// The filter's own log lines go to lfd unless a file says otherwise before it
// includes this header.
#ifndef VEXO_LOG_STREAM
#define VEXO_LOG_STREAM lfd
#endif

#endif
