// The printer's command codes and the bounds of its settings: the command set
// writes them and the stream decoder of the preview tool reads them.
#ifndef VEXO_COMMANDS_H
#define VEXO_COMMANDS_H

#include <cstdint>

namespace vexo_commands {

enum : uint8_t {
    kPageStart = 0x20,   // first packet of every page
    kPrintLine = 0x21,   // EBV repeat, EBV byte offset, the line's span
    kBlankLines = 0x22,  // EBV lines without dots less one
    kDotFigures = 0x25,  // EBV largest dots in a line, EBV largest window average
    kLineWidth = 0x27,   // EBV bytes per print line
    kPageEnd = 0x28,     // last packet of every page
    kGapType = 0x42,
    kDarkness = 0x43,
    kSpeed = 0x44,
    kGapLength = 0x45,  // EBV gap in dots
    kMode = 0x78,       // always the one byte kModeLabel
};

// Framing: 0x1F, command, EBV payload length, payload, 0x88.
constexpr uint8_t kPacketStart = 0x1F;
constexpr uint8_t kPacketEnd = 0x88;

// EBV, the printer's value encoding: a value below 0xC0 is one byte; a larger
// one, up to kMaxEBV, two: 0xC0 with its high six bits, then its low byte.
constexpr uint32_t kMaxEBV = 16383;
constexpr uint8_t kTwoByteEBV = 0xC0;
constexpr bool IsTwoByteEBV(uint8_t first) {
    return first >= kTwoByteEBV;
}
constexpr unsigned DecodeEBV(uint8_t first, uint8_t second) {
    return IsTwoByteEBV(first) ? (first & 0x3Fu) << 8 | second : first;
}

// A run command carries its number of lines less one: at most this many lines.
constexpr uint32_t kRunLines = kMaxEBV + 1;

constexpr uint8_t kModeLabel = 0x20;
constexpr uint32_t kMaxDarkness = 14;
constexpr uint32_t kMaxSpeed = 4;
constexpr uint32_t kMaxGapType = 4;

}  // namespace vexo_commands

#endif
