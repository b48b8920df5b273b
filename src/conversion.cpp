// Page image to print lines: the crop to the head, the alignment, the turns,
// and the refusal of pages the printer cannot print. Part of the job
// processor: its log lines name the job processor's file.
#define VEXO_LOG_FILE "jobproc.cpp"
// The job processor logs to its object's own log stream.
#define VEXO_LOG_STREAM Log()
#include <cstring>

#include "jobproc.h"
#include "label_sizes.h"
#include "user_messages.h"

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
// Page image to print lines

namespace {

// The part of the source image that is printed, in source pixels.
struct Window {
    int64_t startX;
    int64_t startY;
    int64_t labelWidth;
    int64_t labelHeight;
};

// How a page is turned, decoded once per page from its rotation setting:
// 1 a quarter turn clockwise, 2 a half turn, 3 a quarter turn anticlockwise,
// anything else none.
struct Turn {
    enum Walk { kRows, kRowsReversed, kColumnsClockwise, kColumnsAnticlockwise } walk;
    bool quarter;  // the image's height lies across the print line
    bool farSide;  // start alignment reads the image from its far side
};

Turn DecodeRotation(uint32_t rotation) {
    switch (rotation) {
        case 1:
            return {Turn::kColumnsClockwise, true, true};
        case 2:
            return {Turn::kRowsReversed, false, true};
        case 3:
            return {Turn::kColumnsAnticlockwise, true, false};
        default:
            return {Turn::kRows, false, false};
    }
}

// Offset of the printed part along a dimension that exceeds the head by excess.
int64_t AlignedOffset(uint32_t alignment, const Turn &turn, int64_t excess) {
    if (alignment == 1)
        return excess / 2;
    const bool fromFarSide = alignment == 2 ? !turn.farSide : turn.farSide;
    return fromFarSide ? excess : 0;
}

// The image's extent across the head is cropped to it and aligned, unless the
// page is custom: a custom page is printed as it is.
Window ComputeWindow(const tagBITMAPINFOHEADER *bmi, int64_t head, uint32_t alignment,
                     const Turn &turn, bool custom) {
    Window w = {0, 0, bmi->biWidth, bmi->biHeight};
    if (custom)
        return w;
    if (turn.quarter) {
        if (bmi->biHeight > head) {
            w.labelHeight = head;
            w.startY = AlignedOffset(alignment, turn, bmi->biHeight - head);
        }
    } else if (bmi->biWidth > head) {
        w.labelWidth = head;
        w.startX = AlignedOffset(alignment, turn, bmi->biWidth - head);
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

// The walks of a page's window, each handing every print line in print order
// to emit (false stops the walk). line is a buffer of lineBytes bytes.

// No turn: a print line per row. When the window starts on a byte and the
// bytes sent hold no dot past it, the rows themselves are the print lines.
template <typename Emit>
bool WalkRows(const unsigned char *data, uint32_t rowBytes, const Window &w, unsigned sendBytes,
              unsigned char *line, unsigned lineBytes, Emit emit) {
    const bool direct = w.startX % 8 == 0 && int64_t(sendBytes) * 8 <= w.labelWidth &&
                        uint64_t(w.startX / 8) + sendBytes <= rowBytes;
    for (int64_t y = w.startY; y < w.startY + w.labelHeight; y++) {
        const unsigned char *row = data + uint64_t(y) * rowBytes;
        if (direct) {
            if (!emit(row + w.startX / 8))
                return false;
            continue;
        }
        memset(line, 0, lineBytes);
        BuildRowLine(row, rowBytes, w.startX, w.labelWidth, line, lineBytes);
        if (!emit(line))
            return false;
    }
    return true;
}

// A half turn: rows from the bottom up, each read right to left.
template <typename Emit>
bool WalkRowsReversed(const unsigned char *data, uint32_t rowBytes, const Window &w,
                      unsigned char *line, unsigned lineBytes, Emit emit) {
    for (int64_t y = w.startY + w.labelHeight - 1; y >= w.startY; y--) {
        memset(line, 0, lineBytes);
        BuildReversedRowLine(data + uint64_t(y) * rowBytes, rowBytes, w.startX, w.labelWidth, line,
                             lineBytes);
        if (!emit(line))
            return false;
    }
    return true;
}

// A quarter turn: a print line per source column; dot k walks the column,
// from the bottom turned clockwise, from the top anticlockwise.
template <typename Emit>
bool WalkColumns(const unsigned char *data, uint32_t rowBytes, const Window &w, bool clockwise,
                 unsigned char *line, unsigned lineBytes, Emit emit) {
    const int64_t lineDots = int64_t(lineBytes) * 8;
    const int64_t dots = w.labelHeight < lineDots ? w.labelHeight : lineDots;
    for (int64_t i = 0; i < w.labelWidth; i++) {
        const int64_t x = clockwise ? w.startX + i : w.startX + w.labelWidth - 1 - i;
        memset(line, 0, lineBytes);
        for (int64_t k = 0; k < dots; k++) {
            const int64_t y = clockwise ? w.startY + w.labelHeight - 1 - k : w.startY + k;
            if (Pixel(data + uint64_t(y) * rowBytes, x))
                SetDot(line, unsigned(k));
        }
        if (!emit(line))
            return false;
    }
    return true;
}

}  // namespace

// The colour spaces of a one-bit page: a set bit is black (K) or white (W).
static bool IsBlackAndWhite(cups_cspace_e colorSpace) {
    return colorSpace == CUPS_CSPACE_W || colorSpace == CUPS_CSPACE_K;
}

const char *PageRefusal(cups_cspace_e colorSpace, unsigned bitsPerPixel) {
    if (!IsBlackAndWhite(colorSpace))
        return usermsg::kNotBlackAndWhite;
    // Rows are read one bit per pixel: deeper pixels would print as noise.
    if (bitsPerPixel != 1)
        return usermsg::kNotOneBit;
    return nullptr;
}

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

// A page whose rows or print lines are more than the longest label's: no
// label the printer description offers, whose log would follow its claim.
bool CJobProc::BeyondLabels(const tagBITMAPINFOHEADER *bmi) {
    return bmi->biHeight > int64_t(kLongestLabelLines) ||
           bmi->biWidth > int64_t(kLongestLabelLines);
}

// Whether the row logs: every hundredth and the last, but of a page beyond the
// labels only the first and the last; the others are counted.
bool CJobProc::LogsRow(const tagBITMAPINFOHEADER *bmi, uint32_t currLine) {
    const bool last = int64_t(currLine) == bmi->biHeight - 1;
    if (!last && m_nLineInHundred != 0)
        return false;
    if (last || currLine == 0 || !BeyondLabels(bmi))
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
    if (BeyondLabels(bmi))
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

static void LogPlacement(VexoLog *log, const tagJOB_INFO &info, const Window &w) {
    CONVERSION_LOG_TO(log, "INFO  ", "----------------- All Image Processing ---------------");
    CONVERSION_LOG_TO(log, "INFO  ", "-- rotation: %u", info.nRotation);
    CONVERSION_LOG_TO(log, "INFO  ", "-- horizontalAlignment: %d", int(info.nHorizontalAlignment));
    CONVERSION_LOG_TO(log, "INFO  ", "-- startX: %ld", long(w.startX));
    CONVERSION_LOG_TO(log, "INFO  ", "-- startY: %ld", long(w.startY));
    CONVERSION_LOG_TO(log, "INFO  ", "-- labelWidth: %ld", long(w.labelWidth));
    CONVERSION_LOG_TO(log, "INFO  ", "-- labelHeight: %ld", long(w.labelHeight));
    CONVERSION_LOG_TO(log, "INFO  ", "%s", "");
}

// A custom page is walked whole, but only the head's width of it reaches the
// printer, from the side its walk starts: the part a named page of the same
// size prints at the start alignment.
tagPRINTED_AREA CJobProc::PrintedArea(const tagBITMAPINFOHEADER *bmi) const {
    const uint32_t alignment = m_bCustomPage ? 0 : m_jobInfo.nHorizontalAlignment;
    const Window w = ComputeWindow(bmi, m_jobInfo.nHeadDots, alignment,
                                   DecodeRotation(m_jobInfo.nRotation), false);
    return {w.startX, w.startY, w.labelWidth, w.labelHeight};
}

bool JP_PrintedArea(const tagBITMAPINFOHEADER *bmi, tagPRINTED_AREA *area) {
    *area = theJobProc.PrintedArea(bmi);
    return true;
}

bool CJobProc::ConvertPage(unsigned char *data, tagBITMAPINFOHEADER *bmi,
                           cups_cspace_e colorSpace) {
    const Turn turn = DecodeRotation(m_jobInfo.nRotation);
    if (m_nPageState == kPageOpen &&
        !OpenPage(turn.quarter ? bmi->biHeight : bmi->biWidth,
                  turn.quarter ? bmi->biWidth : bmi->biHeight, "ImageProcessing"))
        return false;

    unsigned char line[kLineBufBytes + 1];
    const unsigned int lineBytes = getLineBytes() + 1;
    const Window w = ComputeWindow(bmi, m_jobInfo.nHeadDots, m_jobInfo.nHorizontalAlignment, turn,
                                   m_bCustomPage);
    LogPlacement(Log(), m_jobInfo, w);

    if (!IsSupportedPage(bmi, colorSpace, "ImageProcessing"))
        return false;

    const unsigned int sendBytes = (m_nPageWidth + 7) / 8;
    const uint32_t rowBytes = bmi->biBytesPerLine;
    m_nPrintLine = 0;
    if (BeyondLabels(bmi))
        m_nPrintLines = uint32_t(turn.quarter ? w.labelWidth : w.labelHeight);
    auto emit = [&](const unsigned char *bytes) {
        if (OnImagePrint(bytes, sendBytes, 1))
            return true;
        CONVERSION_LOG("ERROR ", "ImageProcessing OnImagePrint failed %p %ld",
                       static_cast<const void *>(bytes), long(w.labelWidth));
        return false;
    };
    switch (turn.walk) {
        case Turn::kColumnsClockwise:
        case Turn::kColumnsAnticlockwise:
            return WalkColumns(data, rowBytes, w, turn.walk == Turn::kColumnsClockwise, line,
                               lineBytes, emit);
        case Turn::kRowsReversed:
            return WalkRowsReversed(data, rowBytes, w, line, lineBytes, emit);
        case Turn::kRows:
            break;
    }
    return WalkRows(data, rowBytes, w, sendBytes, line, lineBytes, emit);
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
    const Window w = ComputeWindow(bmi, m_jobInfo.nHeadDots, m_jobInfo.nHorizontalAlignment,
                                   DecodeRotation(0), false);
    if (!IsSupportedPage(bmi, colorSpace, "ImageProcessByLine"))
        return false;

    unsigned char line[kLineBufBytes + 1];
    const unsigned int lineBytes = getLineBytes() + 1;
    unsigned int sendBytes = unsigned((w.labelWidth + 7) / 8);
    if (sendBytes > lineBytes)
        sendBytes = lineBytes;
    return WalkRows(data, bmi->biBytesPerLine, w, sendBytes, line, lineBytes,
                    [&](const unsigned char *bytes) {
                        if (OnImagePrint(bytes, sendBytes, 1))
                            return true;
                        VEXO_LOG("INFO  ", "ImageProcessByLine",
                                 "ImageProcessByLine OnImagePrint failed %p %ld",
                                 static_cast<const void *>(bytes), long(w.labelWidth));
                        return false;
                    });
}
