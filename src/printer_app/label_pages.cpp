#include "label_pages.h"

#include <cstring>

namespace vexoapp {

bool LabelPages::RowsFit(const cups_page_header2_t &h) {
    return h.cupsWidth <= kMaxPageSide && h.cupsHeight <= kMaxPageSide &&
           h.cupsBytesPerLine <= kMaxPageBytes;
}

bool LabelPages::PageFits(const cups_page_header2_t &h) {
    return RowsFit(h) && uint64_t(h.cupsBytesPerLine) * h.cupsHeight <= kMaxPageBytes;
}

void LabelPages::StartPage(unsigned index, const cups_page_header2_t &h) {
    m_page.assign(size_t(h.cupsBytesPerLine) * h.cupsHeight, 0);
    m_rows = 0;
    m_bmi = {};
    m_bmi.biWidth = int64_t(h.cupsBytesPerLine) * 8 / (h.cupsBitsPerPixel ? h.cupsBitsPerPixel : 1);
    m_bmi.biHeight = h.cupsHeight;
    m_bmi.biBitCount = uint16_t(h.cupsBitsPerPixel);
    m_bmi.biBytesPerLine = h.cupsBytesPerLine;
    m_proc.StartPage(index);
}

// The next row into the page, and the page so far to the conversion.
void LabelPages::AddRow(const unsigned char *dots) {
    const uint32_t bytes = m_bmi.biBytesPerLine;
    if (dots)
        memcpy(m_page.data() + size_t(m_rows) * bytes, dots, bytes);
    m_rows++;
    m_bmi.biSizeImage += bytes;
    m_proc.ImageProcessing(m_page.data(), &m_bmi, CUPS_CSPACE_K);
}

void LabelPages::Row(unsigned y, const unsigned char *dots) {
    if (!m_cancelled && y == m_rows && m_rows < m_bmi.biHeight)
        AddRow(dots);
}

void LabelPages::EndPage(bool cancelled) {
    if (m_cancelled)
        return;
    if (cancelled) {
        m_cancelled = true;
        m_proc.EndJob(true);
        return;
    }
    // Rows PAPPL did not deliver are blank, as in the filter.
    while (m_rows < m_bmi.biHeight)
        AddRow(nullptr);
    m_proc.SendPage();
}

void LabelPages::End() {
    if (!m_cancelled)
        m_proc.EndJob(false);
}

}  // namespace vexoapp
