// How IPP's job and printer settings become the job processor's label settings,
// and which plugged-in printer the driver takes.
#include "label_settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver.h"

using namespace vexoapp;

namespace {

// The job's shift is added in percentage points: 50 shifted by 21 is 71 percent, 9.94 of the 14
// steps, and must come out as 10, so a conversion that cut off the fraction would fail here.
TEST(LabelSettings, DarknessFromConfiguredLevelAndJobShift) {
    EXPECT_EQ(DarknessLevel(0, 0, "configured"), 0u);
    EXPECT_EQ(DarknessLevel(50, 0, "configured"), 7u);
    EXPECT_EQ(DarknessLevel(100, 0, "configured"), 14u);
    EXPECT_EQ(DarknessLevel(50, 21, "configured"), 10u);
    // Sums past either end, here -50 and 150 percent, are held at levels 0 and 14.
    EXPECT_EQ(DarknessLevel(50, -100, "configured"), 0u);
    EXPECT_EQ(DarknessLevel(50, 100, "configured"), 14u);
    // Each of PAPPL's offered percentages (100 * level / 14) is its level.
    for (int level = 0; level < kDarknessLevels; level++)
        EXPECT_EQ(DarknessLevel(100 * level / 14, 0, "configured"), unsigned(level));
    // With the darkness left to the printer, level and shift are both ignored and the setting
    // stays unset.
    EXPECT_EQ(DarknessLevel(50, 30, "printer"), unsigned(CJobProc::kUnsetSetting));
}

// Speeds come in hundredths of a millimetre per second: 2540 is one inch and level 0, 7620 is
// three inches and level 2, and 99999 is held at the top level.
TEST(LabelSettings, SpeedLevelsAreWholeInchesPerSecond) {
    EXPECT_EQ(SpeedLevel(0), unsigned(CJobProc::kUnsetSetting));
    EXPECT_EQ(SpeedLevel(2540), 0u);
    EXPECT_EQ(SpeedLevel(7620), 2u);
    EXPECT_EQ(SpeedLevel(12700), 4u);
    EXPECT_EQ(SpeedLevel(99999), 4u);
    // Without a speed, print-quality is one: draft fastest, high slowest.
    EXPECT_EQ(SpeedLevel(0, IPP_QUALITY_DRAFT), 4u);
    EXPECT_EQ(SpeedLevel(0, IPP_QUALITY_NORMAL), unsigned(CJobProc::kUnsetSetting));
    EXPECT_EQ(SpeedLevel(0, IPP_QUALITY_HIGH), 0u);
    // A speed that is given wins over print-quality, whether the quality would pull it up or down.
    EXPECT_EQ(SpeedLevel(7620, IPP_QUALITY_DRAFT), 2u);
    EXPECT_EQ(SpeedLevel(7620, IPP_QUALITY_HIGH), 2u);
}

// The rotation codes do not follow the order of IPP's enum, where landscape (4) comes before
// reverse-landscape (5): landscape is 3 here and reverse landscape 1, so subtracting a constant
// would not do.
TEST(LabelSettings, TrackingRotationAlignmentAndGap) {
    EXPECT_EQ(GapType(PAPPL_MEDIA_TRACKING_GAP), 1u);
    EXPECT_EQ(GapType(PAPPL_MEDIA_TRACKING_CONTINUOUS), 0u);
    EXPECT_EQ(GapType(0), unsigned(CJobProc::kUnsetSetting));
    EXPECT_EQ(RotationCode(IPP_ORIENT_PORTRAIT), 0u);
    EXPECT_EQ(RotationCode(IPP_ORIENT_NONE), 0u);
    EXPECT_EQ(RotationCode(IPP_ORIENT_REVERSE_LANDSCAPE), 1u);
    EXPECT_EQ(RotationCode(IPP_ORIENT_REVERSE_PORTRAIT), 2u);
    EXPECT_EQ(RotationCode(IPP_ORIENT_LANDSCAPE), 3u);
    EXPECT_EQ(AlignmentCode("start"), 0u);
    EXPECT_EQ(AlignmentCode("center"), 1u);
    EXPECT_EQ(AlignmentCode("end"), 2u);
    // An empty text, which VendorValueSupported refuses, becomes 3 here, and a number over the
    // limit is held at it: 40 gives 10.
    EXPECT_EQ(GapLength(""), 3u);
    EXPECT_EQ(GapLength("7"), 7u);
    EXPECT_EQ(GapLength("40"), 10u);
}

TEST(LabelSettings, VendorValuesOutsideWhatIsOfferedAreNotSupported) {
    const struct {
        const char *name, *value;
        bool supported;
    } cases[] = {
        {kGapLengthAttr, "0", true},
        {kGapLengthAttr, "10", true},
        {kGapLengthAttr, "11", false},
        {kGapLengthAttr, "99", false},
        {kGapLengthAttr, "-5", false},
        {kGapLengthAttr, "abc", false},
        {kGapLengthAttr, "3mm", false},
        {kGapLengthAttr, "", false},
        {kAlignmentAttr, "center", true},
        {kAlignmentAttr, "middle", false},
        {kDarknessSourceAttr, "printer", true},
        {kDarknessSourceAttr, "job", false},
        {"label-other", "1", false},
    };
    // The whole text of a gap must be a number, so 3mm fails although it begins with one.
    for (const auto &test : cases)
        EXPECT_EQ(VendorValueSupported(test.name, test.value), test.supported)
            << test.name << "=" << test.value;
}

// The media of a job as PAPPL names it: a listed label by its PWG name, or
// (a client that gives only the size, as CUPS's driverless queue) by its size
// under a custom name; anything else is a custom size.
pappl_media_col_t Media(const char *name, int width, int length) {
    // The fields not set below stay zero, so that only the name and the size, in hundredths of a
    // millimetre, can decide the result.
    pappl_media_col_t media = {};
    strcpy(media.size_name, name);
    media.size_width = width;
    media.size_length = length;
    return media;
}

TEST(LabelSettings, ListedLabelsKeepTheirNameOthersAreCustom) {
    // The size is zero, so only the PWG name can lead to the label.
    EXPECT_EQ(PageSizeName(Media("om_w136h85_48x30mm", 0, 0)), "w136h85");
    EXPECT_EQ(PageSizeName(Media("oe_w144h72_2x1in", 0, 0)), "w144h72");
    // This name is not a listed one, so the size decides: 48 by 30 mm is 136.06 by 85.04 points.
    EXPECT_EQ(PageSizeName(Media("custom_48x30mm_48x30mm", 4800, 3000)), "w136h85");
    EXPECT_EQ(PageSizeName(Media("custom_2x1in_2x1in", 5080, 2540)), "w144h72");
    const pappl_media_col_t media = Media("custom_4800x6000", 4800, 6000);
    const std::string custom = PageSizeName(media);
    // A length in points is the hundredths of a millimetre times 72 / 2540: 4800 gives 136.06 and
    // 6000 gives 170.08. The width is that of w136h85, so a match on width alone would fail here.
    EXPECT_EQ(custom, "Custom.136.06x170.08");
    tagJOB_INFO info = {};
    // The structure only borrows these characters, so custom has to outlive its use.
    info.pszPageSizeName = custom.c_str();
    EXPECT_TRUE(CJobProc::IsCustomPaperSize(&info));
}

}  // namespace

namespace {

TEST(Driver, APluggedInJW47IsAddedByItsDeviceId) {
    EXPECT_STREQ(AutoAdd("", "usb://Vexo/JW47", "MFG:Vexo;MDL:JW47;CMD:VXL;", nullptr),
                 kDriverName);
    // The long key names count like the short ones, and the match does not need a command set.
    EXPECT_STREQ(AutoAdd("", "usb://Vexo/JW47", "MANUFACTURER:Vexo;MODEL:JW47;", nullptr),
                 kDriverName);
    EXPECT_EQ(AutoAdd("", "usb://Other/X", "MFG:Other;MDL:X;CMD:ZPL;", nullptr), nullptr);
    EXPECT_EQ(AutoAdd("", "usb://Vexo/JW48", "MFG:Vexo;MDL:JW48;", nullptr), nullptr);
    // The URI names the model, but without a device ID that is not enough.
    EXPECT_EQ(AutoAdd("", "usb://Vexo/JW47", nullptr, nullptr), nullptr);
}

}  // namespace
