// The job processor logs to its object's own log stream.
#define VEXO_LOG_STREAM Log()
#include "jobproc.h"

#include <climits>
#include <cstring>

#include "label_sizes.h"
#include "units.h"

using namespace conversion;

CJobProc theJobProc;

// Dots set in each byte value.
static const unsigned char s_bitCount[256] = {
#define B2(n) n, n + 1, n + 1, n + 2
#define B4(n) B2(n), B2(n + 1), B2(n + 1), B2(n + 2)
#define B6(n) B4(n), B4(n + 1), B4(n + 1), B4(n + 2)
    B6(0), B6(1), B6(1), B6(2)
#undef B6
#undef B4
#undef B2
};

static const double kMmPerInch = 25.4;
static const double kLastBlankMm = 8.0;  // longest trailing blank run kept on a named size
static const double kDotWindowMm = 3.0;  // window of the dot statistics
static const unsigned kDotRingSize = 256;

// ---------------------------------------------------------------------------
// Construction, reset and the job's lifecycle

CJobProc::CJobProc() {
    Clean();
}

CJobProc::~CJobProc() {
    CJobProc::Clean();
}

void CJobProc::Clean() {
    m_nJobId = 0;
    memset(&m_jobInfo, 0, sizeof(m_jobInfo));
    m_jobInfo.nDarkness = kUnsetSetting;
    m_jobInfo.nSpeed = kUnsetSetting;
    m_jobInfo.nGapType = kUnsetSetting;
    m_nPageState = kPageNone;
    m_nPageCount = 0;
    m_nTotalLines = 0;
    m_packages.Clean();
}

bool CJobProc::StartJob(unsigned int jobId, tagJOB_INFO const *info) {
    Clean();
    m_jobInfo = *info;
    m_nJobId = jobId;
    m_nLineDots = info->nHeadDots;
    m_nDpi = info->nDpi;
    return true;
}

bool CJobProc::StartJob(tagJOB_INFO const *info) {
    if (m_wCopies == 0)
        m_wCopies = 1;
    if (m_wTotalPages == 0) {
        LOG_WARN("StartJob() m_wTotalPages <= 0 !");
        return false;
    }
    m_nPageState = kPageNone;
    if (!PushJobStart(info))
        return false;
    bool written = WriteToSpool(m_packages);
    m_packages.Clean();
    return written;
}

bool CJobProc::IsCustomPaperSize(tagJOB_INFO *info) {
    if (!info || !info->pszPageSizeName)
        return false;
    // "Custom" from most producers, "Custom.<w>x<h>" from others: both are custom sizes.
    const char *name = info->pszPageSizeName;
    size_t length = strnlen(name, kPageSizeNameMax);
    return (length == 6 && memcmp(name, "Custom", 6) == 0) ||
           (length > 7 && memcmp(name, "Custom.", 7) == 0);
}

bool CJobProc::StartPage(unsigned int page) {
    // Whether the page is custom is decided here, once per page. The job's
    // settings were copied at its first page, but their page size name points
    // into the driver's page header, which every page overwrites: of all the
    // settings, the size name alone follows each page.
    m_bCustomPage = IsCustomPaperSize(&m_jobInfo);
    m_nPageState = kPageOpen;
    m_nLineOffset = 0;
    m_nLineLength = 0;
    m_nLineDotCount = 0;
    m_nTotalLines = 0;
    LOG_INFO("StartPage(%d, %c) normal.", int(page), m_bCustomPage ? 'C' : 'F');

    m_nLineDots = m_jobInfo.nHeadDots ? m_jobInfo.nHeadDots : kDefaultHeadDots;
    m_nMaxLine = m_nSumLines = m_nLeadLines = m_nTailLines = 0;
    m_nMaxPrint = m_nSumPrints = 0;
    m_nRowsLeftOut = m_nPrintLines = m_nPrintLine = m_nPrintLinesLeftOut = 0;

    if (getLeDots() != 0) {
        m_nRingSum = 0;
        m_nRingIndex = 0;
        memset(m_dotRing, 0, sizeof(m_dotRing));
        m_nMaxSfDots = m_nMaxLEDots = m_nMinSfDots = m_nTotalDots = 0;
    }
    return true;
}

bool CJobProc::StartPage() {
    if (m_nPageCount == 0 && m_nJobId == 0) {
        LOG_WARN("CJobProc::StartPage() without JobID!");
        return false;
    }
    if (m_nPageState >= kPageOpen && !EndPage(m_nPageCount))
        return false;
    m_nPageCount++;
    return StartPage(m_nPageCount);
}

bool CJobProc::SendPage() {
    if (m_nPageState < kPageOpen)
        return true;
    return EndPage(m_nPageCount);
}

bool CJobProc::EndPage(unsigned int /*page*/) {
    if (m_nPageState < kPageOpen) {
        m_nPageState = kPageNone;
        return true;
    }

    bool flushed = true;
    if (m_nPageState == kPageBlankRun) {
        const unsigned int keep = getLastLines();
        if (m_bCustomPage || m_nRunLines <= keep) {
            flushed = AppendLine(m_nRunLines);
        } else {
            m_nTotalLines = m_nTotalLines - m_nRunLines + keep;
            flushed = AppendLine(keep);
        }
    } else if (m_nPageState == kPagePrintRun) {
        flushed = AppendPrint(m_nRunLines);
    }
    if (!flushed)
        return false;

    m_nPageState = kPageNone;
    if (!PushPageEnd())
        return false;

    LogPageSummary();
    bool written = WritePageData();
    m_packages.Clean();
    return written;
}

// The summary is a step of EndPage: its lines carry that function's name.
#define SUMMARY_LOG(fmt, ...) VEXO_LOG("INFO  ", "EndPage", fmt __VA_OPT__(, ) __VA_ARGS__)

void CJobProc::LogPageSummary() {
    const uint32_t bitmapBytes = ((m_nPageWidth + 7) / 8) * m_nTotalLines;
    const uint32_t printBytes = m_packages.GetBytes();

    SUMMARY_LOG("========================");
    SUMMARY_LOG("    PageWidth   : %6d", int(m_nPageWidth));
    SUMMARY_LOG("    PageHeight  : %6d", int(m_nPageHeight));
    SUMMARY_LOG("    TotalLines  : %6d", int(m_nTotalLines));
    if (getLeDots() != 0) {
        SUMMARY_LOG("    MaxSfDots   : %6d", int(m_nMaxSfDots));
        SUMMARY_LOG("    MaxLEDots   : %6d", int(m_nMaxLEDots));
        SUMMARY_LOG("    MinSfDots   : %6d", int(m_nMinSfDots));
        SUMMARY_LOG("    TotalDots   : %6d", int(m_nTotalDots));
    }
    SUMMARY_LOG("    LeadLines   : %6d", int(m_nLeadLines));
    SUMMARY_LOG("    TailLines   : %6d", int(m_nTailLines));
    SUMMARY_LOG("    MaxLine     : %6d", int(m_nMaxLine));
    SUMMARY_LOG("    MaxPrint    : %6d", int(m_nMaxPrint));
    SUMMARY_LOG("    SumLines    : %6d", int(m_nSumLines));
    SUMMARY_LOG("    SumPrints   : %6d", int(m_nSumPrints));
    SUMMARY_LOG("========================");
    SUMMARY_LOG("    BitmapBytes : %6d", int(bitmapBytes));
    SUMMARY_LOG("    PrintBytes  : %6d", int(printBytes));
    SUMMARY_LOG("    SavedBytes  : %6d", int(bitmapBytes - printBytes));

    // Percent of the bitmap that the commands take; 0.00% for an empty bitmap.
    int percent = 0;
    const int signedBitmap = int(bitmapBytes);
    if (signedBitmap != 0) {
        double q = double(int(printBytes)) * 10000.0 / double(signedBitmap);
        if (q >= double(INT_MAX))
            percent = INT_MAX;
        else if (q <= double(INT_MIN))
            percent = INT_MIN;
        else
            percent = int(q);
    }
    SUMMARY_LOG("    Percent     : %2d.%02d%%", percent / 100, percent % 100);
    SUMMARY_LOG("========================");
}

void CJobProc::EndJob(bool abort) {
    LOG_INFO("EndJob(%s)", abort ? "TRUE" : "FALSE");
    if (abort) {
        if (m_nPageCount != 0)
            AbortJob();
    } else {
        if (m_nPageState >= kPageOpen)
            EndPage(m_nPageCount);
        if (m_nPageCount != 0)
            EndJob();
    }
    Clean();
}

void CJobProc::SetCopies(uint32_t copies) {
    m_wCopies = uint16_t(copies < 1 ? 1 : copies > UINT16_MAX ? UINT16_MAX : copies);
}

void CJobProc::EndJob() {
    if (PushJobEnd())
        WriteToSpool(m_packages);
}

void CJobProc::AbortJob() {
    m_packages.Clean();
    if (PushJobAbort())
        WriteToSpool(m_packages);
}

bool CJobProc::WriteToSpool(CPackageList const &list) {
    if (!m_pOutput) {
        LOG_ERROR("WriteToSpool() has no printer stream to write to");
        return false;
    }
    for (const CPackagePage *page = list.GetHead(); page; page = list.GetNext(page))
        if (!m_pOutput(page->m_data, int(page->m_nUsed)))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// The command set's operations: the printer's commands for the job's events,
// with this job's figures, packet list, log and spool.

bool CJobProc::PushJobStart(tagJOB_INFO const * /*info*/) {
    return command_set::PushJobStart(Log(), m_nJobId, m_wTotalPages, m_wCopies, m_bCustomPage);
}

bool CJobProc::PushPageStart(unsigned int width, unsigned int height) {
    return command_set::PushPageStart(Log(), m_nPageCount, width, height, m_bCustomPage);
}

bool CJobProc::PushLine(unsigned short value) {
    return command_set::PushLine(m_packages, value);
}

bool CJobProc::PushPrint(unsigned int offset, unsigned char const *data, unsigned int length,
                         unsigned short repeat) {
    return command_set::PushPrint(m_packages, offset, data, length, repeat);
}

command_set::tagPAGE_HEADER CJobProc::PageHeader() const {
    return {m_nPageWidth,     m_nMaxSfDots,       m_nMaxLEDots,         m_jobInfo.nDarkness,
            m_jobInfo.nSpeed, m_jobInfo.nGapType, m_jobInfo.nGapLength, m_nDpi};
}

bool CJobProc::PushPageEnd() {
    return command_set::PushPageEnd(Log(), m_nPageCount, m_packages, PageHeader());
}

bool CJobProc::PushJobAbort() {
    return command_set::PushJobAbort(Log(), m_nJobId);
}

bool CJobProc::PushJobEnd() {
    return command_set::PushJobEnd(Log(), m_nJobId);
}

bool CJobProc::WritePageData() {
    return command_set::WritePageData(Log(), m_nPageCount, m_packages,
                                      command_set::PageCopies(m_wCopies, m_wTotalPages), *this);
}

unsigned int CJobProc::MmToPix(float mm) const {
    return command_set::MmToPix(m_nDpi, mm);
}

bool CJobProc::Cancelled() const {
    return m_pCancel && *m_pCancel;
}

void CJobProc::OnCopyWritten() {
    if (m_pCopyWritten)
        m_pCopyWritten(m_pCopyContext);
}

unsigned int CJobProc::getLineBytes() {
    // The held line lives in m_lineBuf: a wider head is limited to what fits there.
    unsigned int bytes = m_nLineDots / 8 + (m_nLineDots % 8 != 0);
    return bytes < kLineBufBytes ? bytes : kLineBufBytes;
}

unsigned int CJobProc::getLastLines() {
    return SaturateToUnsigned(m_nDpi * kLastBlankMm / kMmPerInch + 0.5);
}

unsigned int CJobProc::getLeDots() {
    // The window cannot be longer than the ring that holds it.
    unsigned int lines = SaturateToUnsigned(m_nDpi * kDotWindowMm / kMmPerInch + 0.5);
    return lines < kDotRingSize ? lines : kDotRingSize;
}

// ---------------------------------------------------------------------------
// Page image to print lines: the rows come in, the page goes through the
// conversion, and each print line it walks goes to the encoder.

// func: the conversion whose refusal this is, named in the log line. A page
// that cannot be printed is dropped whole: its header and trailer alone would
// still make the printer feed a blank label.
bool CJobProc::IsSupportedPage(tagBITMAPINFOHEADER const *bmi, cups_cspace_e colorSpace,
                               const char *func) {
    if (!PageRefusal(colorSpace, bmi->biBitCount))
        return true;
    if (!IsBlackAndWhite(colorSpace))
        VEXO_LOG("ERROR ", func, "not supported colorSpace:[%d]", int(colorSpace));
    else
        VEXO_LOG("ERROR ", func, "not supported bitsPerPixel:[%d]", int(bmi->biBitCount));
    m_packages.Clean();
    m_nPageState = kPageNone;
    return false;
}

// The row that biSizeImage says has just come is the page's last. Computed
// as CurrentLine counts, a size of 0 being the last row too.
static bool IsLastRow(const tagBITMAPINFOHEADER *bmi) {
    const uint32_t currLine = bmi->biSizeImage / bmi->biBytesPerLine - 1;
    return int64_t(currLine) >= bmi->biHeight - 1;
}

bool CJobProc::ImageProcessing(unsigned char *data, tagBITMAPINFOHEADER *bmi,
                               cups_cspace_e colorSpace) {
    if (bmi->biBytesPerLine != 0 && IsLastRow(bmi))
        return PageIn(data, bmi, colorSpace);
    return RowIn(bmi, colorSpace);
}

bool CJobProc::HasRowBytes(const tagBITMAPINFOHEADER *bmi) {
    if (bmi->biBytesPerLine != 0)
        return true;
    VEXO_LOG("INFO  ", "ImageProcessing", "ImageProcessing unknown cupsBytesPerLine %ld", 0L);
    return false;
}

bool CJobProc::RowIn(const tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace) {
    if (!HasRowBytes(bmi))
        return false;
    const uint32_t currLine = CurrentLine(bmi);
    // Nearly every row is off the hundredth lines: it logs nothing and does
    // nothing.
    if (m_nLineInHundred != 0 && m_nPageState >= kPageOpen)
        return true;
    return RowLogged(bmi, colorSpace, currLine);
}

bool CJobProc::PageIn(unsigned char *data, tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace) {
    if (!HasRowBytes(bmi))
        return false;
    return PageLogged(data, bmi, colorSpace, CurrentLine(bmi));
}

// The calls of ImageProcessing that log or convert; its lines carry its name.
#define IMAGE_LOG(fmt, ...) VEXO_LOG("INFO  ", "ImageProcessing", fmt __VA_OPT__(, ) __VA_ARGS__)

// Whether the row logs: every hundredth and the last, but of a page beyond the
// labels only the first and the last; the others are counted.
bool CJobProc::LogsRow(const tagBITMAPINFOHEADER *bmi, uint32_t currLine) {
    const bool last = int64_t(currLine) == bmi->biHeight - 1;
    if (!last && m_nLineInHundred != 0)
        return false;
    if (last || currLine == 0 || !BeyondLabels(bmi->biWidth, bmi->biHeight))
        return true;
    m_nRowsLeftOut++;
    return false;
}

// The row's progress lines: at every hundredth row and the last.
bool CJobProc::LogRowIn(const tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace,
                        uint32_t currLine) {
    const bool logs = LogsRow(bmi, currLine);
    if (logs) {
        IMAGE_LOG("ImageProcessing { jobId: %u, colorSpace: %d, pageStage:  %u, (W:%ld X H:%ld) }",
                  m_nJobId, int(colorSpace), unsigned(m_nPageState), long(bmi->biWidth),
                  long(bmi->biHeight));
        IMAGE_LOG("ImageProcessing { bitsPerPixel: %u, bytesPerLine: %ld, currLine: %d, size: %u}",
                  unsigned(bmi->biBitCount), long(bmi->biBytesPerLine), int(currLine),
                  bmi->biSizeImage);
    }
    if (m_nPageState < kPageOpen)
        IMAGE_LOG("ImageProcessing Page blank!");
    return logs;
}

bool CJobProc::RowLogged(const tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace,
                         uint32_t currLine) {
    if (LogRowIn(bmi, colorSpace, currLine) && m_nPageState >= kPageOpen)
        IMAGE_LOG("ImageProcessing() bitmap(LB %ld X %ld) data size (%u) is not enough!",
                  long(bmi->biBytesPerLine), long(bmi->biHeight), bmi->biSizeImage);
    return true;
}

bool CJobProc::PageLogged(unsigned char *data, tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace,
                          uint32_t currLine) {
    LogRowIn(bmi, colorSpace, currLine);
    if (m_nPageState < kPageOpen)
        return true;
    const bool converted = ConvertPage(data, bmi, colorSpace);
    if (BeyondLabels(bmi->biWidth, bmi->biHeight))
        IMAGE_LOG(
            "ImageProcessing page of %ld x %ld is beyond the longest label (%u lines): "
            "logged at its first and last row and print line; %u rows and %u print lines "
            "not logged",
            long(bmi->biWidth), long(bmi->biHeight), unsigned(kLongestLabelLines), m_nRowsLeftOut,
            m_nPrintLinesLeftOut);
    m_nPrintLines = 0;
    return converted;
}

// The page is complete: opens it, places the window and hands every print
// line to the encoder. Its log lines are those of ImageProcessing.
#define CONVERSION_LOG(level, fmt, ...) \
    VEXO_LOG(level, "ImageProcessing", fmt __VA_OPT__(, ) __VA_ARGS__)

// Announces the page: its print lines are as wide as the head, the image's
// extent across them (across) or the held line allows, and as many as the
// image's extent along them. func: the conversion, named in the log.
bool CJobProc::OpenPage(int64_t across, int64_t along, const char *func) {
    int64_t width = across < int64_t(m_jobInfo.nHeadDots) ? across : m_jobInfo.nHeadDots;
    if (width > int64_t(getLineBytes()) * 8)
        width = int64_t(getLineBytes()) * 8;
    m_nPageWidth = uint32_t(width < 0 ? 0 : width);
    m_nPageHeight = uint32_t(along);
    m_packages.Clean();
    if (PushPageStart(m_nPageWidth, m_nPageHeight))
        return true;
    VEXO_LOG("INFO  ", func, "%s PushPageStart failed %d x %d", func, int(m_nPageWidth),
             int(m_nPageHeight));
    return false;
}

// A custom page is walked whole, but only the head's width of it reaches the
// printer, from the side its walk starts: the part a named page of the same
// size prints at the start alignment.
tagPRINTED_AREA CJobProc::PrintedArea(const tagBITMAPINFOHEADER *bmi) const {
    const uint32_t alignment = m_bCustomPage ? 0 : m_jobInfo.nHorizontalAlignment;
    return PlacePage(bmi->biWidth, bmi->biHeight,
                     {m_jobInfo.nRotation, alignment, m_jobInfo.nHeadDots, false});
}

bool CJobProc::ConvertPage(unsigned char *data, tagBITMAPINFOHEADER *bmi,
                           cups_cspace_e colorSpace) {
    const bool quarter = IsQuarterTurn(m_jobInfo.nRotation);
    if (m_nPageState == kPageOpen &&
        !OpenPage(quarter ? bmi->biHeight : bmi->biWidth, quarter ? bmi->biWidth : bmi->biHeight,
                  "ImageProcessing"))
        return false;

    unsigned char line[kLineBufBytes + 1];
    const unsigned int lineBytes = getLineBytes() + 1;
    const tagPRINTED_AREA w = PlacePage(
        bmi->biWidth, bmi->biHeight,
        {m_jobInfo.nRotation, m_jobInfo.nHorizontalAlignment, m_jobInfo.nHeadDots, m_bCustomPage});
    LogPlacement(Log(), m_jobInfo.nRotation, m_jobInfo.nHorizontalAlignment, w);

    if (!IsSupportedPage(bmi, colorSpace, "ImageProcessing"))
        return false;

    const unsigned int sendBytes = (m_nPageWidth + 7) / 8;
    m_nPrintLine = 0;
    if (BeyondLabels(bmi->biWidth, bmi->biHeight))
        m_nPrintLines = uint32_t(quarter ? w.width : w.height);
    CPrintLineCall sink([&](const unsigned char *bytes) {
        if (OnImagePrint(bytes, sendBytes, 1))
            return true;
        CONVERSION_LOG("ERROR ", "ImageProcessing OnImagePrint failed %p %ld",
                       static_cast<const void *>(bytes), long(w.width));
        return false;
    });
    return WalkPage({data, bmi->biBytesPerLine}, w, m_jobInfo.nRotation, sendBytes, line, lineBytes,
                    sink);
}

bool CJobProc::ImageProcessByLine(unsigned char *data, tagBITMAPINFOHEADER *bmi,
                                  cups_cspace_e colorSpace) {
    const int32_t currLine =
        bmi->biBytesPerLine ? int32_t(bmi->biSizeImage / bmi->biBytesPerLine) - 1 : -1;
    if (currLine % 100 == 0 || currLine == bmi->biHeight - 1)
        LOG_INFO("ImageProcessByLine(%d, %d, %d): %ld X %ld, Bits: %d, Sizes: %d", int(m_nJobId),
                 int(colorSpace), int(m_nPageState), long(bmi->biWidth), long(bmi->biHeight),
                 int(bmi->biBitCount), int(bmi->biSizeImage));
    if (m_nPageState < kPageOpen) {
        LOG_INFO("ImageProcessByLine Page blank!");
        return true;
    }
    if (bmi->biBytesPerLine == 0) {
        LOG_INFO("ImageProcessByLine unknown cupsBytesPerLine %ld", 0L);
        return false;
    }

    if (m_nPageState == kPageOpen && !OpenPage(bmi->biWidth, bmi->biHeight, "ImageProcessByLine"))
        return false;
    // Never turned, always cropped to the head.
    const tagPRINTED_AREA w =
        PlacePage(bmi->biWidth, bmi->biHeight,
                  {0, m_jobInfo.nHorizontalAlignment, m_jobInfo.nHeadDots, false});
    if (!IsSupportedPage(bmi, colorSpace, "ImageProcessByLine"))
        return false;

    unsigned char line[kLineBufBytes + 1];
    const unsigned int lineBytes = getLineBytes() + 1;
    unsigned int sendBytes = unsigned((w.width + 7) / 8);
    if (sendBytes > lineBytes)
        sendBytes = lineBytes;
    CPrintLineCall sink([&](const unsigned char *bytes) {
        if (OnImagePrint(bytes, sendBytes, 1))
            return true;
        VEXO_LOG("INFO  ", "ImageProcessByLine", "ImageProcessByLine OnImagePrint failed %p %ld",
                 static_cast<const void *>(bytes), long(w.width));
        return false;
    });
    return WalkPage({data, bmi->biBytesPerLine}, w, 0, sendBytes, line, lineBytes, sink);
}

// ---------------------------------------------------------------------------
// Line run encoder

// The scans work a word at a time: print lines are mostly blank margins.
static inline uint64_t Word(const unsigned char *p) {
    uint64_t w;
    memcpy(&w, p, sizeof(w));
    return w;
}

// Index of the first non-zero byte below n, or n when there is none.
static unsigned int FirstNonZero(const unsigned char *line, unsigned int n) {
    unsigned int i = 0;
    while (i + 8 <= n && Word(line + i) == 0)
        i += 8;
    while (i < n && line[i] == 0)
        i++;
    return i;
}

// Index of the last non-zero byte below n; the line has one.
static unsigned int LastNonZero(const unsigned char *line, unsigned int n) {
    unsigned int end = n;
    while (end >= 8 && Word(line + end - 8) == 0)
        end -= 8;
    while (line[end - 1] == 0)
        end--;
    return end - 1;
}

static unsigned int CountDots(const unsigned char *span, unsigned int length) {
    unsigned int dots = 0;
    for (unsigned int i = 0; i < length; i++)
        dots += s_bitCount[span[i]];
    return dots;
}

bool CJobProc::SameAsLastLine(unsigned int offset, unsigned char const *span,
                              unsigned int length) const {
    return m_nLineOffset == offset && m_nLineLength == length &&
           memcmp(m_lineBuf + m_nLineOffset, span, length) == 0;
}

// Whether the next print line of the walk logs: every one, unless the walk
// counts them (a page beyond the labels), then its first and last.
bool CJobProc::LogsPrintLine() {
    if (m_nPrintLines == 0)
        return true;
    const uint32_t line = m_nPrintLine++;
    if (line == 0 || line + 1 >= m_nPrintLines)
        return true;
    m_nPrintLinesLeftOut++;
    return false;
}

bool CJobProc::OnImagePrint(unsigned char const *line, unsigned int bytes, unsigned int lines) {
    if (LogsPrintLine())
        LOG_INFO("OnImagePrint(%u, %u)", bytes, lines);

    const unsigned int width = getLineBytes();
    const unsigned int n = bytes < width ? bytes : width;

    // The held line again, a print line or a blank one: it is zero outside its
    // span, so equal bytes mean an equal span. Most lines of a label continue
    // the run before them.
    if ((m_nPageState == kPageBlankRun || m_nPageState == kPagePrintRun) &&
        m_nLineOffset + m_nLineLength <= n && memcmp(line, m_lineBuf, n) == 0)
        return LengthenRun(lines);
    return StartRun(line, n, lines);
}

// A line that continues the pending run only makes it longer.
bool CJobProc::LengthenRun(unsigned int lines) {
    m_nRunLines += lines;
    m_nTotalLines += lines;
    return true;
}

// A line that does not continue the pending run: flushes the run and holds
// the line as the start of the next one.
bool CJobProc::StartRun(unsigned char const *line, unsigned int n, unsigned int lines) {
    const unsigned int first = FirstNonZero(line, n);
    if (first == n)
        return OnImageLine(lines);
    const unsigned int last = LastNonZero(line, n);
    const unsigned int length = last - first + 1;

    switch (m_nPageState) {
        case kPageBlankRun:
            if (!AppendLine(m_nRunLines))
                return false;
            break;
        case kPagePrintRun:
            if (SameAsLastLine(first, line + first, length))
                return LengthenRun(lines);
            if (!AppendPrint(m_nRunLines))
                return false;
            break;
        case kPageOpen:
            break;
        default:
            return false;
    }

    const unsigned int width = getLineBytes();
    m_nLineDotCount = CountDots(line + first, length);
    m_nRunLines = lines;
    m_nPageState = kPagePrintRun;
    memset(m_lineBuf, 0, first);
    memcpy(m_lineBuf + first, line + first, length);
    memset(m_lineBuf + first + length, 0, width - first - length);
    m_nLineOffset = first;
    m_nLineLength = length;
    m_nTotalLines += lines;
    return true;
}

bool CJobProc::OnImageLine(unsigned int lines) {
    switch (m_nPageState) {
        case kPageBlankRun:
            return LengthenRun(lines);  // the held line is already blank
        case kPagePrintRun:
            if (!AppendPrint(m_nRunLines))
                return false;
            m_nRunLines = lines;
            m_nPageState = kPageBlankRun;
            break;
        case kPageOpen:
            m_nRunLines = lines;
            m_nPageState = kPageBlankRun;
            break;
        default:
            return false;
    }
    const unsigned int width = getLineBytes();
    memset(m_lineBuf, 0, width);
    m_nLineOffset = width;
    m_nLineLength = 0;
    m_nLineDotCount = 0;
    m_nTotalLines += lines;
    return true;
}

// A run longer than one command carries goes as commands of kRunLines lines
// and one of the rest; push gets each command's length less one.
template <typename Push>
static bool PushRuns(unsigned int lines, Push push) {
    using vexo_commands::kRunLines;
    for (; lines > kRunLines; lines -= kRunLines)
        if (!push(static_cast<unsigned short>(kRunLines - 1)))
            return false;
    return lines > 0 ? push(static_cast<unsigned short>(lines - 1)) : true;
}

bool CJobProc::AppendLine(unsigned int lines) {
    AppendDots(0, lines);
    if (lines > m_nMaxLine)
        m_nMaxLine = lines;
    m_nSumLines += lines;
    if (m_nSumPrints == 0)
        m_nLeadLines += lines;
    m_nTailLines = lines;

    return PushRuns(lines, [&](unsigned short value) { return PushLine(value); });
}

bool CJobProc::AppendPrint(unsigned int lines) {
    AppendDots(m_nLineDotCount, lines);
    if (lines > m_nMaxPrint)
        m_nMaxPrint = lines;
    m_nTailLines = 0;
    m_nSumPrints += lines;

    const unsigned char *span = m_lineBuf + m_nLineOffset;
    return PushRuns(lines, [&](unsigned short value) {
        return PushPrint(m_nLineOffset, span, m_nLineLength, value);
    });
}

// ---------------------------------------------------------------------------
// Dot statistics

void CJobProc::AppendDots(unsigned int dots, unsigned int lines) {
    const unsigned int window = getLeDots();
    if (window == 0)
        return;

    if (dots > m_nMaxSfDots)
        m_nMaxSfDots = dots;
    if (dots != 0 && (m_nMinSfDots == 0 || dots < m_nMinSfDots))
        m_nMinSfDots = dots;
    m_nTotalDots += dots * lines;

    if (lines < window) {
        m_nRingSum += dots * lines;
        for (unsigned int i = 0; i < lines; i++) {
            m_nRingSum -= m_dotRing[m_nRingIndex];
            m_dotRing[m_nRingIndex] = dots;
            if (++m_nRingIndex >= window)
                m_nRingIndex = 0;
        }
        const unsigned int average = m_nRingSum / window;
        if (average > m_nMaxLEDots)
            m_nMaxLEDots = average;
    } else {
        for (unsigned int i = 0; i < window; i++)
            m_dotRing[i] = dots;
        m_nRingSum = window * dots;
        if (dots > m_nMaxLEDots)
            m_nMaxLEDots = dots;
    }
}

// ---------------------------------------------------------------------------
// Entry points

bool JP_StartJob(tagJOB_INFO *info) {
    return theJobProc.StartJob(info->nJobId, info);
}

bool JP_StartPage(uint32_t page) {
    return theJobProc.StartPage(page);
}

bool JP_ImageProcess(unsigned char *data, tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace,
                     bool byLine) {
    if (byLine)
        return theJobProc.ImageProcessByLine(data, bmi, colorSpace);
    return theJobProc.ImageProcessing(data, bmi, colorSpace);
}

bool JP_PrintedArea(const tagBITMAPINFOHEADER *bmi, tagPRINTED_AREA *area) {
    *area = theJobProc.PrintedArea(bmi);
    return true;
}

bool JP_SendPage() {
    return theJobProc.SendPage();
}

bool JP_SetCopies(uint32_t copies) {
    theJobProc.SetCopies(copies);
    return true;
}

bool JP_SetCancelFlag(volatile sig_atomic_t const *cancel) {
    theJobProc.SetCancelFlag(cancel);
    return true;
}

bool JP_SetCopyWritten(CJobProc::CopyWritten written, void *context) {
    theJobProc.SetCopyWritten(written, context);
    return true;
}

bool JP_EndJob(bool abort) {
    theJobProc.EndJob(abort);
    return true;
}
