// The pages of a job as PAPPL delivers them, row by row, handed to a job
// processor the way the filter hands it the rows of its raster: the page so
// far after every row, blank rows for any PAPPL did not deliver, and on a
// cancel the page being built dropped and nothing after it.
#ifndef VEXO_APP_LABEL_PAGES_H
#define VEXO_APP_LABEL_PAGES_H

#include <cups/raster.h>

#include <vector>

#include "jobproc.h"

namespace vexoapp {

class LabelPages {
public:
    explicit LabelPages(CJobProc &proc) : m_proc(proc) {}

    // The bounds of the filter's pages (kMaxPageSide, kMaxPageBytes), for
    // pages whose raster header a client wrote. RowsFit: the rows as they
    // come, at most kMaxPageSide pixels a side and a line within
    // kMaxPageBytes. PageFits: the page held for the job processor.
    static bool RowsFit(const cups_page_header2_t &header);
    static bool PageFits(const cups_page_header2_t &header);

    // Page `index` (from 0), of the size and depth of the header.
    void StartPage(unsigned index, const cups_page_header2_t &header);
    // Row y of 1-bit dots; rows come in order, one call each.
    void Row(unsigned y, const unsigned char *dots);
    // Sends the page; a cancel drops it and ends the job there.
    void EndPage(bool cancelled);
    // Ends the job unless a cancel ended it.
    void End();
    bool Cancelled() const { return m_cancelled; }
    // Whether every row of the page started last has come.
    bool Whole() const { return m_rows == m_bmi.biHeight; }
    unsigned Rows() const { return m_rows; }

private:
    void AddRow(const unsigned char *dots);

    CJobProc &m_proc;
    tagBITMAPINFOHEADER m_bmi{};
    std::vector<unsigned char> m_page;
    unsigned m_rows = 0;
    bool m_cancelled = false;
};

}  // namespace vexoapp

#endif
