// The job processor: job and page lifecycle, the line run encoder and the dot
// statistics, driven through its own interface.
#include <gtest/gtest.h>

#include <cstring>

#include "jobproc_fixture.h"

using vexotest::Bytes;
using vexotest::CaptureJobProc;
using vexotest::LogCapture;

namespace {

// Records the encoder's commands instead of (and as well as) packing them.
class RecordingJobProc : public CaptureJobProc {
public:
    // One string per command, in the order the encoder pushes them, so a test can compare a whole
    // page at once. Commands reach it when a run is pushed, not when its lines are handed in.
    std::vector<std::string> calls;

    // The value is one less than the number of blank lines: ten blank lines arrive as 9, and a
    // single one as 0.
    bool PushLine(unsigned short value) override {
        calls.push_back("line " + std::to_string(value));
        return CaptureJobProc::PushLine(value);
    }
    // The offset is that of the first byte sent, and repeat counts the further lines with the same
    // bytes, so five equal lines show as r4. The base method is still called, so the spooled bytes
    // stay comparable as well.
    bool PushPrint(unsigned int offset, unsigned char const *data, unsigned int length,
                   unsigned short repeat) override {
        std::string call = "print @" + std::to_string(offset) + " x" + std::to_string(length) +
                           " r" + std::to_string(repeat) + " :";
        for (unsigned i = 0; i < length; i++)
            call += " " + std::to_string(data[i]);
        calls.push_back(call);
        return CaptureJobProc::PushPrint(offset, data, length, repeat);
    }
};

}  // namespace

// Ending a job that was never started succeeds for both values of abort. The count of 2 is one log
// line from the global processor and one from the local one, since the capture sees both.
TEST(JobLifecycle, EndJobOnFreshObjectWritesNothing) {
    for (bool abort : {false, true}) {
        LogCapture log;
        CaptureJobProc job;
        EXPECT_TRUE(JP_EndJob(abort));  // the global one, never started
        job.EndJob(abort);
        EXPECT_EQ(log.Count(abort ? "EndJob(TRUE)" : "EndJob(FALSE)"), 2u);
        EXPECT_EQ(job.spoolCalls, 0);
    }
}

// SendPage succeeds without writing when no page is open. Sending closes the page, so a second
// call must leave the spooled size unchanged.
TEST(JobLifecycle, SendPageWithoutPageWritesNothing) {
    LogCapture log;
    CaptureJobProc job;
    EXPECT_TRUE(job.SendPage());
    job.Start();
    job.StartPage(0);
    EXPECT_TRUE(job.SendPage());
    size_t written = job.spooled.size();
    EXPECT_GT(written, 0u);
    EXPECT_TRUE(job.SendPage());  // a second send of the same page
    EXPECT_EQ(job.spooled.size(), written);
    EXPECT_TRUE(JP_SendPage());
}

TEST(JobLifecycle, EmptyPageIsHeaderAndTrailerOnly) {
    LogCapture log;
    CaptureJobProc job;
    job.Start();
    job.StartPage(0);
    ASSERT_TRUE(job.SendPage());
    // No lines were produced, so the page has no width either.
    EXPECT_EQ(job.spooled,
              Bytes({0x1F, 0x20, 0x00, 0x88, 0x1F, 0x78, 0x01, 0x20, 0x88, 0x1F, 0x27, 0x01,
                     0x00, 0x88, 0x1F, 0x25, 0x02, 0x00, 0x00, 0x88, 0x1F, 0x28, 0x00, 0x88}));
    std::string text = log.Text();
    EXPECT_NE(text.find("TotalLines  :      0"), std::string::npos);
    EXPECT_NE(text.find("BitmapBytes :      0"), std::string::npos);
    EXPECT_NE(text.find("Percent     :  0.00%"), std::string::npos);
}

TEST(JobLifecycle, TrailingBlankRunIsCutToEightMillimetres) {
    // The limit is 8 mm in lines, rounded to the nearest: 203 * 8 / 25.4 = 63.9 gives 64, and 300
    // dpi gives 94.5 less a little, so 94. At 0 dpi the limit is 0 and the whole trailing run
    // goes. "Customer" is cut like a named size, so a match on the first six letters alone would
    // be wrong.
    struct {
        const char *sizeName;
        unsigned dpi;
        unsigned blank;
        unsigned sent;
    } cases[] = {
        {"w136h85", 203, 100, 64},        {"Custom", 203, 100, 100},
        {"Custom.136x85", 203, 100, 100},  // the form some producers write
        {"Customer", 203, 100, 64},       {"w136h85", 203, 64, 64},
        {"w136h85", 300, 100, 94},        {"w136h85", 0, 100, 0},
    };
    for (const auto &c : cases) {
        LogCapture log;
        RecordingJobProc job;
        job.Start(c.dpi, c.sizeName);
        job.StartPage(0);
        job.m_nPageWidth = 384;
        job.Line({0xFF});
        job.Blank(c.blank);
        ASSERT_TRUE(job.SendPage());
        std::vector<std::string> expected = {"print @0 x1 r0 : 255"};
        // With nothing sent there is no command at all; without this check 0 - 1 would wrap around
        // to a huge unsigned number.
        if (c.sent)
            expected.push_back("line " + std::to_string(c.sent - 1));
        EXPECT_EQ(job.calls, expected) << c.sizeName << " " << c.dpi;
        // Lines that were cut off are not counted: 100 blank lines after one printed line give a
        // total of 65 at 203 dpi, not 101.
        EXPECT_EQ(job.m_nTotalLines, 1 + c.sent) << c.sizeName;
    }
}

// The one run of the page is its leading and its trailing run at once. It is cut from 240 to 64
// lines, pushed as 63, and the lead count must equal the sum after the cut.
TEST(JobLifecycle, PageOfBlankLinesOnlyIsCutToo) {
    LogCapture log;
    RecordingJobProc job;
    job.Start();
    job.StartPage(0);
    job.Blank(240);
    job.SendPage();
    EXPECT_EQ(job.calls, std::vector<std::string>{"line 63"});
    EXPECT_EQ(job.m_nLeadLines, job.m_nSumLines);
}

// The five equal lines are still a pending run when the next page starts. They must be neither
// pushed nor counted, or they would turn up on the page that follows.
TEST(JobLifecycle, StartPageAbandonsPendingRun) {
    LogCapture log;
    RecordingJobProc job;
    job.Start();
    job.StartPage(0);
    job.Line({1, 2, 3}, 0, 48, 5);
    job.StartPage(1);
    EXPECT_EQ(job.m_nPageState, 2);
    EXPECT_EQ(job.m_nSumPrints, 0u);
    job.SendPage();
    EXPECT_TRUE(job.calls.empty());
}

// An abort discards the open page together with its pending run, so the later SendPage finds
// nothing to write. It also replaces the job's settings, which the second StartPage makes visible:
// 384 dots instead of the 200 given here.
TEST(JobLifecycle, AbortDropsOpenPageAndClearsSettings) {
    LogCapture log;
    CaptureJobProc job;
    tagJOB_INFO info = CaptureJobProc::MakeInfo();
    info.nHeadDots = 200;
    info.nDarkness = 3;
    info.pszPageSizeName = "Custom";
    job.StartJob(9, &info);
    job.StartPage(0);
    job.Line({0xF0});
    job.EndJob(true);
    EXPECT_EQ(log.Count("EndJob(TRUE)"), 1u);
    EXPECT_TRUE(job.SendPage());
    EXPECT_TRUE(job.spooled.empty());

    // The reset record: fallback head, not custom, settings left to the printer.
    job.StartPage(1);
    EXPECT_EQ(job.m_nLineDots, 384u);
    EXPECT_FALSE(job.m_bCustomPage);
    EXPECT_EQ(job.m_jobInfo.nDarkness, 255u);
    EXPECT_EQ(job.m_jobInfo.nSpeed, 255u);
    EXPECT_EQ(job.m_jobInfo.nGapType, 255u);
}

// A normal end sends the open page first, so the output closes with the same four bytes as the
// empty page above. The page state then returns to 0.
TEST(JobLifecycle, EndJobFalseWritesOpenPage) {
    LogCapture log;
    CaptureJobProc job;
    job.Start();
    job.StartPage(0);
    job.Line({0x0F});
    job.EndJob(false);
    EXPECT_EQ(job.spooled.substr(job.spooled.size() - 4), Bytes({0x1F, 0x28, 0x00, 0x88}));
    EXPECT_EQ(job.m_nPageState, 0);
}

// Without an argument the page number comes from the processor's own count, which starts at 1 and
// needs a started job. Starting page 2 sends page 1, hence one spool call although page 2 is still
// open.
TEST(JobLifecycle, StartPageWithoutArgumentCountsPages) {
    LogCapture log;
    CaptureJobProc job;
    EXPECT_FALSE(job.StartPage());
    EXPECT_EQ(log.Count("CJobProc::StartPage() without JobID!"), 1u);
    job.Start();
    EXPECT_TRUE(job.StartPage());
    EXPECT_NE(log.Text().find("StartPage(1, F) normal."), std::string::npos);
    job.Line({0xAA});
    EXPECT_TRUE(job.StartPage());  // ends page 1 and writes it
    EXPECT_NE(log.Text().find("StartPage(2, F) normal."), std::string::npos);
    EXPECT_EQ(job.spoolCalls, 1);
}

// This overload takes no job number and relies on m_wTotalPages being set beforehand. The copies
// are already 1 after the refused call, and the accepted one logs job number 0.
TEST(JobLifecycle, VirtualStartJobNeedsPageTotal) {
    LogCapture log;
    CaptureJobProc job;
    tagJOB_INFO info = CaptureJobProc::MakeInfo();
    EXPECT_FALSE(job.StartJob(&info));
    EXPECT_EQ(job.m_wCopies, 1);
    EXPECT_EQ(log.Count("StartJob() m_wTotalPages <= 0 !"), 1u);
    job.m_wTotalPages = 1;
    EXPECT_TRUE(job.StartJob(&info));
    EXPECT_EQ(log.Count("PushJobStart(0) TotalPages: 1"), 1u);
}

// The figures match 8 mm for the trailing blank lines and 3 mm for the window, each rounded to the
// nearest: at 600 dpi, 188.98 gives 189 and 70.87 gives 71. The largest dpi times 8 does not fit
// in 32 bits, so that row fails if the product wraps.
TEST(JobLifecycle, ResolutionFiguresSaturate) {
    CaptureJobProc job;
    struct {
        unsigned dpi, last, window;
    } cases[] = {
        {203, 64, 24},
        {300, 94, 35},
        {600, 189, 71},
        {4, 1, 0},
        {0, 0, 0},
        // A window longer than the 256-line ring uses the whole ring.
        {2167, 683, 256},
        {2168, 683, 256},
        {4294967295u, 1352745605u, 256},
    };
    for (const auto &c : cases) {
        job.Start(c.dpi);
        EXPECT_EQ(job.getLastLines(), c.last) << c.dpi;
        EXPECT_EQ(job.getLeDots(), c.window) << c.dpi;
    }
}

// A head of 100000 dots would need 12500 bytes per line, so the line width has to stop at the size
// of the buffer that holds the line. The 4000 bytes passed in must be accepted all the same.
TEST(JobLifecycle, WideHeadIsLimitedToTheHeldLine) {
    LogCapture log;
    CaptureJobProc job;
    tagJOB_INFO info = CaptureJobProc::MakeInfo();
    info.nHeadDots = 100000;
    job.StartJob(1, &info);
    job.StartPage(0);
    EXPECT_EQ(job.getLineBytes(), CJobProc::kLineBufBytes);
    std::vector<unsigned char> line(4000, 0xFF);
    EXPECT_TRUE(job.OnImagePrint(line.data(), 4000, 1));
    EXPECT_TRUE(job.SendPage());
}

// ---------------------------------------------------------------------------
// Line run encoder

TEST(Encoder, WorkedExample) {
    LogCapture log;
    RecordingJobProc job;
    job.Start();
    job.StartPage(0);
    for (int i = 0; i < 10; i++)
        job.Blank();
    for (int i = 0; i < 5; i++)
        job.Line({0x81}, 2);
    for (int i = 0; i < 3; i++)
        job.Blank();
    for (int i = 0; i < 2; i++)
        job.Line({0x10, 0, 0x08}, 40);
    for (int i = 0; i < 20; i++)
        job.Blank();
    ASSERT_TRUE(job.SendPage());

    // A span reaches from the first to the last byte that is not zero, so the zero between 16 and
    // 8 is sent along while those outside are left out.
    EXPECT_EQ(job.calls, (std::vector<std::string>{"line 9", "print @2 x1 r4 : 129", "line 2",
                                                   "print @40 x3 r1 : 16 0 8", "line 19"}));
    EXPECT_EQ(job.m_nLeadLines, 10u);
    // All blank runs count here, the leading and trailing ones included: 10 + 3 + 20 = 33. With
    // the 7 printed lines that gives the total of 40.
    EXPECT_EQ(job.m_nSumLines, 33u);
    EXPECT_EQ(job.m_nMaxLine, 20u);
    EXPECT_EQ(job.m_nTailLines, 20u);
    EXPECT_EQ(job.m_nMaxPrint, 5u);
    EXPECT_EQ(job.m_nSumPrints, 7u);
    EXPECT_EQ(job.m_nTotalLines, 40u);
    EXPECT_EQ(log.Count("OnImagePrint(48, 1)"), 40u);
}

TEST(Encoder, SpansAndByteCounts) {
    LogCapture log;
    RecordingJobProc job;
    job.Start();
    job.StartPage(0);
    job.Line({0x01}, 47);          // only the last byte set: span of one at 47
    job.Line({0x01}, 46);          // the same bytes shifted: a new run
    job.Line({0x3C}, 48, 60);      // bytes past the line width are ignored: blank
    job.Line({0x3C, 0x00}, 0, 0);  // a byte count of 0 is blank as well
    job.Line({0xC0}, 10, 11);      // fewer bytes than the line: the rest count as zero
    job.SendPage();
    // The third and fourth lines are both blank for different reasons and still merge into one run
    // of two, pushed as 1.
    EXPECT_EQ(job.calls, (std::vector<std::string>{"print @47 x1 r0 : 1", "print @46 x1 r0 : 1",
                                                   "line 1", "print @10 x1 r0 : 192"}));
}

// One call with a line count must give the same commands and the same bytes as that many single
// calls: 7 blank and 4 printed lines, 11 in total.
TEST(Encoder, LineCountsActLikeRepeatedLines) {
    LogCapture log;
    RecordingJobProc counted, repeated;
    for (RecordingJobProc *job : {&counted, &repeated}) {
        job->Start();
        job->StartPage(0);
    }
    counted.Blank(7);
    counted.Line({0x55}, 3, 48, 4);
    for (int i = 0; i < 7; i++)
        repeated.Blank();
    for (int i = 0; i < 4; i++)
        repeated.Line({0x55}, 3);
    counted.SendPage();
    repeated.SendPage();
    EXPECT_EQ(counted.calls, repeated.calls);
    EXPECT_EQ(counted.spooled, repeated.spooled);
    EXPECT_EQ(counted.m_nTotalLines, 11u);
}

// A run is pushed in pieces of at most 16384 lines, whose value of 16383 is the largest that 14
// bits hold. One line more starts a second piece with the value 0.
TEST(Encoder, RunsSplitAt16384Lines) {
    struct {
        unsigned lines;
        std::vector<std::string> calls;
    } cases[] = {
        {16384, {"print @0 x1 r16383 : 7", "line 16383"}},
        {16385, {"print @0 x1 r16383 : 7", "print @0 x1 r0 : 7", "line 16383", "line 0"}},
        {32768, {"print @0 x1 r16383 : 7", "print @0 x1 r16383 : 7", "line 16383", "line 16383"}},
    };
    for (const auto &c : cases) {
        LogCapture log;
        RecordingJobProc job;
        // A custom page keeps its trailing blank lines; with a named size the long blank run would
        // be cut to 64 lines and its split would not show.
        job.Start(203, "Custom");
        job.StartPage(0);
        job.Line({7}, 0, 48, c.lines);
        job.Blank(c.lines);
        job.SendPage();
        EXPECT_EQ(job.calls, c.calls) << c.lines;
    }
}

TEST(Encoder, ZeroRunsAppendNothing) {
    LogCapture log;
    RecordingJobProc job;
    job.Start();
    job.StartPage(0);
    job.Line({1});
    job.Blank();
    // Clears whatever the two lines have pushed so far, so that a command found below can only
    // come from the calls with 0.
    job.calls.clear();
    EXPECT_TRUE(job.AppendLine(0));
    EXPECT_EQ(job.m_nTailLines, 0u);
    EXPECT_TRUE(job.AppendPrint(0));
    EXPECT_TRUE(job.calls.empty());
}

// The call is logged before it is refused, so both attempts show in the log while the line total
// stays at 0.
TEST(Encoder, RefusesLinesWithoutOpenPage) {
    LogCapture log;
    RecordingJobProc job;
    job.Start();
    EXPECT_FALSE(job.Line({1}));
    EXPECT_FALSE(job.Blank());
    EXPECT_EQ(log.Count("OnImagePrint(48, 1)"), 2u);
    EXPECT_EQ(job.m_nTotalLines, 0u);
}

// Only the blank lines before the first printed one count as leading: 4 of the 10. The page ends
// with a printed run, so it has no tail.
TEST(Encoder, LeadLinesStopAtFirstPrintRun) {
    LogCapture log;
    RecordingJobProc job;
    job.Start(203, "Custom");
    job.StartPage(0);
    job.Blank(4);
    job.Line({1});
    job.Blank(6);
    job.Line({2});
    job.SendPage();
    EXPECT_EQ(job.m_nLeadLines, 4u);
    EXPECT_EQ(job.m_nSumLines, 10u);
    EXPECT_EQ(job.m_nMaxLine, 6u);
    EXPECT_EQ(job.m_nTailLines, 0u);
}

// ---------------------------------------------------------------------------
// Dot statistics, at 203 dpi (a window of 24 lines)

TEST(DotStatistics, Examples) {
    struct Run {
        unsigned dots, lines;
    };
    // maxSf is the highest dot count of one line; maxLE is the highest sum over the last 24 lines
    // divided by 24 and rounded down. 200 / 24 gives 8, and (3 * 96 + 2 * 48) / 24 gives 16. Blank
    // lines do not lower minSf: the last row reports 24, not 0.
    struct {
        std::vector<Run> runs;
        unsigned maxSf, maxLE, minSf, total;
    } cases[] = {
        {{{200, 1}}, 200, 8, 200, 200},
        {{{96, 3}, {48, 2}}, 96, 16, 48, 384},
        {{{10, 30}}, 10, 10, 10, 300},
        {{{0, 40}}, 0, 0, 0, 0},
        // A blank run as long as the window empties it; the maximum stays.
        {{{48, 24}, {0, 24}, {24, 1}}, 48, 48, 24, 48 * 24 + 24},
    };
    for (const auto &c : cases) {
        LogCapture log;
        CaptureJobProc job;
        job.Start();
        job.StartPage(0);
        for (const Run &r : c.runs)
            job.AppendDots(r.dots, r.lines);
        EXPECT_EQ(job.m_nMaxSfDots, c.maxSf);
        EXPECT_EQ(job.m_nMaxLEDots, c.maxLE);
        EXPECT_EQ(job.m_nMinSfDots, c.minSf);
        EXPECT_EQ(job.m_nTotalDots, c.total);
    }
}

// Thirty lines fill the window of 24, so both maxima are 384, and the total is 30 * 384 = 11520.
// In the header 384 is 0x180 with the two top bits set, 0xC1 0x80, which makes four data bytes
// where the empty page has two.
TEST(DotStatistics, ReachPageHeaderAndSummary) {
    LogCapture log;
    CaptureJobProc job;
    job.Start();
    job.StartPage(0);
    job.m_nPageWidth = 384;
    std::vector<unsigned char> line(48, 0xFF);
    job.OnImagePrint(line.data(), 48, 30);  // 384 dots, longer than the window
    job.SendPage();
    // 0x25 carries MaxSfDots then MaxLEDots.
    EXPECT_NE(job.spooled.find(Bytes({0x1F, 0x25, 0x04, 0xC1, 0x80, 0xC1, 0x80, 0x88})),
              std::string::npos);
    std::string text = log.Text();
    EXPECT_NE(text.find("MaxSfDots   :    384"), std::string::npos);
    EXPECT_NE(text.find("TotalDots   :  11520"), std::string::npos);
}

// At 4 dpi the window rounds down to 0 lines, which would be the divisor of the average. The dot
// counts then stay at 0 and their part of the summary is left out, while the line counts are still
// logged.
TEST(DotStatistics, OffAtFourDpiOrLess) {
    LogCapture log;
    CaptureJobProc job;
    job.Start(4);
    job.StartPage(0);
    job.Line({0xFF});
    job.SendPage();
    EXPECT_EQ(job.m_nMaxSfDots, 0u);
    EXPECT_EQ(log.Count("MaxSfDots"), 0u);
    EXPECT_EQ(log.Count("TotalLines"), 1u);
}

// The window is held to the 256 lines of the ring. 255 lines of 5 dots and one of 300 fill it
// exactly: 1575 / 256 gives 6. The run of 100000 lines then has to go around the ring without
// leaving it or changing the highest line.
TEST(DotStatistics, HighResolutionWindowStaysInRing) {
    LogCapture log;
    CaptureJobProc job;
    job.Start(4294967295u);
    job.StartPage(0);
    job.AppendDots(5, 255);
    job.AppendDots(300, 1);
    EXPECT_EQ(job.m_nMaxLEDots, (255u * 5 + 300) / 256);
    job.AppendDots(1, 100000);
    EXPECT_EQ(job.m_nMaxSfDots, 300u);
}

TEST(PageSummary, PercentOfBitmap) {
    LogCapture log;
    CaptureJobProc job;
    job.Start();
    job.StartPage(0);
    job.m_nPageWidth = 384;
    job.m_jobInfo.nDarkness = 8;
    for (int i = 0; i < 10; i++)
        job.Line({0xFF, 0xFF}, 0, 48);
    job.SendPage();
    // 10 lines of 48 bytes = 480; the page's commands take 37 bytes here.
    std::string text = log.Text();
    EXPECT_NE(text.find("BitmapBytes :    480"), std::string::npos);
    EXPECT_NE(text.find("PrintBytes  :     37"), std::string::npos);
    EXPECT_NE(text.find("SavedBytes  :    443"), std::string::npos);
    // 37 / 480 is 7.708%, so the two decimals are cut off rather than rounded, which would give
    // 7.71%.
    EXPECT_NE(text.find("Percent     :  7.70%"), std::string::npos);
}

// A job processor writes and logs only where its front end points it: without
// an output, the page is refused where it would be written, and not a byte
// reaches standard output.
TEST(JobLifecycle, WithoutAnOutputNothingIsWritten) {
    vexotest::MemoryLog memory;
    CJobProc job;
    job.SetLog(&memory.Log());
    tagJOB_INFO info = CaptureJobProc::MakeInfo();
    ASSERT_TRUE(job.StartJob(7, &info));
    ASSERT_TRUE(job.StartPage());
    unsigned char line[48] = {0x18};
    ASSERT_TRUE(job.OnImagePrint(line, sizeof(line), 1));
    // Starting the job and the page and adding a line all succeed without an output; the missing
    // one matters first when the page is sent, so standard output is watched around that call.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(job.SendPage());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(vexotest::Count(memory.Text(), "WriteToSpool() has no printer stream to write to"),
              1u);
}

// The output a front end sets takes the very list pages WriteToSpool is given.
static std::string g_output;
// The callback gets no context of its own, so the bytes go to a global that the test clears first.
// They are appended by length because the data holds zero bytes.
static bool KeepOutput(const unsigned char *data, int length) {
    g_output.append(reinterpret_cast<const char *>(data), size_t(length));
    return true;
}

TEST(JobLifecycle, TheOutputSetTakesEveryListPage) {
    g_output.clear();
    LogCapture log;
    CaptureJobProc captured;
    CJobProc job;
    job.SetOutput(KeepOutput);
    tagJOB_INFO info = CaptureJobProc::MakeInfo(203, "Custom");
    // Both processors get the same job, one keeping its output through the fixture and one through
    // the callback. The cast gives the list a single element type.
    for (CJobProc *proc : {static_cast<CJobProc *>(&captured), &job}) {
        ASSERT_TRUE(proc->StartJob(7, &info));
        ASSERT_TRUE(proc->StartPage());
        std::vector<unsigned char> line(48);
        for (unsigned i = 0; i < 3000; i++) {  // more than one list page
            // Changes one byte per line, to a value other than the one it held 48 lines earlier.
            // No line equals the one before it, so no runs merge and the page stays large.
            line[i % 48] = uint8_t(i);
            ASSERT_TRUE(proc->OnImagePrint(line.data(), 48, 1));
        }
        ASSERT_TRUE(proc->SendPage());
    }
    // With a single list page the comparison below would not show that the pages after the first
    // arrive too, and in order.
    ASSERT_GT(captured.chunks.size(), 1u);
    EXPECT_EQ(g_output, captured.spooled);
}
