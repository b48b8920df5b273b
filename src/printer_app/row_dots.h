// The dots of the rows PAPPL delivers. The driver asks PAPPL for 8-bit grey,
// so that PAPPL makes no dots itself: every row becomes dots here, by the
// filter's own grey conversion (a threshold for bi-level, the dither for
// monochrome), and the app's labels are the filter's for the same grey page.
#ifndef VEXO_APP_ROW_DOTS_H
#define VEXO_APP_ROW_DOTS_H

#include <pappl/pappl.h>

#include <cstdint>
#include <vector>

#include "greyscale.h"

namespace vexoapp {

// bi-level: dots where the grey is darker than the middle grey, as the
// filter's Threshold at its default level; monochrome: the filter's Dither.
GreyMode GreyModeOfColor(pappl_color_mode_t mode);

class RowDots {
public:
    ~RowDots() { GreyEnd(&m_grey); }

    // Starts a page of the header's size in the colour mode; returns the
    // header of the 1-bit page its rows make. A page already of 1 bit passes
    // as it is.
    const cups_page_header2_t &Start(const cups_page_header2_t &header, pappl_color_mode_t mode);
    // The header of the 1-bit page of the page started last.
    const cups_page_header2_t &Header() const { return m_header; }
    // The 1-bit row of the next line of the page.
    const unsigned char *Dots(const unsigned char *line);

private:
    GreyFormat m_format = GreyFormat::kNone;
    cups_page_header2_t m_header{};
    GreyState m_grey;
    std::vector<uint8_t> m_luminance;
    std::vector<unsigned char> m_bits;
};

}  // namespace vexoapp

#endif
