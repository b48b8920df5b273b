/*
 * Builds raster pages in memory and turns them into a byte stream through libcups. MakeHeader
 * fills the header, the page makers size the pixel rows from it, and the drawing functions set
 * pixels in them. Every pixel access uses cupsBytesPerLine as the row stride, so header and pixels
 * have to agree. WriteRaster then hands each page to libcups, whose output a callback appends to a
 * string.
 */
#include "raster_writer.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace vexotest {

// For 1-bit pages only; x and y must lie on the page. The leftmost pixel is the highest bit: x =
// 10 is bit 0x20 of byte 1 in its row.
void TestPage::SetPixel(unsigned x, unsigned y, bool on) {
    unsigned char &byte = pixels[size_t(y) * header.cupsBytesPerLine + x / 8];
    unsigned char bit = 0x80 >> (x % 8);
    byte = on ? (byte | bit) : (byte & ~bit);
}

// x may run past cupsWidth into the padding bits of the row, up to cupsBytesPerLine * 8 - 1.
bool TestPage::GetPixel(unsigned x, unsigned y) const {
    return pixels[size_t(y) * header.cupsBytesPerLine + x / 8] & (0x80 >> (x % 8));
}

cups_page_header2_t MakeHeader(unsigned width, unsigned height, unsigned dpi,
                               const char *sizeName) {
    cups_page_header2_t h;
    // Fields not set below stay zero, and so does the last byte of the size name, which strncpy
    // leaves as the terminator.
    memset(&h, 0, sizeof(h));
    h.HWResolution[0] = h.HWResolution[1] = dpi;
    // Pixels to whole points, rounded: 384 at 203 dpi is 136.2, so 136, and 240 gives 85, as in
    // w136h85. A dpi of 0 gives size 0 instead of a division by zero.
    h.PageSize[0] = dpi ? unsigned(width * 72.0 / dpi + 0.5) : 0;
    h.PageSize[1] = dpi ? unsigned(height * 72.0 / dpi + 0.5) : 0;
    h.NumCopies = 1;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBitsPerColor = 1;
    h.cupsBitsPerPixel = 1;
    // Rounded up to whole bytes: 100 pixels take 13.
    h.cupsBytesPerLine = (width + 7) / 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.cupsNumColors = 1;
    h.cupsBorderlessScalingFactor = 1.0f;
    h.cupsPageSize[0] = float(h.PageSize[0]);
    h.cupsPageSize[1] = float(h.PageSize[1]);
    h.cupsInteger[0] = 255;  // darkness, speed and gap type left to the printer
    h.cupsInteger[1] = 255;
    h.cupsInteger[2] = 255;
    strncpy(h.cupsPageSizeName, sizeName, sizeof(h.cupsPageSizeName) - 1);
    return h;
}

TestPage MakePage(unsigned width, unsigned height, unsigned dpi, const char *sizeName) {
    TestPage page;
    page.header = MakeHeader(width, height, dpi, sizeName);
    // In the K colour space a zero bit is no ink, hence white.
    page.pixels.assign(size_t(page.header.cupsBytesPerLine) * height, 0);
    return page;
}

// One pixel of luminance l in the layout; 16-bit samples in the machine's order.
static void PutPixel(const PixelLayout &layout, uint8_t l, unsigned char *out) {
    const bool black = layout.space == CUPS_CSPACE_K;
    // K counts ink, not light, so white (255) becomes 0.
    const uint8_t v = black ? uint8_t(255 - l) : l;
    if (layout.bitsPerColor == 16) {
        // 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 128 becomes 0x8080.
        const uint16_t wide = uint16_t(v * 257);
        memcpy(out, &wide, sizeof(wide));
        return;
    }
    // The same value in every byte makes the pixel grey in an RGB layout.
    memset(out, v, layout.bitsPerPixel / 8);
}

TestPage MakeGreyPage(unsigned width, unsigned height, PixelLayout layout,
                      const LuminanceAt &luminance, unsigned mode, unsigned level) {
    TestPage page;
    // MakeHeader describes a 1-bit page, so depth, colours and line length are all replaced below.
    page.header = MakeHeader(width, height);
    page.header.cupsColorSpace = layout.space;
    page.header.cupsBitsPerColor = layout.bitsPerColor;
    page.header.cupsBitsPerPixel = layout.bitsPerPixel;
    page.header.cupsNumColors = layout.bitsPerPixel / layout.bitsPerColor;
    // The depth must be a whole number of bytes. An RGB pixel of 24 bits takes 3, so a width of
    // 100 gives 300 bytes a line.
    const unsigned pixelBytes = layout.bitsPerPixel / 8;
    page.header.cupsBytesPerLine = width * pixelBytes;
    page.header.cupsInteger[7] = level;
    page.header.cupsInteger[8] = mode;
    page.pixels.resize(size_t(page.header.cupsBytesPerLine) * height);
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++)
            PutPixel(layout, luminance(x, y),
                     &page.pixels[size_t(y) * page.header.cupsBytesPerLine + x * pixelBytes]);
    return page;
}

TestPage ThresholdPage(unsigned width, unsigned height, const LuminanceAt &luminance,
                       unsigned level) {
    TestPage page = MakePage(width, height);
    // The comparison is strict: at level 128 a luminance of 127 prints and 128 does not; level 0
    // leaves the page white.
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++)
            page.SetPixel(x, y, luminance(x, y) < level);
    return page;
}

static ssize_t AppendToString(void *ctx, unsigned char *buffer, size_t length) {
    static_cast<std::string *>(ctx)->append(reinterpret_cast<char *>(buffer), length);
    // Returning the full length tells libcups that the whole buffer was taken.
    return ssize_t(length);
}

std::string WriteRaster(const std::vector<TestPage> &pages, cups_mode_t mode) {
    std::string out;
    cups_raster_t *ras = cupsRasterOpenIO(AppendToString, &out, mode);
    for (const TestPage &page : pages) {
        // libcups takes a pointer to a non-const header, so it gets a copy.
        cups_page_header2_t header = page.header;
        cupsRasterWriteHeader2(ras, &header);
        // A page without pixel data contributes its header alone.
        if (!page.pixels.empty())
            cupsRasterWritePixels(ras, const_cast<unsigned char *>(page.pixels.data()),
                                  unsigned(page.pixels.size()));
    }
    cupsRasterClose(ras);
    return out;
}

bool WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A small deterministic generator, so that every run draws the same labels.
static unsigned NextRandom(unsigned &state) {
    state = state * 1103515245u + 12345u;
    // Gives 0 to 32767 from the upper bits. The state is passed by reference, so the order of
    // calls decides the drawing.
    return (state >> 16) & 0x7fff;
}

static void FillRect(TestPage &page, unsigned x0, unsigned y0, unsigned w, unsigned h) {
    // Clipped at the right and bottom edges, because SetPixel does not check its position.
    for (unsigned y = y0; y < y0 + h && y < page.header.cupsHeight; y++)
        for (unsigned x = x0; x < x0 + w && x < page.header.cupsWidth; x++)
            page.SetPixel(x, y);
}

void DrawLabel(TestPage &page, unsigned seed) {
    const unsigned width = page.header.cupsWidth;
    const unsigned height = page.header.cupsHeight;
    const unsigned margin = width / 16 + 2;
    unsigned state = seed * 2654435761u + 1;

    // Text: rows of glyph-sized boxes made of short strokes.
    unsigned y = margin;
    // At most three rows, all in the upper half. For 384 x 240 the margin is 26 and rows start at
    // 26, 58 and 90; a height of 120 with width 200 has room for one.
    for (int row = 0; row < 3 && y + 24 < height / 2; row++, y += 32) {
        for (unsigned x = margin; x + 14 < width - margin; x += 16) {
            // The low four bits each switch one stroke on; the left stem is drawn for every glyph
            // that is not a space.
            unsigned glyph = NextRandom(state);
            if (glyph % 7 == 0)
                continue;  // a space
            FillRect(page, x, y, 2, 20);
            if (glyph & 1)
                FillRect(page, x, y, 12, 2);
            if (glyph & 2)
                FillRect(page, x, y + 9, 10, 2);
            if (glyph & 4)
                FillRect(page, x, y + 18, 12, 2);
            if (glyph & 8)
                FillRect(page, x + 10, y, 2, 20);
        }
    }

    // A barcode: vertical bars of 1 to 4 modules across the lower half.
    unsigned top = height / 2 + 4;
    // For 240 rows this is 240 - 124 - 26 = 90. A page too low for bars gets 0, as the unsigned
    // subtraction would wrap.
    unsigned barHeight = height > top + margin ? height - top - margin : 0;
    for (unsigned x = margin; x + 8 < width - margin;) {
        // Bars are 2 to 8 dots wide, gaps 2 to 6; the loop condition leaves room for the widest
        // bar before the margin.
        unsigned bar = 2 * (1 + NextRandom(state) % 4);
        FillRect(page, x, top, bar, barHeight);
        x += bar + 2 * (1 + NextRandom(state) % 3);
    }
}

TestPage Label(unsigned seed, unsigned width, unsigned height, const char *sizeName) {
    TestPage page = MakePage(width, height, 203, sizeName);
    DrawLabel(page, seed);
    return page;
}

}  // namespace vexotest
