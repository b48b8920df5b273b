// The job processor: the records that cross the driver boundary, the class
// that turns a page image into the printer's command stream, its single
// instance and the five entry points through which the driver reaches it.
#ifndef VEXO_JOBPROC_H
#define VEXO_JOBPROC_H

#include <cups/raster.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "conversion.h"
#include "log_lines.h"
#include "oemproc_tesk.h"
#include "package.h"

// Job settings, filled by the driver from the command line and the page headers.
struct tagJOB_INFO {
    const char *pszJobName;
    const char *pszModelName;
    const char *pszPageSizeName;  // points into the page header: at most kPageSizeNameMax bytes
    uint32_t nJobId;
    uint32_t nHeadDots;
    uint32_t nDpi;
    uint32_t nReserved;
    uint32_t nDarkness;
    uint32_t nSpeed;
    uint32_t nGapType;
    uint32_t nGapLength;
    uint32_t nRotation;
    uint32_t nHorizontalAlignment;
    uint32_t nVerticalAlignment;
    uint32_t nThreshold;
};

// The page header's text members are fixed arrays that libcups does not
// terminate; page size names are read only within this many bytes.
const unsigned kPageSizeNameMax = sizeof(((cups_page_header2_t *)nullptr)->cupsPageSizeName);

// Largest page a front end holds for the job processor: 16 MiB of raster, and
// no more than 65536 pixels along either side, since either side can become
// the label's length (8 m at 203 dpi). A header that asks for more is not a
// label, and its claim alone must not cost memory, time or log in proportion
// to it.
const uint64_t kMaxPageBytes = 16u << 20;
const uint64_t kMaxPageSide = 1u << 16;

// Page bitmap descriptor passed with every JP_ImageProcess call.
struct tagBITMAPINFOHEADER {
    uint32_t biSize;
    int64_t biWidth;
    int64_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int64_t biXPelsPerMeter;
    int64_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
    uint32_t biBytesPerLine;
};

// The printer the front ends drive: the model name the job processor logs, and
// its print head's width in dots.
constexpr char kModelName[] = "JW47";
constexpr uint32_t kHeadDots = 384;

// ---------------------------------------------------------------------------

// The job processor: it drives the conversion of each page and the printer's
// command set, and is the spool that the command set writes each page to.
class CJobProc : public command_set::CPageSpool {
public:
    static constexpr uint32_t kDefaultHeadDots = kHeadDots;
    static constexpr uint32_t kLineBufBytes = 258;
    static constexpr uint8_t kUnsetSetting = 255;  // darkness, speed, gap type left out

    // Page states (m_nPageState). The numbers are those the log lines show.
    static constexpr uint8_t kPageNone = 0;      // no page open
    static constexpr uint8_t kPageOpen = 2;      // page open, no run pending
    static constexpr uint8_t kPageBlankRun = 3;  // a run of blank lines pending
    static constexpr uint8_t kPagePrintRun = 4;  // a run of identical print lines pending

    CJobProc();
    virtual ~CJobProc();

    // Virtual operations, in the order of the virtual table (after the
    // spool's, WriteToSpool among them).
    // Kept for the job interface: the front ends start a job with its id
    // (below), and only the tests call this one.
    virtual bool StartJob(tagJOB_INFO const *info);
    virtual bool StartPage(unsigned int page);
    virtual bool EndPage(unsigned int page);
    virtual void AbortJob();
    virtual void EndJob();
    virtual bool OnImageLine(unsigned int lines);
    virtual bool OnImagePrint(unsigned char const *line, unsigned int bytes, unsigned int lines);
    virtual bool AppendLine(unsigned int lines);
    virtual bool AppendPrint(unsigned int lines);
    virtual void AppendDots(unsigned int dots, unsigned int lines);
    virtual bool PushJobStart(tagJOB_INFO const *info);
    virtual bool PushPageStart(unsigned int width, unsigned int height);
    virtual bool PushLine(unsigned short value);
    virtual bool PushPrint(unsigned int offset, unsigned char const *data, unsigned int length,
                           unsigned short repeat);
    virtual bool PushPageEnd();
    virtual bool PushJobAbort();
    virtual bool PushJobEnd();
    virtual bool WritePageData();
    virtual unsigned int MmToPix(float mm) const;
    virtual void Clean();
    bool WriteToSpool(CPackageList const &list) override;

    bool StartJob(unsigned int jobId, tagJOB_INFO const *info);
    bool StartPage();
    bool SendPage();
    void EndJob(bool abort);
    // The printed area of the open page, described by bmi, as its conversion
    // will crop, align and turn it.
    tagPRINTED_AREA PrintedArea(const tagBITMAPINFOHEADER *bmi) const;
    // Copies of every page that the job processor writes (at least 1).
    void SetCopies(uint32_t copies);
    // The flag that a cancel sets: no copy of a page begins once it is set.
    void SetCancelFlag(volatile sig_atomic_t const *cancel) { m_pCancel = cancel; }
    // Called with context each time a copy of a page has been written whole.
    using CopyWritten = void (*)(void *context);
    void SetCopyWritten(CopyWritten written, void *context) {
        m_pCopyWritten = written;
        m_pCopyContext = context;
    }
    static bool IsCustomPaperSize(tagJOB_INFO *info);
    // The stream this object logs to; none until its front end sets one.
    void SetLog(VexoLog *log) { m_pLog = log; }
    VexoLog *Log() const { return m_pLog; }
    // Where WriteToSpool hands each list page of the printer stream: the
    // filter's outputarray, say. None until its front end sets one.
    using Output = bool (*)(const unsigned char *data, int length);
    void SetOutput(Output output) { m_pOutput = output; }

    unsigned int getLineBytes();
    unsigned int getLastLines();
    unsigned int getLeDots();

    bool SameAsLastLine(unsigned int offset, unsigned char const *span, unsigned int length) const;
    // A page comes to the job processor in one direction: a call for each of
    // its rows but the last, which only logs, then the whole page once, with
    // its last row, which converts it. The descriptor counts the rows so far.
    bool RowIn(const tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace);
    bool PageIn(unsigned char *data, tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace);
    // The job interface's call after every row (JP_ImageProcess): the page so
    // far, which is RowIn or, at the last row, PageIn.
    bool ImageProcessing(unsigned char *data, tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace);
    // Kept for the job interface (JP_ImageProcess by line): the front ends
    // convert whole pages, and only the tests and a benchmark call this one.
    bool ImageProcessByLine(unsigned char *data, tagBITMAPINFOHEADER *bmi,
                            cups_cspace_e colorSpace);

protected:
    uint32_t m_nJobId = 0;
    tagJOB_INFO m_jobInfo{};
    uint32_t m_nLineDots = 0;
    uint32_t m_nDpi = 0;
    uint32_t m_nPageCount = 0;
    // The job interface's page total: no front end sets it, so StartJob(info)
    // refuses, and each page's copies are m_wCopies (PageCopies).
    uint32_t m_wTotalPages = 0;
    bool m_bCustomPage = false;
    uint16_t m_wCopies = 0;
    uint8_t m_nPageState = 0;
    unsigned char m_lineBuf[kLineBufBytes]{};
    uint32_t m_nLineOffset = 0;
    uint32_t m_nLineLength = 0;
    uint32_t m_nLineDotCount = 0;
    uint32_t m_nRunLines = 0;
    uint32_t m_nPageWidth = 0;
    uint32_t m_nPageHeight = 0;
    uint32_t m_nTotalLines = 0;
    uint32_t m_nMaxLine = 0;
    uint32_t m_nSumLines = 0;
    uint32_t m_nLeadLines = 0;
    uint32_t m_nTailLines = 0;
    uint32_t m_nMaxPrint = 0;
    uint32_t m_nSumPrints = 0;
    uint32_t m_dotRing[256]{};
    uint32_t m_nRingSum = 0;
    uint32_t m_nRingIndex = 0;
    uint32_t m_nMaxSfDots = 0;
    uint32_t m_nMaxLEDots = 0;
    uint32_t m_nMinSfDots = 0;
    uint32_t m_nTotalDots = 0;
    CPackageList m_packages;
    volatile sig_atomic_t const *m_pCancel = nullptr;
    CopyWritten m_pCopyWritten = nullptr;
    void *m_pCopyContext = nullptr;
    VexoLog *m_pLog = nullptr;
    Output m_pOutput = nullptr;
    // A page with a side longer than any label the printer description offers
    // (BeyondLabels) logs its row lines at its first and last row, and its print
    // lines at its first and last, with how many it left out; every other page
    // logs them all.
    uint32_t m_nRowsLeftOut = 0;
    uint32_t m_nPrintLines = 0;  // the print lines of the page's walk; 0: each logs
    uint32_t m_nPrintLine = 0;   // the next of them
    uint32_t m_nPrintLinesLeftOut = 0;
    // The line count of the last conversion call (CurrentLine).
    uint32_t m_nLastSize = 0;
    uint32_t m_nLastRowBytes = 0;
    uint32_t m_nLastLine = 0;
    uint32_t m_nLineInHundred = 0;

private:
    bool Cancelled() const override;
    void OnCopyWritten() override;
    command_set::tagPAGE_HEADER PageHeader() const;
    bool LengthenRun(unsigned int lines);
    bool StartRun(unsigned char const *line, unsigned int n, unsigned int lines);
    // The line just received, biSizeImage / biBytesPerLine - 1, and that line
    // modulo 100 in m_nLineInHundred. The size grows by one line per call, so
    // both follow from the call before without a division, which would be the
    // dearest step of the calls that only log.
    uint32_t CurrentLine(const tagBITMAPINFOHEADER *bmi) {
        const uint32_t size = bmi->biSizeImage, rowBytes = bmi->biBytesPerLine;
        if (rowBytes == m_nLastRowBytes && size > m_nLastSize && size - m_nLastSize == rowBytes) {
            m_nLastSize = size;
            m_nLineInHundred = m_nLineInHundred == 99 ? 0 : m_nLineInHundred + 1;
            return ++m_nLastLine;
        }
        m_nLastSize = size;
        m_nLastRowBytes = rowBytes;
        m_nLastLine = size / rowBytes - 1;
        m_nLineInHundred = m_nLastLine % 100;
        return m_nLastLine;
    }
    bool HasRowBytes(const tagBITMAPINFOHEADER *bmi);
    bool LogRowIn(const tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace, uint32_t currLine);
    __attribute__((noinline)) bool RowLogged(const tagBITMAPINFOHEADER *bmi,
                                             cups_cspace_e colorSpace, uint32_t currLine);
    bool PageLogged(unsigned char *data, tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace,
                    uint32_t currLine);
    bool ConvertPage(unsigned char *data, tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace);
    bool LogsRow(const tagBITMAPINFOHEADER *bmi, uint32_t currLine);
    bool LogsPrintLine();
    bool OpenPage(int64_t across, int64_t along, const char *func);
    void LogPageSummary();
    bool IsSupportedPage(tagBITMAPINFOHEADER const *bmi, cups_cspace_e colorSpace,
                         const char *func);
};

extern CJobProc theJobProc;

// Entry points of the driver. JP_ImageProcess is kept for the job interface:
// the front ends hand their rows over through the page feeder.
bool JP_StartJob(tagJOB_INFO *info);
bool JP_StartPage(uint32_t page);
bool JP_ImageProcess(unsigned char *data, tagBITMAPINFOHEADER *bmi, cups_cspace_e colorSpace,
                     bool byLine);
bool JP_SendPage();
bool JP_PrintedArea(const tagBITMAPINFOHEADER *bmi, tagPRINTED_AREA *area);
bool JP_SetCopies(uint32_t copies);
bool JP_SetCancelFlag(volatile sig_atomic_t const *cancel);
bool JP_SetCopyWritten(CJobProc::CopyWritten written, void *context);
bool JP_EndJob(bool abort);

#endif
