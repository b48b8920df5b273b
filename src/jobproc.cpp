// The job processor logs to its object's own log stream.
#define VEXO_LOG_STREAM Log()
#include "jobproc.h"

#include <climits>
#include <cstring>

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

// Each byte value with its bit order reversed (bit 7 becomes bit 0).
static const unsigned char s_reverse[256] = {
#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
    R6(0), R6(2), R6(1), R6(3)
#undef R6
#undef R4
#undef R2
};

// Entry k keeps the k most significant bits of a byte.
static const unsigned char g_MaskLeft[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

static const double kMmPerInch = 25.4;
static const double kLastBlankMm = 8.0;  // longest trailing blank run kept on a named size
static const double kDotWindowMm = 3.0;  // window of the dot statistics
static const unsigned kDotRingSize = 256;

unsigned int SaturateToUnsigned(double value) {
    if (!(value > 0.0))
        return 0;
    if (value >= double(UINT_MAX))
        return UINT_MAX;
    return static_cast<unsigned int>(value);
}

unsigned char reverseByte(unsigned char value) {
    return s_reverse[value];
}

unsigned int reverseUint(unsigned int value) {
    unsigned int result = 0;
    for (int bit = 0; bit < 32; bit++)
        if (value & (1u << bit))
            result |= 0x80000000u >> bit;
    return result;
}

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
        if (IsCustomPaperSize(&m_jobInfo) || m_nRunLines <= keep) {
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

void CJobProc::SetCopies(uint32_t copies, volatile sig_atomic_t const *cancel) {
    m_wCopies = uint16_t(copies < 1 ? 1 : copies > UINT16_MAX ? UINT16_MAX : copies);
    m_pCancel = cancel;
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
    for (const CPackagePage *page = list.GetHead(); page; page = list.GetNext(page))
        if (!outputarray(page->m_data, int(page->m_nUsed)))
            return false;
    return true;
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

bool CJobProc::OnImagePrint(unsigned char const *line, unsigned int bytes, unsigned int lines) {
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

bool CJobProc::AppendLine(unsigned int lines) {
    AppendDots(0, lines);
    if (lines > m_nMaxLine)
        m_nMaxLine = lines;
    m_nSumLines += lines;
    if (m_nSumPrints == 0)
        m_nLeadLines += lines;
    m_nTailLines = lines;

    const unsigned int kRun = CPackageList::kMaxEBV + 1;  // lines one command can carry
    for (; lines > CPackageList::kMaxEBV; lines -= kRun)
        if (!PushLine(CPackageList::kMaxEBV))
            return false;
    return lines > 0 ? PushLine(static_cast<unsigned short>(lines - 1)) : true;
}

bool CJobProc::AppendPrint(unsigned int lines) {
    AppendDots(m_nLineDotCount, lines);
    if (lines > m_nMaxPrint)
        m_nMaxPrint = lines;
    m_nTailLines = 0;
    m_nSumPrints += lines;

    const unsigned char *span = m_lineBuf + m_nLineOffset;
    const unsigned int kRun = CPackageList::kMaxEBV + 1;
    for (; lines > CPackageList::kMaxEBV; lines -= kRun)
        if (!PushPrint(m_nLineOffset, span, m_nLineLength, CPackageList::kMaxEBV))
            return false;
    return lines > 0 ? PushPrint(m_nLineOffset, span, m_nLineLength,
                                 static_cast<unsigned short>(lines - 1))
                     : true;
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
// Page image to print lines

namespace {

// The part of the source image that is printed, in source pixels.
struct Window {
    int64_t startX;
    int64_t startY;
    int64_t labelWidth;
    int64_t labelHeight;
};

bool IsQuarterTurn(uint32_t rotation) {
    return rotation == 1 || rotation == 3;
}

// Offset of the printed part along a dimension that exceeds the head by excess.
int64_t AlignedOffset(uint32_t alignment, uint32_t rotation, int64_t excess) {
    if (alignment == 1)
        return excess / 2;
    // Start alignment on a turned image reads the source from its far side.
    bool fromFarSide = rotation == 2 || rotation == 1;
    if (alignment == 2)
        fromFarSide = !fromFarSide;
    return fromFarSide ? excess : 0;
}

Window ComputeWindow(const tagBITMAPINFOHEADER *bmi, const tagJOB_INFO &info, bool custom) {
    Window w = {0, 0, bmi->biWidth, bmi->biHeight};
    const int64_t head = info.nHeadDots;
    if (custom)
        return w;
    if (IsQuarterTurn(info.nRotation)) {
        if (bmi->biHeight > head) {
            w.labelHeight = head;
            w.startY =
                AlignedOffset(info.nHorizontalAlignment, info.nRotation, bmi->biHeight - head);
        }
    } else if (bmi->biWidth > head) {
        w.labelWidth = head;
        w.startX = AlignedOffset(info.nHorizontalAlignment, info.nRotation, bmi->biWidth - head);
    }
    return w;
}

inline bool Pixel(const unsigned char *row, int64_t x) {
    return row[x >> 3] & (0x80 >> (x & 7));
}

// Clears the dots of the last of n built bytes that lie past the window's width.
void ClearPastWindow(unsigned char *out, int64_t labelWidth, unsigned int n) {
    const unsigned int partial = unsigned(labelWidth % 8);
    const uint64_t lastByte = uint64_t(labelWidth / 8);
    if (partial != 0 && lastByte < n)
        out[lastByte] &= g_MaskLeft[partial];
}

// Rotation 0: whole bytes of one row, shifted when the window starts inside a byte.
void BuildRowLine(const unsigned char *row, uint32_t rowBytes, int64_t startX, int64_t labelWidth,
                  unsigned char *out, unsigned int outBytes) {
    unsigned int n = unsigned((labelWidth + 7) / 8);
    if (n > outBytes)
        n = outBytes;
    const unsigned int s = unsigned(startX % 8);
    const uint64_t p = uint64_t(startX / 8);

    if (s == 0) {
        memcpy(out, row + p, n);
    } else {
        for (unsigned int j = 0; j < n; j++) {
            unsigned int next = p + j + 1 < rowBytes ? row[p + j + 1] : 0;
            out[j] = static_cast<unsigned char>((row[p + j] << s | next >> (8 - s)) & 0xFF);
        }
    }
    ClearPastWindow(out, labelWidth, n);
}

// Byte k of a row, 0 outside it.
inline unsigned int RowByte(const unsigned char *row, uint32_t rowBytes, int64_t k) {
    return k >= 0 && k < int64_t(rowBytes) ? row[k] : 0;
}

// Rotation 2: the window of one row read from its last pixel back to its
// first. Output byte j holds pixels e - 8j down to e - 8j - 7 (e the window's
// last pixel): the eight pixels from a = e - 8j - 7 on, taken as one byte
// across two row bytes, then reversed.
void BuildReversedRowLine(const unsigned char *row, uint32_t rowBytes, int64_t startX,
                          int64_t labelWidth, unsigned char *out, unsigned int outBytes) {
    unsigned int n = unsigned((labelWidth + 7) / 8);
    if (n > outBytes)
        n = outBytes;
    const int64_t last = startX + labelWidth - 1;
    for (unsigned int j = 0; j < n; j++) {
        const int64_t a = last - 8 * int64_t(j) - 7;
        const int64_t byte = a >= 0 ? a / 8 : (a - 7) / 8;  // rounded down
        const unsigned int s = unsigned(a - byte * 8);
        const unsigned int window = s == 0 ? RowByte(row, rowBytes, byte)
                                           : (RowByte(row, rowBytes, byte) << s |
                                              RowByte(row, rowBytes, byte + 1) >> (8 - s)) &
                                                 0xFF;
        out[j] = s_reverse[window];
    }
    // Dots past the window's width are pixels before its start.
    ClearPastWindow(out, labelWidth, n);
}

inline void SetDot(unsigned char *out, unsigned int k) {
    out[k >> 3] |= static_cast<unsigned char>(0x80 >> (k & 7));
}

}  // namespace

const char *PageRefusal(cups_cspace_e colorSpace, unsigned bitsPerPixel) {
    if (colorSpace != CUPS_CSPACE_W && colorSpace != CUPS_CSPACE_K)
        return "its colours are not black and white";
    // Rows are read one bit per pixel: deeper pixels would print as noise.
    if (bitsPerPixel != 1)
        return "it is not one bit per pixel";
    return nullptr;
}

// func: the conversion whose refusal this is, named in the log line. A page
// that cannot be printed is dropped whole: its header and trailer alone would
// still make the printer feed a blank label.
bool CJobProc::IsSupportedPage(tagBITMAPINFOHEADER const *bmi, cups_cspace_e colorSpace,
                               const char *func) {
    if (!PageRefusal(colorSpace, bmi->biBitCount))
        return true;
    if (colorSpace != CUPS_CSPACE_W && colorSpace != CUPS_CSPACE_K)
        VEXO_LOG("ERROR ", func, "not supported colorSpace:[%d]", int(colorSpace));
    else
        VEXO_LOG("ERROR ", func, "not supported bitsPerPixel:[%d]", int(bmi->biBitCount));
    m_packages.Clean();
    m_nPageState = kPageNone;
    return false;
}

bool CJobProc::ImageProcessing(unsigned char *data, tagBITMAPINFOHEADER *bmi,
                               cups_cspace_e colorSpace) {
    if (bmi->biBytesPerLine == 0) {
        LOG_INFO("ImageProcessing unknown cupsBytesPerLine %ld", 0L);
        return false;
    }
    const uint32_t currLine = bmi->biSizeImage / bmi->biBytesPerLine - 1;
    const bool lastLine = int64_t(currLine) >= bmi->biHeight - 1;

    if (currLine % 100 == 0 || int64_t(currLine) == bmi->biHeight - 1) {
        LOG_INFO("ImageProcessing { jobId: %u, colorSpace: %d, pageStage:  %u, (W:%ld X H:%ld) }",
                 m_nJobId, int(colorSpace), unsigned(m_nPageState), long(bmi->biWidth),
                 long(bmi->biHeight));
        LOG_INFO("ImageProcessing { bitsPerPixel: %u, bytesPerLine: %ld, currLine: %d, size: %u}",
                 unsigned(bmi->biBitCount), long(bmi->biBytesPerLine), int(currLine),
                 bmi->biSizeImage);
    }
    if (m_nPageState < kPageOpen) {
        LOG_INFO("ImageProcessing Page blank!");
        return true;
    }
    if (!lastLine) {
        if (currLine % 100 == 0)
            LOG_INFO("ImageProcessing() bitmap(LB %ld X %ld) data size (%u) is not enough!",
                     long(bmi->biBytesPerLine), long(bmi->biHeight), bmi->biSizeImage);
        return true;
    }

    return ConvertPage(data, bmi, colorSpace);
}

// The page is complete: opens it, places the window and hands every print
// line to the encoder. Its log lines are those of ImageProcessing.
#define CONVERSION_LOG_TO(log, level, fmt, ...) \
    VEXO_LOG_TO(log, level, "ImageProcessing", fmt __VA_OPT__(, ) __VA_ARGS__)
#define CONVERSION_LOG(level, fmt, ...) \
    CONVERSION_LOG_TO(Log(), level, fmt __VA_OPT__(, ) __VA_ARGS__)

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

static void LogPlacement(FILE *log, const tagJOB_INFO &info, const Window &w) {
    CONVERSION_LOG_TO(log, "INFO  ", "----------------- All Image Processing ---------------");
    CONVERSION_LOG_TO(log, "INFO  ", "-- rotation: %u", info.nRotation);
    CONVERSION_LOG_TO(log, "INFO  ", "-- horizontalAlignment: %d", int(info.nHorizontalAlignment));
    CONVERSION_LOG_TO(log, "INFO  ", "-- startX: %ld", long(w.startX));
    CONVERSION_LOG_TO(log, "INFO  ", "-- startY: %ld", long(w.startY));
    CONVERSION_LOG_TO(log, "INFO  ", "-- labelWidth: %ld", long(w.labelWidth));
    CONVERSION_LOG_TO(log, "INFO  ", "-- labelHeight: %ld", long(w.labelHeight));
    CONVERSION_LOG_TO(log, "INFO  ", "%s", "");
}

bool CJobProc::ConvertPage(unsigned char *data, tagBITMAPINFOHEADER *bmi,
                           cups_cspace_e colorSpace) {
    const uint32_t rotation = m_jobInfo.nRotation;
    // Turned a quarter, the image's height lies across the print line.
    const bool turned = IsQuarterTurn(rotation);
    if (m_nPageState == kPageOpen &&
        !OpenPage(turned ? bmi->biHeight : bmi->biWidth, turned ? bmi->biWidth : bmi->biHeight,
                  "ImageProcessing"))
        return false;

    unsigned char line[kLineBufBytes + 1];
    const unsigned int lineBytes = getLineBytes() + 1;
    const unsigned int lineDots = lineBytes * 8;
    const Window w = ComputeWindow(bmi, m_jobInfo, m_bCustomPage);
    LogPlacement(Log(), m_jobInfo, w);

    if (!IsSupportedPage(bmi, colorSpace, "ImageProcessing"))
        return false;

    const unsigned int sendBytes = (m_nPageWidth + 7) / 8;
    const uint32_t rowBytes = bmi->biBytesPerLine;
    auto rowAt = [&](int64_t y) { return data + uint64_t(y) * rowBytes; };
    auto emit = [&](const unsigned char *bytes) {
        if (OnImagePrint(bytes, sendBytes, 1))
            return true;
        CONVERSION_LOG("ERROR ", "ImageProcessing OnImagePrint failed %p %ld",
                       static_cast<const void *>(bytes), long(w.labelWidth));
        return false;
    };

    if (rotation == 1 || rotation == 3) {
        // A print line per source column; dot k walks the column.
        const int64_t dots = w.labelHeight < lineDots ? w.labelHeight : lineDots;
        for (int64_t i = 0; i < w.labelWidth; i++) {
            const int64_t x = rotation == 1 ? w.startX + i : w.startX + w.labelWidth - 1 - i;
            memset(line, 0, lineBytes);
            for (int64_t k = 0; k < dots; k++) {
                const int64_t y = rotation == 1 ? w.startY + w.labelHeight - 1 - k : w.startY + k;
                if (Pixel(rowAt(y), x))
                    SetDot(line, unsigned(k));
            }
            if (!emit(line))
                return false;
        }
    } else if (rotation == 2) {
        // Rows from the bottom up, each read right to left.
        for (int64_t y = w.startY + w.labelHeight - 1; y >= w.startY; y--) {
            memset(line, 0, lineBytes);
            BuildReversedRowLine(rowAt(y), rowBytes, w.startX, w.labelWidth, line, lineBytes);
            if (!emit(line))
                return false;
        }
    } else if (w.startX % 8 == 0 && int64_t(sendBytes) * 8 <= w.labelWidth &&
               uint64_t(w.startX / 8) + sendBytes <= rowBytes) {
        // The window starts on a byte and the bytes sent hold no dot past it:
        // the rows themselves are the print lines.
        for (int64_t y = 0; y < w.labelHeight; y++)
            if (!emit(rowAt(y) + w.startX / 8))
                return false;
    } else {
        for (int64_t y = 0; y < w.labelHeight; y++) {
            memset(line, 0, lineBytes);
            BuildRowLine(rowAt(y), rowBytes, w.startX, w.labelWidth, line, lineBytes);
            if (!emit(line))
                return false;
        }
    }
    return true;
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

    const int64_t head = m_jobInfo.nHeadDots;
    if (m_nPageState == kPageOpen && !OpenPage(bmi->biWidth, bmi->biHeight, "ImageProcessByLine"))
        return false;

    int64_t startX = 0;
    int64_t labelWidth = bmi->biWidth;
    if (bmi->biWidth > head) {
        labelWidth = head;
        const int64_t excess = bmi->biWidth - head;
        startX = m_jobInfo.nHorizontalAlignment == 1   ? excess / 2
                 : m_jobInfo.nHorizontalAlignment == 2 ? excess
                                                       : 0;
    }
    if (!IsSupportedPage(bmi, colorSpace, "ImageProcessByLine"))
        return false;

    unsigned char line[kLineBufBytes + 1];
    const unsigned int lineBytes = getLineBytes() + 1;
    unsigned int sendBytes = unsigned((labelWidth + 7) / 8);
    if (sendBytes > lineBytes)
        sendBytes = lineBytes;
    for (int64_t y = 0; y < bmi->biHeight; y++) {
        memset(line, 0, lineBytes);
        BuildRowLine(data + uint64_t(y) * bmi->biBytesPerLine, bmi->biBytesPerLine, startX,
                     labelWidth, line, lineBytes);
        if (!OnImagePrint(line, sendBytes, 1)) {
            LOG_INFO("ImageProcessByLine OnImagePrint failed %p %ld", static_cast<void *>(line),
                     long(labelWidth));
            return false;
        }
    }
    return true;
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

bool JP_SendPage() {
    return theJobProc.SendPage();
}

bool JP_SetCopies(uint32_t copies, volatile sig_atomic_t const *cancel) {
    theJobProc.SetCopies(copies, cancel);
    return true;
}

bool JP_EndJob(bool abort) {
    theJobProc.EndJob(abort);
    return true;
}
