// PNG and JPEG files for the tests, written by libpng and libjpeg from a grey
// picture: every layout the application reads, each holding the same picture;
// and PDF files of the objects a test writes.
#ifndef VEXO_TEST_IMAGE_FILES_H
#define VEXO_TEST_IMAGE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "grey_picture.h"

namespace vexoapptest {

using Picture = vexotest::GreyPicture;

// A PDF file of the objects (numbered from 1: the catalog, the page tree,
// then the rest), its cross-reference table written as readers expect.
std::string PdfOf(const std::vector<std::string> &objects);

// A label-like picture in `levels` evenly spaced greys (2, 4, 16 or 256, the
// greys 1-, 2-, 4- and 8-bit samples hold exactly): a black frame, bars, a
// ramp across and a chequerboard of every level.
Picture LabelPicture(unsigned width, unsigned height, unsigned levels);
// LabelPicture in 256 greys with noise on every pixel: a picture that does
// not compress into a few kilobytes.
Picture NoisyPicture(unsigned width, unsigned height);
// Black and white squares of 16 pixels, on JPEG's 8 x 8 blocks, which it
// keeps within a few levels.
Picture BlockPicture(unsigned width, unsigned height);

// A PNG layout: libpng's colour type and bit depth, Adam7 or not, and how
// the picture's white pixels are written where the layout has transparency:
// as transparent black (an alpha channel, a palette entry, a grey or RGB
// value named transparent), which must print white.
struct PngLayout {
    const char *name;
    int colorType;  // PNG_COLOR_TYPE_*
    int depth;
    bool interlaced = false;
    bool transparentWhite = false;  // with tRNS, for the layouts without alpha
};

// The PNG layouts of every depth and colour type, with and without
// transparency, interlaced and not.
std::vector<PngLayout> PngLayouts();

// The greys the layout's samples hold exactly (LabelPicture's levels).
unsigned LevelsOf(const PngLayout &layout);

// The picture as a PNG of the layout; ppi 0 writes no resolution.
std::string EncodePng(const PngLayout &layout, const Picture &picture, unsigned ppi);

enum class JpegLayout { kGrey, kRgb, kCmykAdobe, kCmykPlain };
struct JpegCase {
    const char *name;
    JpegLayout layout;
};
std::vector<JpegCase> JpegCases();

// The picture as a JPEG at quality 100 without chroma subsampling. CMYK as
// Adobe writes it (inverted, with its marker) or plain (ink, no marker).
std::string EncodeJpeg(JpegLayout layout, const Picture &picture, unsigned ppi);

}  // namespace vexoapptest

#endif
