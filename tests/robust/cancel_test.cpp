// Cancelling a job: SIGTERM (and every other signal that would end the process: SIGINT,
// SIGHUP, SIGQUIT, SIGUSR1, the timers', the real-time signals...) at random moments while the real
// filter prints a job of large labels to a slow reader, with the raster from a file and from a
// pipe, and as copies of one label that the filter makes itself. Whatever the moment, standard
// output must hold the job's first labels, whole and bit for bit, and no label that was begun after
// the signal; the filter must end as at the end of its stream (exit 0 once a page was begun), never
// hang, and account for exactly the labels it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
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

// A job of the test: its raster, and the copies the filter makes of each page (a raster
// document's copies, argv[4] with CONTENT_TYPE saying so).
struct Job {
    std::string raster;
    unsigned copies = 1;
};

// Labels of noise: every print line differs, so each label is larger on the wire than
// all that can be in flight, and a label begun after the signal cannot hide there.
// pages labels of which each is printed copies times.
Job CancelJob(unsigned pages = kLabels, unsigned copies = 1) {
    std::vector<vexotest::TestPage> labels;
    std::mt19937 random(7);
    for (unsigned i = 0; i < pages; i++) {
        vexotest::TestPage page = vexotest::MakePage(384, 240);
        for (unsigned char &byte : page.pixels)
            byte = static_cast<unsigned char>(random());
        labels.push_back(page);
    }
    return {vexotest::WriteRaster(labels), copies};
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

// Runs the filter on the job, its standard output read slowly, and sends the signal
// once `signalAt` has passed since the filter set up its cancel handler.
CancelRun RunAndCancel(const Job &job, bool fromFile, microseconds signalAt, int signal) {
    const vexotest::TempDir dir("robust");
    const std::string errPath = dir / "cancel-err";
    const std::string inPath = dir / "cancel-in.ras";
    int input[2], output[2];
    if (fromFile) {
        EXPECT_TRUE(vexotest::WriteFile(inPath, job.raster));
    } else {
        EXPECT_EQ(pipe(input), 0);
    }
    EXPECT_EQ(pipe(output), 0);
    fcntl(output[0], F_SETPIPE_SZ, int(kPipeBytes));

    std::vector<std::string> args = vexorobust::FilterArgs();
    args[4] = std::to_string(job.copies);
    if (fromFile)
        args.push_back(inPath);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string rasterType = "CONTENT_TYPE=application/vnd.cups-raster";
    char *envp[] = {rasterType.data(), nullptr};

    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fromFile ? open("/dev/null", O_RDONLY) : input[0], 0);
        dup2(output[1], 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    close(output[1]);
    std::thread feeder;
    if (!fromFile) {
        close(input[0]);
        feeder = std::thread([&raster = job.raster, fd = input[1]] {
            for (size_t done = 0; done < raster.size();) {
                const ssize_t n = write(fd, raster.data() + done, raster.size() - done);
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
            std::this_thread::sleep_for(kReadPause);  // a slow printer: the pace under test
        }
        close(fd);
    });

    vexorobust::AwaitCancelHandler(pid, signal);
    std::this_thread::sleep_for(signalAt);  // the moment of the cancel is the case under test
    const vexorobust::SignalledExit end =
        vexorobust::SignalAndReap(pid, signal, [&] { run.readAtSignal = taken; });
    run.hung = end.hung;
    run.microsToExit = long(end.toExit.count());
    run.status = end.status;
    run.signal = end.signal;
    reader.join();
    if (feeder.joinable())
        feeder.join();
    run.err = vexotest::ReadFile(errPath);
    return run;
}

// How one series of cancels is run: the job, where its raster comes from, the signal,
// and how many runs at most.
struct Series {
    const char *name;
    Job job;
    bool fromFile;
    int signal;
    unsigned runs;
};

void CheckCancels(const Series &series) {
    signal(SIGPIPE, SIG_IGN);
    const Job &job = series.job;
    const vexorobust::FilterRun reference = vexorobust::RunFilter(job.raster);
    ASSERT_EQ(reference.result.status, 0) << reference.result.err;
    const vexo::DecodeResult once = vexo::DecodeStream(reference.result.out);
    ASSERT_TRUE(once.ok) << once.error;
    ASSERT_GT(once.pages[0].bytes, kInFlight);
    // The job's labels in order: each page's copies one after the other.
    std::vector<const vexo::DecodedPage *> expected;
    for (const vexo::DecodedPage &page : once.pages)
        for (unsigned copy = 0; copy < job.copies; copy++)
            expected.push_back(&page);

    // Spread the signal over the whole job as the slow reader takes it, a little past it.
    const long jobMicros =
        long(reference.result.out.size() * job.copies / kReadBytes + 1) * kReadPause.count();
    std::mt19937 random(20261218 + unsigned(series.signal) * 2 + series.fromFile);
    std::uniform_int_distribution<long> moment(0, jobMicros * 11 / 10);
    const auto stopAt = Clock::now() + std::chrono::seconds(60);
    unsigned runs = 0, partial = 0;
    long slowest = 0;

    for (; runs < series.runs && Clock::now() < stopAt; runs++) {
        const CancelRun c =
            RunAndCancel(job, series.fromFile, microseconds(moment(random)), series.signal);
        SCOPED_TRACE("run " + std::to_string(runs) + ", " + std::to_string(c.readAtSignal) +
                     " bytes read at the signal");
        ASSERT_FALSE(c.hung) << "hung:\n" << c.err;
        ASSERT_EQ(c.signal, 0) << "died of signal " << c.signal;
        ASSERT_EQ(c.err.find("Sanitizer"), std::string::npos) << c.err;
        const bool begun = c.err.find("StartPage(") != std::string::npos;
        ASSERT_EQ(c.status, begun ? 0 : 1) << c.err;

        const vexo::DecodeResult got = vexo::DecodeStream(c.out);
        ASSERT_TRUE(got.ok) << got.error << " at " << got.errorOffset;
        ASSERT_LE(got.pages.size(), expected.size());
        // The job's first labels, whole; then nothing.
        size_t begins = 0;
        for (size_t i = 0; i < got.pages.size(); i++) {
            ASSERT_EQ(got.pages[i].bitmap, expected[i]->bitmap) << "label " << i;
            if (i + 1 == got.pages.size()) {
                EXPECT_LE(begins, c.readAtSignal + kInFlight) << "label " << i << " begun late";
            }
            begins += got.pages[i].bytes;
        }
        // One PAGE: line per label on the wire, of the page it is a copy of, and one
        // cancel message per cancelled job.
        EXPECT_EQ(vexotest::Count(c.err, "\nPAGE: "), got.pages.size());
        for (size_t page = 0; page * job.copies < got.pages.size(); page++) {
            const size_t copies =
                std::min<size_t>(job.copies, got.pages.size() - page * job.copies);
            EXPECT_EQ(vexotest::Count(c.err, "\nPAGE: " + std::to_string(page + 1) + " 1\n"),
                      copies)
                << "page " << page + 1;
        }
        if (got.pages.size() < expected.size()) {
            EXPECT_NE(c.err.find("\nWARNING: The job was cancelled"), std::string::npos);
        }
        partial += got.pages.size() < expected.size();
        slowest = std::max(slowest, c.microsToExit);
    }
    printf(
        "cancel (%s): %u runs, %u ended before the last label; slowest exit %ld us after "
        "the signal\n",
        series.name, runs, partial, slowest);
    // Most signals land while the job is still printing, or nothing was tested.
    EXPECT_GT(partial, runs / 2);
}

TEST(Cancel, SigtermAtRandomMomentsFromAFile) {
    CheckCancels({"file", CancelJob(), true, SIGTERM, 100});
}

TEST(Cancel, SigtermAtRandomMomentsFromAPipe) {
    CheckCancels({"pipe", CancelJob(), false, SIGTERM, 100});
}

TEST(Cancel, SigtermDuringTheCopiesOfALabel) {
    CheckCancels({"copies", CancelJob(2, 15), false, SIGTERM, 50});
}

// A terminal's interrupt and quit, and the end of a session, end the job as cupsd's
// cancel does: whole labels only.
TEST(Cancel, EveryStopSignalEndsTheJobAsSigtermDoes) {
    for (int signal : {SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        CheckCancels({strsignal(signal), CancelJob(), false, signal, 25});
    }
}

// Every other signal that would end the process cancels as SIGTERM does while the
// device takes the labels: whole labels, the cancel told, exit 0.
TEST(Cancel, EveryOtherEndingSignalCancelsAsSigtermDoes) {
    for (int signal : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL,
                       SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(strsignal(signal));
        CheckCancels({strsignal(signal), CancelJob(), false, signal, 8});
    }
}

}  // namespace
