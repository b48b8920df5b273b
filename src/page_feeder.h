// One page's way from its rows to the job processor, for every front end: the
// filter with the raster it reads, the printer application with the rows its
// clients' documents make. A front end describes the page and hands over its
// rows in order; the feeder holds the page within the one bound, makes grey
// rows into dots, tells the job processor of every row and gives it the
// page, once, with its last row:
//
//   PageFeeder feeder(proc);
//   if (!feeder.Hold(page)) ... the page cannot be held: nothing of it begins
//   feeder.Start(index);
//   for each row: read into feeder.NextLine(), then feeder.AddLine(whole);
//   feeder.Finish();            // rows not handed over are blank; the page is sent
//
// A cancel between two rows is the front end's: it ends the job processor's
// job (EndJob(true)), which drops the page, and hands over nothing more.
#ifndef VEXO_PAGE_FEEDER_H
#define VEXO_PAGE_FEEDER_H

#include <cups/raster.h>

#include <cstdint>
#include <vector>

#include "grey_repeat.h"
#include "greyscale.h"
#include "jobproc.h"

// A page as its front end describes it: its rows as they come, and how grey
// rows become dots.
struct FeedPage {
    uint32_t height = 0;        // rows
    uint32_t lineBytes = 0;     // bytes of a row as it comes
    uint32_t bitsPerPixel = 0;  // of a row as it comes
    unsigned colorSpace = 0;    // as the row's header carries it (any number)
    // kNone: the rows are the page's own pixels, taken as they are (1-bit
    // pages, and those the job processor refuses); otherwise grey or colour
    // rows that become dots by mode, at level for the threshold.
    GreyFormat format = GreyFormat::kNone;
    GreyMode mode = GreyMode::kThreshold;
    unsigned level = kDefaultGreyLevel;
};

class PageFeeder {
public:
    explicit PageFeeder(CJobProc &proc) : m_proc(proc) {}
    ~PageFeeder();
    PageFeeder(const PageFeeder &) = delete;
    PageFeeder &operator=(const PageFeeder &) = delete;

    // Pixels a row of the page: as many as its line's bytes hold.
    static uint64_t PixelWidth(const FeedPage &page);
    // Whether the page can be held: the page bitmap descriptor can describe
    // it (32-bit width in pixels and byte count), its sides are at most
    // kMaxPageSide, and the page held, a grey line being made into dots too,
    // is at most kMaxPageBytes.
    static bool Fits(const FeedPage &page);

    // Makes sure the page can be held, growing the page's storage for a page
    // larger than the last. False when it cannot: nothing of it is begun.
    bool Hold(const FeedPage &page);
    // Whether any page has been held so far.
    bool Holding() const { return m_page != nullptr; }

    // Opens the page last held as page index (from 0) of the job processor.
    void Start(unsigned index);

    // Where the next row's line goes, lineBytes of it.
    unsigned char *NextLine();
    // Hands over the row read into NextLine(); whole: it came whole, else it
    // is blank. With the last row the job processor has the page.
    void AddLine(bool whole);
    // The same for a line of the front end's own (null: blank), which is not
    // copied when it is grey.
    void AddLine(const unsigned char *line);

    // Hands over blank rows for those not handed over, then sends the page.
    void Finish();

    unsigned Rows() const { return m_rows; }
    const tagBITMAPINFOHEADER &Bitmap() const { return m_bmi; }
    // The page's colour space as the job processor takes it: the header's,
    // for rows taken as they are (a number beyond every colour space stands
    // as the type's highest value, which is refused too), K for grey rows
    // made into dots.
    cups_cspace_e ColorSpace() const { return m_colorSpace; }

private:
    static uint64_t RowBytes(const FeedPage &page);
    void PutRow(const unsigned char *line);
    const uint8_t *Luminance(const unsigned char *line);
    unsigned char *Row() { return m_page + size_t(m_rows) * m_bmi.biBytesPerLine; }
    bool Printed(uint32_t y) const { return int64_t(y) >= m_firstRow && int64_t(y) < m_endRow; }

    CJobProc &m_proc;
    FeedPage m_held;
    unsigned char *m_page = nullptr;  // the 1-bit page, row by row
    size_t m_pageBytes = 0;
    tagBITMAPINFOHEADER m_bmi{};
    cups_cspace_e m_colorSpace = CUPS_CSPACE_K;
    unsigned m_rows = 0;
    int64_t m_firstRow = 0, m_endRow = 0;  // the rows [m_firstRow, m_endRow) that can print
    GreyState m_grey;
    GreyRepeat m_repeat;                // the last dithered page, for pages that repeat it
    std::vector<unsigned char> m_line;  // a grey line as it comes
    std::vector<uint8_t> m_luminance;
};

#endif
