// The whole chain without a server: cupsfilter runs pdftopdf, the raster producer
// and the filter from the build tree on the bundled labels; the printer stream is
// decoded and compared with what the label draws and the options asked for.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cups_harness.h"

namespace vexocups {
namespace {

class CupsFilterChain : public testing::Test {
protected:
    // The decoded pages of one job through the filter from the build tree.
    std::vector<vexo::DecodedPage> Print(FilterJob job) {
        if (m_ppd.empty()) {
            m_ppd = PpdWithFilter(m_dir, FilterPath());
        }
        m_last = RunCupsFilter(m_ppd, job);
        return DecodeOutput(m_last).pages;
    }
    const std::string &Log() const { return m_last.err; }

private:
    TempDir m_dir;
    std::string m_ppd;
    vexotest::ProcessResult m_last;
};

struct SettingsCase {
    std::vector<std::string> options;
    int darkness, speed, gapType, gapDots;  // -1: the packet is left out
};

std::ostream &operator<<(std::ostream &os, const SettingsCase &c) {
    for (const std::string &option : c.options) {
        os << option << " ";
    }
    return os << "(defaults otherwise)";
}

class ChainSettings : public CupsFilterChain, public testing::WithParamInterface<SettingsCase> {};

TEST_P(ChainSettings, PacketsFollowTheOptions) {
    const SettingsCase &c = GetParam();
    std::vector<vexo::DecodedPage> pages =
        Print({SamplePath("label.pdf"), "printer/jw47", c.options});
    ASSERT_EQ(pages.size(), 1u) << Log();
    EXPECT_EQ(pages[0].darkness, c.darkness);
    EXPECT_EQ(pages[0].speed, c.speed);
    EXPECT_EQ(pages[0].gapType, c.gapType);
    EXPECT_EQ(pages[0].gapDots, c.gapDots);
}

INSTANTIATE_TEST_SUITE_P(Options, ChainSettings,
                         testing::Values(SettingsCase{{}, -1, -1, -1, -1},
                                         SettingsCase{{"Darkness=0", "Speed=0"}, 0, 0, -1, -1},
                                         SettingsCase{{"Darkness=14", "Speed=4"}, 14, 4, -1, -1},
                                         SettingsCase{{"GapType=0", "GapLength=5"}, -1, -1, 0, -1},
                                         SettingsCase{
                                             {"GapType=1"}, -1, -1, 1, 24},  // default 3 mm
                                         SettingsCase{{"GapType=2", "GapLength=10"}, -1, -1, 2, 80},
                                         SettingsCase{{"GapType=4", "GapLength=0"}, -1, -1, 4, 0}));

struct RotationCase {
    const char *option;
    unsigned rotation, lineBytes, lines;
};

std::ostream &operator<<(std::ostream &os, const RotationCase &c) {
    return os << c.option;
}

class ChainRotation : public CupsFilterChain, public testing::WithParamInterface<RotationCase> {};

TEST_P(ChainRotation, TurnsThePdfLabel) {
    const RotationCase &c = GetParam();
    std::vector<vexo::DecodedPage> pages =
        Print({SamplePath("label.pdf"), "printer/jw47", {c.option}});
    ASSERT_EQ(pages.size(), 1u) << Log();
    EXPECT_EQ(pages[0].lineBytes, c.lineBytes);
    EXPECT_EQ(pages[0].lines, c.lines);
    ExpectLabelAt(pages[0], SmallLabel(), c.rotation);
}

// 48 x 30 mm is 384 x 240 dots: a quarter turn prints 240-dot lines, 384 of them.
INSTANTIATE_TEST_SUITE_P(Turns, ChainRotation,
                         testing::Values(RotationCase{"Rotation=0", 0, 48, 240},
                                         RotationCase{"Rotation=90", 1, 30, 384},
                                         RotationCase{"Rotation=180", 2, 48, 240},
                                         RotationCase{"Rotation=270", 3, 30, 384}));

// A PNG goes through imagetoraster, which makes the page a dot short each way.
TEST_F(CupsFilterChain, PngLabel) {
    for (unsigned rotation : {0u, 2u}) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        std::vector<vexo::DecodedPage> pages =
            Print({SamplePath("label.png"),
                   "printer/jw47",
                   {"Rotation=" + std::to_string(rotation * 90), "Darkness=6"}});
        ASSERT_EQ(pages.size(), 1u) << Log();
        EXPECT_EQ(pages[0].lineBytes, 48u);
        EXPECT_NEAR(pages[0].lines, 240, 1);
        EXPECT_EQ(pages[0].darkness, 6);
        ExpectLabelAt(pages[0], SmallLabel(), rotation);
    }
}

// The PPD leaves copies to the upstream filters: each copy is a page of its own.
TEST_F(CupsFilterChain, CopiesArriveAsPages) {
    FilterJob job{SamplePath("label.pdf"), "printer/jw47", {"Darkness=3"}, 3};
    std::vector<vexo::DecodedPage> pages = Print(job);
    ASSERT_EQ(pages.size(), 3u) << Log();
    for (const vexo::DecodedPage &page : pages) {
        EXPECT_EQ(page.darkness, 3);
        EXPECT_EQ(page.bitmap, pages[0].bitmap);
    }
}

// A 50 mm label is 400 dots, 16 more than the head: the alignment picks which 384.
TEST_F(CupsFilterChain, AlignmentPicksThePartOfAWideLabel) {
    auto printed = [&](const char *alignment) {
        std::vector<vexo::DecodedPage> pages =
            Print({SamplePath("label.pdf"),
                   "printer/jw47",
                   {"PageSize=w142h85", std::string("HorizontalAlignment=") + alignment}});
        EXPECT_EQ(pages.size(), 1u) << Log();
        return pages.empty() ? vexo::DecodedPage{} : pages[0];
    };
    vexo::DecodedPage start = printed("Start"), centre = printed("Centre"), end = printed("End");
    for (const vexo::DecodedPage *page : {&start, &centre, &end}) {
        EXPECT_EQ(page->lineBytes, 48u);
        EXPECT_EQ(page->lines, 240u);
    }
    // The 48 mm drawing lies in the middle of the 50 mm page, where the
    // centred part of it is.
    ExpectLabelAt(centre, SmallLabel(), 0);
    unsigned differ = 0;
    for (unsigned line = 0; line < start.lines; line++) {
        for (unsigned k = 0; k + 16 < 384; k++) {
            differ += centre.Dot(k + 8, line) != start.Dot(k + 16, line) ? 1 : 0;
            differ += end.Dot(k, line) != start.Dot(k + 16, line) ? 1 : 0;
        }
    }
    EXPECT_EQ(differ, 0u) << "centre and end must be the start image moved by 8 and 16 dots";
}

}  // namespace
}  // namespace vexocups
