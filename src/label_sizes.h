// The label sizes the printer description offers (driver/vexo.drv): custom
// sizes from 10 x 5 mm to 48 x 500 mm, at the head's 203 dpi. The filter
// holds custom pages to them, and the job processor logs pages beyond them in
// short.
#ifndef VEXO_LABEL_SIZES_H
#define VEXO_LABEL_SIZES_H

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>

// The custom range in whole millimetres, as the printer description gives it.
constexpr unsigned kCustomMinWidthMm = 10, kCustomMinHeightMm = 5;
constexpr unsigned kCustomMaxWidthMm = 48, kCustomMaxHeightMm = 500;
constexpr unsigned kLabelDpi = 203;

// The longest custom label in lines at 203 dpi, rounded up (3997): a page with
// a side longer than this is no label the printer description offers.
constexpr uint32_t kLongestLabelLines = (kCustomMaxHeightMm * kLabelDpi * 10 + 253) / 254;

// A page's size in points.
struct PageSizePt {
    double width;
    double height;
};

// The size a custom page asks for: the one its size name gives
// ("Custom.<w>x<h>", in points or in, ft, cm, mm or m), else the header's page
// size. name: the page size name, read within nameMax bytes.
PageSizePt CustomPageSize(const char *name, size_t nameMax, const cups_page_header2_t &header);

// Whether the size lies within the custom range; a size named to the hundredth
// of a point, as the raster producers name them, is taken as its limit.
bool WithinCustomRange(const PageSizePt &size);

// Points to millimetres.
double PointsToMm(double points);

#endif
