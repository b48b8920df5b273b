#include "cancel_signals.h"

#include <poll.h>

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
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

const sigset_t &CancelSignals() {
    static const sigset_t set = MakeCancelSignals();
    return set;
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

int CancelSignalsHeld::Poll(int fd, short events, int timeoutMs) {
    struct pollfd ready = {fd, events, 0};
    struct timespec limit = {timeoutMs / 1000, long(timeoutMs % 1000) * 1000000L};
    return ppoll(&ready, 1, timeoutMs < 0 ? nullptr : &limit, &m_waiting);
}
