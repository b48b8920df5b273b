// The filter driver: reads a CUPS raster stream page by page, hands every
// pixel line to the job processor and reports what it does on the log.
#include "rastertovexo.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cancel_signals.h"
#include "greyscale.h"
#include "jobproc.h"
#include "label_sizes.h"
#include "page_feeder.h"
#include "raster_input.h"
#include "raster_rows.h"
#include "streams.h"
#include "user_messages.h"

tagJOB_INFO settings;

// The dispositions of the cancel signals before the job, by signal number,
// and which of them the job took.
static struct sigaction old_signal[NSIG];
static bool g_signalTaken[NSIG];

// Set by the cancel handler; the page loop acts on it between two calls
// into the job processor, which is not re-entrant. Once carried out, the job
// is over: no page begins after it.
static volatile sig_atomic_t g_cancelRequested = 0;
static bool g_jobCancelled = false;

// The driver's own log lines carry the function field "main".
#define MAIN_LOG(level, fmt, ...) VEXO_LOG(level, "main", fmt __VA_OPT__(, ) __VA_ARGS__)

// ---------------------------------------------------------------------------
// Signals

static void cancelJob(int /*sig*/) {
    if (!g_cancelRequested)
        ArmCancelNudge();
    g_cancelRequested = 1;
}

// In place for the whole job, so that a cancel between two pages ends the job
// as one inside a page does. The dispositions it replaces are put back at the end.
// Without SA_RESTART, and with the cancel's nudge: a write to a device that
// takes no data is interrupted, and the printer stream's writer then gives the
// label being sent its last moments (streams.cpp).
static void InstallCancelHandler() {
    if (!CreateCancelNudge())
        MAIN_LOG("WARN  ", "no timer for the cancel: %s", strerror(errno));
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = cancelJob;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signal = 1; signal < NSIG; signal++) {
        g_signalTaken[signal] = sigismember(&CancelSignals(), signal) == 1 &&
                                sigaction(signal, nullptr, &old_signal[signal]) == 0 &&
                                TakesCancelSignal(signal, old_signal[signal]) &&
                                sigaction(signal, &action, nullptr) == 0;
    }
}

static void RemoveCancelHandler() {
    DeleteCancelNudge();
    for (int signal = 1; signal < NSIG; signal++)
        if (g_signalTaken[signal])
            sigaction(signal, &old_signal[signal], nullptr);
}

// Carries out a requested cancel between two job-processor calls: the page
// being built is dropped, and the job ends. True once the job is cancelled.
static bool CarryOutCancel() {
    if (g_cancelRequested && !g_jobCancelled) {
        JP_EndJob(true);
        g_jobCancelled = true;
    }
    return g_jobCancelled;
}

// The page is sent, unless a cancel has ended the job (and dropped the page).
static void finishPage(PageFeeder &feeder) {
    if (!g_jobCancelled)
        feeder.Finish();
}

// ---------------------------------------------------------------------------
// Messages for the user. cupsd shows a line that begins with ERROR: or
// WARNING: as the job's and the printer's state message; the log lines are
// debug lines to it. They are lines of the log like any other. level: ERROR or
// WARNING, which cupsd reads, so it stays English; format: the English text of
// src/user_messages.h, written in the job's language.
static void TellUser(const char *level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
static void TellUser(const char *level, const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), UserText(format), ap);
    va_end(ap);
    VexoLogStatus(*lfd, "%s: %s", level, text);
    lfd->Sync();
}

// ---------------------------------------------------------------------------
// Diagnostic dumps

static void DebugArgv(char *argv[], int argc) {
    const char *const dashes = "----------------------------------------";
    LOG_INFO("%s", dashes);
    LOG_INFO("argv[0](printer name)=%s", argv[0]);
    LOG_INFO("argv[1](jobId)=%s", argv[1]);
    LOG_INFO("argv[2]=%s", argv[2]);
    LOG_INFO("argv[3](jobName)=%s", argv[3]);
    LOG_INFO("argv[4]=%s", argv[4]);
    LOG_INFO("argv[5]=%s", argv[5]);
    LOG_INFO("argv[6]=%s", argc > 6 ? argv[6] : "(null)");
    LOG_INFO("%s", dashes);
}

// Text members are fixed 64-byte arrays that need not end in a NUL: %.64s
// reads them within their size. same: the header equals the one before.
static void DebugPrintHeader(const cups_page_header2_t *h, bool same) {
    VEXO_LOG_UNLESS_SAME(
        "INFO  ", __func__, same,
        "MediaClass '%.64s'\nMediaColor '%.64s'\nMediaType '%.64s'\nOutputType '%.64s'\n"
        "AdvanceDistance %d\nAdvanceMedia %d\nCollate %d\nCutMedia %d\nDuplex %d\n"
        "HWResolution %d %d\nImagingBoundingBox %d %d %d %d\nInsertSheet %d\nJog %d\n"
        "LeadingEdge %d\nMargins %d %d\nManualFeed %d\nMediaPosition %d\nMediaWeight %d\n"
        "MirrorPrint %d\nNegativePrint %d\nNumCopies %d\nOrientation %d\nOutputFaceUp %d\n"
        "PageSize %d %d\nSeparations %d\nTraySwitch %d\nTumble %d\ncupsWidth %d\n"
        "cupsHeight %d\ncupsMediaType %d\ncupsBitsPerColor %d\ncupsBitsPerPixel %d\n"
        "cupsBytesPerLine %d\ncupsColorOrder %d\ncupsColorSpace %d\ncupsCompression %d\n"
        "cupsRowCount %d\ncupsRowFeed %d\ncupsRowStep %d\ncupsNumColors %d\n"
        "cupsBorderlessScalingFactor %f\ncupsPageSize %f %f\ncupsImagingBBox %f %f %f %f\n"
        "cupsInteger %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n"
        "cupsReal %f %f %f %f %f %f %f %f %f %f %f %f %f %f %f %f\n"
        "cupsString '%.64s' '%.64s' '%.64s' '%.64s' '%.64s' '%.64s' '%.64s' '%.64s' '%.64s' "
        "'%.64s' '%.64s' '%.64s' '%.64s' '%.64s' '%.64s' '%.64s'\n"
        "cupsMarkerType '%.64s'\ncupsRenderingIntent '%.64s'\ncupsPageSizeName '%.64s'\n",
        h->MediaClass, h->MediaColor, h->MediaType, h->OutputType, int(h->AdvanceDistance),
        HeaderNumber(h->AdvanceMedia), HeaderNumber(h->Collate), HeaderNumber(h->CutMedia),
        HeaderNumber(h->Duplex), int(h->HWResolution[0]), int(h->HWResolution[1]),
        int(h->ImagingBoundingBox[0]), int(h->ImagingBoundingBox[1]), int(h->ImagingBoundingBox[2]),
        int(h->ImagingBoundingBox[3]), HeaderNumber(h->InsertSheet), HeaderNumber(h->Jog),
        HeaderNumber(h->LeadingEdge), int(h->Margins[0]), int(h->Margins[1]),
        HeaderNumber(h->ManualFeed), int(h->MediaPosition), int(h->MediaWeight),
        HeaderNumber(h->MirrorPrint), HeaderNumber(h->NegativePrint), int(h->NumCopies),
        HeaderNumber(h->Orientation), HeaderNumber(h->OutputFaceUp), int(h->PageSize[0]),
        int(h->PageSize[1]), HeaderNumber(h->Separations), HeaderNumber(h->TraySwitch),
        HeaderNumber(h->Tumble), int(h->cupsWidth), int(h->cupsHeight), int(h->cupsMediaType),
        int(h->cupsBitsPerColor), int(h->cupsBitsPerPixel), int(h->cupsBytesPerLine),
        HeaderNumber(h->cupsColorOrder), HeaderNumber(h->cupsColorSpace), int(h->cupsCompression),
        int(h->cupsRowCount), int(h->cupsRowFeed), int(h->cupsRowStep), int(h->cupsNumColors),
        double(h->cupsBorderlessScalingFactor), double(h->cupsPageSize[0]),
        double(h->cupsPageSize[1]), double(h->cupsImagingBBox[0]), double(h->cupsImagingBBox[1]),
        double(h->cupsImagingBBox[2]), double(h->cupsImagingBBox[3]), int(h->cupsInteger[0]),
        int(h->cupsInteger[1]), int(h->cupsInteger[2]), int(h->cupsInteger[3]),
        int(h->cupsInteger[4]), int(h->cupsInteger[5]), int(h->cupsInteger[6]),
        int(h->cupsInteger[7]), int(h->cupsInteger[8]), int(h->cupsInteger[9]),
        int(h->cupsInteger[10]), int(h->cupsInteger[11]), int(h->cupsInteger[12]),
        int(h->cupsInteger[13]), int(h->cupsInteger[14]), int(h->cupsInteger[15]),
        double(h->cupsReal[0]), double(h->cupsReal[1]), double(h->cupsReal[2]),
        double(h->cupsReal[3]), double(h->cupsReal[4]), double(h->cupsReal[5]),
        double(h->cupsReal[6]), double(h->cupsReal[7]), double(h->cupsReal[8]),
        double(h->cupsReal[9]), double(h->cupsReal[10]), double(h->cupsReal[11]),
        double(h->cupsReal[12]), double(h->cupsReal[13]), double(h->cupsReal[14]),
        double(h->cupsReal[15]), h->cupsString[0], h->cupsString[1], h->cupsString[2],
        h->cupsString[3], h->cupsString[4], h->cupsString[5], h->cupsString[6], h->cupsString[7],
        h->cupsString[8], h->cupsString[9], h->cupsString[10], h->cupsString[11], h->cupsString[12],
        h->cupsString[13], h->cupsString[14], h->cupsString[15], h->cupsMarkerType,
        h->cupsRenderingIntent, h->cupsPageSizeName);
}

// ---------------------------------------------------------------------------
// The page loop

// Whether the stream's page headers carry label settings. A version-1 stream
// has no cupsInteger members (they read as 0), and a PWG raster stream holds
// its page count, transforms and image box in their place.
static bool CarriesLabelSettings(const RasterInput &input, const cups_page_header2_t *header) {
    static const char kPwgClass[] = "PwgRaster";
    const bool pwg = strncmp(header->MediaClass, kPwgClass, sizeof(header->MediaClass)) == 0;
    return !IsVersion1(input) && !pwg;
}

// labelSettings: the header carries them; otherwise the printer's own apply,
// as the "Printer default" choices give them: no darkness, speed or gap
// packet, no rotation, start alignment.
static void update_settings_from_job(cups_page_header2_t *header, bool same, bool labelSettings) {
    static const unsigned kNone[8] = {
        CJobProc::kUnsetSetting, CJobProc::kUnsetSetting, CJobProc::kUnsetSetting, 0, 0, 0, 0, 0};
    const unsigned *slot = labelSettings ? header->cupsInteger : kNone;
    settings.nDpi = header->HWResolution[0];
    settings.nDarkness = slot[0];
    settings.nSpeed = slot[1];
    settings.nGapType = slot[2];
    settings.nGapLength = slot[3];
    settings.nRotation = slot[4];
    settings.nHorizontalAlignment = slot[5];
    settings.nVerticalAlignment = slot[6];
    settings.nThreshold = slot[7];
    // The one setting that reaches the job processor at every page: its copy
    // of the settings (made at the first page) holds this same pointer into
    // the page header, which each page overwrites.
    settings.pszPageSizeName = header->cupsPageSizeName;

    VEXO_LOG_UNLESS_SAME("INFO  ", __func__, same, "### pageSizeName: %.*s", int(kPageSizeNameMax),
                         settings.pszPageSizeName);
    LOG_INFO("### Printer DPI: %d", int(settings.nDpi));
    LOG_INFO("### printDarkness: %d", int(settings.nDarkness));
    LOG_INFO("### printSpeed: %d", int(settings.nSpeed));
    LOG_INFO("### gapType: %d", int(settings.nGapType));
    LOG_INFO("### gapLength: %d", int(settings.nGapLength));
    LOG_INFO("### rotation: %d", int(settings.nRotation));
    LOG_INFO("### horizontalAlignment: %d", int(settings.nHorizontalAlignment));
    LOG_INFO("### verticalAlignment: %d", int(settings.nVerticalAlignment));
    LOG_INFO("### threshold: %d", int(settings.nThreshold));
}

// A header that starts a page: read, and with lines of a non-zero size.
static bool ReadPageHeader(RasterRows &rows, cups_page_header2_t *header) {
    return rows.ReadHeader(header) && header->cupsHeight != 0 && header->cupsBytesPerLine != 0;
}

// The page as the feeder takes it: its rows, and how grey rows become dots. A
// page whose rows go to the job processor as they are (1-bit pages, and pages
// it refuses) has no grey format; otherwise the grey or colour layout is made
// into 1-bit rows in the page's mode. A page takes its mode from the mode slot
// and its level from the threshold slot; a stream without label settings (PWG
// raster from driverless clients, version 1) has neither, and its grey pages
// are taken by the threshold at its default level.
static FeedPage DescribePage(const cups_page_header2_t *header, bool labelSettings) {
    FeedPage page;
    page.height = header->cupsHeight;
    page.lineBytes = header->cupsBytesPerLine;
    page.bitsPerPixel = header->cupsBitsPerPixel;
    page.colorSpace = unsigned(HeaderNumber(header->cupsColorSpace));
    page.level = GreyLevel(labelSettings ? header->cupsInteger[7] : 0);
    if (labelSettings && !GreyModeOf(header->cupsInteger[8], &page.mode))
        return page;
    page.format = GreyFormatOf(page.colorSpace, header->cupsBitsPerColor, header->cupsBitsPerPixel,
                               unsigned(HeaderNumber(header->cupsColorOrder)));
    return page;
}

static void LogGreyPage(const cups_page_header2_t *header, const FeedPage &page) {
    if (page.format == GreyFormat::kNone)
        return;
    char how[48] = "dither";
    if (page.mode == GreyMode::kThreshold)
        snprintf(how, sizeof(how), "threshold at level %u", page.level);
    MAIN_LOG("INFO  ", "grey page: colour space %d, %d bits per pixel, dots by %s",
             HeaderNumber(header->cupsColorSpace), int(header->cupsBitsPerPixel), how);
}

// Reads every pixel line of the page into the feeder, which hands the page to
// the job processor after each. A line the stream did not deliver whole is
// blank, and after the first such line nothing more is read from the page:
// what the reader would return then is not page data. A cancel ends the page
// at once; its lines are not read.
static void ReadPageLines(RasterRows &rows, PageFeeder &feeder, const FeedPage &page,
                          unsigned number) {
    const uint32_t lineBytes = page.lineBytes;
    bool streamEnded = false;
    for (uint32_t i = 0; i < page.height; i++) {
        if (CarryOutCancel())
            return;
        const unsigned got = streamEnded || !rows.ReadRow(feeder.NextLine()) ? 0 : lineBytes;
        if (got != lineBytes) {
            if (CarryOutCancel())
                return;  // the read was cut short by the cancel, not by the stream
            MAIN_LOG("WARN  ", "****** Error to read pixels, [expect: %ud, actual: %ud]", lineBytes,
                     got);
            if (!streamEnded)
                TellUser("WARNING", usermsg::kPageIncomplete, number, unsigned(i),
                         unsigned(page.height));
            streamEnded = true;
        }
        feeder.AddLine(got == lineBytes);
    }
}

static void LogPageStart(const cups_page_header2_t *header, unsigned pageCounter) {
    MAIN_LOG("INFO  ", "rastertovexo::main() PAGE: %d %d\n", int(pageCounter),
             int(header->NumCopies));
    MAIN_LOG("INFO  ", "--------------- page info -----------------");
    MAIN_LOG("INFO  ", "---- copies     : %d", int(header->NumCopies));
    MAIN_LOG("INFO  ", "---- page index : %d", int(pageCounter));
    MAIN_LOG("INFO  ", "-------------------------------------------");
}

static void LogCupsPageInfo(const cups_page_header2_t *header) {
    MAIN_LOG("INFO  ", "--------- cups page info -----------");
    MAIN_LOG("INFO  ", "{");
    MAIN_LOG("INFO  ", "    cupsWidth=%d,", int(header->cupsWidth));
    MAIN_LOG("INFO  ", "    cupsHeight=%d,", int(header->cupsHeight));
    MAIN_LOG("INFO  ", "    cupsBytesPerLine=%d", int(header->cupsBytesPerLine));
    MAIN_LOG("INFO  ", "    cupsBitsPerPixel=%d,", int(header->cupsBitsPerPixel));
    MAIN_LOG("INFO  ", "    cupsBitsPerColor=%d,", int(header->cupsBitsPerColor));
    MAIN_LOG("INFO  ", "}");
}

static void ReportNoMemory() {
    MAIN_LOG("WARN  ", "-----------------------------------------");
    MAIN_LOG("WARN  ", "### not enough memory, print by line!!!!");
    MAIN_LOG("WARN  ", "-----------------------------------------");
}

static int OpenInput(int argc, char *argv[], FILE *log) {
    if (argc < 7)
        return 0;
    int fd = open(argv[6], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(log, "ERROR: Unable to open raster file - : %s\n", strerror(errno));
        fflush(log);
        sleep(1);
    }
    return fd;
}

// Copies the filter makes itself: only when it is the job's only filter, for
// a raster document. For every other document the filters before it have
// made the copies (and collated them as asked), and argv[4] only says so.
// More than the printer's command set counts are told, not cut in silence.
static uint32_t JobCopies(const char *copies) {
    const char *type = getenv("CONTENT_TYPE");
    if (!type || strcmp(type, "application/vnd.cups-raster") != 0)
        return 1;
    const long n = strtol(copies, nullptr, 10);
    if (n > long(UINT16_MAX)) {
        TellUser("WARNING", usermsg::kTooManyCopies, n, unsigned(UINT16_MAX));
        return UINT16_MAX;
    }
    return n < 1 ? 1 : uint32_t(n);
}

// The copies of the page being sent as they go out. Each copy written whole
// is told to cupsd at once, so that the job's progress and its accounting
// count the labels printed, a cancel during the copies included.
struct PageProgress {
    unsigned page = 0;
    unsigned copies = 0;       // written whole so far
    uint64_t bytesAtLast = 0;  // the printer stream's bytes at the last copy's end
};

static void CopyWritten(void *context) {
    PageProgress *progress = static_cast<PageProgress *>(context);
    if (g_printerStream.bytes == progress->bytesAtLast)
        return;  // nothing of the page reached the printer
    progress->bytesAtLast = g_printerStream.bytes;
    progress->copies++;
    VexoLogStatus(*lfd, "PAGE: %u 1", progress->page);
    lfd->Sync();
}

// A job whose stream gave no page tells the user why: it held nothing, was not
// raster at all, ended after its sync word, or its first header is refused.
// input: the stream as far as libcups read it; opened: libcups took its sync word.
static void ReportNoPages(const RasterInput &input, bool opened) {
    const uint64_t syncBytes = sizeof(input.sync);
    if (!opened && input.delivered == 0)
        TellUser("ERROR", usermsg::kNoData);
    else if (!opened)
        TellUser("ERROR", usermsg::kNotRaster);
    else if (input.delivered <= syncBytes)
        TellUser("ERROR", usermsg::kNoPages);
    else
        TellUser("ERROR", usermsg::kBadFirstHeader);
}

// A page that was begun and sent without a byte reaching the printer, and not
// because of a cancel, is lost: the conversion refused it. bmi: the page as
// the job processor was given it.
static void ReportLostPage(unsigned page, const PageFeeder &feeder) {
    const char *reason = PageRefusal(feeder.ColorSpace(), feeder.Bitmap().biBitCount);
    TellUser("ERROR", usermsg::kPageNotPrinted, page,
             UserText(reason ? reason : usermsg::kNotConverted));
}

// One filter job across its pages.
struct FilterJob {
    RasterInput *input;
    RasterRows *rows;
    PageFeeder feeder{theJobProc};
    cups_page_header2_t header;
    cups_page_header2_t previous;  // pages nearly always share one header: its dump is made once
    bool havePrevious = false;
    bool labelSettings = false;  // the page's header carries them
    bool started = false;        // the job processor's job
    bool noMemory = false;
    unsigned copies = 1;
    unsigned pages = 0;  // begun
    unsigned pagesLost = 0;
    PageProgress progress;
};

// Starts the job: its settings from the command line, logged.
static void StartJob(char *argv[]) {
    settings.nJobId = uint32_t(strtol(argv[1], nullptr, 10));
    settings.pszJobName = argv[3];
    settings.pszModelName = kModelName;
    settings.nHeadDots = kHeadDots;
    MAIN_LOG("INFO  ", "JobId = %d", int(settings.nJobId));
    MAIN_LOG("INFO  ", "JobName = %s", settings.pszJobName);
    MAIN_LOG("INFO  ", "OemModelName = %s", settings.pszModelName);
    MAIN_LOG("INFO  ", "modelNumber = %d", int(settings.nHeadDots));
}

// Reads the next page's header and takes its settings; the job processor's job
// starts at the first. False at the end of the pages.
static bool NextPage(FilterJob &job) {
    cups_page_header2_t *header = &job.header;
    if (!ReadPageHeader(*job.rows, header)) {
        if (job.pages == 0 && !CarryOutCancel())
            ReportNoPages(*job.input, true);
        return false;
    }
    const bool same = job.havePrevious && memcmp(&job.previous, header, sizeof(*header)) == 0;
    job.previous = *header;
    job.havePrevious = true;
    DebugPrintHeader(header, same);
    job.labelSettings = CarriesLabelSettings(*job.input, header);
    update_settings_from_job(header, same, job.labelSettings);
    if (!job.started) {
        JP_StartJob(&settings);
        JP_SetCopies(job.copies);
        JP_SetCancelFlag(&g_cancelRequested);
        JP_SetCopyWritten(CopyWritten, &job.progress);
        job.started = true;
    }
    return true;
}

// Whether the page is a custom one outside the custom sizes the printer
// description offers, which is refused, and the job ends there: cut to the
// limits, the label would lose what lies beyond them, and the next labels,
// of the same size, the same. Nothing of the page is read.
static bool RefuseCustomSize(FilterJob &job) {
    if (!CJobProc::IsCustomPaperSize(&settings))
        return false;
    const PageSizePt size =
        CustomPageSize(job.header.cupsPageSizeName, kPageSizeNameMax, job.header);
    if (WithinCustomRange(size))
        return false;
    const double width = PointsToMm(size.width), height = PointsToMm(size.height);
    MAIN_LOG("ERROR ", "custom page size %.*s of %.1f x %.1f mm is outside %u x %u to %u x %u mm",
             int(kPageSizeNameMax), job.header.cupsPageSizeName, width, height, kCustomMinWidthMm,
             kCustomMinHeightMm, kCustomMaxWidthMm, kCustomMaxHeightMm);
    TellUser("ERROR", usermsg::kSizeOutsideRange, job.pages + 1, width, height, kCustomMinWidthMm,
             kCustomMinHeightMm, kCustomMaxWidthMm, kCustomMaxHeightMm);
    job.pagesLost++;
    return true;
}

// Prints the page whose header was read: its lines through the feeder, then
// the page sent, each copy accounted as it goes out. False when the job ends
// with it: a page that cannot be held (as a bad header, nothing of it is
// read), one whose custom size the printer does not take, or a printer stream
// that failed.
static bool PrintPage(FilterJob &job) {
    const cups_page_header2_t *header = &job.header;
    if (RefuseCustomSize(job))
        return false;
    const FeedPage page = DescribePage(header, job.labelSettings);
    if (!job.feeder.Hold(page)) {
        if (!job.feeder.Holding()) {
            ReportNoMemory();
            job.noMemory = true;
        } else {
            MAIN_LOG("ERROR ", "page of %u x %u bytes cannot be held, dropped",
                     unsigned(header->cupsHeight), unsigned(header->cupsBytesPerLine));
            job.pagesLost++;
        }
        TellUser("ERROR", usermsg::kPageTooLarge, job.pages + 1, unsigned(header->cupsHeight),
                 unsigned(header->cupsBytesPerLine));
        return false;
    }

    const unsigned number = ++job.pages;
    job.feeder.Start(number - 1);
    LogPageStart(header, number);
    LogCupsPageInfo(header);
    LogGreyPage(header, page);
    job.progress = {number, 0, g_printerStream.bytes};
    ReadPageLines(*job.rows, job.feeder, page, number);
    finishPage(job.feeder);
    const bool cancelled = CarryOutCancel();
    MAIN_LOG("INFO  ", "rastertovexo::main().finishPage");

    if (g_printerStream.failed) {
        MAIN_LOG("ERROR ", "Unable to write the printer stream: %s",
                 strerror(g_printerStream.error));
        TellUser("ERROR", usermsg::kNotSent, number, strerror(g_printerStream.error));
        return false;
    }
    if (job.progress.copies == 0 && !cancelled) {
        ReportLostPage(number, job.feeder);
        job.pagesLost++;
    }
    return true;
}

// Ends the job and tells how it went; the exit status. Without a page held the
// job was never ended: nothing of it was begun. A cancelled job ends as one
// whose stream ended there.
static int FinishJob(const FilterJob &job) {
    if (CarryOutCancel())
        TellUser("WARNING", usermsg::kCancelled);
    if (job.noMemory)
        return 1;
    JP_EndJob(false);
    if (g_printerStream.failed || g_printerStream.cut)
        MAIN_LOG("ERROR ", "The printer stream is incomplete.");
    else if (job.pages != 0)
        MAIN_LOG("INFO  ", "Ready to print.");
    else
        MAIN_LOG("WARN  ", "No pages found!");
    return (job.pages != 0 && !g_printerStream.failed && job.pagesLost == 0) ? 0 : 1;
}

int FilterMain(int argc, char *argv[], FILE *out, FILE *logFile) {
    signal(SIGPIPE, SIG_IGN);
    if (argc != 6 && argc != 7) {
        fputs("ERROR: rastertovexo job-id user title copies options [file]\n", logFile);
        fflush(logFile);
        return 1;
    }
    const int fd = OpenInput(argc, argv, logFile);
    if (fd < 0)
        return 1;

    VexoLog log(logFile);
    OpenStreams(out, &log, &g_cancelRequested);
    // The job processor writes the printer stream through outputarray and
    // logs to lfd, for this job only.
    theJobProc.SetOutput(outputarray);
    theJobProc.SetLog(lfd);
    g_cancelRequested = 0;
    g_jobCancelled = false;
    InstallCancelHandler();
    memset(&settings, 0, sizeof(settings));
    DebugArgv(argv, argc);

    static RasterInput input;  // one job at a time, as the job processor
    OpenRasterInput(&input, fd, &g_cancelRequested);
    FilterJob job;
    job.input = &input;
    RasterRows rows(ReadRaster, &input);
    rows.Open();
    job.rows = &rows;
    StartJob(argv);
    job.copies = JobCopies(argv[4]);

    if (!rows.Opened() && !CarryOutCancel())
        ReportNoPages(input, false);
    // The log is handed over as its staging fills, and at once for what cupsd acts
    // on (a label's PAGE: line, a message for the user): a page's end adds no write.
    while (!CarryOutCancel() && rows.Opened() && NextPage(job) && PrintPage(job)) {
    }
    const int status = FinishJob(job);

    rows.Close();
    if (fd != 0)
        close(fd);
    RemoveCancelHandler();
    theJobProc.SetOutput(nullptr);
    theJobProc.SetLog(nullptr);
    CloseStreams();
    return status;
}
