// The pages of a job as PAPPL delivers them, row by row, handed to a job
// processor through the library's page feeder, the filter's own page path:
// the driver asks PAPPL for 8-bit grey, so that PAPPL makes no dots itself,
// and every row becomes dots by the filter's grey conversion (a threshold for
// bi-level, the dither for monochrome). On a cancel the page being built is
// dropped and nothing after it is printed.
#ifndef VEXO_APP_LABEL_PAGES_H
#define VEXO_APP_LABEL_PAGES_H

#include <cups/raster.h>
#include <pappl/pappl.h>

#include "jobproc.h"
#include "page_feeder.h"

namespace vexoapp {

// bi-level: dots where the grey is darker than the middle grey, as the
// filter's Threshold at its default level; monochrome: the filter's Dither.
GreyMode GreyModeOfColor(pappl_color_mode_t mode);

class LabelPages {
public:
    explicit LabelPages(CJobProc &proc) : m_proc(proc), m_feeder(proc) {}

    // A client's page of the header's size and pixels as the feeder takes it,
    // its grey made into dots in the colour mode.
    static FeedPage Describe(const cups_page_header2_t &header, pappl_color_mode_t mode);

    // Page `index` (from 0); false when it cannot be held, as the filter holds
    // no such page: nothing of it begins.
    bool StartPage(unsigned index, const FeedPage &page);
    // Row y of the page's pixels; rows come in order, one call each.
    void Row(unsigned y, const unsigned char *line);
    // Sends the page; a cancel drops it and ends the job there.
    void EndPage(bool cancelled);
    // Ends the job unless a cancel ended it.
    void End();

    bool Cancelled() const { return m_cancelled; }
    // Every row of the page came.
    bool Whole() const { return m_feeder.Rows() == m_height; }
    unsigned Rows() const { return m_feeder.Rows(); }
    unsigned Height() const { return m_height; }

private:
    CJobProc &m_proc;
    PageFeeder m_feeder;
    unsigned m_height = 0;
    bool m_cancelled = false;
};

}  // namespace vexoapp

#endif
