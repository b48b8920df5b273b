// Cancelling a job: SIGTERM at random moments while the real filter prints a job of
// large labels to a slow reader, with the raster from a file and from a pipe. Whatever
// the moment, standard output must hold the job's first labels, whole and bit for bit,
// and no label that was begun after the signal; the filter must end as at the end of
// its stream (exit 0 once a page was begun) and never hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filter_run.h"
#include "raster_writer.h"
#include "temp_dir.h"
#include "test_text.h"
#include "vexo_stream.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr unsigned kLabels = 30;
// The reader takes this much every kReadPause: far slower than the filter writes.
constexpr size_t kReadBytes = 4096;
constexpr microseconds kReadPause(2000);
// What the filter may have written that the reader has not yet taken: the pipe (set to
// its smallest size) and the one chunk of the printer stream being written into it.
constexpr size_t kPipeBytes = 4096;
constexpr size_t kInFlight = kPipeBytes + 4096;

// Labels of noise: every print line differs, so each label is larger on the wire than
// all that can be in flight, and a label begun after the signal cannot hide there.
std::string CancelJob() {
    std::vector<vexotest::TestPage> pages;
    std::mt19937 random(7);
    for (unsigned i = 0; i < kLabels; i++) {
        vexotest::TestPage page = vexotest::MakePage(384, 240);
        for (unsigned char &byte : page.pixels)
            byte = static_cast<unsigned char>(random());
        pages.push_back(page);
    }
    return vexotest::WriteRaster(pages);
}

// Waits until the filter catches SIGTERM (its handler is in place from start-up to the
// end), so that the moments are spread over the job, not over the program's loading.
void AwaitCancelHandler(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const std::string status = vexotest::ReadFile(path);
        const size_t at = status.find("SigCgt:");
        if (at != std::string::npos &&
            (std::stoull(status.substr(at + 7), nullptr, 16) & (1ull << (SIGTERM - 1))))
            return;
        std::this_thread::sleep_for(microseconds(100));
    }
}

struct CancelRun {
    int status = -1;  // exit status, -1 when the filter did not exit
    int signal = 0;
    bool hung = false;
    std::string out;
    std::string err;
    size_t readAtSignal = 0;  // bytes the reader had taken when the signal was sent
    long microsToExit = 0;
};

// Runs the filter on the job, its standard output read slowly, and sends SIGTERM once
// `signalAt` has passed since the filter set up its cancel handler.
CancelRun RunAndCancel(const std::string &job, bool fromFile, microseconds signalAt) {
    const vexotest::TempDir dir("robust");
    const std::string errPath = dir / "cancel-err";
    const std::string inPath = dir / "cancel-in.ras";
    int input[2], output[2];
    if (fromFile) {
        EXPECT_TRUE(vexotest::WriteFile(inPath, job));
    } else {
        EXPECT_EQ(pipe(input), 0);
    }
    EXPECT_EQ(pipe(output), 0);
    fcntl(output[0], F_SETPIPE_SZ, int(kPipeBytes));

    std::vector<std::string> args = vexorobust::FilterArgs();
    if (fromFile)
        args.push_back(inPath);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fromFile ? open("/dev/null", O_RDONLY) : input[0], 0);
        dup2(output[1], 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(output[1]);
    std::thread feeder;
    if (!fromFile) {
        close(input[0]);
        feeder = std::thread([&job, fd = input[1]] {
            for (size_t done = 0; done < job.size();) {
                const ssize_t n = write(fd, job.data() + done, job.size() - done);
                if (n <= 0)
                    break;  // the filter stopped reading
                done += size_t(n);
            }
            close(fd);
        });
    }

    CancelRun run;
    std::atomic<size_t> taken{0};
    std::thread reader([&run, &taken, fd = output[0]] {
        char chunk[kReadBytes];
        for (ssize_t n; (n = read(fd, chunk, sizeof(chunk))) > 0;) {
            run.out.append(chunk, size_t(n));
            taken += size_t(n);
            std::this_thread::sleep_for(kReadPause);
        }
        close(fd);
    });

    AwaitCancelHandler(pid);
    std::this_thread::sleep_for(signalAt);
    kill(pid, SIGTERM);
    run.readAtSignal = taken;
    const Clock::time_point signalled = Clock::now();

    run.hung = !vexorobust::WaitForExit(pid, std::chrono::seconds(20));
    run.microsToExit =
        long(std::chrono::duration_cast<microseconds>(Clock::now() - signalled).count());
    if (run.hung)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    reader.join();
    if (feeder.joinable())
        feeder.join();
    run.err = vexotest::ReadFile(errPath);
    return run;
}

void CheckCancels(bool fromFile) {
    signal(SIGPIPE, SIG_IGN);
    const std::string job = CancelJob();
    const vexorobust::FilterRun reference = vexorobust::RunFilter(job);
    ASSERT_EQ(reference.result.status, 0) << reference.result.err;
    const vexo::DecodeResult expected = vexo::DecodeStream(reference.result.out);
    ASSERT_TRUE(expected.ok) << expected.error;
    ASSERT_EQ(expected.pages.size(), kLabels);
    ASSERT_GT(expected.pages[0].bytes, kInFlight);

    // Spread the signal over the whole job as the slow reader takes it, a little past it.
    const long jobMicros = long(reference.result.out.size() / kReadBytes + 1) * kReadPause.count();
    std::mt19937 random(fromFile ? 20261218 : 20261219);
    std::uniform_int_distribution<long> moment(0, jobMicros * 11 / 10);
    const auto stopAt = Clock::now() + std::chrono::seconds(60);
    unsigned runs = 0, partial = 0;
    long slowest = 0;

    for (; runs < 100 && Clock::now() < stopAt; runs++) {
        const CancelRun c = RunAndCancel(job, fromFile, microseconds(moment(random)));
        SCOPED_TRACE("run " + std::to_string(runs) + ", " + std::to_string(c.readAtSignal) +
                     " bytes read at the signal");
        ASSERT_FALSE(c.hung) << "hung:\n" << c.err;
        ASSERT_EQ(c.signal, 0) << "died of signal " << c.signal;
        ASSERT_EQ(c.err.find("Sanitizer"), std::string::npos) << c.err;
        const bool begun = c.err.find("StartPage(") != std::string::npos;
        ASSERT_EQ(c.status, begun ? 0 : 1) << c.err;

        const vexo::DecodeResult got = vexo::DecodeStream(c.out);
        ASSERT_TRUE(got.ok) << got.error << " at " << got.errorOffset;
        // The job's first labels, whole; then nothing.
        size_t begins = 0;
        for (size_t i = 0; i < got.pages.size(); i++) {
            ASSERT_EQ(got.pages[i].bitmap, expected.pages[i].bitmap) << "label " << i;
            if (i + 1 == got.pages.size()) {
                EXPECT_LE(begins, c.readAtSignal + kInFlight) << "label " << i << " begun late";
            }
            begins += got.pages[i].bytes;
        }
        // One PAGE: line per label on the wire, one cancel message per cancelled job.
        EXPECT_EQ(vexotest::Count(c.err, "\nPAGE: "), got.pages.size());
        if (got.pages.size() < kLabels) {
            EXPECT_NE(c.err.find("\nWARNING: The job was cancelled"), std::string::npos);
        }
        partial += got.pages.size() < kLabels;
        slowest = std::max(slowest, c.microsToExit);
    }
    printf(
        "cancel (%s): %u runs, %u ended before the last label; slowest exit %ld us after "
        "the signal\n",
        fromFile ? "file" : "pipe", runs, partial, slowest);
    // Most signals land while the job is still printing, or nothing was tested.
    EXPECT_GT(partial, runs / 2);
}

TEST(Cancel, SigtermAtRandomMomentsFromAFile) {
    CheckCancels(true);
}

TEST(Cancel, SigtermAtRandomMomentsFromAPipe) {
    CheckCancels(false);
}

}  // namespace
