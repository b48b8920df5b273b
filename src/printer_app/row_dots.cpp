/*
 * Turns grey or colour rows into 1-bit rows, one page at a time. Start picks the format from the
 * header and sizes the buffers; Dots then takes each line through luminance to bits. Both share
 * that state, so Start must precede a page's first line.
 */
#include "row_dots.h"

namespace vexoapp {

GreyMode GreyModeOfColor(pappl_color_mode_t mode) {
    return mode == PAPPL_COLOR_MODE_BI_LEVEL ? GreyMode::kThreshold : GreyMode::kDither;
}

const cups_page_header2_t &RowDots::Start(const cups_page_header2_t &header,
                                          pappl_color_mode_t mode) {
    m_header = header;
    m_format = GreyFormatOf(unsigned(HeaderNumber(header.cupsColorSpace)), header.cupsBitsPerColor,
                            header.cupsBitsPerPixel, unsigned(HeaderNumber(header.cupsColorOrder)));
    if (m_format == GreyFormat::kNone)
        return m_header;
    const unsigned width = header.cupsWidth;
    GreyStart(&m_grey, GreyModeOfColor(mode), kDefaultGreyLevel, width);
    m_luminance.resize(width);
    // Rounded up to whole bytes: 203 dots take 26.
    m_bits.resize((size_t(width) + 7) / 8);

    m_header.cupsColorSpace = CUPS_CSPACE_K;
    m_header.cupsBitsPerColor = m_header.cupsBitsPerPixel = 1;
    m_header.cupsNumColors = 1;
    m_header.cupsBytesPerLine = unsigned(m_bits.size());
    return m_header;
}

const unsigned char *RowDots::Dots(const unsigned char *line) {
    if (m_format == GreyFormat::kNone)
        return line;
    GreyRowToBits(&m_grey, LuminanceOf(m_format, line, m_grey.width, m_luminance.data()),
                  m_bits.data());
    // The next call overwrites this row, so use it first.
    return m_bits.data();
}

}  // namespace vexoapp
