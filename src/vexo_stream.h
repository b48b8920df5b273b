// Strict decoder for the printer's framed command stream: turns the bytes the
// filter writes back into pages (settings and a dot bitmap), or says exactly
// where and why the stream is malformed.
#ifndef VEXO_STREAM_H
#define VEXO_STREAM_H

#include <cstddef>
#include <string>
#include <vector>

namespace vexo {

struct DecodedPage {
    size_t offset = 0;                      // byte offset of the page's 0x20 packet
    size_t bytes = 0;                       // bytes of the page, 0x20 to 0x28 inclusive
    unsigned lineBytes = 0;                 // packet 0x27
    unsigned maxSfDots = 0, maxLEDots = 0;  // packet 0x25
    int darkness = -1, speed = -1, gapType = -1, gapDots = -1;  // -1: packet absent
    unsigned lines = 0;                           // print lines (sum of the 0x22 and 0x21 runs)
    std::vector<unsigned char> bitmap;            // lines x lineBytes, MSB first, set bit = dot
    unsigned blankPackets = 0, printPackets = 0;  // 0x22 / 0x21 packet counts

    // True when dot k (0 = leftmost) of print line `line` is set; false outside the page.
    bool Dot(unsigned k, unsigned line) const;
};

struct DecodeResult {
    bool ok = false;
    std::string error;               // what broke, empty when ok
    size_t errorOffset = 0;          // byte offset where it broke
    std::vector<DecodedPage> pages;  // the pages decoded before any error
};

// Bounds that keep a hostile stream from exhausting memory: a few bytes of
// input can claim 16384 lines, so the bitmaps are capped in total.
struct DecodeLimits {
    size_t maxBitmapBytes = size_t(256) << 20;  // all pages' bitmaps together
    unsigned maxLines = 1u << 30;               // print lines of one page
};

// Decodes the whole stream or up to its first fault. Besides the framing and
// the packet order of a page, settings above what the printer takes (darkness
// 14, speed 4, gap type 4) are faults. An EBV value is read as its first byte
// says, so a two-byte form of a small value is accepted.
//
// Error offsets: a wrong start byte, an unknown command, a length running past
// the end and a missing end byte are reported at that byte; a packet that is
// well framed but wrong in content or place is reported at its 0x1F; a stream
// that ends inside a page is reported at the stream's size.
DecodeResult DecodeStream(const unsigned char *data, size_t size,
                          const DecodeLimits &limits = DecodeLimits());
DecodeResult DecodeStream(const std::string &bytes);

// Writes the page as a 1-bit grayscale PNG: one pixel per dot, one row per
// print line, black = dot. Fails for a page without lines or without width,
// which has no image; *error (may be null) then says why.
bool WritePng(const DecodedPage &page, const std::string &path, std::string *error);
// The same PNG, into *png.
bool EncodePng(const DecodedPage &page, std::string *png, std::string *error);

}  // namespace vexo

#endif
