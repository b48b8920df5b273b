// Hand-built printer streams for the decoder tests: framing and EBV written
// out here independently of the filter, so the decoder is checked on its own.
#ifndef VEXO_TEST_STREAM_BUILDER_H
#define VEXO_TEST_STREAM_BUILDER_H

#include <string>

#include "test_text.h"

namespace vexotest {

// Values up to 191 in one byte, up to 16383 in two.
inline std::string Ebv(unsigned value) {
    if (value < 0xC0)
        return Bytes({int(value)});
    return Bytes({int(0xC0 | (value >> 8)), int(value & 0xFF)});
}

inline std::string Packet(int command, const std::string &payload = "") {
    return Bytes({0x1F, command}) + Ebv(unsigned(payload.size())) + payload + Bytes({0x88});
}

// The packets every page starts with: 0x20, 0x78, line width, dot statistics.
inline std::string PageHead(unsigned lineBytes, unsigned maxSf = 0, unsigned maxLE = 0) {
    return Packet(0x20) + Packet(0x78, Bytes({0x20})) + Packet(0x27, Ebv(lineBytes)) +
           Packet(0x25, Ebv(maxSf) + Ebv(maxLE));
}

inline std::string Blank(unsigned lines) {
    return Packet(0x22, Ebv(lines - 1));
}

inline std::string Print(unsigned offset, const std::string &span, unsigned times = 1) {
    return Packet(0x21, Ebv(times - 1) + Ebv(offset) + span);
}

inline std::string PageEnd() {
    return Packet(0x28);
}

// A whole page without settings packets.
inline std::string Page(unsigned lineBytes, const std::string &body = "") {
    return PageHead(lineBytes) + body + PageEnd();
}

// The worked example: 384-dot lines, statistics 200/150, darkness 8, speed 2,
// gap type 1 of 24 dots; 10 blank lines, AA BB CC at byte 5 twice, 5 blank lines.
inline std::string WorkedExample() {
    return Bytes({0x1F, 0x20, 0x00, 0x88, 0x1F, 0x78, 0x01, 0x20, 0x88, 0x1F, 0x27, 0x01, 0x30,
                  0x88, 0x1F, 0x25, 0x03, 0xC0, 0xC8, 0x96, 0x88, 0x1F, 0x43, 0x01, 0x08, 0x88,
                  0x1F, 0x44, 0x01, 0x02, 0x88, 0x1F, 0x42, 0x01, 0x01, 0x88, 0x1F, 0x45, 0x01,
                  0x18, 0x88, 0x1F, 0x22, 0x01, 0x09, 0x88, 0x1F, 0x21, 0x05, 0x01, 0x05, 0xAA,
                  0xBB, 0xCC, 0x88, 0x1F, 0x22, 0x01, 0x04, 0x88, 0x1F, 0x28, 0x00, 0x88});
}

}  // namespace vexotest

#endif
