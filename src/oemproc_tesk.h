// The printer's command set: how page events become framed packets in a
// packet list, and how a finished page is written once per copy. It knows the
// packet list, the log and the spool it is handed, and nothing of the job
// processor that drives it.
#ifndef VEXO_OEMPROC_TESK_H
#define VEXO_OEMPROC_TESK_H

#include <cstdint>

#include "package.h"

class VexoLog;

namespace command_set {

// What a page header carries: the page's width in dots, its dot figures, and
// the job's settings (a setting above its bound is left out), the gap length
// in millimetres at nDpi.
struct tagPAGE_HEADER {
    uint32_t nPageWidth;
    uint32_t nMaxSfDots;
    uint32_t nMaxLEDots;
    uint32_t nDarkness;
    uint32_t nSpeed;
    uint32_t nGapType;
    uint32_t nGapLength;
    uint32_t nDpi;
};

// Where a finished page goes, copy by copy: the job processor's spool.
class CPageSpool {
public:
    // Writes every list page of list, in order; false when one could not be.
    virtual bool WriteToSpool(CPackageList const &list) = 0;
    // Whether the job is cancelled: no copy of a page begins once it is.
    virtual bool Cancelled() const = 0;
    // Told each time a copy of a page has been written whole.
    virtual void OnCopyWritten() = 0;

protected:
    ~CPageSpool() = default;
};

// Millimetres as dots or print lines at dpi, rounded to the nearest.
unsigned int MmToPix(uint32_t dpi, float mm);

// The lines that announce the job and its pages; they write no packet.
bool PushJobStart(VexoLog *log, uint32_t jobId, uint32_t totalPages, uint16_t copies,
                  bool customPage);
bool PushPageStart(VexoLog *log, uint32_t page, unsigned int width, unsigned int height,
                   bool customPage);
bool PushJobAbort(VexoLog *log, uint32_t jobId);
bool PushJobEnd(VexoLog *log, uint32_t jobId);

// Body packets: a run of value + 1 blank lines, and a print line's span at
// its byte offset, printed repeat + 1 times.
bool PushLine(CPackageList &page, unsigned short value);
bool PushPrint(CPackageList &page, unsigned int offset, unsigned char const *data,
               unsigned int length, unsigned short repeat);

// Puts the page header in front of the page's packets and the trailer after them.
bool PushPageEnd(VexoLog *log, uint32_t pageNumber, CPackageList &page,
                 const tagPAGE_HEADER &header);

// The copies of each page: copies, which the job interface's page total would
// allow only for a job of one page.
uint16_t PageCopies(uint16_t copies, uint32_t totalPages);

// Writes page to spool once per copy, until the spool is cancelled.
bool WritePageData(VexoLog *log, uint32_t pageNumber, const CPackageList &page, uint16_t copies,
                   CPageSpool &spool);

}  // namespace command_set

#endif
