// Running the driver through the real print system: the build's PPD, the bundled
// sample labels, cupsfilter, raster headers as the producers wrote them, and where
// the sample label's black must land on the printed page.
#ifndef VEXO_CUPS_HARNESS_H
#define VEXO_CUPS_HARNESS_H

#include <cups/raster.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "vexo_stream.h"

namespace vexocups {

// Absolute path of a program from PATH or the system directories; records a test
// failure naming the package set-up step when it is missing.
std::string Tool(const std::string &name);

// The tests' private directory (mode 0755, so that cupsd's unprivileged filters
// reach the files below it; kept with VEXO_KEEP_TEMP).
using vexotest::TempDir;

std::string FilterPath();  // the filter in the build tree
std::string BuildPpd();    // the PPD compiled in the build tree
std::string SamplePath(const std::string &name);

// What the PPD tells CUPS about the printer and the driver: its make and model (the
// driver's version included) and the IEEE 1284 device ID a printer reports.
std::string NickName();  // "Vexo JW47, rastertovexo <project version>"
constexpr const char *kDeviceId = "MFG:Vexo;MDL:JW47;CMD:VXL;";

// The value of a main keyword of a PPD ("*Key: value", quotes removed); empty when
// the PPD has no such line.
std::string PpdValue(const std::string &ppdText, const std::string &key);

// A copy of the build's PPD in dir whose filter line names `filter` by its absolute
// path, so that cupsfilter runs a filter that is not installed.
std::string PpdWithFilter(const TempDir &dir, const std::string &filter);

struct FilterJob {
    std::string input;                    // file to print
    std::string format = "printer/jw47";  // printer stream; or a MIME type to stop at
    std::vector<std::string> options;     // each "Name=Value", passed with -o
    int copies = 1;
    bool succeeds = true;  // false: a job the filters refuse, whose failure is no test's
};

// cupsfilter with the given PPD: with format printer/..., the whole chain including
// the PPD's own filter; with a MIME type, the chain up to that format.
vexotest::ProcessResult RunCupsFilter(const std::string &ppd, const FilterJob &job);

// Page headers of a raster stream, read with libcups's reader.
std::vector<cups_page_header2_t> RasterHeaders(const std::string &stream);

// The printer stream decoded; records a failure (with the filter's log) unless it
// decodes cleanly.
vexo::DecodeResult DecodeOutput(const vexotest::ProcessResult &run);

// A rectangle in millimetres from the top-left corner of a label or printed page.
struct MmRect {
    double x0, y0, x1, y1;
};

// What the sample labels draw (samples/*.ps), in millimetres from the top left.
struct SampleLabel {
    double width, height;
    std::vector<MmRect> solid;  // filled rectangles
    std::vector<MmRect> ink;    // every area with black, solid ones included
};
SampleLabel SmallLabel();  // label.pdf / label.png, 48 x 30 mm
SampleLabel TallLabel();   // tall-label.pdf, 48 x 60 mm, nothing below 40 mm

// Where a rectangle of a width x height label lands when the filter turns the page:
// rotation 0 none, 1 a quarter turn clockwise, 2 a half turn, 3 anticlockwise.
MmRect Rotate(const MmRect &r, unsigned rotation, double width, double height);

// Records a failure unless the label's solid areas are black on the page and
// nothing is black away from its drawing, with the page turned by rotation.
void ExpectLabelAt(const vexo::DecodedPage &page, const SampleLabel &label, unsigned rotation);

// Share of the dots inside r (shrunk by margin mm) that are set.
double InkInside(const vexo::DecodedPage &page, const MmRect &r, double margin);
// Set dots outside every rectangle of areas (grown by margin mm).
unsigned InkOutside(const vexo::DecodedPage &page, const std::vector<MmRect> &areas, double margin);
// Print lines without dots at the end of the page.
unsigned TrailingBlankLines(const vexo::DecodedPage &page);

// Dots in millimetres at 203 dpi, rounded as the filter rounds (8 mm: 64 lines).
unsigned MmToDots(double mm);

}  // namespace vexocups

#endif
