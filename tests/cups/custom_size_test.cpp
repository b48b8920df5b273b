// Custom label sizes through gstoraster, which names them "Custom.<w>x<h>" in
// points: such a page keeps its trailing blank stock, a named size has it cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cups_harness.h"

namespace vexocups {
namespace {

class CustomSize : public testing::Test {
protected:
    vexo::DecodedPage PrintTallLabel(const std::string &pageSize) {
        FilterJob job{SamplePath("tall-label.pdf"), "printer/jw47", {"PageSize=" + pageSize}};
        vexotest::ProcessResult run = RunCupsFilter(PpdWithFilter(m_dir, FilterPath()), job);
        m_log = run.err;
        std::vector<vexo::DecodedPage> pages = DecodeOutput(run).pages;
        EXPECT_EQ(pages.size(), 1u) << m_log;
        return pages.empty() ? vexo::DecodedPage{} : pages[0];
    }
    std::string m_log;

private:
    TempDir m_dir;
};

// 48 x 60 mm, nothing drawn below 40 mm: all 480 lines reach the printer, the last
// 20 mm of them blank, so the next label starts where the stock says.
TEST_F(CustomSize, KeepsItsTrailingBlankLength) {
    vexo::DecodedPage page = PrintTallLabel("Custom.48x60mm");
    EXPECT_EQ(page.lineBytes, 48u);
    EXPECT_EQ(page.lines, 480u) << m_log;
    EXPECT_NEAR(TrailingBlankLines(page), MmToDots(20), MmToDots(0.5)) << m_log;
    EXPECT_NE(m_log.find("CustomPage: C"), std::string::npos) << "not taken as a custom page";
}

// The same drawing on the named 48 x 80 mm size: the blank run at its end is cut to
// 8 mm, and the page is that much shorter than the raster.
TEST_F(CustomSize, NamedSizeCutsTrailingBlankTo8mm) {
    vexo::DecodedPage page = PrintTallLabel("w136h227");
    EXPECT_EQ(page.lineBytes, 48u);
    EXPECT_EQ(TrailingBlankLines(page), MmToDots(8)) << m_log;
    EXPECT_LT(page.lines, 639u - MmToDots(10));
    EXPECT_NE(m_log.find("CustomPage: F"), std::string::npos);
}

}  // namespace
}  // namespace vexocups
