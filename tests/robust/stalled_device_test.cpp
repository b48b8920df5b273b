// A cancel never waits for the device: the real filter prints to a FIFO or a pipe that
// nobody reads, or to one read at a crawl, and gets a signal that ends jobs. Whatever
// the device does, the filter must end soon after the signal, as a cancelled job ends
// (exit 0, the cancel told), having written the job's stream up to a point inside the
// label it was sending and nothing beyond: the cut is logged, and no later label begins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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
using std::chrono::milliseconds;

// The filter gives the label being sent half a second after a cancel; this bound
// leaves a loaded machine and the sanitizer build room, and is still far below the
// minutes a device that takes nothing would keep it.
constexpr milliseconds kExitBound(2500);

// How the device takes the printer stream: nothing at all, or readBytes every pause.
struct Device {
    const char *name;
    bool fifo;  // a FIFO, as a device node is; otherwise a pipe
    size_t readBytes;
    milliseconds pause;
    size_t signalAfter;    // bytes the device has taken when the signal is sent
    bool slowLog = false;  // the log a pipe read slowly, as a busy scheduler reads it
};

// Labels of noise, `lines` lines each: no two lines alike, so that each label is large
// on the wire.
std::string NoiseJob(unsigned labels, unsigned lines) {
    std::vector<vexotest::TestPage> pages;
    std::mt19937 random(23);
    for (unsigned i = 0; i < labels; i++) {
        vexotest::TestPage page = vexotest::MakePage(384, lines);
        for (unsigned char &byte : page.pixels)
            byte = static_cast<unsigned char>(random());
        pages.push_back(page);
    }
    return vexotest::WriteRaster(pages);
}

struct StalledRun {
    bool hung = false;
    int status = -1;
    int signal = 0;
    milliseconds toExit{0};
    std::string out;  // all the filter wrote, read after it ended
    std::string err;
};

// The state letter of /proc/PID/stat: 'S' while the process sleeps.
char ProcessState(pid_t pid) {
    const std::string stat = vexotest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t at = stat.rfind(')');
    return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
}

size_t Pending(int fd) {
    int bytes = 0;
    return ioctl(fd, FIONREAD, &bytes) == 0 ? size_t(bytes) : 0;
}

// The filter reads its raster from a file, so that once started it sleeps only when
// the device takes no more: a stalled device is one the filter sleeps on with output
// pending.
void AwaitStall(pid_t pid, int readEnd) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && !(Pending(readEnd) > 0 && ProcessState(pid) == 'S'))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

StalledRun PrintAndSignal(const std::string &raster, const Device &device, int signal) {
    const vexotest::TempDir dir("stalled");
    const std::string inPath = dir / "in.ras", errPath = dir / "err", fifoPath = dir / "device";
    EXPECT_TRUE(vexotest::WriteFile(inPath, raster));
    int ends[2] = {-1, -1};
    if (device.fifo) {
        EXPECT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
        ends[0] = open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK);  // open, never read
        ends[1] = open(fifoPath.c_str(), O_WRONLY);
        fcntl(ends[0], F_SETFL, 0);
    } else {
        EXPECT_EQ(pipe(ends), 0);
    }
    fcntl(ends[0], F_SETPIPE_SZ, 4096);

    int log[2] = {-1, -1};
    if (device.slowLog) {
        EXPECT_EQ(pipe(log), 0);
    }

    std::vector<std::string> args = vexorobust::FilterArgs();
    args.push_back(inPath);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(ends[1], 1);
        dup2(device.slowLog ? log[1] : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
             2);
        char *envp[] = {nullptr};
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    close(ends[1]);

    StalledRun run;
    std::thread logReader;
    if (device.slowLog) {
        close(log[1]);
        logReader = std::thread([&run, fd = log[0]] {
            char chunk[4096];
            for (ssize_t n; (n = read(fd, chunk, sizeof(chunk))) > 0;) {
                run.err.append(chunk, size_t(n));
                std::this_thread::sleep_for(milliseconds(2));
            }
            close(fd);
        });
    }
    std::atomic<size_t> taken{0};
    std::atomic<bool> drain{false};
    std::thread reader([&] {
        char chunk[1 << 16];
        for (;;) {
            if (device.readBytes == 0 && !drain) {
                std::this_thread::sleep_for(milliseconds(1));
                continue;
            }
            const size_t want = drain ? sizeof(chunk) : device.readBytes;
            const ssize_t n = read(ends[0], chunk, want);
            if (n <= 0)
                break;
            run.out.append(chunk, size_t(n));
            taken += size_t(n);
            if (!drain)
                std::this_thread::sleep_for(device.pause);
        }
    });

    vexorobust::AwaitCancelHandler(pid, signal);
    if (device.readBytes == 0) {
        AwaitStall(pid, ends[0]);
    } else {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (taken < device.signalAfter && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
    }
    const vexorobust::SignalledExit end = vexorobust::SignalAndReap(pid, signal);
    run.hung = end.hung;
    run.toExit = std::chrono::duration_cast<milliseconds>(end.toExit);
    run.status = end.status;
    run.signal = end.signal;
    drain = true;  // the filter is gone: what it wrote is read to the end
    reader.join();
    close(ends[0]);
    if (logReader.joinable())
        logReader.join();
    else
        run.err = vexotest::ReadFile(errPath);
    return run;
}

// The end of the label that holds byte `at` of the stream (the stream's end when none).
size_t EndOfLabelAt(const vexo::DecodeResult &stream, size_t at, size_t streamBytes) {
    for (const vexo::DecodedPage &page : stream.pages)
        if (at < page.offset + page.bytes)
            return page.offset + page.bytes;
    return streamBytes;
}

void CheckStalledCancel(const std::string &raster, const Device &device, int signal) {
    SCOPED_TRACE(std::string(device.name) + ", " + strsignal(signal));
    const vexorobust::FilterRun reference = vexorobust::RunFilter(raster);
    ASSERT_EQ(reference.result.status, 0) << reference.result.err;
    const std::string &whole = reference.result.out;
    const vexo::DecodeResult labels = vexo::DecodeStream(whole);
    ASSERT_TRUE(labels.ok) << labels.error;

    const StalledRun run = PrintAndSignal(raster, device, signal);
    ASSERT_FALSE(run.hung) << "still running 20 s after the signal:\n" << run.err;
    ASSERT_EQ(run.signal, 0) << "died of signal " << run.signal;
    EXPECT_LE(run.toExit.count(), kExitBound.count());
    printf("stalled device (%s, %s): exit %lld ms after the signal, %zu bytes written\n",
           device.name, strsignal(signal), static_cast<long long>(run.toExit.count()),
           run.out.size());
    ASSERT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;  // as a cancelled job: a page was begun

    // The job's own stream up to a point inside the first label not taken whole:
    // the device stopped inside it, and no label after it began.
    ASSERT_LT(run.out.size(), whole.size());
    EXPECT_TRUE(whole.compare(0, run.out.size(), run.out) == 0) << "not the job's stream";
    const size_t cutLabelEnd = EndOfLabelAt(labels, run.out.size(), whole.size());
    EXPECT_LT(run.out.size(), cutLabelEnd);
    // Every label before the cut was accounted, the cut one not.
    size_t whole_labels = 0;
    for (const vexo::DecodedPage &page : labels.pages)
        whole_labels += page.offset + page.bytes <= run.out.size();
    EXPECT_EQ(vexotest::Count(run.err, "\nPAGE: "), whole_labels);

    EXPECT_EQ(vexotest::Count(run.err, "EndJob(TRUE)"), 1u);
    EXPECT_TRUE(vexotest::Has(
        run.err,
        "] [WARN  ]: the device took no more within 500 ms of the cancel: the label is "
        "cut short\n"));
    EXPECT_TRUE(vexotest::Has(
        run.err, "\nWARNING: The job was cancelled: no further labels are printed.\n"));
    EXPECT_TRUE(vexotest::Has(run.err, "] [ERROR ]: The printer stream is incomplete.\n"));
    EXPECT_FALSE(vexotest::Has(run.err, "Unable to write the printer stream"));
}

// Thirty labels of 12 KB each on the wire: far more than the device's pipe holds.
const std::string &ManyLabels() {
    static const std::string raster = NoiseJob(30, 240);
    return raster;
}

TEST(StalledDevice, AFifoNobodyReadsLetsTheCancelEndTheFilter) {
    CheckStalledCancel(ManyLabels(), {"FIFO opened, never read", true, 0, milliseconds(0), 0},
                       SIGTERM);
}

// A device that takes 4 KB every 200 ms (20 KB/s) and a label of 500 KB: sending the
// rest of it would take half a minute.
TEST(StalledDevice, ACrawlingDeviceHasTheLabelCutShort) {
    const std::string raster = NoiseJob(2, 10000);
    CheckStalledCancel(raster, {"20 KB/s", false, 4096, milliseconds(200), 32768}, SIGTERM);
}

// The log read slowly as well: the filter waits on it too, and the cancel's signals
// interrupt those writes, which must lose nothing of the log.
TEST(StalledDevice, ALogReadSlowlyLosesNothingToTheCancel) {
    CheckStalledCancel(ManyLabels(),
                       {"pipe nobody reads, log read slowly", false, 0, milliseconds(0), 0, true},
                       SIGTERM);
}

// Standard output a pipe that nobody reads: every signal that would end the process
// ends the job as cupsd's cancel does, at once.
TEST(StalledDevice, EverySignalThatEndsAProcessEndsTheJobAsACancel) {
    const int signals[] = {SIGTERM, SIGINT,    SIGHUP,   SIGQUIT,      SIGUSR1, SIGUSR2,
                           SIGALRM, SIGVTALRM, SIGPROF,  SIGXCPU,      SIGXFSZ, SIGPOLL,
                           SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 7, SIGRTMAX};
    for (int signal : signals)
        CheckStalledCancel(ManyLabels(), {"pipe nobody reads", false, 0, milliseconds(0), 0},
                           signal);
}

}  // namespace
