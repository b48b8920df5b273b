/*
 * Two routes lead through WaitForExit, which only observes a child's end and leaves its pid valid.
 * RunFilter starts the filter, feeds it a stream and collects the result through ChildProcess. For
 * a child the caller forked, AwaitCancelHandler comes first and SignalAndReap second, which does
 * its own reaping. Raw and RawStream involve no process; they only assemble input bytes.
 */
#include "filter_run.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "raster_writer.h"
#include "test_text.h"

namespace vexorobust {

std::vector<std::string> FilterArgs() {
    return {VEXO_FILTER_PATH, "17", "user", "title", "1", ""};
}

// VmHWM of a running process in kilobytes; 0 once it has ended.
static long HighWaterKb(pid_t pid) {
    const std::string status = vexotest::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
}

bool WaitForExit(pid_t pid, std::chrono::milliseconds limit, long *peakRssKb) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // An ended child samples as 0, so taking the maximum keeps the last real reading.
        if (peakRssKb)
            *peakRssKb = std::max(*peakRssKb, HighWaterKb(pid));
        siginfo_t info;
        // With WNOHANG, waitid also returns 0 while the child is still running; only a si_pid
        // changed from this zero shows that it ended.
        info.si_pid = 0;
        // WNOWAIT leaves the child to ChildProcess::Wait, which reaps it.
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid)
            return true;
        // Checked after the poll, so even a zero limit looks at the child once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void AwaitCancelHandler(pid_t pid, int signal) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string status = vexotest::ReadFile(path);
        const size_t at = status.find("SigCgt:");
        // SigCgt is a hexadecimal mask with signal n at bit n - 1: SIGTERM, 15, tests 0x4000.
        if (at != std::string::npos &&
            (std::stoull(status.substr(at + 7), nullptr, 16) & (1ull << (signal - 1))))
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

SignalledExit SignalAndReap(pid_t pid, int signal, const std::function<void()> &sent) {
    SignalledExit end;
    kill(pid, signal);
    if (sent)
        sent();
    // Taken after the callback, so toExit leaves out the time sent needs.
    const auto signalled = std::chrono::steady_clock::now();
    end.hung = !WaitForExit(pid, std::chrono::seconds(20));
    end.toExit = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - signalled);
    if (end.hung)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit code 3 gives status 3 and signal 0; death by SIGKILL gives status -1 and signal 9.
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

FilterRun RunFilter(const std::string &stream, std::chrono::seconds limit) {
    FilterRun run;
    vexotest::ChildProcess child(FilterArgs());
    std::thread feeder([&child, &stream] {
        child.Write(stream);
        child.CloseInput();
    });
    if (!WaitForExit(child.Pid(), limit, &run.peakRssKb)) {
        run.timedOut = true;
        child.Signal(SIGKILL);  // not yet reaped, so the id is still this child's
    }
    // The thread uses child by reference, so it must finish before Wait.
    feeder.join();
    run.result = child.Wait();
    return run;
}

RawPage Raw(const vexotest::TestPage &page) {
    return {page.header, std::string(page.pixels.begin(), page.pixels.end())};
}

std::string RawStream(const std::vector<RawPage> &pages) {
    // Sync word and headers are both copied in the host's byte order, so they agree.
    const unsigned sync = CUPS_RASTER_SYNC;
    std::string out(reinterpret_cast<const char *>(&sync), kSyncBytes);
    for (const RawPage &page : pages) {
        out.append(reinterpret_cast<const char *>(&page.header), kHeaderBytes);
        out += page.data;
    }
    return out;
}

}  // namespace vexorobust
