#include "stop_signals.h"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace vexoapp {

namespace {

// Whether SIGTERM or SIGINT asked the server to stop: PAPPL's handler notes it
// where only its loop sees it, and the loop then waits for the jobs to end.
std::atomic<bool> g_stopAsked{false};
// PAPPL's handlers of the two, which NoteStop passes the signal on to.
struct sigaction g_papplStop[2];

int StopIndex(int sig) {
    return sig == SIGINT ? 1 : 0;
}

void NoteStop(int sig) {
    g_stopAsked = true;
    g_papplStop[StopIndex(sig)].sa_handler(sig);
}

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

}  // namespace

bool WatchForStop() {
    static std::mutex guard;
    static bool watching = false;
    std::lock_guard<std::mutex> lock(guard);
    if (watching)
        return true;
    struct sigaction pappl[2];
    for (int sig : {SIGTERM, SIGINT}) {
        struct sigaction &handler = pappl[StopIndex(sig)];
        if (sigaction(sig, nullptr, &handler) != 0 || (handler.sa_flags & SA_SIGINFO) ||
            handler.sa_handler == SIG_DFL || handler.sa_handler == SIG_IGN)
            return false;  // not PAPPL's yet
    }
    for (int sig : {SIGTERM, SIGINT}) {
        g_papplStop[StopIndex(sig)] = pappl[StopIndex(sig)];
        struct sigaction note = pappl[StopIndex(sig)];
        note.sa_handler = NoteStop;
        sigaction(sig, &note, nullptr);
    }
    watching = true;
    return true;
}

bool StopAsked(pappl_system_t *system) {
    WatchForStop();
    return g_stopAsked || papplSystemIsShutdown(system);
}

void HoldStopSignals() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WatchStopSignals() {
    if (!WatchForStop())
        return;
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

}  // namespace vexoapp
