#include "greyscale.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

bool GreyModeOf(uint32_t slot, GreyMode *mode) {
    if (slot != 1 && slot != 2)
        return false;
    *mode = slot == 2 ? GreyMode::kDither : GreyMode::kThreshold;
    return true;
}

unsigned GreyLevel(uint32_t slot) {
    return slot == 0 || slot > 255 ? kDefaultGreyLevel : unsigned(slot);
}

void GreyStart(GreyState *state, GreyMode mode, unsigned level, unsigned width) {
    state->mode = mode;
    state->level = GreyLevel(level);
    state->width = width;
    state->from = 0;
    state->to = width;
    state->row = 0;
    state->clear[0] = state->clear[1] = true;
    for (std::vector<int32_t> &row : state->error)
        row.assign(mode == GreyMode::kDither ? size_t(width) + 2 : 0, 0);
}

void GreyPrintedColumns(GreyState *state, unsigned from, unsigned to) {
    state->to = to < state->width ? to : state->width;
    state->from = from < state->to ? from : state->to;
}

void GreyReadColumns(const GreyState *state, unsigned *from, unsigned *to) {
    *from = state->from & ~7u;
    *to = state->to;
}

void GreyEnd(GreyState *state) {
    for (std::vector<int32_t> &row : state->error)
        std::vector<int32_t>().swap(row);
}

namespace {

// Dots of pixels [from, width), from a multiple of 8: one byte per 8 pixels.
void ThresholdTail(const uint8_t *grey, unsigned from, unsigned width, unsigned level,
                   unsigned char *bits) {
    for (unsigned x = from; x < width; x += 8) {
        unsigned byte = 0;
        for (unsigned k = 0; k < 8 && x + k < width; k++)
            byte |= unsigned(grey[x + k] < level) << (7 - k);
        bits[x / 8] = static_cast<unsigned char>(byte);
    }
}

#ifdef __SSE2__
// Mask bit k set where pixel k of the 16 is darker than the level: g < level
// exactly when g is its own minimum with level - 1 (level is 1..255).
inline uint64_t DarkMask(const uint8_t *grey, __m128i below) {
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(grey));
    return uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(g, below), g))));
}

// Reverses the bit order within each byte of v: pixel 0 of each 8 goes to the
// byte's most significant bit, as the rows hold it.
inline uint64_t ReverseBitsOfBytes(uint64_t v) {
    v = (v & 0x5555555555555555ull) << 1 | ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) << 2 | ((v >> 2) & 0x3333333333333333ull);
    return (v & 0x0f0f0f0f0f0f0f0full) << 4 | ((v >> 4) & 0x0f0f0f0f0f0f0f0full);
}
#endif

// Dots of the pixels [from, to) of a row of width pixels, none elsewhere. From
// the byte the first falls in, 64 pixels at a time: four comparisons of 16
// bytes give 64 mask bits, pixel 0 in bit 0, which become eight row bytes (the
// machine is little-endian wherever SSE2 is). The rest, fewer than 64 pixels,
// one by one.
void ThresholdColumns(const uint8_t *grey, unsigned width, unsigned from, unsigned to,
                      unsigned level, unsigned char *bits) {
    memset(bits, 0, (size_t(width) + 7) / 8);
    if (from >= to)
        return;
    unsigned x = from & ~7u;
#ifdef __SSE2__
    const __m128i below = _mm_set1_epi8(static_cast<char>(level - 1));
    for (; x + 64 <= to; x += 64) {
        const uint64_t mask = DarkMask(grey + x, below) | DarkMask(grey + x + 16, below) << 16 |
                              DarkMask(grey + x + 32, below) << 32 |
                              DarkMask(grey + x + 48, below) << 48;
        const uint64_t bytes = ReverseBitsOfBytes(mask);
        memcpy(bits + x / 8, &bytes, sizeof(bytes));
    }
#endif
    ThresholdTail(grey, x, to, level, bits);
    bits[from / 8] &= static_cast<unsigned char>(0xff >> (from % 8));  // none before from
}

// Whether every pixel of the row is black (0) or white (255).
bool PlainBlackAndWhite(const uint8_t *grey, unsigned width) {
    unsigned x = 0;
#ifdef __SSE2__
    const __m128i black = _mm_setzero_si128(), white = _mm_set1_epi8(char(0xff));
    for (; x + 16 <= width; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(grey + x));
        const __m128i plain = _mm_or_si128(_mm_cmpeq_epi8(g, black), _mm_cmpeq_epi8(g, white));
        if (_mm_movemask_epi8(plain) != 0xffff)
            return false;
    }
#endif
    for (; x < width; x++)
        if (grey[x] != 0 && grey[x] != 255)
            return false;
    return true;
}

// Floyd-Steinberg error diffusion, a row left to right and the next right to
// left, so that the carried error leaves no drift along the rows. The error
// of every pixel is handed on whole (the four parts sum to it).
// Only the printed columns are diffused; the error arrays' guard cells at
// either end of them take what flows out.
void DitherRow(GreyState *state, const uint8_t *grey, unsigned char *bits) {
    const unsigned from = state->from, to = state->to;
    int32_t *here = state->error[state->row & 1].data() + 1;
    int32_t *next = state->error[(state->row + 1) & 1].data() + 1;
    memset(next + from - 1, 0, (size_t(to - from) + 2) * sizeof(int32_t));
    memset(bits, 0, (size_t(state->width) + 7) / 8);
    const bool leftward = state->row & 1;
    const int step = leftward ? -1 : 1;
    for (unsigned i = from; i < to; i++) {
        const int x = leftward ? int(to - 1 - (i - from)) : int(i);
        const int32_t value = grey[x] + here[x];
        const bool dot = value < 128;
        if (dot)
            bits[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
        const int32_t error = value - (dot ? 0 : 255);
        const int32_t ahead = error * 7 / 16, behindBelow = error * 3 / 16, below = error * 5 / 16;
        here[x + step] += ahead;
        next[x - step] += behindBelow;
        next[x] += below;
        next[x + step] += error - ahead - behindBelow - below;
    }
}

bool AllZero(const std::vector<int32_t> &error) {
    for (int32_t e : error)
        if (e)
            return false;
    return true;
}

// A plain black and white row that no error reaches leaves none: every pixel
// is its own dot or gap, as the threshold at the middle makes it, and the next
// row starts clear of error as well.
void DitherOrPass(GreyState *state, const uint8_t *grey, unsigned char *bits) {
    const unsigned here = state->row & 1, next = (state->row + 1) & 1;
    const unsigned from = state->from, to = state->to;
    if (state->clear[here] && PlainBlackAndWhite(grey + from, to - from)) {
        ThresholdColumns(grey, state->width, from, to, 128, bits);
        if (!state->clear[next])
            state->error[next].assign(state->error[next].size(), 0);
        state->clear[next] = true;
        return;
    }
    DitherRow(state, grey, bits);
    state->clear[here] = false;
    state->clear[next] = AllZero(state->error[next]);
}

}  // namespace

void GreyRowToBits(GreyState *state, const uint8_t *grey, unsigned char *bits) {
    if (state->mode == GreyMode::kDither)
        DitherOrPass(state, grey, bits);
    else
        ThresholdColumns(grey, state->width, state->from, state->to, state->level, bits);
    state->row++;
}

// ---------------------------------------------------------------------------
// Raster pixels to luminance

GreyFormat GreyFormatOf(unsigned space, unsigned bitsPerColor, unsigned bitsPerPixel,
                        unsigned order) {
    if (order != CUPS_ORDER_CHUNKED)
        return GreyFormat::kNone;
    const bool white = space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
    const bool black = space == CUPS_CSPACE_K;
    if ((white || black) && bitsPerColor == 8 && bitsPerPixel == 8)
        return white ? GreyFormat::kWhite8 : GreyFormat::kBlack8;
    if ((white || black) && bitsPerColor == 16 && bitsPerPixel == 16)
        return white ? GreyFormat::kWhite16 : GreyFormat::kBlack16;
    const bool rgb = space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB;
    if (rgb && bitsPerColor == 8 && bitsPerPixel == 24)
        return GreyFormat::kRgb8;
    return GreyFormat::kNone;
}

namespace {

uint8_t HighByte(const unsigned char *sample) {
    uint16_t value;
    memcpy(&value, sample, sizeof(value));
    return uint8_t(value >> 8);
}

// The weights CUPS's own image filters give red, green and blue (31, 61 and 8
// per cent), in 256ths that sum to 256, so that white stays 255.
uint8_t Luminance(const unsigned char *rgb) {
    return uint8_t((79u * rgb[0] + 156u * rgb[1] + 21u * rgb[2] + 128u) >> 8);
}

}  // namespace

void PixelsToGrey(GreyFormat format, const unsigned char *pixels, unsigned from, unsigned to,
                  uint8_t *grey) {
    if (from >= to)
        return;
    switch (format) {
        case GreyFormat::kWhite8:
            memcpy(grey + from, pixels + from, to - from);
            break;
        case GreyFormat::kBlack8:
            for (unsigned x = from; x < to; x++)
                grey[x] = uint8_t(255 - pixels[x]);
            break;
        case GreyFormat::kWhite16:
            for (unsigned x = from; x < to; x++)
                grey[x] = HighByte(pixels + 2 * size_t(x));
            break;
        case GreyFormat::kBlack16:
            for (unsigned x = from; x < to; x++)
                grey[x] = uint8_t(255 - HighByte(pixels + 2 * size_t(x)));
            break;
        case GreyFormat::kRgb8:
            for (unsigned x = from; x < to; x++)
                grey[x] = Luminance(pixels + 3 * size_t(x));
            break;
        case GreyFormat::kNone:
            memset(grey + from, 255, to - from);
            break;
    }
}

const uint8_t *LuminanceOf(GreyFormat format, const unsigned char *pixels, unsigned from,
                           unsigned to, uint8_t *grey) {
    if (format == GreyFormat::kWhite8)
        return pixels;
    PixelsToGrey(format, pixels, from, to, grey);
    return grey;
}
