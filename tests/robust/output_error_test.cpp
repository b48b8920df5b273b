// A back end that went away or a full disk: the real filter, with SIGPIPE at its default
// disposition, must not die of it, must stop and exit non-zero with an "ERROR " log line,
// and must never claim "Ready to print." for a stream that did not get out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "filter_run.h"
#include "raster_writer.h"
#include "temp_dir.h"

extern char **environ;

namespace {

struct Outcome {
    bool timedOut = false;
    int status = 0;  // as waitpid gives it
    std::string log;
};

// Runs the filter on the job with the given descriptor as its standard output. SIGPIPE
// and SIGTERM start at their defaults, as under the scheduler, whatever this test has
// set for itself (ignored dispositions would otherwise be inherited).
Outcome RunWithStdout(const std::string &job, int outFd) {
    const vexotest::TempDir dir("robust");
    const std::string input = dir / "job.ras", log = dir / "log";
    vexotest::WriteFile(input, job);
    vexotest::WriteFile(log, "");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = vexorobust::FilterArgs();
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Outcome outcome;
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) == 0) {
        if (!vexorobust::WaitForExit(pid, std::chrono::seconds(60))) {
            outcome.timedOut = true;
            kill(pid, SIGKILL);
        }
        waitpid(pid, &outcome.status, 0);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    outcome.log = vexotest::ReadFile(log);
    return outcome;
}

// Enough labels that the printer stream is far larger than a pipe's buffer.
std::string LongJob() {
    std::vector<vexotest::TestPage> pages;
    for (unsigned i = 0; i < 60; i++) {
        pages.push_back(vexotest::Label(i, 384, 400));
    }
    return vexotest::WriteRaster(pages);
}

// Where standard output goes: opens it, and after the run closes what it opened.
struct Sink {
    const char *name;
    std::function<int(std::thread &)> open;  // the filter's stdout; may start a reader
    bool succeeds;
};

int DevNull(std::thread &) {
    return open("/dev/null", O_WRONLY | O_CLOEXEC);
}
int DevFull(std::thread &) {
    return open("/dev/full", O_WRONLY | O_CLOEXEC);
}

int ReaderClosedAtOnce(std::thread &) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    close(fds[0]);
    return fds[1];
}

// The back end takes the first few kilobytes, then goes away.
int ReaderClosesMidJob(std::thread &reader) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // A pipe of the smallest size, so that the job cannot fit in what it holds.
    fcntl(fds[0], F_SETPIPE_SZ, 4096);
    reader = std::thread([fd = fds[0]] {
        char buf[4096];
        for (size_t total = 0; total < 8000;) {
            const ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0)
                break;
            total += size_t(n);
        }
        close(fd);
    });
    return fds[1];
}

const Sink kSinks[] = {
    {"DevNull", DevNull, true},
    {"DevFull", DevFull, false},
    {"ReaderClosedAtOnce", ReaderClosedAtOnce, false},
    {"ReaderClosesMidJob", ReaderClosesMidJob, false},
};

std::ostream &operator<<(std::ostream &os, const Sink &sink) {
    return os << sink.name;
}

class OutputError : public testing::TestWithParam<Sink> {};

TEST_P(OutputError, EndsWithAnHonestStatus) {
    const Sink &sink = GetParam();
    static const std::string job = LongJob();
    std::thread reader;
    const int outFd = sink.open(reader);
    ASSERT_GE(outFd, 0);
    const Outcome o = RunWithStdout(job, outFd);
    close(outFd);
    if (reader.joinable())
        reader.join();

    ASSERT_FALSE(o.timedOut) << o.log.substr(o.log.size() > 3000 ? o.log.size() - 3000 : 0);
    ASSERT_TRUE(WIFEXITED(o.status)) << "died of signal " << WTERMSIG(o.status);
    EXPECT_EQ(o.log.find("Sanitizer"), std::string::npos) << o.log;
    if (sink.succeeds) {
        EXPECT_EQ(WEXITSTATUS(o.status), 0);
        EXPECT_NE(o.log.find("Ready to print."), std::string::npos);
        return;
    }
    EXPECT_NE(WEXITSTATUS(o.status), 0);
    EXPECT_NE(o.log.find("[ERROR ]"), std::string::npos);
    EXPECT_EQ(o.log.find("Ready to print."), std::string::npos);
    // It stops at the failed page instead of converting the rest of the job.
    EXPECT_EQ(o.log.find("page index : 60"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sinks, OutputError, testing::ValuesIn(kSinks),
                         [](const testing::TestParamInfo<Sink> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
