// A second front end: two job processors of its own, each with its own printer sink and
// its own log, drive two jobs at once in one process, page by page and interleaved,
// without the filter's streams. Each sends exactly the bytes the filter writes for the
// same raster, and logs exactly the filter's job-processor lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "jobproc_fixture.h"
#include "page_feeder.h"
#include "raster_writer.h"
#include "rastertovexo.h"
#include "temp_dir.h"
#include "vexo_stream.h"

using namespace vexotest;

namespace {

// A front end's job: its pages, a job processor with a sink of its own, and a log in
// memory.
class FrontEndJob {
public:
    explicit FrontEndJob(std::vector<TestPage> pages) : m_pages(std::move(pages)) {
        m_proc.SetLog(&m_log.Log());
    }

    // The job's settings from its first page, as the filter takes them.
    void Start() {
        const cups_page_header2_t &h = m_pages[0].header;
        m_info = {};
        m_info.pszJobName = "label job";
        m_info.pszModelName = "JW47";
        m_info.pszPageSizeName = h.cupsPageSizeName;
        m_info.nJobId = 42;
        m_info.nHeadDots = 384;
        m_info.nDpi = h.HWResolution[0];
        uint32_t *slot = &m_info.nDarkness;
        for (unsigned i = 0; i < 8; i++)
            slot[i] = h.cupsInteger[i];
        m_proc.StartJob(m_info.nJobId, &m_info);
        m_proc.SetCopies(1);
    }

    // Page `index` through the library's page feeder: every pixel line in, then sent.
    void Page(size_t index) {
        const TestPage &page = m_pages[index];
        FeedPage described;
        described.height = page.header.cupsHeight;
        described.lineBytes = page.header.cupsBytesPerLine;
        described.bitsPerPixel = 1;
        described.colorSpace = CUPS_CSPACE_K;
        ASSERT_TRUE(m_feeder.Hold(described));
        m_feeder.Start(unsigned(index));
        for (unsigned y = 0; y < page.header.cupsHeight; y++)
            m_feeder.AddLine(page.pixels.data() + size_t(y) * described.lineBytes);
        m_feeder.Finish();
    }

    void End() { m_proc.EndJob(false); }

    const std::string &Spooled() const { return m_proc.spooled; }
    std::string Log() { return m_log.Text(); }

private:
    std::vector<TestPage> m_pages;
    MemoryLog m_log;  // outlives the job processor that writes to it
    CaptureJobProc m_proc;
    PageFeeder m_feeder{m_proc};
    tagJOB_INFO m_info{};
};

// The lines of a log written by the job processor's own files.
std::string JobProcessorLines(const std::string &log) {
    std::string lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[jobproc.cpp::", 0) == 0 || line.rfind("[oemproc_tesk.cpp::", 0) == 0)
            lines += line + "\n";
    return lines;
}

TestPage Page(unsigned seed, unsigned width, unsigned height, unsigned rotation,
              const char *sizeName = "w136h85") {
    TestPage page = Label(seed, width, height, sizeName);
    const unsigned settings[8] = {5 + seed % 3, 2, 1, 3, rotation, 1, 0, 0};
    for (unsigned i = 0; i < 8; i++)
        page.header.cupsInteger[i] = settings[i];
    return page;
}

TEST(FrontEnd, TwoJobsAtOnceThroughTwoJobProcessors) {
    FrontEndJob first({Page(1, 384, 240, 0), Page(2, 384, 240, 0)});
    FrontEndJob second({Page(3, 300, 500, 1, "Custom.100x50")});
    const std::string firstRaster = WriteRaster({Page(1, 384, 240, 0), Page(2, 384, 240, 0)});
    const std::string secondRaster = WriteRaster({Page(3, 300, 500, 1, "Custom.100x50")});

    first.Start();
    second.Start();
    first.Page(0);
    second.Page(0);
    first.Page(1);
    second.End();
    first.End();

    // The filter's streams were never used.
    EXPECT_EQ(lfd, nullptr);
    EXPECT_EQ(g_printerStream.bytes, 0u);

    const std::vector<std::string> args = {VEXO_FILTER_PATH, "42", "user", "label job", "1", ""};
    const ProcessResult filterFirst = RunProcess(args, firstRaster);
    const ProcessResult filterSecond = RunProcess(args, secondRaster);
    ASSERT_EQ(filterFirst.status, 0);
    ASSERT_EQ(vexo::DecodeStream(filterFirst.out).pages.size(), 2u);
    EXPECT_EQ(first.Spooled(), filterFirst.out);
    EXPECT_EQ(second.Spooled(), filterSecond.out);
    EXPECT_EQ(JobProcessorLines(first.Log()), JobProcessorLines(filterFirst.err));
    EXPECT_EQ(JobProcessorLines(second.Log()), JobProcessorLines(filterSecond.err));
    EXPECT_NE(first.Log().find("WritePageData(0)"), std::string::npos);
}

}  // namespace

// The filter wires the global job processor to its streams for its job only:
// in process, the printer stream goes where the filter was told, byte for byte
// what the filter program writes, and afterwards the job processor has no
// output and no log.
TEST(FrontEnd, TheFilterWiresTheJobProcessorForItsJobOnly) {
    const std::string raster = WriteRaster({Page(1, 384, 240, 0), Page(2, 300, 500, 1)});
    TempDir dir("wiring");
    std::string path = dir / "job.ras";
    ASSERT_TRUE(WriteFile(path, raster));
    char arg0[] = "rastertovexo", arg1[] = "42", arg2[] = "user", arg3[] = "label job",
         arg4[] = "1", arg5[] = "";
    char *argv[] = {arg0, arg1, arg2, arg3, arg4, arg5, path.data(), nullptr};
    char *bytes = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&bytes, &size);
    FILE *log = fopen("/dev/null", "w");
    ASSERT_TRUE(out && log);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FilterMain(7, argv, out, log), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    fclose(log);
    fclose(out);
    const std::string printed(bytes, size);
    free(bytes);

    EXPECT_EQ(theJobProc.Log(), nullptr);
    const std::vector<std::string> args = {VEXO_FILTER_PATH, "42", "user", "label job", "1", ""};
    const ProcessResult filter = RunProcess(args, raster);
    ASSERT_EQ(filter.status, 0);
    EXPECT_EQ(printed, filter.out);
}
