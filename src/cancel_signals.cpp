/*
 * Builds the set of signals that count as a cancel and offers two ways to end a blocked wait: one
 * process-wide repeating timer and a scoped signal mask. The timer is created, then armed, then
 * deleted; arming does nothing without it. The mask object restores the caller's mask when
 * destroyed.
 */
#include "cancel_signals.h"

#include <poll.h>
#include <time.h>

namespace {

// The signals whose default action is to end the process (signal(7)),
// besides the real-time ones, less those the header leaves alone.
constexpr int kEnding[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGTERM,
                           SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};

sigset_t MakeCancelSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEnding)
        sigaddset(&set, signal);
    // SIGRTMIN and SIGRTMAX are run-time values in glibc, so they cannot stand in the constant
    // table.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

static timer_t g_nudge;
static volatile sig_atomic_t g_haveNudge = 0;

bool CreateCancelNudge() {
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGTERM;
    g_haveNudge = timer_create(CLOCK_MONOTONIC, &event, &g_nudge) == 0;
    return g_haveNudge;
}

void ArmCancelNudge() {
    if (!g_haveNudge)
        return;
    const long ns = kCancelNudgeMs * 1000000L;
    // First expiry and period alike: 50 ms gives 50,000,000 ns, below tv_nsec's bound of one
    // second; a zero first expiry would disarm the timer.
    const struct itimerspec every = {{0, ns}, {0, ns}};
    timer_settime(g_nudge, 0, &every, nullptr);
}

void DeleteCancelNudge() {
    if (g_haveNudge)
        timer_delete(g_nudge);
    g_haveNudge = 0;
}

const sigset_t &CancelSignals() {
    static const sigset_t set = MakeCancelSignals();
    return set;
}

bool TakesCancelSignal(int signal, const struct sigaction &current) {
    const bool always =
        signal == SIGTERM || signal == SIGINT || signal == SIGHUP || signal == SIGQUIT;
    // sa_handler may share storage with sa_sigaction, so it counts only while SA_SIGINFO is clear.
    return always || (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL);
}

CancelSignalsHeld::CancelSignalsHeld() {
    sigprocmask(SIG_BLOCK, &CancelSignals(), &m_saved);
    m_waiting = m_saved;
    for (int signal = 1; signal < NSIG; signal++)
        if (sigismember(&CancelSignals(), signal) == 1)
            sigdelset(&m_waiting, signal);
}

CancelSignalsHeld::~CancelSignalsHeld() {
    sigprocmask(SIG_SETMASK, &m_saved, nullptr);
}

int CancelSignalsHeld::Poll(int fd, short events) {
    struct pollfd ready = {fd, events, 0};
    // The mask is swapped and the wait begun atomically: a signal already pending interrupts at
    // once. The null timeout sets no limit.
    return ppoll(&ready, 1, nullptr, &m_waiting);
}
