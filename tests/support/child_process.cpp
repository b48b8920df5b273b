/*
 * Starts a program with its standard streams on pipes and gathers what it writes. One reader
 * thread drains output and error together while the caller writes input, so neither side gets
 * stuck on a full pipe. The thread appends to the two byte buffers under the mutex, which the "so
 * far" calls also take. Wait() ends the exchange in a fixed order: close input, join the reader,
 * close the pipes, reap the child.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>

extern char **environ;

namespace vexotest {

namespace {

// The name of a NAME=value entry, with its '='.
std::string_view NameOf(std::string_view entry) {
    const size_t eq = entry.find('=');
    // An entry without '=' is returned whole, so it does not match NAME=.
    return eq == std::string_view::npos ? entry : entry.substr(0, eq + 1);
}

bool SetByTest(const char *inherited, const std::vector<std::string> &extraEnv) {
    const std::string_view name = NameOf(inherited);
    for (const std::string &e : extraEnv)
        if (NameOf(e) == name)
            return true;
    return false;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv,
                           const std::vector<std::string> &extraEnv)
    : m_lock(new std::mutex) {
    // A test writes to a child that may have gone; that must not kill the test.
    signal(SIGPIPE, SIG_IGN);

    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipes' original descriptors out of the child. Otherwise it would
    // hold the write end of its own input and never see its end. The copies made by dup2 on 0, 1
    // and 2 stay open.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // The test's own variables, then the inherited ones it does not set itself: a
    // variable of the test replaces an inherited one of the same name.
    std::vector<char *> env;
    for (const std::string &e : extraEnv)
        env.push_back(const_cast<char *>(e.c_str()));
    for (char **e = environ; *e; e++)
        if (!SetByTest(*e, extraEnv))
            env.push_back(*e);
    env.push_back(nullptr);

    // After a failed start m_pid is -1, so nothing is signalled or reaped and Wait() reports
    // neither an exit nor a signal.
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: an output end left open in this process would keep the
    // reader from ever seeing the end of the stream.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];

    m_reader = std::thread([this] {
        struct pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        int open = 2;
        char buf[65536];
        while (open > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int i = 0; i < 2; i++) {
                // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and
                // ends that stream.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = read(fds[i].fd, buf, sizeof(buf));
                if (n <= 0) {
                    // poll() skips negative descriptors, so the other stream can go on alone.
                    // Wait() closes the real descriptor.
                    fds[i].fd = -1;
                    open--;
                    continue;
                }
                std::lock_guard<std::mutex> guard(*static_cast<std::mutex *>(m_lock));
                (i == 0 ? m_outBytes : m_errBytes).append(buf, size_t(n));
            }
        }
    });
}

ChildProcess::~ChildProcess() {
    if (!m_waited) {
        // A running child is killed first, or Wait() could block on it. The test for a positive
        // pid matters because kill() with -1 addresses every process it may signal.
        if (m_pid > 0)
            kill(m_pid, SIGKILL);
        Wait();
    }
    delete static_cast<std::mutex *>(m_lock);
}

bool ChildProcess::Write(const std::string &bytes) {
    size_t done = 0;
    while (m_in >= 0 && done < bytes.size()) {
        // A pipe may take only part of the bytes, so the rest is offered again. With SIGPIPE
        // ignored, a vanished reader shows up as an error here.
        ssize_t n = write(m_in, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return m_in >= 0;
}

void ChildProcess::CloseInput() {
    if (m_in >= 0)
        close(m_in);
    m_in = -1;
}

void ChildProcess::Signal(int sig) {
    if (m_pid > 0)
        kill(m_pid, sig);
}

size_t ChildProcess::ErrorBytesSoFar() {
    std::lock_guard<std::mutex> guard(*static_cast<std::mutex *>(m_lock));
    return m_errBytes.size();
}

std::string ChildProcess::ErrorSoFar() {
    std::lock_guard<std::mutex> guard(*static_cast<std::mutex *>(m_lock));
    return m_errBytes;
}

ProcessResult ChildProcess::Wait() {
    ProcessResult result;
    CloseInput();
    // The reader ends once both streams have closed. It must be joined before its descriptors are
    // closed, and afterwards the buffers can be read without the lock.
    if (m_reader.joinable())
        m_reader.join();
    if (m_out >= 0)
        close(m_out);
    if (m_err >= 0)
        close(m_err);
    m_out = m_err = -1;
    int status = 0;
    if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid) {
        result.exited = WIFEXITED(status);
        result.status = result.exited ? WEXITSTATUS(status) : -1;
        result.signaled = WIFSIGNALED(status);
        result.signal = result.signaled ? WTERMSIG(status) : 0;
    }
    // Forgetting the pid keeps a later Signal() from hitting a process that has reused the number.
    m_pid = -1;
    m_waited = true;
    result.out = m_outBytes;
    result.err = m_errBytes;
    return result;
}

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &input,
                         const std::vector<std::string> &extraEnv) {
    ChildProcess child(argv, extraEnv);
    // The result is ignored: a child may exit without reading all its input, and its status and
    // messages are still wanted.
    child.Write(input);
    return child.Wait();
}

}  // namespace vexotest
