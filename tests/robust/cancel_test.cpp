// Cancelling a job: SIGTERM at random moments while the real filter reads a multi-page
// job from a slowly fed pipe. Whatever the moment, standard output must hold only whole
// pages, each one of the job's labels bit for bit and in job order, and the filter must
// exit 0, or die of the signal outside a page, and never hang.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filter_run.h"
#include "raster_writer.h"
#include "vexo_stream.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr unsigned kPages = 4;
constexpr size_t kChunk = 1024;
constexpr microseconds kChunkPause(1000);

// Labels with dots on their first and last line, so that no page has a blank run at an
// end that settings could trim differently after a cancel resets the job.
std::string CancelJob() {
    std::vector<vexotest::TestPage> pages;
    for (unsigned i = 0; i < kPages; i++) {
        vexotest::TestPage page = vexotest::MakePage(384, 160);
        vexotest::DrawLabel(page, 100 + i);
        for (unsigned x = 0; x < 384; x += 3) {
            page.SetPixel(x, 0);
            page.SetPixel(x, 159);
        }
        pages.push_back(page);
    }
    return vexotest::WriteRaster(pages);
}

bool SameImage(const vexo::DecodedPage &a, const vexo::DecodedPage &b) {
    return a.lineBytes == b.lineBytes && a.lines == b.lines && a.bitmap == b.bitmap;
}

// Pages of `got` in the order of `expected`, each equal to one of them; the cancelled
// pages are the ones missing.
bool InJobOrder(const std::vector<vexo::DecodedPage> &got,
                const std::vector<vexo::DecodedPage> &expected) {
    size_t next = 0;
    for (const vexo::DecodedPage &page : got) {
        while (next < expected.size() && !SameImage(page, expected[next]))
            next++;
        if (next == expected.size())
            return false;
        next++;
    }
    return true;
}

// True when the log shows a page that was begun (its raster dump, written once the
// cancel handler is in place) but not finished.
bool DiedInsidePage(const std::string &log) {
    const size_t begun = log.rfind("--------- cups page info");
    const size_t finished = log.rfind("main().finishPage");
    return begun != std::string::npos && (finished == std::string::npos || finished < begun);
}

struct CancelRun {
    vexorobust::FilterRun run;
    microseconds signalAt;
};

// Waits until the filter has started up and sits in a read of its standard input (system
// call 0 on descriptor 0), so that the moments are spread over the job rather than over
// the program's loading. Its log is buffered, so the log cannot tell.
void AwaitStartUp(pid_t pid) {
    const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (vexotest::ReadFile(syscall).rfind("0 0x0 ", 0) != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(microseconds(200));
}

CancelRun RunAndCancel(const std::string &job, microseconds signalAt, unsigned signals) {
    vexotest::ChildProcess child(vexorobust::FilterArgs());
    AwaitStartUp(child.Pid());
    std::thread feeder([&child, &job] {
        for (size_t done = 0; done < job.size(); done += kChunk) {
            if (!child.Write(job.substr(done, kChunk)))
                break;  // the filter has gone
            std::this_thread::sleep_for(kChunkPause);
        }
        child.CloseInput();
    });
    std::this_thread::sleep_for(signalAt);
    for (unsigned i = 0; i < signals; i++)
        child.Signal(SIGTERM);

    CancelRun result{{}, signalAt};
    if (!vexorobust::WaitForExit(child.Pid(), std::chrono::seconds(30))) {
        result.run.timedOut = true;
        child.Signal(SIGKILL);
    }
    feeder.join();
    result.run.result = child.Wait();
    return result;
}

TEST(Cancel, SigtermAtRandomMomentsLeavesWholeLabels) {
    const std::string job = CancelJob();
    const vexorobust::FilterRun reference = vexorobust::RunFilter(job);
    ASSERT_EQ(reference.result.status, 0) << reference.result.err;
    const vexo::DecodeResult expected = vexo::DecodeStream(reference.result.out);
    ASSERT_TRUE(expected.ok) << expected.error;
    ASSERT_EQ(expected.pages.size(), kPages);

    // Spread the signal over the whole feed, a little past its end.
    const auto feedTime = kChunkPause * (job.size() / kChunk + 1);
    std::mt19937 random(20240613);
    std::uniform_int_distribution<long> moment(0, long(feedTime.count() * 11 / 10));
    const auto stopAt = Clock::now() + std::chrono::seconds(120);
    unsigned runs = 0, exited = 0, killed = 0, dropped = 0;

    for (; runs < 300 && Clock::now() < stopAt; runs++) {
        const unsigned signals = runs % 3 == 2 ? 2 : 1;  // now and then a second, impatient one
        const CancelRun c = RunAndCancel(job, microseconds(moment(random)), signals);
        const vexotest::ProcessResult &r = c.run.result;
        SCOPED_TRACE("run " + std::to_string(runs) + ", SIGTERM after " +
                     std::to_string(c.signalAt.count()) + " us");
        ASSERT_FALSE(c.run.timedOut) << "hung:\n" << r.err;
        ASSERT_TRUE(r.exited || (r.signaled && r.signal == SIGTERM))
            << "signal " << r.signal << ":\n"
            << r.err;
        ASSERT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        if (r.exited) {
            ASSERT_EQ(r.status, 0) << r.err;
        } else {
            ASSERT_FALSE(DiedInsidePage(r.err)) << r.err;
        }

        const vexo::DecodeResult got = vexo::DecodeStream(r.out);
        ASSERT_TRUE(got.ok) << got.error << " at " << got.errorOffset;
        ASSERT_TRUE(InJobOrder(got.pages, expected.pages))
            << got.pages.size() << " pages, not all of them the job's labels in order";
        (r.exited ? exited : killed)++;
        dropped += r.exited && got.pages.size() < kPages;
    }
    RecordProperty("runs", int(runs));
    printf(
        "cancel: %u runs, %u exited (%u of them without the cancelled page), %u died of "
        "SIGTERM\n",
        runs, exited, dropped, killed);
    // Some signals must have landed inside a page and dropped it, or nothing was tested.
    EXPECT_GT(dropped, 0u);
}

}  // namespace
