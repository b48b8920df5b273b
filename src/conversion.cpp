// Page image to print lines: the crop to the head, the alignment, the turns,
// and the refusal of pages the printer cannot print. Its log lines are those
// of the job processor's conversion, and name the job processor's file.
#define VEXO_LOG_FILE "jobproc.cpp"
#include "conversion.h"

#include <cstring>

#include "label_sizes.h"
#include "log_lines.h"
#include "user_messages.h"

// Each byte value with its bit order reversed (bit 7 becomes bit 0).
static const unsigned char s_reverse[256] = {
#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
    R6(0), R6(2), R6(1), R6(3)
#undef R6
#undef R4
#undef R2
};

// Entry k keeps the k most significant bits of a byte.
static const unsigned char g_MaskLeft[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

unsigned char reverseByte(unsigned char value) {
    return s_reverse[value];
}

unsigned int reverseUint(unsigned int value) {
    unsigned int result = 0;
    for (int bit = 0; bit < 32; bit++)
        if (value & (1u << bit))
            result |= 0x80000000u >> bit;
    return result;
}

// ---------------------------------------------------------------------------
// Page image to print lines

namespace {

// How a page is turned, decoded once per page from its rotation setting:
// 1 a quarter turn clockwise, 2 a half turn, 3 a quarter turn anticlockwise,
// anything else none.
struct Turn {
    enum Walk { kRows, kRowsReversed, kColumnsClockwise, kColumnsAnticlockwise } walk;
    bool quarter;  // the image's height lies across the print line
    bool farSide;  // start alignment reads the image from its far side
};

Turn DecodeRotation(uint32_t rotation) {
    switch (rotation) {
        case 1:
            return {Turn::kColumnsClockwise, true, true};
        case 2:
            return {Turn::kRowsReversed, false, true};
        case 3:
            return {Turn::kColumnsAnticlockwise, true, false};
        default:
            return {Turn::kRows, false, false};
    }
}

// Offset of the printed part along a dimension that exceeds the head by excess.
int64_t AlignedOffset(uint32_t alignment, const Turn &turn, int64_t excess) {
    if (alignment == 1)
        return excess / 2;
    const bool fromFarSide = alignment == 2 ? !turn.farSide : turn.farSide;
    return fromFarSide ? excess : 0;
}

// The part of the source image that is printed, in source pixels.
struct Window {
    int64_t startX;
    int64_t startY;
    int64_t labelWidth;
    int64_t labelHeight;
};

// The image's extent across the head is cropped to it and aligned, unless the
// page is custom: a custom page is printed as it is.
Window ComputeWindow(int64_t width, int64_t height, int64_t head, uint32_t alignment,
                     const Turn &turn, bool custom) {
    Window w = {0, 0, width, height};
    if (custom)
        return w;
    if (turn.quarter) {
        if (height > head) {
            w.labelHeight = head;
            w.startY = AlignedOffset(alignment, turn, height - head);
        }
    } else if (width > head) {
        w.labelWidth = head;
        w.startX = AlignedOffset(alignment, turn, width - head);
    }
    return w;
}

inline bool Pixel(const unsigned char *row, int64_t x) {
    return row[x >> 3] & (0x80 >> (x & 7));
}

// Clears the dots of the last of n built bytes that lie past the window's width.
void ClearPastWindow(unsigned char *out, int64_t labelWidth, unsigned int n) {
    const unsigned int partial = unsigned(labelWidth % 8);
    const uint64_t lastByte = uint64_t(labelWidth / 8);
    if (partial != 0 && lastByte < n)
        out[lastByte] &= g_MaskLeft[partial];
}

// Rotation 0: whole bytes of one row, shifted when the window starts inside a byte.
void BuildRowLine(const unsigned char *row, uint32_t rowBytes, int64_t startX, int64_t labelWidth,
                  unsigned char *out, unsigned int outBytes) {
    unsigned int n = unsigned((labelWidth + 7) / 8);
    if (n > outBytes)
        n = outBytes;
    const unsigned int s = unsigned(startX % 8);
    const uint64_t p = uint64_t(startX / 8);

    if (s == 0) {
        memcpy(out, row + p, n);
    } else {
        for (unsigned int j = 0; j < n; j++) {
            unsigned int next = p + j + 1 < rowBytes ? row[p + j + 1] : 0;
            out[j] = static_cast<unsigned char>((row[p + j] << s | next >> (8 - s)) & 0xFF);
        }
    }
    ClearPastWindow(out, labelWidth, n);
}

// Byte k of a row, 0 outside it.
inline unsigned int RowByte(const unsigned char *row, uint32_t rowBytes, int64_t k) {
    return k >= 0 && k < int64_t(rowBytes) ? row[k] : 0;
}

// Rotation 2: the window of one row read from its last pixel back to its
// first. Output byte j holds pixels e - 8j down to e - 8j - 7 (e the window's
// last pixel): the eight pixels from a = e - 8j - 7 on, taken as one byte
// across two row bytes, then reversed.
void BuildReversedRowLine(const unsigned char *row, uint32_t rowBytes, int64_t startX,
                          int64_t labelWidth, unsigned char *out, unsigned int outBytes) {
    unsigned int n = unsigned((labelWidth + 7) / 8);
    if (n > outBytes)
        n = outBytes;
    const int64_t last = startX + labelWidth - 1;
    for (unsigned int j = 0; j < n; j++) {
        const int64_t a = last - 8 * int64_t(j) - 7;
        const int64_t byte = a >= 0 ? a / 8 : (a - 7) / 8;  // rounded down
        const unsigned int s = unsigned(a - byte * 8);
        const unsigned int window = s == 0 ? RowByte(row, rowBytes, byte)
                                           : (RowByte(row, rowBytes, byte) << s |
                                              RowByte(row, rowBytes, byte + 1) >> (8 - s)) &
                                                 0xFF;
        out[j] = s_reverse[window];
    }
    // Dots past the window's width are pixels before its start.
    ClearPastWindow(out, labelWidth, n);
}

inline void SetDot(unsigned char *out, unsigned int k) {
    out[k >> 3] |= static_cast<unsigned char>(0x80 >> (k & 7));
}

// The walks of a page's window, each handing every print line in print order
// to emit (false stops the walk). line is a buffer of lineBytes bytes.

// No turn: a print line per row. When the window starts on a byte and the
// bytes sent hold no dot past it, the rows themselves are the print lines.
template <typename Emit>
bool WalkRows(const unsigned char *data, uint32_t rowBytes, const Window &w, unsigned sendBytes,
              unsigned char *line, unsigned lineBytes, Emit emit) {
    const bool direct = w.startX % 8 == 0 && int64_t(sendBytes) * 8 <= w.labelWidth &&
                        uint64_t(w.startX / 8) + sendBytes <= rowBytes;
    for (int64_t y = w.startY; y < w.startY + w.labelHeight; y++) {
        const unsigned char *row = data + uint64_t(y) * rowBytes;
        if (direct) {
            if (!emit(row + w.startX / 8))
                return false;
            continue;
        }
        memset(line, 0, lineBytes);
        BuildRowLine(row, rowBytes, w.startX, w.labelWidth, line, lineBytes);
        if (!emit(line))
            return false;
    }
    return true;
}

// A half turn: rows from the bottom up, each read right to left.
template <typename Emit>
bool WalkRowsReversed(const unsigned char *data, uint32_t rowBytes, const Window &w,
                      unsigned char *line, unsigned lineBytes, Emit emit) {
    for (int64_t y = w.startY + w.labelHeight - 1; y >= w.startY; y--) {
        memset(line, 0, lineBytes);
        BuildReversedRowLine(data + uint64_t(y) * rowBytes, rowBytes, w.startX, w.labelWidth, line,
                             lineBytes);
        if (!emit(line))
            return false;
    }
    return true;
}

// A quarter turn: a print line per source column; dot k walks the column,
// from the bottom turned clockwise, from the top anticlockwise.
template <typename Emit>
bool WalkColumns(const unsigned char *data, uint32_t rowBytes, const Window &w, bool clockwise,
                 unsigned char *line, unsigned lineBytes, Emit emit) {
    const int64_t lineDots = int64_t(lineBytes) * 8;
    const int64_t dots = w.labelHeight < lineDots ? w.labelHeight : lineDots;
    for (int64_t i = 0; i < w.labelWidth; i++) {
        const int64_t x = clockwise ? w.startX + i : w.startX + w.labelWidth - 1 - i;
        memset(line, 0, lineBytes);
        for (int64_t k = 0; k < dots; k++) {
            const int64_t y = clockwise ? w.startY + w.labelHeight - 1 - k : w.startY + k;
            if (Pixel(data + uint64_t(y) * rowBytes, x))
                SetDot(line, unsigned(k));
        }
        if (!emit(line))
            return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The conversion's interface

namespace conversion {

bool IsQuarterTurn(uint32_t rotation) {
    return DecodeRotation(rotation).quarter;
}

tagPRINTED_AREA PlacePage(int64_t width, int64_t height, const tagPLACEMENT &placement) {
    const Window w = ComputeWindow(width, height, placement.nHeadDots, placement.nAlignment,
                                   DecodeRotation(placement.nRotation), placement.bCustom);
    return {w.startX, w.startY, w.labelWidth, w.labelHeight};
}

// The lines are the job processor's conversion's, which it writes under its name.
#define PLACEMENT_LOG(fmt, ...) \
    VEXO_LOG_TO(log, "INFO  ", "ImageProcessing", fmt __VA_OPT__(, ) __VA_ARGS__)

void LogPlacement(VexoLog *log, uint32_t rotation, uint32_t alignment,
                  const tagPRINTED_AREA &area) {
    PLACEMENT_LOG("----------------- All Image Processing ---------------");
    PLACEMENT_LOG("-- rotation: %u", rotation);
    PLACEMENT_LOG("-- horizontalAlignment: %d", int(alignment));
    PLACEMENT_LOG("-- startX: %ld", long(area.x));
    PLACEMENT_LOG("-- startY: %ld", long(area.y));
    PLACEMENT_LOG("-- labelWidth: %ld", long(area.width));
    PLACEMENT_LOG("-- labelHeight: %ld", long(area.height));
    PLACEMENT_LOG("%s", "");
}

bool WalkPage(const tagPAGE_IMAGE &image, const tagPRINTED_AREA &area, uint32_t rotation,
              unsigned sendBytes, unsigned char *line, unsigned lineBytes, CPrintLineSink &sink) {
    const Window w = {area.x, area.y, area.width, area.height};
    const Turn turn = DecodeRotation(rotation);
    auto emit = [&sink](const unsigned char *bytes) { return sink.OnPrintLine(bytes); };
    switch (turn.walk) {
        case Turn::kColumnsClockwise:
        case Turn::kColumnsAnticlockwise:
            return WalkColumns(image.pData, image.nRowBytes, w,
                               turn.walk == Turn::kColumnsClockwise, line, lineBytes, emit);
        case Turn::kRowsReversed:
            return WalkRowsReversed(image.pData, image.nRowBytes, w, line, lineBytes, emit);
        case Turn::kRows:
            break;
    }
    return WalkRows(image.pData, image.nRowBytes, w, sendBytes, line, lineBytes, emit);
}

bool BeyondLabels(int64_t width, int64_t height) {
    return height > int64_t(kLongestLabelLines) || width > int64_t(kLongestLabelLines);
}

}  // namespace conversion

bool IsBlackAndWhite(cups_cspace_e colorSpace) {
    return colorSpace == CUPS_CSPACE_W || colorSpace == CUPS_CSPACE_K;
}

const char *PageRefusal(cups_cspace_e colorSpace, unsigned bitsPerPixel) {
    if (!IsBlackAndWhite(colorSpace))
        return usermsg::kNotBlackAndWhite;
    // Rows are read one bit per pixel: deeper pixels would print as noise.
    if (bitsPerPixel != 1)
        return usermsg::kNotOneBit;
    return nullptr;
}
