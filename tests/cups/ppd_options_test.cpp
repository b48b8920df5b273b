// The PPD as the raster producers read it: every option reaches its cupsInteger slot,
// every slot has a default, and the page sizes come out at 203 dpi in 1-bit K.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cups_harness.h"
#include "raster_writer.h"

namespace vexocups {
namespace {

// The header of the one page the PDF label makes with these options.
cups_page_header2_t RasterOf(const std::vector<std::string> &options,
                             const std::string &input = SamplePath("label.pdf")) {
    FilterJob job{input, "application/vnd.cups-raster", options};
    std::vector<cups_page_header2_t> headers = RasterHeaders(RunCupsFilter(BuildPpd(), job).out);
    EXPECT_EQ(headers.size(), 1u);
    return headers.empty() ? cups_page_header2_t{} : headers[0];
}

// CUPS shows the make and model with the driver's version, matches a printer that
// reports its device ID to this driver, and asks the printer for no supply levels.
TEST(PpdOptions, NamesThePrinterTheDriverAndItsVersion) {
    std::string ppd = vexotest::ReadFile(BuildPpd());
    EXPECT_EQ(PpdValue(ppd, "NickName"), NickName());
    EXPECT_EQ(PpdValue(ppd, "ModelName"), "Vexo JW47");
    EXPECT_EQ(PpdValue(ppd, "Manufacturer"), "Vexo");
    EXPECT_EQ(PpdValue(ppd, "FileVersion"), VEXO_VERSION);
    EXPECT_EQ(PpdValue(ppd, "1284DeviceID"), kDeviceId);
    EXPECT_EQ(PpdValue(ppd, "cupsSNMPSupplies"), "False");
}

// 255 is beyond every printer setting, so the filter leaves darkness, speed and gap
// type out and the printer keeps its own; the other slots get real defaults. The
// default halftoning is the filter's threshold: the producer writes 8-bit grey.
TEST(PpdOptions, DefaultsLeavePrinterSettingsAlone) {
    cups_page_header2_t h = RasterOf({});
    EXPECT_EQ(h.cupsInteger[0], 255u) << "Darkness";
    EXPECT_EQ(h.cupsInteger[1], 255u) << "Speed";
    EXPECT_EQ(h.cupsInteger[2], 255u) << "GapType";
    EXPECT_EQ(h.cupsInteger[3], 3u) << "GapLength";
    EXPECT_EQ(h.cupsInteger[4], 0u) << "Rotation";
    EXPECT_EQ(h.cupsInteger[5], 0u) << "HorizontalAlignment";
    EXPECT_EQ(h.cupsInteger[7], 128u) << "ThresholdLevel";
    EXPECT_EQ(h.cupsInteger[8], 1u) << "Halftone";
    EXPECT_EQ(h.HWResolution[0], 203u);
    EXPECT_EQ(h.cupsBitsPerPixel, 8u);
    EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_SW);
    EXPECT_EQ(h.NumCopies, 1u);
}

// The filter's halftonings ask the producers (gstoraster for PDF, imagetoraster for
// images) for 8-bit grey; the producer's own halftone for 1-bit K, as before.
TEST(PpdOptions, HalftoningAsksTheProducerForItsPixels) {
    const struct {
        const char *choice;
        unsigned bits;
        cups_cspace_t space;
        unsigned mode;
    } cases[] = {{"Halftone=Threshold", 8, CUPS_CSPACE_SW, 1},
                 {"Halftone=Dither", 8, CUPS_CSPACE_SW, 2},
                 {"Halftone=Producer", 1, CUPS_CSPACE_K, 0}};
    for (const auto &c : cases)
        for (const char *sample : {"label.pdf", "label.png"}) {
            cups_page_header2_t h = RasterOf({c.choice}, SamplePath(sample));
            EXPECT_EQ(h.cupsBitsPerPixel, c.bits) << c.choice << " " << sample;
            EXPECT_EQ(h.cupsBitsPerColor, c.bits) << c.choice << " " << sample;
            EXPECT_EQ(h.cupsColorSpace, c.space) << c.choice << " " << sample;
            EXPECT_EQ(h.cupsBytesPerLine, (h.cupsWidth * c.bits + 7) / 8) << c.choice;
            EXPECT_EQ(h.cupsInteger[8], c.mode) << c.choice << " " << sample;
        }
}

struct OptionCase {
    const char *option;
    unsigned slot;
    unsigned value;
};

std::ostream &operator<<(std::ostream &os, const OptionCase &c) {
    return os << c.option;
}

class PpdOption : public testing::TestWithParam<OptionCase> {};

TEST_P(PpdOption, ReachesItsSlot) {
    const OptionCase &c = GetParam();
    EXPECT_EQ(RasterOf({c.option}).cupsInteger[c.slot], c.value) << c.option;
}

INSTANTIATE_TEST_SUITE_P(
    Choices, PpdOption,
    testing::Values(
        OptionCase{"Darkness=0", 0, 0}, OptionCase{"Darkness=14", 0, 14},
        OptionCase{"Darkness=PrinterDefault", 0, 255}, OptionCase{"Speed=PrinterDefault", 1, 255},
        OptionCase{"GapType=PrinterDefault", 2, 255}, OptionCase{"Speed=0", 1, 0},
        OptionCase{"Speed=4", 1, 4}, OptionCase{"GapType=0", 2, 0}, OptionCase{"GapType=4", 2, 4},
        OptionCase{"GapLength=0", 3, 0}, OptionCase{"GapLength=10", 3, 10},
        OptionCase{"Rotation=90", 4, 1}, OptionCase{"Rotation=180", 4, 2},
        OptionCase{"Rotation=270", 4, 3}, OptionCase{"HorizontalAlignment=Centre", 5, 1},
        OptionCase{"HorizontalAlignment=End", 5, 2}, OptionCase{"ThresholdLevel=32", 7, 32},
        OptionCase{"ThresholdLevel=224", 7, 224}, OptionCase{"Halftone=Threshold", 8, 1},
        OptionCase{"Halftone=Dither", 8, 2}, OptionCase{"Halftone=Producer", 8, 0}));

// Options the driver does not offer must not creep into the slots the filter only logs.
TEST(PpdOptions, AllOptionsTogetherLeaveTheLoggedSlotsEmpty) {
    cups_page_header2_t h = RasterOf({"Darkness=9", "Speed=3", "GapType=2", "GapLength=7",
                                      "Rotation=180", "HorizontalAlignment=End"});
    const unsigned expected[16] = {9, 3, 2, 7, 2, 2, 0, 128, 1};
    for (unsigned slot = 0; slot < 16; slot++) {
        EXPECT_EQ(h.cupsInteger[slot], expected[slot]) << "cupsInteger" << slot;
    }
}

struct SizeCase {
    const char *name;
    unsigned width, height;  // pixels at 203 dpi, as gstoraster makes them
};

std::ostream &operator<<(std::ostream &os, const SizeCase &c) {
    return os << c.name;
}

class PpdPageSize : public testing::TestWithParam<SizeCase> {};

TEST_P(PpdPageSize, RastersAtTheLabelSize) {
    const SizeCase &c = GetParam();
    cups_page_header2_t h = RasterOf({std::string("PageSize=") + c.name});
    EXPECT_STREQ(h.cupsPageSizeName, c.name);
    EXPECT_EQ(h.cupsWidth, c.width);
    EXPECT_EQ(h.cupsHeight, c.height);
    EXPECT_EQ(h.cupsBytesPerLine, c.width);  // a byte per pixel of grey
}

INSTANTIATE_TEST_SUITE_P(
    Labels, PpdPageSize,
    testing::Values(SizeCase{"w113h85", 320, 240}, SizeCase{"w136h85", 384, 240},
                    SizeCase{"w136h113", 384, 320}, SizeCase{"w136h227", 384, 639},
                    SizeCase{"w142h85", 400, 240}, SizeCase{"w144h72", 406, 203}));

// gstoraster names a custom size by its points, not "Custom": the filter must take
// that form as a custom page too (see the custom-size tests).
TEST(PpdOptions, CustomSizeIsNamedByItsPoints) {
    cups_page_header2_t h = RasterOf({"PageSize=Custom.48x60mm"}, SamplePath("tall-label.pdf"));
    EXPECT_STREQ(h.cupsPageSizeName, "Custom.136.06x170.08");
    EXPECT_EQ(h.cupsWidth, 384u);
    EXPECT_EQ(h.cupsHeight, 480u);
}

}  // namespace
}  // namespace vexocups
