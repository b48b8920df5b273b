/*
 * Runs an external renderer in a forked child and moves its commands, output and error text
 * through non-blocking steps. Start makes the descriptors and forks; BecomeRenderer confines the
 * child before execve. Read and WaitForLine both wait in WaitFor, which also sends pending
 * commands and drains standard error, so that neither side blocks the other. A cancel or a passed
 * limit is recorded in the object before the group is killed; Stop then reaps the child, and
 * Failure turns those records and the exit status into a sentence.
 */
#include "render_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vexoapp {

namespace {

constexpr int kPollMs = 100;  // how often a cancel is looked for while waiting

// Who the child becomes: nobody when the application is root, else itself.
struct Identity {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// True with *identity left as it was when the application is not root. As root, the first user of
// kRenderUsers that exists with neither user id 0 nor group id 0 is taken; without one the start
// is refused rather than made as root.
bool RenderIdentity(Identity *identity, JobText *error) {
    if (geteuid() != 0)
        return true;
    for (const char *user : kRenderUsers) {
        struct passwd entry, *found = nullptr;
        char text[1024];
        if (getpwnam_r(user, &entry, text, sizeof(text), &found) == 0 && found &&
            found->pw_uid != 0 && found->pw_gid != 0) {
            *identity = {true, found->pw_uid, found->pw_gid};
            return true;
        }
    }
    *error = "there is no unprivileged user to render it as";
    return false;
}

// A limit that cannot be set ends the child. It leaves by _exit, which runs no exit handlers and
// flushes none of the stdio buffers copied from the application.
void SetLimit(int resource, rlim_t soft, rlim_t hard) {
    const struct rlimit limit = {soft, hard};
    if (setrlimit(resource, &limit) != 0)
        _exit(126);
}

// The descriptor as `target`, kept open across exec: dup2 leaves a descriptor
// that already is the target as it was, closed at exec.
bool Become(int fd, int target) {
    return fd == target ? fcntl(target, F_SETFD, 0) == 0 : dup2(fd, target) == target;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void BecomeRenderer(char *const *argv, char *const *env, int input, int commands,
                                 int out, int err, const Identity &identity,
                                 const RenderLimits &limits, pid_t parent) {
    setpgid(0, 0);
    // Descriptor 3 is filled last: a pipe end that happens to be number 3 has been copied to its
    // place before it is overwritten.
    if (!Become(commands, 0) || !Become(out, 1) || !Become(err, 2) || !Become(input, 3))
        _exit(126);
    syscall(SYS_close_range, 4u, ~0u, 0u);
    // The soft limit raises SIGXCPU and the hard one, a second later, SIGKILL: with 60 seconds, at
    // 60 and 61. Failure reads either signal as this limit.
    SetLimit(RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + 1);
    SetLimit(RLIMIT_AS, limits.memoryBytes, limits.memoryBytes);
    SetLimit(RLIMIT_FSIZE, 0, 0);  // no file of any size written
    SetLimit(RLIMIT_CORE, 0, 0);
    // The groups go first, since changing them needs the privilege that setuid gives up. The last
    // test is reversed: a setuid(0) that succeeds means root can be regained, so the child ends.
    if (identity.drop && (setgroups(0, nullptr) != 0 || setgid(identity.gid) != 0 ||
                          setuid(identity.uid) != 0 || setuid(0) == 0))
        _exit(126);
    // This comes after the change of user because Linux clears the parent-death signal when a
    // process changes its credentials. A parent that died before this call sends no signal, hence
    // the getppid check that follows.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        _exit(126);
    if (getppid() != parent)  // the thread that started it ended already
        _exit(126);
    if (chdir("/") != 0)
        _exit(126);
    // execve returns only when it fails; Failure reports 126 and 127 alike as a renderer that
    // could not be started.
    execve(argv[0], argv, env);
    _exit(127);
}

// Whether the process exits within a second, waited for without reaping it:
// its group's id stays its own until the group is killed.
bool ExitsSoon(pid_t pid) {
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true;  // nothing to wait on: it is killed in any case
    struct pollfd exited = {fd, POLLIN, 0};
    // A pidfd turns readable when its process ends, and polling it leaves the exit status for
    // waitpid.
    const bool soon = poll(&exited, 1, 1000) > 0;
    close(fd);
    return soon;
}

// The pointers lead into the strings of `texts`, which must outlive them unchanged; the null at
// the end is what execve stops at. Start builds them before the fork, as the child may not
// allocate.
std::vector<char *> Pointers(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void CloseBoth(int fds[2]) {
    close(fds[0]);
    close(fds[1]);
}

void CloseIfOpen(int fd) {
    if (fd >= 0)
        close(fd);
}

// The renderer's standard input: /dev/null, or a socket whose other end
// *commands is, so that a write to a renderer that ended fails instead of
// raising SIGPIPE.
int CommandInput(RenderProcess::Commands commands, int *ours) {
    *ours = -1;
    if (commands == RenderProcess::Commands::kNone)
        return open("/dev/null", O_RDONLY | O_CLOEXEC);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    // Each end is made one-way: the renderer can only read from its end, and the application can
    // only write to its own.
    shutdown(ends[0], SHUT_WR);
    shutdown(ends[1], SHUT_RD);
    *ours = ends[1];
    return ends[0];
}

}  // namespace

bool RenderProcess::Start(const std::vector<std::string> &argv, int input,
                          const RenderLimits &limits, JobText *error, Commands commands) {
    Identity identity;
    if (!RenderIdentity(&identity, error))
        return false;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent",
                                    "TMPDIR=/nonexistent", "LC_ALL=C"};
    std::vector<char *> argp = Pointers(args), envp = Pointers(env);
    int out[2], err[2], in;
    const int theirs = CommandInput(commands, &in);
    // When CommandInput fails, pipe2 is not tried and `out` holds no descriptors, so only the two
    // input ends are closed here. The error text is made first, since close may change errno.
    if (theirs < 0 || pipe2(out, O_CLOEXEC) != 0) {
        *error = JobText("the renderer cannot be started: %s", {ErrnoText(errno)});
        CloseIfOpen(theirs);
        CloseIfOpen(in);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        *error = JobText("the renderer cannot be started: %s", {ErrnoText(errno)});
        CloseBoth(out);
        close(theirs);
        CloseIfOpen(in);
        return false;
    }
    // Taken before the fork, so that the child can compare it with its getppid.
    const pid_t parent = getpid();
    m_limits = limits;
    m_pid = fork();
    if (m_pid == 0)
        BecomeRenderer(argp.data(), envp.data(), input, theirs, out[1], err[1], identity, limits,
                       parent);
    const int forkErrno = errno;
    // The application's copies of the child's ends must go: while it held a write end itself, Read
    // would never see the end of the output. `input` stays open and remains the caller's.
    close(theirs);
    close(out[1]);
    close(err[1]);
    if (m_pid < 0) {
        *error = JobText("the renderer cannot be started: %s", {ErrnoText(forkErrno)});
        close(out[0]);
        close(err[0]);
        CloseIfOpen(in);
        return false;
    }
    setpgid(m_pid, m_pid);  // as the child does, so that a kill finds the group at once
    m_in = in;
    m_out = out[0];
    m_err = err[0];
    // ReadErrors reads until nothing is left, which on a blocking pipe would hang. The flag
    // belongs to this end of the pipe; the renderer's writes still block as usual.
    fcntl(m_err, F_SETFL, O_NONBLOCK);
    return true;
}

// Takes what is there now and keeps the tail: with 65,000 bytes held and a limit of 65,536,
// another 4,096 make 69,096, and the oldest 3,560 are dropped. At the end of the stream m_err
// becomes -1, which the other methods test for.
void RenderProcess::ReadErrors() {
    char text[4096];
    ssize_t got;
    while ((got = read(m_err, text, sizeof(text))) > 0) {
        m_errors.append(text, size_t(got));
        if (m_errors.size() > m_limits.errorBytes)
            m_errors.erase(0, m_errors.size() - m_limits.errorBytes);
    }
    if (got == 0) {
        close(m_err);
        m_err = -1;
    }
}

// Waits until fd is ready for the events, reading its standard error and
// sending the commands not yet sent as it can; false at a cancel or once the
// wait limit is passed.
bool RenderProcess::WaitFor(int fd, short events, const std::function<bool()> &cancelled) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (cancelled()) {
            m_cancelled = true;
            return false;
        }
        // m_waited adds up over all calls and counts only time spent in poll, not the caller's own
        // work between reads. The limit is looked at between polls of at most kPollMs.
        if (m_waited >= m_limits.waitSeconds) {
            m_passed = Limit::kWait;
            return false;
        }
        // poll passes over a negative descriptor.
        struct pollfd fds[3] = {{fd, events, 0},
                                {fd == m_err ? -1 : m_err, POLLIN, 0},
                                {m_pending.empty() ? -1 : m_in, POLLOUT, 0}};
        const Clock::time_point start = Clock::now();
        const int ready = poll(fds, 3, kPollMs);
        m_waited += std::chrono::duration<double>(Clock::now() - start).count();
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && fds[2].revents)
            SendPending();
        if (ready > 0 && fds[1].revents)
            ReadErrors();
        // A hang-up counts as ready too, so that the caller's read sees the end of the stream.
        if (ready > 0 && fds[0].revents)
            return true;
    }
}

void RenderProcess::Send(const std::string &commands) {
    m_pending += commands;
    SendPending();
}

void RenderProcess::SendPending() {
    while (m_in >= 0 && !m_pending.empty()) {
        const ssize_t wrote =
            send(m_in, m_pending.data(), m_pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote < 0 && errno == EINTR)
            continue;
        // The socket is full: the rest stays in m_pending, and WaitFor calls again when there is
        // room.
        if (wrote < 0 && errno == EAGAIN)
            return;
        if (wrote <= 0)
            m_pending.clear();  // it ended: Stop tells how
        else
            m_pending.erase(0, size_t(wrote));
    }
    // Closing waits for the last byte, so the renderer reads all its commands before it sees their
    // end.
    if (m_pending.empty() && m_commandsEnd)
        CloseCommands();
}

void RenderProcess::EndCommands() {
    m_commandsEnd = true;
    SendPending();
}

void RenderProcess::CloseCommands() {
    CloseIfOpen(m_in);
    m_in = -1;
    m_pending.clear();
}

bool RenderProcess::WaitForLine(const std::string &marker, const std::function<bool()> &cancelled,
                                std::string *before) {
    // The marker must fill a line that follows a newline. For "DONE", the text "a\nDONE\nb" gives
    // *before "a\n" and leaves "b"; the newline after the marker is used up, so a next marker
    // needs another one before it.
    const std::string line = "\n" + marker + "\n";
    size_t searched = 0, at;
    while ((at = m_errors.find(line, std::min(searched, m_errors.size()))) == std::string::npos) {
        // Tested after the search, so that a marker in the last bytes before the end is still
        // found.
        if (m_err < 0)
            return false;
        searched = m_errors.size() > line.size() ? m_errors.size() - line.size() : 0;
        if (!WaitFor(m_err, POLLIN, cancelled)) {
            Kill();
            return false;
        }
        ReadErrors();
    }
    *before = m_errors.substr(0, at + 1);
    m_errors.erase(0, at + line.size());
    return true;
}

ssize_t RenderProcess::Read(void *buffer, size_t size, const std::function<bool()> &cancelled) {
    if (m_out < 0)
        return -1;
    if (!WaitFor(m_out, POLLIN, cancelled)) {
        m_outputEnded = true;
        Kill();
        return -1;
    }
    ssize_t got;
    do
        got = read(m_out, buffer, size);
    while (got < 0 && errno == EINTR);
    // The limit itself is allowed: after 1000 bytes read, LimitOutput(500) sets 1500, and a read
    // that brings the total to 1501 is refused, its bytes not reported to the caller.
    if (got > 0 && (m_sent += size_t(got)) > m_limits.outputBytes) {
        m_passed = Limit::kOutput;
        got = -1;
        Kill();
    }
    m_outputEnded = got <= 0;
    return got;
}

// The negative id addresses the whole group. Once the child is reaped its id may be given to
// another process, so nothing is sent then.
void RenderProcess::Kill() {
    if (m_pid > 0 && !m_reaped)
        kill(-m_pid, SIGKILL);
}

// May be called again, as the destructor does: the child is reaped once, and later calls answer
// from the status kept.
bool RenderProcess::Stop() {
    if (m_pid <= 0)
        return false;
    CloseCommands();
    if (m_out >= 0) {
        close(m_out);  // a renderer still writing gets SIGPIPE
        m_out = -1;
    }
    if (!m_reaped) {
        // It has sent all it will send: what it writes to standard error
        // until it exits is read; a renderer that lingers is ended.
        if (m_err >= 0) {
            struct pollfd fd = {m_err, POLLIN, 0};
            while (m_err >= 0 && poll(&fd, 1, 1000) > 0)
                ReadErrors();
        }
        // After a cancel or a passed limit the group has been killed already, so its end says
        // nothing about lingering.
        if (!m_cancelled && m_passed == Limit::kNone && !ExitsSoon(m_pid))
            m_lingered = true;
        // Sent even after a normal exit, for processes the renderer left in its group; it must
        // come before waitpid, which frees the id.
        Kill();
        while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
    if (m_err >= 0) {
        close(m_err);
        m_err = -1;
    }
    return m_passed == Limit::kNone && !m_cancelled && WIFEXITED(m_status) &&
           WEXITSTATUS(m_status) == 0;
}

bool RenderProcess::Running() {
    if (m_pid <= 0 || m_reaped)
        return false;
    // With WNOHANG, 0 means still running. A child that ended is reaped here, and its status is
    // kept for Stop and Failure.
    const pid_t ended = waitpid(m_pid, &m_status, WNOHANG);
    m_reaped = ended == m_pid;
    return ended == 0;
}

// The order matters: a passed limit, a cancel and lingering all end in the SIGKILL of Kill, which
// further down would read as the processor time limit. The status is meaningful only once the
// child is reaped.
JobText RenderProcess::Failure() const {
    if (m_passed == Limit::kWait)
        return JobText("it took longer than %s seconds", {JobText::Number(m_limits.waitSeconds)});
    if (m_passed == Limit::kOutput)
        return "it made more output than its pages can hold";
    if (m_cancelled)
        return "the job was cancelled";
    if (!m_reaped)
        return "it is still running";
    if (m_lingered)
        return "the renderer did not end after its last page";
    if (m_errors.find("VMerror") != std::string::npos)
        return JobText("it needed more than %s MiB of memory",
                       {JobText::Number(m_limits.memoryBytes >> 20)});
    if (WIFSIGNALED(m_status) && (WTERMSIG(m_status) == SIGXCPU || WTERMSIG(m_status) == SIGKILL))
        return JobText("it used more than %s seconds of processor time",
                       {JobText::Number(m_limits.cpuSeconds)});
    if (WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGXFSZ)
        return "it tried to write a file";
    if (WIFSIGNALED(m_status))
        return JobText("the renderer crashed (signal %s)", {JobText::Number(WTERMSIG(m_status))});
    if (WEXITSTATUS(m_status) == 126 || WEXITSTATUS(m_status) == 127)
        return "the renderer could not be started";
    if (WEXITSTATUS(m_status) != 0)
        return JobText("the renderer failed (exit status %s)",
                       {JobText::Number(WEXITSTATUS(m_status))});
    return {};
}

}  // namespace vexoapp
