// The printer's command set: how page events become framed packets, and how a
// finished page is written to its spool once per copy.
#include "oemproc_tesk.h"

#include "log_lines.h"
#include "units.h"
// The command set logs to the log its caller hands it.
#define VEXO_LOG_STREAM log

using namespace vexo_commands;

namespace command_set {

// The product is taken in float and the division in double. The added half turns a dropped
// fraction into rounding to nearest: 203 dpi and 2 mm give 406 / 25.4 + 0.5 = 16.48.
unsigned int MmToPix(uint32_t dpi, float mm) {
    const float product = static_cast<float>(dpi) * mm;
    return SaturateToUnsigned(static_cast<double>(product) / 25.4 + 0.5);
}

bool PushJobStart(VexoLog *log, uint32_t jobId, uint32_t totalPages, uint16_t copies,
                  bool customPage) {
    // The job's size is unknown to every front end: the line shows 0 X 0.
    const int jobWidth = 0, jobHeight = 0;
    LOG_INFO("PushJobStart(%d) TotalPages: %d, Size: %d X %d, JobCopies: %d, CustomJob: %c",
             int(jobId), int(totalPages), jobWidth, jobHeight, int(copies), customPage ? 'C' : 'F');
    return true;
}

// Only logs: the page start packet goes out with the header that PushPageEnd builds.
bool PushPageStart(VexoLog *log, uint32_t page, unsigned int width, unsigned int height,
                   bool customPage) {
    LOG_INFO("PushPageStart(%d) PageWidth: %d, PageHeight: %d, CustomPage: %c", int(page),
             int(width), int(height), customPage ? 'C' : 'F');
    return true;
}

// A run of blank lines is one packet whatever its length: 120 lines travel as the value 120.
bool PushLine(CPackageList &page, unsigned short value) {
    return page.AppendEBV(kBlankLines, value);
}

bool PushPrint(CPackageList &page, unsigned int offset, unsigned char const *data,
               unsigned int length, unsigned short repeat) {
    // Repeat count and offset share these four bytes, the count first, so their two encodings
    // together must fit in them.
    unsigned char head[4];
    uint32_t used = CPackageList::PutEBV(head, repeat);
    used += CPackageList::PutEBV(head + used, offset);
    return page.AppendPackage(kPrintLine, head, used, data, length);
}

// Appends the page header packets, in the order the printer reads them.
static bool AppendPageHeader(CPackageList &list, const tagPAGE_HEADER &header,
                             unsigned int gapDots) {
    unsigned char figures[4];
    uint32_t used = CPackageList::PutEBV(figures, header.nMaxSfDots);
    used += CPackageList::PutEBV(figures + used, header.nMaxLEDots);

    // Packets are appended left to right and the first failure stops the rest. The width is sent
    // in whole bytes, rounded up: 384 dots give 48, 385 give 49.
    if (!list.AppendEmpty(kPageStart) || !list.AppendByte(kMode, kModeLabel) ||
        !list.AppendEBV(kLineWidth, static_cast<uint16_t>((header.nPageWidth + 7) / 8)) ||
        !list.AppendPackage(kDotFigures, figures, used))
        return false;
    // A darkness above the maximum is no error: its packet is left out. Speed and gap type follow
    // the same rule.
    if (header.nDarkness <= kMaxDarkness && !list.AppendByte(kDarkness, uint8_t(header.nDarkness)))
        return false;
    if (header.nSpeed <= kMaxSpeed && !list.AppendByte(kSpeed, uint8_t(header.nSpeed)))
        return false;
    if (header.nGapType <= kMaxGapType) {
        if (!list.AppendByte(kGapType, uint8_t(header.nGapType)))
            return false;
        // A gap longer than the largest count the printer takes is sent as that count.
        if (header.nGapType != 0 && header.nGapLength <= CPackageList::kMaxEBV) {
            const unsigned int dots =
                gapDots < CPackageList::kMaxEBV ? gapDots : CPackageList::kMaxEBV;
            if (!list.AppendEBV(kGapLength, static_cast<uint16_t>(dots)))
                return false;
        }
    }
    return true;
}

bool PushPageEnd(VexoLog *log, uint32_t pageNumber, CPackageList &page,
                 const tagPAGE_HEADER &header) {
    LOG_INFO("PushPageEnd(%d)", int(pageNumber));

    // Matches the types for which AppendPageHeader sends a length; for the others the dots stay 0
    // and go unused.
    const bool needsGap = header.nGapType >= 1 && header.nGapType <= kMaxGapType;
    const unsigned int gapDots =
        needsGap ? MmToPix(header.nDpi, static_cast<float>(header.nGapLength)) : 0;

    // The header gets a list of its own because page already holds the print data; if building it
    // fails, page is still untouched.
    CPackageList list;
    if (!AppendPageHeader(list, header, gapDots))
        return false;
    // Must come before kPageEnd is appended, so that this packet closes the page.
    list.HandoverTo(page, true);
    return page.AppendEmpty(kPageEnd);
}

bool PushJobAbort(VexoLog *log, uint32_t jobId) {
    LOG_INFO("PushJobAbort(%d)", int(jobId));
    return true;
}

bool PushJobEnd(VexoLog *log, uint32_t jobId) {
    LOG_INFO("PushJobEnd(%d)", int(jobId));
    return true;
}

// Several copies apply only while the page total is 0 or 1: 3 copies with total 1 give 3, with
// total 2 give 1. Zero copies also become 1.
uint16_t PageCopies(uint16_t copies, uint32_t totalPages) {
    return (copies >= 2 && totalPages <= 1) ? copies : 1;
}

bool WritePageData(VexoLog *log, uint32_t pageNumber, const CPackageList &page, uint16_t copies,
                   CPageSpool &spool) {
    LOG_INFO("WritePageData(%d) Copies: %d Bytes: %d\n", int(pageNumber), int(copies),
             int(page.GetBytes()));

    // The cancel flag is read between copies, so a copy once begun is not cut short here. A cancel
    // still returns true; only a failed write returns false, and that copy is not reported as
    // written.
    for (uint16_t copy = 0; copy < copies && !spool.Cancelled(); copy++) {
        if (!spool.WriteToSpool(page))
            return false;
        spool.OnCopyWritten();
    }
    return true;
}

}  // namespace command_set
