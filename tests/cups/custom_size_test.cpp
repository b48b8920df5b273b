// Custom label sizes through gstoraster, which names them "Custom.<w>x<h>" in
// points: such a page keeps its trailing blank stock, a named size has it cut; a size
// outside the PPD's custom range is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cups_harness.h"
#include "label_sizes.h"
#include "raster_writer.h"

namespace vexocups {
namespace {

class CustomSize : public testing::Test {
protected:
    // The tall label printed with the option through the whole chain.
    vexotest::ProcessResult Run(const std::string &option, bool succeeds = true) {
        FilterJob job{SamplePath("tall-label.pdf"), "printer/jw47", {option}};
        job.succeeds = succeeds;
        return RunCupsFilter(PpdWithFilter(m_dir, FilterPath()), job);
    }
    vexo::DecodedPage PrintTallLabel(const std::string &pageSize) {
        vexotest::ProcessResult run = Run("PageSize=" + pageSize);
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

// The PPD's custom range is the one the filter holds pages to.
TEST_F(CustomSize, RangeIsThePpdsOwn) {
    const std::string ppd = vexotest::ReadFile(BuildPpd());
    const struct {
        const char *line;
        unsigned minMm, maxMm;
    } params[] = {
        {"*ParamCustomPageSize Width: 1 points ", kCustomMinWidthMm, kCustomMaxWidthMm},
        {"*ParamCustomPageSize Height: 2 points ", kCustomMinHeightMm, kCustomMaxHeightMm}};
    for (const auto &p : params) {
        const size_t at = ppd.find(p.line);
        ASSERT_NE(at, std::string::npos) << p.line;
        std::istringstream values(ppd.substr(at + strlen(p.line), 80));
        double min = 0, max = 0;
        values >> min >> max;
        EXPECT_NEAR(min, p.minMm * 72 / 25.4, 0.01) << p.line;
        EXPECT_NEAR(max, p.maxMm * 72 / 25.4, 0.01) << p.line;
    }
}

// Through the real chain, a custom size outside the PPD's range, as the page size or
// as the media, is refused with its size and the limits, and nothing is printed; its
// limits themselves print.
TEST_F(CustomSize, OutsideThePpdsRangeIsRefused) {
    const struct {
        const char *option;
        const char *size;  // as the refusal names it; null: printed
    } cases[] = {
        {"PageSize=Custom.48x5000mm", "48.0 x 5000.0"},
        {"media=Custom.48x5000mm", "48.0 x 5000.0"},
        {"PageSize=Custom.49x501mm", "49.0 x 501.0"},
        {"PageSize=Custom.9x4mm", "9.0 x 4.0"},
        {"media=Custom.10x4mm", "10.0 x 4.0"},
        {"PageSize=Custom.48x500mm", nullptr},
        {"media=Custom.10x5mm", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        const vexotest::ProcessResult run = Run(c.option, c.size == nullptr);
        if (!c.size) {
            EXPECT_EQ(DecodeOutput(run).pages.size(), 1u) << run.err;
            EXPECT_EQ(run.err.find("ERROR: Page"), std::string::npos) << run.err;
            continue;
        }
        EXPECT_TRUE(run.exited && run.status != 0);
        EXPECT_TRUE(run.out.empty());
        EXPECT_NE(run.err.find(std::string("ERROR: Page 1 was not printed: its size, ") + c.size +
                               " mm, is outside the custom sizes the printer takes (10 x 5 mm to "
                               "48 x 500 mm); the job ends there.\n"),
                  std::string::npos)
            << run.err;
    }
}

}  // namespace
}  // namespace vexocups
