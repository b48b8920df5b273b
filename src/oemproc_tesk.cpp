// The printer's command set: how page events become framed packets, and how a
// finished page is written to standard output once per copy.
#include <cstring>

#include "commands.h"
// The job processor logs to its object's own log stream.
#define VEXO_LOG_STREAM Log()
#include "jobproc.h"

using namespace vexo_commands;

unsigned int CJobProc::MmToPix(float mm) const {
    const float product = static_cast<float>(m_nDpi) * mm;
    return SaturateToUnsigned(static_cast<double>(product) / 25.4 + 0.5);
}

bool CJobProc::PushJobStart(tagJOB_INFO const * /*info*/) {
    // The job's size is unknown to every front end: the line shows 0 X 0.
    const int jobWidth = 0, jobHeight = 0;
    LOG_INFO("PushJobStart(%d) TotalPages: %d, Size: %d X %d, JobCopies: %d, CustomJob: %c",
             int(m_nJobId), int(m_wTotalPages), jobWidth, jobHeight, int(m_wCopies),
             m_bCustomPage ? 'C' : 'F');
    return true;
}

bool CJobProc::PushPageStart(unsigned int width, unsigned int height) {
    LOG_INFO("PushPageStart(%d) PageWidth: %d, PageHeight: %d, CustomPage: %c", int(m_nPageCount),
             int(width), int(height), m_bCustomPage ? 'C' : 'F');
    return true;
}

bool CJobProc::PushLine(unsigned short value) {
    return m_packages.AppendEBV(kBlankLines, value);
}

bool CJobProc::PushPrint(unsigned int offset, unsigned char const *data, unsigned int length,
                         unsigned short repeat) {
    unsigned char head[4];
    uint32_t used = CPackageList::PutEBV(head, repeat);
    used += CPackageList::PutEBV(head + used, offset);
    return m_packages.AppendPackage(kPrintLine, head, used, data, length);
}

// Appends the page header packets, in the order the printer reads them.
static bool AppendPageHeader(CPackageList &header, uint32_t pageWidth, uint32_t maxSfDots,
                             uint32_t maxLEDots, const tagJOB_INFO &info, unsigned int gapDots) {
    unsigned char figures[4];
    uint32_t used = CPackageList::PutEBV(figures, maxSfDots);
    used += CPackageList::PutEBV(figures + used, maxLEDots);

    if (!header.AppendEmpty(kPageStart) || !header.AppendByte(kMode, kModeLabel) ||
        !header.AppendEBV(kLineWidth, static_cast<uint16_t>((pageWidth + 7) / 8)) ||
        !header.AppendPackage(kDotFigures, figures, used))
        return false;
    if (info.nDarkness <= kMaxDarkness && !header.AppendByte(kDarkness, uint8_t(info.nDarkness)))
        return false;
    if (info.nSpeed <= kMaxSpeed && !header.AppendByte(kSpeed, uint8_t(info.nSpeed)))
        return false;
    if (info.nGapType <= kMaxGapType) {
        if (!header.AppendByte(kGapType, uint8_t(info.nGapType)))
            return false;
        // A gap longer than the largest count the printer takes is sent as that count.
        if (info.nGapType != 0 && info.nGapLength <= CPackageList::kMaxEBV) {
            const unsigned int dots =
                gapDots < CPackageList::kMaxEBV ? gapDots : CPackageList::kMaxEBV;
            if (!header.AppendEBV(kGapLength, static_cast<uint16_t>(dots)))
                return false;
        }
    }
    return true;
}

bool CJobProc::PushPageEnd() {
    LOG_INFO("PushPageEnd(%d)", int(m_nPageCount));

    const bool needsGap = m_jobInfo.nGapType >= 1 && m_jobInfo.nGapType <= kMaxGapType;
    const unsigned int gapDots = needsGap ? MmToPix(static_cast<float>(m_jobInfo.nGapLength)) : 0;

    CPackageList header;
    if (!AppendPageHeader(header, m_nPageWidth, m_nMaxSfDots, m_nMaxLEDots, m_jobInfo, gapDots))
        return false;
    header.HandoverTo(m_packages, true);
    return m_packages.AppendEmpty(kPageEnd);
}

bool CJobProc::PushJobAbort() {
    LOG_INFO("PushJobAbort(%d)", int(m_nJobId));
    return true;
}

bool CJobProc::PushJobEnd() {
    LOG_INFO("PushJobEnd(%d)", int(m_nJobId));
    return true;
}

// The copies of each page: m_wCopies. The job interface's page total, which
// no front end sets, would allow them only for a job of one page.
uint16_t CJobProc::PageCopies() const {
    return (m_wCopies >= 2 && m_wTotalPages <= 1) ? m_wCopies : 1;
}

bool CJobProc::WritePageData() {
    const uint16_t copies = PageCopies();
    LOG_INFO("WritePageData(%d) Copies: %d Bytes: %d\n", int(m_nPageCount), int(copies),
             int(m_packages.GetBytes()));

    for (uint16_t copy = 0; copy < copies && !(m_pCancel && *m_pCancel); copy++) {
        if (!WriteToSpool(m_packages))
            return false;
        if (m_pCopyWritten)
            m_pCopyWritten(m_pCopyContext);
    }
    return true;
}
