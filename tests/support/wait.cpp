#include "wait.h"

#include <sys/syscall.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>

namespace vexotest {

bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

bool WaitForChildEnd(pid_t pid, std::chrono::milliseconds timeout) {
    return WaitUntil([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, timeout,
                     std::chrono::milliseconds(10));
}

namespace {

// Whether the process sits in a system call that waits for input: read(0,
// ...), or poll (how a program that also waits for signals waits for its
// input). Linux gives a blocked process's system call and its arguments in
// /proc/PID/syscall ("running" while it runs).
bool BlockedReadingInput(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first;
    if (!(in >> number >> first))
        return false;
    return (number == SYS_read && first == "0x0") || number == SYS_ppoll
#ifdef SYS_poll
           || number == SYS_poll
#endif
        ;
}

}  // namespace

bool WaitUntilWaitingForInput(pid_t pid, std::chrono::milliseconds timeout) {
    return WaitUntil([pid] { return BlockedReadingInput(pid); }, timeout,
                     std::chrono::milliseconds(1));
}

}  // namespace vexotest
