#include "page_feeder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

PageFeeder::~PageFeeder() {
    GreyEnd(&m_grey);
    free(m_page);
}

uint64_t PageFeeder::PixelWidth(const FeedPage &page) {
    const uint64_t bits = uint64_t(page.lineBytes) * 8;
    return page.bitsPerPixel ? bits / page.bitsPerPixel : 0;
}

// Bytes of one row of the page held: a line as it comes, or the 1-bit row
// made from a grey line.
uint64_t PageFeeder::RowBytes(const FeedPage &page) {
    if (page.format == GreyFormat::kNone)
        return page.lineBytes;
    return (PixelWidth(page) + 7) / 8;
}

bool PageFeeder::Fits(const FeedPage &page) {
    const uint64_t lineBytes = page.lineBytes;
    const uint64_t total = RowBytes(page) * page.height;
    if (lineBytes * 8 > UINT32_MAX || total > UINT32_MAX || total > kMaxPageBytes ||
        lineBytes > kMaxPageBytes)
        return false;
    return page.height <= kMaxPageSide && PixelWidth(page) <= kMaxPageSide;
}

bool PageFeeder::Hold(const FeedPage &page) {
    if (!Fits(page))
        return false;
    const size_t need = size_t(RowBytes(page) * page.height);
    if (!m_page || need > m_pageBytes) {
        unsigned char *grown = static_cast<unsigned char *>(calloc(need, 1));
        if (!grown)
            return false;
        free(m_page);
        m_page = grown;
        m_pageBytes = need;
    }
    m_held = page;
    return true;
}

// A grey page is described as the 1-bit page its rows make, as wide as their
// bytes, just as a 1-bit page from the producer is: its few pixels past the
// width are white, and the page is turned and aligned as that 1-bit page.
// Only the page's printed area is made into dots.
void PageFeeder::Start(unsigned index) {
    const FeedPage &page = m_held;
    const bool grey = page.format != GreyFormat::kNone;
    m_proc.StartPage(index);
    m_rows = 0;
    m_bmi = {};
    m_bmi.biWidth = grey ? int64_t(RowBytes(page) * 8) : int64_t(PixelWidth(page));
    m_bmi.biHeight = page.height;
    m_bmi.biBitCount = grey ? 1 : uint16_t(page.bitsPerPixel);
    m_bmi.biBytesPerLine = uint32_t(RowBytes(page));
    const unsigned highest = 63;  // all the type's values fit in 6 bits
    m_colorSpace =
        grey ? CUPS_CSPACE_K
             : static_cast<cups_cspace_e>(page.colorSpace < highest ? page.colorSpace : highest);
    const tagPRINTED_AREA area = m_proc.PrintedArea(&m_bmi);
    m_firstRow = area.y;
    m_endRow = area.y + area.height;
    if (!grey)
        return;
    const unsigned width = unsigned(PixelWidth(page));
    GreyStart(&m_grey, page.mode, page.level, width);
    const int64_t widest = width;
    GreyPrintedColumns(&m_grey, unsigned(std::clamp<int64_t>(area.x, 0, widest)),
                       unsigned(std::clamp<int64_t>(area.x + area.width, 0, widest)));
    m_repeat.Start(m_grey);
    m_line.resize(page.lineBytes);
    if (page.format != GreyFormat::kWhite8)
        m_luminance.resize(width);
}

unsigned char *PageFeeder::NextLine() {
    return m_held.format == GreyFormat::kNone ? Row() : m_line.data();
}

// The next row from the line as it came (null: blank): a 1-bit line taken as
// it is, a grey one made into dots straight from where it is, none copied
// but a front end's 1-bit line into the page; then the page so far to the job
// processor.
void PageFeeder::PutRow(const unsigned char *line) {
    unsigned char *row = Row();
    const bool grey = m_held.format != GreyFormat::kNone;
    if (!line || (grey && !Printed(m_rows)))
        memset(row, 0, m_bmi.biBytesPerLine);
    else if (grey)
        m_repeat.RowToBits(&m_grey, Luminance(line), row);
    else if (line != row)
        memcpy(row, line, m_held.lineBytes);
    m_rows++;
    m_bmi.biSizeImage += m_bmi.biBytesPerLine;
    if (m_rows < m_bmi.biHeight)
        m_proc.RowIn(&m_bmi, m_colorSpace);
    else
        m_proc.PageIn(m_page, &m_bmi, m_colorSpace);
}

// The luminance of a grey line where the grey conversion reads it: the
// printed columns alone are made, whatever width the page claims.
const uint8_t *PageFeeder::Luminance(const unsigned char *line) {
    unsigned from, to;
    GreyReadColumns(&m_grey, &from, &to);
    return LuminanceOf(m_held.format, line, from, to, m_luminance.data());
}

void PageFeeder::AddLine(bool whole) {
    if (m_rows < m_bmi.biHeight)
        PutRow(whole ? NextLine() : nullptr);
}

void PageFeeder::AddLine(const unsigned char *line) {
    if (m_rows < m_bmi.biHeight)
        PutRow(line);
}

void PageFeeder::Finish() {
    while (m_rows < m_bmi.biHeight)
        AddLine(false);
    m_proc.SendPage();
}
