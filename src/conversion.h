// Page image to print lines: where a page's image lies on the print head
// (cropped, aligned, turned) and the walk that hands its print lines over in
// print order, and the refusal of pages the printer cannot print. It reads the
// image and the placement it is handed, and logs to the log it is handed.
#ifndef VEXO_CONVERSION_H
#define VEXO_CONVERSION_H

#include <cups/raster.h>

#include <cstdint>

class VexoLog;

// The part of a page's image that can reach the printer, in pixels of the
// image: columns [x, x + width) of rows [y, y + height). Nothing outside it is
// printed, whatever it holds.
struct tagPRINTED_AREA {
    int64_t x;
    int64_t y;
    int64_t width;
    int64_t height;
};

namespace conversion {

// A page's image: rows of nRowBytes bytes, one bit a pixel, the most
// significant bit first.
struct tagPAGE_IMAGE {
    const unsigned char *pData;
    uint32_t nRowBytes;
};

// How a page is placed on the head: its rotation and horizontal alignment
// settings, the head's width in dots, and whether the page is custom (a custom
// page is neither cropped nor aligned).
struct tagPLACEMENT {
    uint32_t nRotation;
    uint32_t nAlignment;
    uint32_t nHeadDots;
    bool bCustom;
};

// Takes a page's print lines, one call each, in print order; false stops the walk.
class CPrintLineSink {
public:
    virtual bool OnPrintLine(const unsigned char *line) = 0;

protected:
    ~CPrintLineSink() = default;
};

// A sink that hands each line to emit, a callable taking the line and
// returning whether the walk goes on.
template <typename Emit>
class CPrintLineCall final : public CPrintLineSink {
public:
    explicit CPrintLineCall(Emit emit) : m_emit(emit) {}
    bool OnPrintLine(const unsigned char *line) override { return m_emit(line); }

private:
    Emit m_emit;
};

// Whether the rotation turns the page by a quarter: the image's height then
// lies across the print line.
bool IsQuarterTurn(uint32_t rotation);

// The area of a width x height image that placement prints.
tagPRINTED_AREA PlacePage(int64_t width, int64_t height, const tagPLACEMENT &placement);

// The placement's lines of the job processor's conversion log.
void LogPlacement(VexoLog *log, uint32_t rotation, uint32_t alignment, const tagPRINTED_AREA &area);

// Hands sink every print line of the image's area, turned by rotation. line is
// a buffer of lineBytes bytes for the lines it builds; the sink reads sendBytes
// bytes of each.
bool WalkPage(const tagPAGE_IMAGE &image, const tagPRINTED_AREA &area, uint32_t rotation,
              unsigned sendBytes, unsigned char *line, unsigned lineBytes, CPrintLineSink &sink);

// A page whose rows or print lines are more than the longest label's: no
// label the printer description offers.
bool BeyondLabels(int64_t width, int64_t height);

}  // namespace conversion

// The colour spaces of a one-bit page: a set bit is black (K) or white (W).
bool IsBlackAndWhite(cups_cspace_e colorSpace);

// Why a page of this colour space and pixel depth cannot be printed, in words
// for the user; null when it can.
const char *PageRefusal(cups_cspace_e colorSpace, unsigned bitsPerPixel);

// Kept for the job interface: bit and byte reversal, which nothing here calls
// but their tests.
unsigned char reverseByte(unsigned char value);
unsigned int reverseUint(unsigned int value);

#endif
