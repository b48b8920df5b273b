#include "row_dots.h"

namespace vexoapp {

GreyMode GreyModeOfColor(pappl_color_mode_t mode) {
    return mode == PAPPL_COLOR_MODE_BI_LEVEL ? GreyMode::kThreshold : GreyMode::kDither;
}

cups_page_header2_t RowDots::Start(const cups_page_header2_t &header, pappl_color_mode_t mode) {
    m_format = GreyFormatOf(unsigned(header.cupsColorSpace), header.cupsBitsPerColor,
                            header.cupsBitsPerPixel, unsigned(header.cupsColorOrder));
    if (m_format == GreyFormat::kNone)
        return header;
    const unsigned width = header.cupsWidth;
    GreyStart(&m_grey, GreyModeOfColor(mode), kDefaultGreyLevel, width);
    m_luminance.resize(width);
    m_bits.resize((size_t(width) + 7) / 8);

    cups_page_header2_t dots = header;
    dots.cupsColorSpace = CUPS_CSPACE_K;
    dots.cupsBitsPerColor = dots.cupsBitsPerPixel = 1;
    dots.cupsNumColors = 1;
    dots.cupsBytesPerLine = unsigned(m_bits.size());
    return dots;
}

const unsigned char *RowDots::Dots(const unsigned char *line) {
    if (m_format == GreyFormat::kNone)
        return line;
    PixelsToGrey(m_format, line, m_grey.width, m_luminance.data());
    GreyRowToBits(&m_grey, m_luminance.data(), m_bits.data());
    return m_bits.data();
}

}  // namespace vexoapp
