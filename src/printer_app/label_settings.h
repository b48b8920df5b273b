// The label settings of a job in the printer application: what PAPPL's print
// options and the printer's vendor attributes say, turned into the job
// processor's settings exactly as the filter takes them from a page header.
#ifndef VEXO_APP_LABEL_SETTINGS_H
#define VEXO_APP_LABEL_SETTINGS_H

#include <pappl/pappl.h>

#include <string>

#include "jobproc.h"

namespace vexoapp {

constexpr int kDpi = 203;
constexpr int kDarknessLevels = 15;  // 0 (lightest) to 14 (darkest)
constexpr int kSpeedLevels = 5;      // 0 (slowest) to 4 (fastest)
// PAPPL counts print speed in hundredths of a millimetre per second and offers
// it in steps of one inch per second: level n is offered as n + 1 inches/sec.
constexpr int kSpeedStep = 2540;

// Vendor attributes of the printer (each with -default and -supported).
constexpr const char *kGapLengthAttr = "label-gap-length";            // mm, 0 to 10
constexpr const char *kAlignmentAttr = "label-horizontal-alignment";  // start, center, end
constexpr const char *kDarknessSourceAttr = "label-darkness-source";  // printer, configured
constexpr const char *kVendorAttrs[] = {kGapLengthAttr, kAlignmentAttr, kDarknessSourceAttr};
constexpr int kMaxGapLength = 10;
constexpr int kDefaultGapLength = 3;

// Whether a vendor attribute offers the value: a whole number of millimetres
// from 0 to kMaxGapLength for the gap, one of its keywords for the others.
bool VendorValueSupported(const std::string &name, const std::string &value);

// What the vendor attributes hold for a job: the job's own value, else the
// printer's default.
struct VendorValues {
    std::string gapLength;
    std::string alignment;
    std::string darknessSource;
};

// Darkness level 0..14 for PAPPL's configured darkness (percent, 0..100) and
// the job's print-darkness (-100..100, relative); kUnsetSetting when the
// printer's own darkness is to be kept.
unsigned DarknessLevel(int configuredPercent, int printDarkness, const std::string &source);
// Speed level 0..4 for print-speed. Without one (0) print-quality is the
// speed: draft the fastest, high the slowest, normal the printer's own
// (kUnsetSetting).
unsigned SpeedLevel(int printSpeed, ipp_quality_t quality = IPP_QUALITY_NORMAL);
// Gap type for media-tracking: continuous 0, gap 1; none given keeps the printer's.
unsigned GapType(pappl_media_tracking_t tracking);
// The filter's rotation code (0 none, 1 90 clockwise, 2 180, 3 270) for
// orientation-requested (portrait none, landscape a quarter anticlockwise (270),
// reverse-landscape a quarter clockwise (90), reverse-portrait 180).
unsigned RotationCode(ipp_orient_t orientation);
unsigned AlignmentCode(const std::string &alignment);
unsigned GapLength(const std::string &millimetres);

// The page size name the job processor sees: a listed label by its printer
// description name (its trailing blank is cut), anything else as a custom size
// (printed whole, as the filter prints one).
std::string PageSizeName(const pappl_media_col_t &media);

// The job's settings. sizeName must outlive the job processor's pages.
tagJOB_INFO JobInfo(const pappl_pr_options_t &options, const VendorValues &vendor,
                    const char *jobName, unsigned jobId, const char *sizeName);

}  // namespace vexoapp

#endif
