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

#include "greyscale.h"
#include "jobproc.h"
#include "raster_input.h"

tagJOB_INFO settings;

// The dispositions of the cancel signals before the job.
static struct sigaction old_signal[sizeof(kCancelSignals) / sizeof(kCancelSignals[0])];

// Set by the cancel handler; the page loop acts on it between two calls
// into the job processor, which is not re-entrant. Once carried out, the job
// is over: no page begins after it.
static volatile sig_atomic_t g_cancelRequested = 0;
static bool g_jobCancelled = false;

static const char kModelName[] = "JW47";
static const uint32_t kHeadDots = 384;

// The driver's own log lines carry the function field "main".
#define MAIN_LOG(level, fmt, ...) VEXO_LOG(level, "main", fmt __VA_OPT__(, ) __VA_ARGS__)

// ---------------------------------------------------------------------------
// Signals

static void cancelJob(int /*sig*/) {
    g_cancelRequested = 1;
}

// In place for the whole job, so that a cancel between two pages ends the job
// as one inside a page does. The dispositions it replaces are put back at the end.
static void InstallCancelHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = cancelJob;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // an interrupted write resumes: no half label
    for (size_t i = 0; i < sizeof(kCancelSignals) / sizeof(kCancelSignals[0]); i++)
        sigaction(kCancelSignals[i], &action, &old_signal[i]);
}

static void RemoveCancelHandler() {
    for (size_t i = 0; i < sizeof(kCancelSignals) / sizeof(kCancelSignals[0]); i++)
        sigaction(kCancelSignals[i], &old_signal[i], nullptr);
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

static void finishPage() {
    JP_SendPage();
}

// ---------------------------------------------------------------------------
// Messages for the user. cupsd shows a line that begins with ERROR: or
// WARNING: as the job's and the printer's state message; the log lines are
// debug lines to it. They are lines of the log like any other.
static void TellUser(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void TellUser(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    VexoLogStatusV(*lfd, format, ap);
    va_end(ap);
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
static bool ReadPageHeader(cups_raster_t *ras, cups_page_header2_t *header) {
    return cupsRasterReadHeader2(ras, header) && header->cupsHeight != 0 &&
           header->cupsBytesPerLine != 0;
}

// Pixels per row, as the page bitmap descriptor gives them (0 without a pixel size).
static uint64_t PixelWidth(const cups_page_header2_t *header) {
    const uint64_t bits = uint64_t(header->cupsBytesPerLine) * 8;
    return header->cupsBitsPerPixel ? bits / header->cupsBitsPerPixel : 0;
}

// The layout of the page's pixels: kNone for a page whose lines go to the job
// processor as they are (1-bit pages, and pages it refuses); otherwise the
// grey or colour layout that is made into 1-bit rows in the page's mode. A
// page takes its mode from the mode slot; a stream without label settings
// (PWG raster from driverless clients, version 1) has none, and its grey
// pages are taken by the threshold at its default level.
static GreyFormat PageFormat(const cups_page_header2_t *header, bool labelSettings,
                             GreyMode *mode) {
    *mode = GreyMode::kThreshold;
    if (labelSettings && !GreyModeOf(header->cupsInteger[8], mode))
        return GreyFormat::kNone;
    return GreyFormatOf(unsigned(HeaderNumber(header->cupsColorSpace)), header->cupsBitsPerColor,
                        header->cupsBitsPerPixel, unsigned(HeaderNumber(header->cupsColorOrder)));
}

// Bytes of one row of the page buffer: a line as the stream carries it, or the
// 1-bit row made from a grey line.
static uint64_t RowBytes(const cups_page_header2_t *header, GreyFormat format) {
    if (format == GreyFormat::kNone)
        return header->cupsBytesPerLine;
    return (PixelWidth(header) + 7) / 8;
}

// The page buffer's size in bytes, when the page bitmap descriptor can
// describe it (32-bit width in pixels and byte count) and it is within what
// is held. A grey line, read whole before it becomes a row, is held too.
static bool PageBytes(const cups_page_header2_t *header, GreyFormat format, size_t *bytes) {
    const uint64_t lineBytes = header->cupsBytesPerLine;
    const uint64_t total = RowBytes(header, format) * header->cupsHeight;
    if (lineBytes * 8 > UINT32_MAX || total > UINT32_MAX || total > kMaxPageBytes ||
        lineBytes > kMaxPageBytes)
        return false;
    if (header->cupsHeight > kMaxPageSide || PixelWidth(header) > kMaxPageSide)
        return false;
    *bytes = size_t(total);
    return true;
}

// A grey page is described as the 1-bit page its rows make, as wide as their
// bytes, just as a 1-bit page from the producer is: its few pixels past the
// width are white, and the page is turned and aligned as that 1-bit page.
static void FillBitmapInfo(tagBITMAPINFOHEADER *bmi, const cups_page_header2_t *header,
                           GreyFormat format) {
    memset(bmi, 0, sizeof(*bmi));
    bmi->biWidth = format == GreyFormat::kNone ? int64_t(PixelWidth(header))
                                               : int64_t(RowBytes(header, format) * 8);
    bmi->biHeight = header->cupsHeight;
    bmi->biBitCount = format == GreyFormat::kNone ? uint16_t(header->cupsBitsPerPixel) : 1;
    bmi->biBytesPerLine = uint32_t(RowBytes(header, format));
    bmi->biSizeImage = 0;
}

// The page's colour space as the job processor takes it. A number beyond every
// colour space stands as the highest value of the type, which is refused too.
static cups_cspace_e ColorSpaceOf(const cups_page_header2_t *header) {
    const unsigned raw = unsigned(HeaderNumber(header->cupsColorSpace));
    const unsigned highest = 63;  // all the type's values fit in 6 bits
    return static_cast<cups_cspace_e>(raw < highest ? raw : highest);
}

// How a page's lines become rows of the page buffer. A 1-bit line is read
// into its row; a grey line is read into the line buffer and made into its
// 1-bit row from there.
struct PageLines {
    GreyFormat format;
    uint32_t lineBytes;        // a line as the stream carries it
    uint32_t rowBytes;         // a row of the page buffer
    cups_cspace_e colorSpace;  // the page's colour space as the job processor takes it
    unsigned width;
    int64_t firstRow, endRow;  // the rows [firstRow, endRow) that can print
    GreyState grey;
    std::vector<unsigned char> line;
    std::vector<uint8_t> luminance;
};

// Sets up the lines of a page: the grey line buffers and the state of its
// mode; a grey page goes to the job processor as K, a set bit a dot. Only
// the page's printed area (of the page as bmi describes it) is made into dots.
static void StartPageLines(PageLines *lines, const cups_page_header2_t *header, GreyFormat format,
                           GreyMode mode, bool labelSettings, const tagBITMAPINFOHEADER *bmi) {
    lines->format = format;
    lines->lineBytes = header->cupsBytesPerLine;
    lines->rowBytes = uint32_t(RowBytes(header, format));
    lines->width = unsigned(PixelWidth(header));
    lines->colorSpace = ColorSpaceOf(header);
    tagPRINTED_AREA area;
    JP_PrintedArea(bmi, &area);
    lines->firstRow = area.y;
    lines->endRow = area.y + area.height;
    if (format == GreyFormat::kNone)
        return;
    lines->colorSpace = CUPS_CSPACE_K;
    const unsigned level = GreyLevel(labelSettings ? header->cupsInteger[7] : 0);
    GreyStart(&lines->grey, mode, level, lines->width);
    const int64_t widest = lines->width;
    GreyPrintedColumns(&lines->grey, unsigned(std::clamp<int64_t>(area.x, 0, widest)),
                       unsigned(std::clamp<int64_t>(area.x + area.width, 0, widest)));
    lines->line.resize(lines->lineBytes);
    if (format != GreyFormat::kWhite8)
        lines->luminance.resize(lines->width);
    char how[48] = "dither";
    if (mode == GreyMode::kThreshold)
        snprintf(how, sizeof(how), "threshold at level %u", level);
    MAIN_LOG("INFO  ", "grey page: colour space %d, %d bits per pixel, dots by %s",
             HeaderNumber(header->cupsColorSpace), int(header->cupsBitsPerPixel), how);
}

// Reads line y into row; the bytes read, the line's size when it came whole.
// A grey line outside the printed rows becomes a blank row.
static unsigned ReadRow(cups_raster_t *ras, PageLines *lines, uint32_t y, unsigned char *row) {
    if (lines->format == GreyFormat::kNone)
        return cupsRasterReadPixels(ras, row, lines->lineBytes);
    unsigned char *line = lines->line.data();
    const unsigned got = cupsRasterReadPixels(ras, line, lines->lineBytes);
    if (got != lines->lineBytes)
        return got;
    if (int64_t(y) < lines->firstRow || int64_t(y) >= lines->endRow) {
        memset(row, 0, lines->rowBytes);
        return got;
    }
    GreyRowToBits(&lines->grey,
                  LuminanceOf(lines->format, line, lines->width, lines->luminance.data()), row);
    return got;
}

// Reads every pixel line of the page into the page buffer and hands the page
// to the job processor after each. A line the stream did not deliver whole is
// blank, and after the first such line nothing more is read from the page:
// what the reader would return then is not page data. A cancel ends the page
// at once; its lines are not read.
static void ReadPageLines(cups_raster_t *ras, const cups_page_header2_t *header, PageLines *lines,
                          unsigned char *buffer, tagBITMAPINFOHEADER *bmi, unsigned page) {
    const uint32_t lineBytes = lines->lineBytes;
    const uint32_t rowBytes = lines->rowBytes;
    bool streamEnded = false;
    for (uint32_t i = 0; i < header->cupsHeight; i++) {
        if (CarryOutCancel())
            return;
        unsigned char *row = buffer + size_t(i) * rowBytes;
        unsigned got = streamEnded ? 0 : ReadRow(ras, lines, i, row);
        if (got != lineBytes) {
            if (CarryOutCancel())
                return;  // the read was cut short by the cancel, not by the stream
            MAIN_LOG("WARN  ", "****** Error to read pixels, [expect: %ud, actual: %ud]", lineBytes,
                     got);
            memset(row, 0, rowBytes);
            if (!streamEnded)
                TellUser(
                    "WARNING: Page %u is incomplete: its print data ended after %u of %u "
                    "lines, the rest of the label is blank.",
                    page, unsigned(i), unsigned(header->cupsHeight));
            streamEnded = true;
        }
        bmi->biSizeImage += rowBytes;
        JP_ImageProcess(buffer, bmi, lines->colorSpace, false);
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

// Makes sure the page buffer holds the page; a later page larger than the
// buffer grows it. False when the page cannot be held.
static bool HoldPage(const cups_page_header2_t *header, GreyFormat format, unsigned char **buffer,
                     size_t *size) {
    size_t need;
    if (!PageBytes(header, format, &need))
        return false;
    if (*buffer && need <= *size)
        return true;
    unsigned char *grown = static_cast<unsigned char *>(calloc(need, 1));
    if (!grown)
        return false;
    free(*buffer);
    *buffer = grown;
    *size = need;
    return true;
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
        TellUser("WARNING: %ld copies were asked for; the printer makes at most %u of each label.",
                 n, unsigned(UINT16_MAX));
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
        TellUser("ERROR: The job holds no print data; nothing was printed.");
    else if (!opened)
        TellUser("ERROR: The print data is not a CUPS raster stream; nothing was printed.");
    else if (input.delivered <= syncBytes)
        TellUser("ERROR: The print data holds no pages; nothing was printed.");
    else
        TellUser(
            "ERROR: The first page's header is damaged or not supported; nothing was "
            "printed.");
}

// A page that was begun and sent without a byte reaching the printer, and not
// because of a cancel, is lost: the conversion refused it. bmi: the page as
// the job processor was given it.
static void ReportLostPage(unsigned page, const PageLines &lines, const tagBITMAPINFOHEADER &bmi) {
    const char *reason = PageRefusal(lines.colorSpace, bmi.biBitCount);
    TellUser("ERROR: Page %u was not printed: %s.", page,
             reason ? reason : "it could not be converted");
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
    OpenStreams(out, &log);
    g_cancelRequested = 0;
    g_jobCancelled = false;
    InstallCancelHandler();
    memset(&settings, 0, sizeof(settings));
    DebugArgv(argv, argc);

    static RasterInput input;  // one job at a time, as the job processor
    OpenRasterInput(&input, fd, &g_cancelRequested);
    cups_raster_t *ras = cupsRasterOpenIO(ReadRaster, &input, CUPS_RASTER_READ);

    settings.nJobId = uint32_t(strtol(argv[1], nullptr, 10));
    settings.pszJobName = argv[3];
    settings.pszModelName = kModelName;
    settings.nHeadDots = kHeadDots;
    MAIN_LOG("INFO  ", "JobId = %d", int(settings.nJobId));
    MAIN_LOG("INFO  ", "JobName = %s", settings.pszJobName);
    MAIN_LOG("INFO  ", "OemModelName = %s", settings.pszModelName);
    MAIN_LOG("INFO  ", "modelNumber = %d", int(settings.nHeadDots));

    cups_page_header2_t header;
    tagBITMAPINFOHEADER bmi;
    PageLines lines;
    unsigned char *pageBuffer = nullptr;
    size_t bufferSize = 0;
    unsigned pageCounter = 0;
    unsigned pagesLost = 0;
    const unsigned copies = JobCopies(argv[4]);
    PageProgress progress;
    bool jobStarted = false;
    bool noMemory = false;

    // Pages of a job nearly always share one header: its dump is made once.
    cups_page_header2_t previous;
    bool havePrevious = false;

    if (!ras && !CarryOutCancel())
        ReportNoPages(input, false);
    while (!CarryOutCancel() && ras) {
        if (!ReadPageHeader(ras, &header)) {
            if (pageCounter == 0 && !CarryOutCancel())
                ReportNoPages(input, true);
            break;
        }
        const bool same = havePrevious && memcmp(&previous, &header, sizeof(header)) == 0;
        previous = header;
        havePrevious = true;
        DebugPrintHeader(&header, same);
        const bool labelSettings = CarriesLabelSettings(input, &header);
        update_settings_from_job(&header, same, labelSettings);
        if (!jobStarted) {
            JP_StartJob(&settings);
            JP_SetCopies(copies);
            JP_SetCancelFlag(&g_cancelRequested);
            JP_SetCopyWritten(CopyWritten, &progress);
            jobStarted = true;
        }

        // A page that cannot be held ends the job, as a bad header does:
        // nothing of it is read.
        GreyMode mode;
        const GreyFormat format = PageFormat(&header, labelSettings, &mode);
        if (!HoldPage(&header, format, &pageBuffer, &bufferSize)) {
            if (!pageBuffer) {
                ReportNoMemory();
                noMemory = true;
            } else {
                MAIN_LOG("ERROR ", "page of %u x %u bytes cannot be held, dropped",
                         unsigned(header.cupsHeight), unsigned(header.cupsBytesPerLine));
                pagesLost++;
            }
            TellUser(
                "ERROR: Page %u is too large for the printer (%u lines of %u bytes); the "
                "job ends there.",
                pageCounter + 1, unsigned(header.cupsHeight), unsigned(header.cupsBytesPerLine));
            break;
        }

        pageCounter++;
        JP_StartPage(pageCounter - 1);
        LogPageStart(&header, pageCounter);
        LogCupsPageInfo(&header);
        FillBitmapInfo(&bmi, &header, format);
        StartPageLines(&lines, &header, format, mode, labelSettings, &bmi);

        progress.page = pageCounter;
        progress.copies = 0;
        progress.bytesAtLast = g_printerStream.bytes;
        ReadPageLines(ras, &header, &lines, pageBuffer, &bmi, pageCounter);
        finishPage();
        const bool cancelled = CarryOutCancel();
        MAIN_LOG("INFO  ", "rastertovexo::main().finishPage");

        if (g_printerStream.failed) {
            MAIN_LOG("ERROR ", "Unable to write the printer stream: %s",
                     strerror(g_printerStream.error));
            TellUser(
                "ERROR: The label printer could not be sent page %u (%s); the job is "
                "incomplete.",
                pageCounter, strerror(g_printerStream.error));
            break;
        }
        if (progress.copies == 0 && !cancelled) {
            ReportLostPage(pageCounter, lines, bmi);
            pagesLost++;
        }
        FlushLog();
    }
    if (CarryOutCancel())
        TellUser("WARNING: The job was cancelled: no further labels are printed.");

    // Without a page buffer the job was never ended: nothing of it was begun.
    // A cancelled job ends as one whose stream ended there.
    int status = 1;
    if (!noMemory) {
        JP_EndJob(false);
        if (g_printerStream.failed)
            MAIN_LOG("ERROR ", "The printer stream is incomplete.");
        else if (pageCounter != 0)
            MAIN_LOG("INFO  ", "Ready to print.");
        else
            MAIN_LOG("WARN  ", "No pages found!");
        status = (pageCounter != 0 && !g_printerStream.failed && pagesLost == 0) ? 0 : 1;
    }

    if (ras)
        cupsRasterClose(ras);
    free(pageBuffer);
    if (fd != 0)
        close(fd);
    RemoveCancelHandler();
    CloseStreams();
    return status;
}
