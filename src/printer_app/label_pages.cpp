/*
 * Turns each raster header into a feeder page, passes its rows on in order, and closes the job
 * processor's job once, either at a cancelled page or at the end.
 */
#include "label_pages.h"

namespace vexoapp {

GreyMode GreyModeOfColor(pappl_color_mode_t mode) {
    return mode == PAPPL_COLOR_MODE_BI_LEVEL ? GreyMode::kThreshold : GreyMode::kDither;
}

FeedPage LabelPages::Describe(const cups_page_header2_t &header, pappl_color_mode_t mode) {
    FeedPage page;
    page.height = header.cupsHeight;
    page.lineBytes = header.cupsBytesPerLine;
    page.bitsPerPixel = header.cupsBitsPerPixel;
    page.colorSpace = unsigned(HeaderNumber(header.cupsColorSpace));
    page.format = GreyFormatOf(page.colorSpace, header.cupsBitsPerColor, header.cupsBitsPerPixel,
                               unsigned(HeaderNumber(header.cupsColorOrder)));
    page.mode = GreyModeOfColor(mode);
    page.level = kDefaultGreyLevel;
    return page;
}

bool LabelPages::StartPage(unsigned index, const FeedPage &page) {
    if (!m_feeder.Hold(page))
        return false;
    // Set only after the feeder accepts the page, since Row and Whole measure against it.
    m_height = page.height;
    m_feeder.Start(index);
    return true;
}

void LabelPages::Row(unsigned y, const unsigned char *line) {
    // With 5 rows taken only y = 5 is accepted; after a gap the later rows are dropped too, so
    // Whole stays false.
    if (!m_cancelled && y == m_feeder.Rows() && y < m_height)
        m_feeder.AddLine(line);
}

void LabelPages::EndPage(bool cancelled) {
    if (m_cancelled)
        return;
    if (cancelled) {
        // Keeps End from ending the job a second time.
        m_cancelled = true;
        m_proc.EndJob(true);
        return;
    }
    m_feeder.Finish();  // rows PAPPL did not deliver are blank, as in the filter
}

void LabelPages::End() {
    if (!m_cancelled)
        m_proc.EndJob(false);
}

}  // namespace vexoapp
