// The app's page feeder in-process, on a job processor whose spool is kept in
// memory: whole pages are the filter's bytes, and a cancel between rows drops
// the label being built and everything after it.
#include "label_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "jobproc_fixture.h"
#include "raster_writer.h"
#include "vexo_stream.h"

using vexoapp::LabelPages;
using vexotest::TestPage;

namespace {

TestPage Page(unsigned seed) {
    TestPage page = vexotest::MakePage(383, 239, 203, "w136h85");
    vexotest::DrawLabel(page, seed);
    const unsigned settings[6] = {7, 255, 1, 3, 0, 0};
    for (unsigned i = 0; i < 6; i++)
        page.header.cupsInteger[i] = settings[i];
    return page;
}

tagJOB_INFO Info(const TestPage &page) {
    tagJOB_INFO info = vexotest::CaptureJobProc::MakeInfo(203, page.header.cupsPageSizeName);
    info.nJobId = 1;
    info.pszJobName = "label";
    info.nDarkness = 7;
    info.nGapType = 1;
    info.nGapLength = 3;
    return info;
}

// Feeds `rows` rows of each page (all when rows is 0), cancelling after the
// rows of page `cancelAt`; grey pages in the colour mode.
std::string Feed(const std::vector<TestPage> &pages, unsigned rows = 0, size_t cancelAt = 99,
                 pappl_color_mode_t mode = PAPPL_COLOR_MODE_MONOCHROME,
                 const tagJOB_INFO *settings = nullptr) {
    vexotest::CaptureJobProc proc;
    const tagJOB_INFO info = settings ? *settings : Info(pages[0]);
    proc.StartJob(info.nJobId, &info);
    proc.SetCopies(1);
    LabelPages feeder(proc);
    for (size_t p = 0; p < pages.size() && !feeder.Cancelled(); p++) {
        const cups_page_header2_t &h = pages[p].header;
        EXPECT_TRUE(feeder.StartPage(unsigned(p), LabelPages::Describe(h, mode)));
        const unsigned count = rows && p == cancelAt ? rows : h.cupsHeight;
        for (unsigned y = 0; y < count; y++)
            feeder.Row(y, pages[p].pixels.data() + size_t(y) * h.cupsBytesPerLine);
        feeder.EndPage(p == cancelAt);
    }
    feeder.End();
    return proc.spooled;
}

std::string Filter(const std::vector<TestPage> &pages) {
    return vexotest::RunProcess({VEXO_FILTER_PATH, "1", "user", "label", "1", ""},
                                vexotest::WriteRaster(pages))
        .out;
}

TEST(LabelPages, WholePagesAreTheFiltersBytes) {
    const std::vector<TestPage> pages = {Page(1), Page(2), Page(3)};
    const std::string fed = Feed(pages);
    EXPECT_EQ(fed, Filter(pages));
    EXPECT_EQ(vexo::DecodeStream(fed).pages.size(), 3u);
}

TEST(LabelPages, ACancelInsideAPageDropsItAndWhatFollows) {
    const std::vector<TestPage> pages = {Page(1), Page(2), Page(3)};
    // Half of the second label had been delivered when the cancel came.
    const std::string fed = Feed(pages, 120, 1);
    EXPECT_EQ(fed, Filter({pages[0]}));
    const vexo::DecodeResult decoded = vexo::DecodeStream(fed);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.pages.size(), 1u);
}

TEST(LabelPages, RowsNotDeliveredAreBlank) {
    TestPage page = Page(4);
    vexotest::CaptureJobProc proc;
    const tagJOB_INFO info = Info(page);
    proc.StartJob(info.nJobId, &info);
    proc.SetCopies(1);
    LabelPages feeder(proc);
    EXPECT_TRUE(feeder.StartPage(0, LabelPages::Describe(page.header, PAPPL_COLOR_MODE_BI_LEVEL)));
    for (unsigned y = 0; y < 100; y++)
        feeder.Row(y, page.pixels.data() + size_t(y) * page.header.cupsBytesPerLine);
    feeder.EndPage(false);
    feeder.End();
    std::fill(page.pixels.begin() + 100 * page.header.cupsBytesPerLine, page.pixels.end(), 0);
    EXPECT_EQ(proc.spooled, Filter({page}));
}

// Grey pages take the filter's own way: the same dots in both colour modes, a page
// wider than the head (whose dither is made on the printed columns only) included.
TEST(LabelPages, GreyPagesAreTheFiltersBytes) {
    const vexotest::LuminanceAt grey = [](unsigned x, unsigned y) {
        return uint8_t((x * 7 + y * 13) % 256);
    };
    const struct {
        pappl_color_mode_t mode;
        unsigned slot;  // the filter's halftoning for it
        unsigned width;
    } cases[] = {{PAPPL_COLOR_MODE_BI_LEVEL, 1, 383},
                 {PAPPL_COLOR_MODE_MONOCHROME, 2, 383},
                 {PAPPL_COLOR_MODE_MONOCHROME, 2, 1000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode slot " << c.slot << ", " << c.width << " wide");
        const TestPage page =
            vexotest::MakeGreyPage(c.width, 120, {CUPS_CSPACE_SW, 8, 8}, grey, c.slot);
        // The settings the filter takes from the page's slots.
        tagJOB_INFO info = vexotest::CaptureJobProc::MakeInfo(203, page.header.cupsPageSizeName);
        info.nJobId = 1;
        info.pszJobName = "label";
        uint32_t *slot = &info.nDarkness;
        for (unsigned i = 0; i < 8; i++)
            slot[i] = page.header.cupsInteger[i];
        const std::string fed = Feed({page}, 0, 99, c.mode, &info);
        EXPECT_TRUE(fed == Filter({page}));
        EXPECT_EQ(vexo::DecodeStream(fed).pages.size(), 1u);
    }
}

}  // namespace
