// A renderer of untrusted documents run as a child process that can harm
// nothing: in a process group of its own, as an unprivileged user with no way
// to gain privileges, no file it may write, and limits on its processor time,
// its memory, the time it keeps the job waiting and the output it sends. A
// cancel, a limit or the end of the job kills the whole group at once; the
// child dies with the thread that started it, so that even a crash of the
// application leaves nothing behind.
#ifndef VEXO_APP_RENDER_PROCESS_H
#define VEXO_APP_RENDER_PROCESS_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "job_texts.h"

namespace vexoapp {

struct RenderLimits {
    unsigned cpuSeconds = 60;                // processor time (RLIMIT_CPU)
    unsigned waitSeconds = 120;              // time the reader waits for output, in all
    size_t memoryBytes = size_t(512) << 20;  // address space (RLIMIT_AS)
    size_t outputBytes = size_t(64) << 20;   // standard output, in all
    size_t errorBytes = size_t(64) << 10;    // the end of standard error kept
};

// The users the renderer runs as when the application runs as root: the
// package's own system user, that owns nothing and runs nothing else, else
// nobody.
constexpr const char *kRenderUsers[] = {"vexo-render", "nobody"};

class RenderProcess {
public:
    RenderProcess() = default;
    ~RenderProcess() { Stop(); }
    RenderProcess(const RenderProcess &) = delete;
    RenderProcess &operator=(const RenderProcess &) = delete;

    // What its standard input is: nothing (/dev/null), or a socket that Send
    // writes its commands to.
    enum class Commands { kNone, kPiped };

    // Runs argv (argv[0] an absolute path) with `input` as its descriptor 3.
    // False with *error a sentence.
    bool Start(const std::vector<std::string> &argv, int input, const RenderLimits &limits,
               JobText *error, Commands commands = Commands::kNone);
    // Sends commands to its standard input: as much as it takes now, the
    // rest while Read and WaitForLine wait (so that a renderer blocked on its
    // output never blocks its commands), until it ends.
    void Send(const std::string &commands);
    // Its standard input ends once the commands sent have gone: it ends after
    // them.
    void EndCommands();
    // Waits until its standard error has a line `marker` after a line's end;
    // false at a cancel or a limit passed (the process is then killed), or
    // when its standard error ends first. The text
    // before the marker is then *before, and no longer in Errors().
    bool WaitForLine(const std::string &marker, const std::function<bool()> &cancelled,
                     std::string *before);
    // The output it may send in all from now on, instead of the limits'.
    void LimitOutput(size_t bytes) { m_limits.outputBytes = m_sent + bytes; }
    // Up to size bytes of its standard output: 0 at its end, -1 once
    // `cancelled` says so or a limit is passed (the process is then killed).
    ssize_t Read(void *buffer, size_t size, const std::function<bool()> &cancelled);
    // Kills its process group unless it ended, and reaps it. True when it
    // exited with status 0 and passed no limit.
    bool Stop();

    // Whether it has not ended yet (one that ended is reaped).
    bool Running();

    // Why it failed, as a sentence ("" when it did not).
    JobText Failure() const;
    bool Cancelled() const { return m_cancelled; }
    // Its output ended (or was ended by a limit or a cancel) before Stop.
    bool OutputEnded() const { return m_outputEnded; }
    // The end of its standard error (errorBytes at most).
    const std::string &Errors() const { return m_errors; }

private:
    enum class Limit { kNone, kWait, kOutput };
    bool WaitFor(int fd, short events, const std::function<bool()> &cancelled);
    void SendPending();
    void CloseCommands();
    void ReadErrors();
    void Kill();

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    std::string m_pending;       // commands not yet sent
    bool m_commandsEnd = false;  // m_in is closed once m_pending is sent
    RenderLimits m_limits;
    double m_waited = 0;  // seconds spent waiting for output
    size_t m_sent = 0;    // output bytes read
    Limit m_passed = Limit::kNone;
    bool m_cancelled = false;
    bool m_outputEnded = false;
    int m_status = 0;  // as waitpid gives it, once reaped
    bool m_reaped = false;
    bool m_lingered = false;  // killed for not ending after its output
    std::string m_errors;
};

}  // namespace vexoapp

#endif
