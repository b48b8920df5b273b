// Grey rows to dots: a page of 8-bit (or deeper, or colour) pixels becomes the
// 1-bit rows that the page conversion takes, one row at a time, by a
// threshold or a dither. The filter calls it for every grey line it reads;
// any other front end with rows of luminance can call it the same way.
//
//   GreyState state;
//   GreyStart(&state, GreyMode::kThreshold, GreyLevel(slot), width);
//   for each row: GreyRowToBits(&state, luminance, bits);
//   GreyEnd(&state);
#ifndef VEXO_GREYSCALE_H
#define VEXO_GREYSCALE_H

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// How grey becomes dots. Threshold: a dot wherever the grey is darker than the
// level, for barcodes and text, whose edges stay where they are. Dither: error
// diffusion (Floyd-Steinberg, serpentine), for photographs and logos.
enum class GreyMode { kThreshold, kDither };

// The level used when a page names none: the middle grey.
constexpr unsigned kDefaultGreyLevel = 128;

// The mode a page asks for in its mode slot (cupsInteger[8]): 1 threshold,
// 2 dither. Any other value (0 when no option set the slot, as the driver's
// choice of the producer's 1-bit raster writes it) takes no grey page: such
// pages are refused as deeper than one bit. False then.
bool GreyModeOf(uint32_t slot, GreyMode *mode);

// The threshold level a page asks for in its threshold slot (cupsInteger[7]):
// 1 to 255 as given; 0 (the slot unset) and values above 255, which are not
// levels, give the default.
unsigned GreyLevel(uint32_t slot);

// The state of one page: its mode, level and width, and the dither's error
// rows. Start one per page; rows are handed in order from the top.
struct GreyState {
    GreyMode mode = GreyMode::kThreshold;
    unsigned level = kDefaultGreyLevel;
    unsigned width = 0;
    unsigned from = 0, to = 0;  // the columns the dither works on
    unsigned row = 0;
    std::vector<int16_t> error[2];  // the dither's carried error: this row's and the next's
    bool clear[2] = {true, true};   // which error rows are all zero
    std::vector<uint8_t> marks;     // the dither's dots of a row, as 0 (a dot) or 255
};

void GreyStart(GreyState *state, GreyMode mode, unsigned level, unsigned width);

// Only columns [from, to) of the page can print: the threshold and the dither
// work on them alone, the dither as if they were the whole page, and make no
// dots elsewhere, so that the work follows what is printed, not the width a
// page claims.
void GreyPrintedColumns(GreyState *state, unsigned from, unsigned to);

// The columns of a row whose luminance GreyRowToBits reads: the printed ones,
// from the first pixel of the byte of dots the first of them falls in. A front
// end makes luminance of these alone.
void GreyReadColumns(const GreyState *state, unsigned *from, unsigned *to);

// grey: width luminance values, 0 black to 255 white. bits: (width + 7) / 8
// bytes, most significant bit first, a set bit a dot; the bits past width
// are clear.
void GreyRowToBits(GreyState *state, const uint8_t *grey, unsigned char *bits);

void GreyEnd(GreyState *state);

// ---------------------------------------------------------------------------
// Raster pixels to luminance

// The pixel layouts that are taken to luminance: grey with 0 black (W, sGray)
// or 0 white (K), of 8 or 16 bits, and chunky 8-bit RGB and sRGB.
enum class GreyFormat { kNone, kWhite8, kBlack8, kWhite16, kBlack16, kRgb8 };

// A raster header's enumerated members hold whatever the stream carried,
// which need not be a value of their type: they are read as the numbers they are.
template <typename Enum>
int HeaderNumber(const Enum &member) {
    static_assert(sizeof(Enum) == sizeof(int), "enumerated header members are 32 bits");
    int value;
    memcpy(&value, &member, sizeof(value));
    return value;
}

// The layout of a page's pixels; kNone for 1-bit pages (printed as they are)
// and for everything that is not taken. The colour space and the colour order
// are the numbers a header carries, which need not be values of their types.
GreyFormat GreyFormatOf(unsigned space, unsigned bitsPerColor, unsigned bitsPerPixel,
                        unsigned order);

// Turns pixels [from, to) of a row of the layout into luminance (0 black, 255
// white), grey[from] to grey[to - 1]. 16-bit samples are in the machine's byte
// order, as libcups returns them.
void PixelsToGrey(GreyFormat format, const unsigned char *pixels, unsigned from, unsigned to,
                  uint8_t *grey);
inline void PixelsToGrey(GreyFormat format, const unsigned char *pixels, unsigned width,
                         uint8_t *grey) {
    PixelsToGrey(format, pixels, 0, width, grey);
}

// The luminance of pixels [from, to) of a row of the layout, at the same
// indices: the pixels themselves where they are luminance already (8-bit W and
// sGray), else grey (filled there by PixelsToGrey).
const uint8_t *LuminanceOf(GreyFormat format, const unsigned char *pixels, unsigned from,
                           unsigned to, uint8_t *grey);

#endif
