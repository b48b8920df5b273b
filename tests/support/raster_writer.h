// Raster streams for the tests and benchmarks, written by libcups's own writer.
#ifndef VEXO_TEST_RASTER_WRITER_H
#define VEXO_TEST_RASTER_WRITER_H

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexotest {

// One page: its header and cupsHeight rows of cupsBytesPerLine bytes.
struct TestPage {
    cups_page_header2_t header;
    std::vector<unsigned char> pixels;

    void SetPixel(unsigned x, unsigned y, bool on = true);
    bool GetPixel(unsigned x, unsigned y) const;
};

// A 1-bit page of width x height pixels, all white, as the raster producers
// write it for a 1-bit K printer description.
TestPage MakePage(unsigned width, unsigned height, unsigned dpi = 203,
                  const char *sizeName = "w136h85");

// A grey or colour pixel layout of the raster: colour space and depth.
struct PixelLayout {
    cups_cspace_t space;
    unsigned bitsPerColor;
    unsigned bitsPerPixel;
};

// Luminance of a pixel, 0 black to 255 white.
using LuminanceAt = std::function<uint8_t(unsigned x, unsigned y)>;

// A page of width x height pixels in the layout, each pixel the luminance
// given (a grey pixel in an RGB layout), as the raster producers write it for
// a grey printer description. mode and level go to the mode and threshold
// slots (cupsInteger[8] and [7]).
TestPage MakeGreyPage(unsigned width, unsigned height, PixelLayout layout,
                      const LuminanceAt &luminance, unsigned mode = 1, unsigned level = 0);

// The 1-bit page of the same size whose dots are the pixels darker than level.
TestPage ThresholdPage(unsigned width, unsigned height, const LuminanceAt &luminance,
                       unsigned level);

// A header alone (for hostile or hand-made streams); the pixel data is left empty.
cups_page_header2_t MakeHeader(unsigned width, unsigned height, unsigned dpi = 203,
                               const char *sizeName = "w136h85");

// The whole stream as libcups writes it. mode: CUPS_RASTER_WRITE (version 3),
// CUPS_RASTER_WRITE_COMPRESSED (version 2) or CUPS_RASTER_WRITE_PWG.
std::string WriteRaster(const std::vector<TestPage> &pages, cups_mode_t mode = CUPS_RASTER_WRITE);

bool WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);

// Label-like content: text strokes, a barcode and blank margins.
void DrawLabel(TestPage &page, unsigned seed);

// A page of width x height (MakePage at 203 dpi) with the label of seed drawn on it;
// the same seed and size always give the same label.
TestPage Label(unsigned seed, unsigned width = 384, unsigned height = 240,
               const char *sizeName = "w136h85");

}  // namespace vexotest

#endif
