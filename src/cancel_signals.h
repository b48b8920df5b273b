// The signals that cancel a filter job, and the waits a cancel must end. The
// cancel handler is installed without SA_RESTART, so a signal interrupts any
// call blocked in the kernel. A call that blocks after the cancel came is
// interrupted by the cancel's nudge; the wait for input, which looks at the
// cancel flag first, holds the signals back from that look until it waits
// (CancelSignalsHeld), so that it ends at once.
#ifndef VEXO_CANCEL_SIGNALS_H
#define VEXO_CANCEL_SIGNALS_H

#include <signal.h>

// Every signal whose default action ends the process cancels the job as
// cupsd's SIGTERM does: SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// the timers' and limits' signals, SIGPOLL, SIGPWR, the real-time signals.
// Left alone: SIGKILL, which cannot be caught; SIGPIPE, which the filter
// ignores so that a write to a closed stream fails instead; and the signals
// that report a fault of the process itself (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGSYS, SIGTRAP, SIGABRT), after which a handler that returns would
// run the faulting instruction again.
const sigset_t &CancelSignals();

// Whether the job takes the cancel signal whose disposition is now current:
// cupsd's and a terminal's (SIGTERM, SIGINT, SIGHUP, SIGQUIT) always; every
// other one only while it would end the process (the default disposition), so
// that one ignored or handled by whoever runs the filter (a profiler's
// SIGPROF, a fuzzer's SIGALRM) stays theirs.
bool TakesCancelSignal(int signal, const struct sigaction &current);

// After a cancel, SIGTERM (always the job's) every kCancelNudgeMs until the
// job ends: a write blocked on a device that takes no data returns then (no
// SA_RESTART), whenever the cancel came, also between a look at the flag and
// the write.
constexpr long kCancelNudgeMs = 50;
// Makes the timer, disarmed; false when it cannot be made.
bool CreateCancelNudge();
// Arms it: for the cancel handler (timer_settime is async-signal-safe).
void ArmCancelNudge();
// Deletes it at the end of the job.
void DeleteCancelNudge();

// Holds the cancel signals back while it lives: the caller looks at its
// flag, then waits in Poll, the only place where they are let in.
class CancelSignalsHeld {
public:
    CancelSignalsHeld();
    ~CancelSignalsHeld();
    CancelSignalsHeld(const CancelSignalsHeld &) = delete;
    CancelSignalsHeld &operator=(const CancelSignalsHeld &) = delete;

    // ppoll on one descriptor for events with the cancel signals let in: its
    // result, -1 with EINTR when a signal came.
    int Poll(int fd, short events);

private:
    sigset_t m_saved;    // the mask before
    sigset_t m_waiting;  // the mask during Poll: the one before without the cancel signals
};

#endif
