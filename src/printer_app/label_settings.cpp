/*
 * Translates a job's options into the numeric codes and names held in tagJOB_INFO. JobInfo gathers
 * the results of the small converters, which keep no state and can be called in any order.
 * PageSizeName stands apart: its result reaches JobInfo through the caller as sizeName. Where a
 * setting is to stay the printer's own, a converter returns kUnsetSetting instead of a level.
 */
#include "label_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media.h"

namespace vexoapp {

namespace {

int Clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

}  // namespace

bool VendorValueSupported(const std::string &name, const std::string &value) {
    if (name == kGapLengthAttr) {
        // The whole text must be a number: "3mm" stops at the "m" and is refused. Empty text needs
        // its own test, since strtol would leave end on the terminator and give 0.
        char *end = nullptr;
        const long millimetres = strtol(value.c_str(), &end, 10);
        return !value.empty() && *end == '\0' && millimetres >= 0 && millimetres <= kMaxGapLength;
    }
    if (name == kAlignmentAttr)
        return value == "start" || value == "center" || value == "end";
    if (name == kDarknessSourceAttr)
        return value == "configured" || value == "printer";
    return false;
}

unsigned DarknessLevel(int configuredPercent, int printDarkness, const std::string &source) {
    if (source == "printer")
        return CJobProc::kUnsetSetting;
    // PAPPL offers the configured darkness as the percentages of the levels
    // (100 * level / 14); the job's print-darkness moves it up or down.
    const int percent = Clamp(configuredPercent + printDarkness, 0, 100);
    // Rounding undoes the truncation in the offered percentages: level 1 is offered as 7, which
    // gives 0.98 and so 1 again. Configured 50 with print-darkness 10 gives 8.4, level 8.
    return unsigned(std::lround(percent * (kDarknessLevels - 1) / 100.0));
}

unsigned SpeedLevel(int printSpeed, ipp_quality_t quality) {
    if (printSpeed <= 0 && quality == IPP_QUALITY_DRAFT)
        return kSpeedLevels - 1;
    if (printSpeed <= 0 && quality == IPP_QUALITY_HIGH)
        return 0;
    if (printSpeed <= 0)
        return CJobProc::kUnsetSetting;
    // 7620 gives 3 - 1 = level 2; a speed below one step would give -1 and is raised to 0.
    return unsigned(Clamp(printSpeed / kSpeedStep - 1, 0, kSpeedLevels - 1));
}

unsigned GapType(pappl_media_tracking_t tracking) {
    // Tracking is a set of bits, so gap wins when both are set.
    if (tracking & PAPPL_MEDIA_TRACKING_GAP)
        return 1;
    if (tracking & PAPPL_MEDIA_TRACKING_CONTINUOUS)
        return 0;
    return CJobProc::kUnsetSetting;
}

unsigned RotationCode(ipp_orient_t orientation) {
    switch (orientation) {
        case IPP_ORIENT_LANDSCAPE:  // the page turned a quarter anticlockwise
            return 3;
        case IPP_ORIENT_REVERSE_PORTRAIT:
            return 2;
        case IPP_ORIENT_REVERSE_LANDSCAPE:  // a quarter clockwise
            return 1;
        default:
            return 0;
    }
}

unsigned AlignmentCode(const std::string &alignment) {
    if (alignment == "center")
        return 1;
    if (alignment == "end")
        return 2;
    return 0;
}

unsigned GapLength(const std::string &millimetres) {
    if (millimetres.empty())
        return kDefaultGapLength;
    // Text without leading digits counts as 0, and "12" is cut to 10.
    return unsigned(Clamp(atoi(millimetres.c_str()), 0, kMaxGapLength));
}

std::string PageSizeName(const pappl_media_col_t &media) {
    if (const char *name = PpdNameOf(media.size_name, media.size_width, media.size_length))
        return name;
    // A custom size, named as the raster producers name one: in points.
    char custom[64];
    // A width of 2540 (one inch) is written as 72.00.
    snprintf(custom, sizeof(custom), "Custom.%.2fx%.2f", media.size_width * 72 / 2540.0,
             media.size_length * 72 / 2540.0);
    return custom;
}

tagJOB_INFO JobInfo(const pappl_pr_options_t &options, const VendorValues &vendor,
                    const char *jobName, unsigned jobId, const char *sizeName) {
    // Fields not assigned below stay zero or null. The two name pointers are stored without
    // copying their text, so jobName must stay valid as long as sizeName.
    tagJOB_INFO info = {};
    info.pszJobName = jobName;
    info.pszModelName = kModelName;
    info.pszPageSizeName = sizeName;
    info.nJobId = jobId;
    info.nHeadDots = kHeadDots;
    info.nDpi = options.header.HWResolution[0];
    info.nDarkness =
        DarknessLevel(options.darkness_configured, options.print_darkness, vendor.darknessSource);
    info.nSpeed = SpeedLevel(options.print_speed, options.print_quality);
    info.nGapType = GapType(options.media.tracking);
    info.nGapLength = GapLength(vendor.gapLength);
    info.nRotation = RotationCode(options.orientation_requested);
    info.nHorizontalAlignment = AlignmentCode(vendor.alignment);
    return info;
}

}  // namespace vexoapp
