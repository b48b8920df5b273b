/*
 * Keeps one mutex-guarded count of running threads; the decrement that brings it to zero wakes
 * whoever waits for the count to drain.
 */
#include "system_threads.h"

#include <condition_variable>
#include <mutex>

namespace vexoapp {

namespace {

std::mutex g_lock;
std::condition_variable g_ended;
int g_running = 0;

}  // namespace

void CountSystemThread() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_running++;
}

void UncountSystemThread() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (--g_running == 0)
        g_ended.notify_all();
}

SystemThread::SystemThread() {
    CountSystemThread();
}

SystemThread::~SystemThread() {
    UncountSystemThread();
}

int WaitForSystemThreads(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(g_lock);
    // The predicate is tested before sleeping, so a count already at zero returns at once.
    g_ended.wait_for(lock, limit, [] { return g_running == 0; });
    return g_running;
}

}  // namespace vexoapp
