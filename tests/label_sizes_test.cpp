// The label sizes the printer description offers: custom pages held to its range,
// and pages longer than its longest label logged in short, on their own and through
// the real filter program.
#include "label_sizes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "child_process.h"
#include "raster_writer.h"
#include "test_text.h"
#include "vexo_stream.h"

using namespace vexotest;

namespace {

const std::string kFilter = VEXO_FILTER_PATH;

ProcessResult RunFilter(const std::vector<TestPage> &pages) {
    return RunProcess({kFilter, "42", "user", "label job", "1", ""}, WriteRaster(pages));
}

cups_page_header2_t HeaderOfSize(float width, float height) {
    cups_page_header2_t header = MakeHeader(384, 240);
    header.cupsPageSize[0] = width;
    header.cupsPageSize[1] = height;
    return header;
}

// The refusal the user reads for page 1 of the size given in millimetres.
std::string Refusal(unsigned page, const char *size) {
    return "\nERROR: Page " + std::to_string(page) + " was not printed: its size, " + size +
           " mm, is outside the custom sizes the printer takes (10 x 5 mm to 48 x 500 mm); the "
           "job ends there.\n";
}

}  // namespace

// A custom page's size is the one its name gives, in points or in a unit; a name that
// gives none leaves it to the header's page size.
TEST(LabelSizes, CustomNamesGiveTheirSizeInAnyUnit) {
    const cups_page_header2_t header = HeaderOfSize(100.5f, 200.25f);
    const struct {
        const char *name;
        double width, height;  // points
    } cases[] = {
        {"Custom.136.06x170.08", 136.06, 170.08},
        {"Custom.48x60mm", 48 * 72 / 25.4, 60 * 72 / 25.4},
        {"Custom.2x1in", 144, 72},
        {"Custom.1x2ft", 864, 1728},
        {"Custom.1x0.5cm", 720 / 2.54, 360 / 2.54},
        {"Custom.0.048x0.5m", 48 * 72 / 25.4, 500 * 72 / 25.4},
        {"Custom.10x20pt", 10, 20},
        {"Custom", 100.5, 200.25},
        {"Custom.48x60yd", 100.5, 200.25},
        {"Custom.x60mm", 100.5, 200.25},
        {"Custom.48mm", 100.5, 200.25},
        {"Custom.48x", 100.5, 200.25},
    };
    for (const auto &c : cases) {
        const PageSizePt size = CustomPageSize(c.name, strlen(c.name), header);
        EXPECT_NEAR(size.width, c.width, 1e-6) << c.name;
        EXPECT_NEAR(size.height, c.height, 1e-6) << c.name;
    }
    // Without a page size in points, the header's whole points.
    cups_page_header2_t whole = HeaderOfSize(0, 0);
    whole.PageSize[0] = 136;
    whole.PageSize[1] = 85;
    const PageSizePt size = CustomPageSize("Custom", 6, whole);
    EXPECT_EQ(size.width, 136);
    EXPECT_EQ(size.height, 85);
    // The name is read within its field, which need not end in a NUL.
    EXPECT_EQ(CustomPageSize("Custom.2x1inXYZ", 12, header).width, 144);
}

// 10 x 5 mm to 48 x 500 mm, both limits included, also as the producers name them
// in points rounded to the hundredth.
TEST(LabelSizes, TheCustomRangeHoldsItsLimits) {
    const cups_page_header2_t header = HeaderOfSize(0, 0);
    const struct {
        const char *name;
        bool within;
    } cases[] = {
        {"Custom.10x5mm", true},
        {"Custom.48x500mm", true},
        {"Custom.28.35x14.17", true},
        {"Custom.136.06x1417.32", true},
        {"Custom.30x100mm", true},
        {"Custom.9.9x5mm", false},
        {"Custom.10x4.9mm", false},
        {"Custom.48.1x500mm", false},
        {"Custom.48x500.1mm", false},
        {"Custom.28.33x14.17", false},
        {"Custom.136.08x1417.32", false},
        {"Custom.48x5000mm", false},
        {"Custom.49x501mm", false},
        {"Custom.9x4mm", false},
        {"Custom.0x0", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WithinCustomRange(CustomPageSize(c.name, strlen(c.name), header)), c.within)
            << c.name;
    EXPECT_EQ(kLongestLabelLines, 3997u);  // 500 mm at 203 dpi, rounded up
}

// A custom page outside the range is refused with its size and the limits; nothing of
// it reaches the printer, and the job ends with an error. Within the range it prints.
TEST(CustomSizeFilter, OutsideTheRangeIsRefusedAndNothingPrinted) {
    const struct {
        const char *name;
        const char *size;  // as the refusal names it; null: printed
    } cases[] = {
        {"Custom.136.06x14173.23", "48.0 x 5000.0"},
        {"Custom.138.90x1420.16", "49.0 x 501.0"},
        {"Custom.25.51x11.34", "9.0 x 4.0"},
        {"Custom.48x5000mm", "48.0 x 5000.0"},
        {"Custom.10x4.9mm", "10.0 x 4.9"},
        {"Custom.136.06x1417.32", nullptr},
        {"Custom.28.35x14.17", nullptr},
        {"Custom.48x500mm", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = RunFilter({Label(1, 384, 240, c.name)});
        if (!c.size) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(Has(r.err, "\nERROR: "));
            EXPECT_EQ(vexo::DecodeStream(r.out).pages.size(), 1u);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Count(r.err, Refusal(1, c.size)), 1u) << r.err.substr(r.err.find("ERROR"));
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(Has(r.err, "\nPAGE: "));
    }
}

// The pages before a refused size are printed; the job ends at it.
TEST(CustomSizeFilter, PagesBeforeARefusedSizeArePrinted) {
    const ProcessResult r = RunFilter({Label(1), Label(2, 384, 240, "Custom.49x501mm"), Label(3)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Count(r.err, Refusal(2, "49.0 x 501.0")), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, "\nPAGE: 1 1\n"));
    EXPECT_FALSE(Has(r.err, "\nPAGE: 2 "));
    EXPECT_FALSE(Has(r.err, "\nPAGE: 3 "));
    const vexo::DecodeResult d = vexo::DecodeStream(r.out);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.pages.size(), 1u);
}

namespace {

std::string BlankPages(unsigned count, unsigned height) {
    std::vector<TestPage> pages(count, MakePage(384, height));
    return WriteRaster(pages);
}

const char kShortLog[] = "ImageProcessing page of ";

}  // namespace

// Twenty tall blank pages, as long as a page may be: the labels they print are those
// of twenty blank labels, and their log is no longer than those labels'.
TEST(LongPageLog, TwentyTallBlankPagesLogNoMoreThanTwentyLabels) {
    const std::vector<std::string> args = {kFilter, "42", "user", "label job", "1", ""};
    const ProcessResult tall = RunProcess(args, BlankPages(20, 65536));
    const ProcessResult labels = RunProcess(args, BlankPages(20, 240));
    ASSERT_EQ(tall.status, 0) << tall.err.substr(0, 2000);
    EXPECT_TRUE(tall.out == labels.out);
    EXPECT_LE(tall.err.size(), labels.err.size()) << tall.err.substr(0, 20000);
    EXPECT_EQ(Count(tall.err,
                    "]: ImageProcessing page of 384 x 65536 is beyond the longest "
                    "label (3997 lines): logged at its first and last row and print "
                    "line; 655 rows and 65534 print lines not logged\n"),
              20u);
}

// Every page up to the longest label logs each row and print line as ever; a page with
// a side beyond it logs those of its first and last and how many it left out.
TEST(LongPageLog, OnlyPagesBeyondTheLongestLabelLogInShort) {
    const unsigned longest = kLongestLabelLines;
    const struct {
        unsigned width, height, rotation;
        unsigned printLinesLogged, rowsLogged;
        const char *summary;  // null: none
    } cases[] = {
        {384, longest, 0, longest, 41, nullptr},
        {384, 240, 1, 384, 4, nullptr},
        {3992, 40, 1, 3992, 2, nullptr},
        {384, longest + 1, 0, 2, 2,
         "384 x 3998 is beyond the longest label (3997 lines): logged at its first and last row "
         "and print line; 39 rows and 3996 print lines not logged\n"},
        {4000, 40, 1, 2, 2,
         "4000 x 40 is beyond the longest label (3997 lines): logged at its first and last row "
         "and print line; 0 rows and 3998 print lines not logged\n"},
        {4000, 40, 0, 2, 2,
         "4000 x 40 is beyond the longest label (3997 lines): logged at its first and last row "
         "and print line; 0 rows and 38 print lines not logged\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " x " << c.height << ", rotation " << c.rotation);
        TestPage page = MakePage(c.width, c.height);
        page.SetPixel(1, 1);
        page.header.cupsInteger[4] = c.rotation;
        const ProcessResult r = RunFilter({page});
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(Count(r.err, "]: OnImagePrint("), c.printLinesLogged);
        EXPECT_EQ(Count(r.err, "]: ImageProcessing { bitsPerPixel: "), c.rowsLogged);
        if (c.summary)
            EXPECT_EQ(Count(r.err, std::string("]: ") + kShortLog + c.summary), 1u);
        else
            EXPECT_FALSE(Has(r.err, kShortLog));
    }
}
