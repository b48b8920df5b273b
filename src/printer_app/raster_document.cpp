/*
 * Feeds raster pages to the driver's job, page and line callbacks, whether they come from a
 * spooled file or from another source behind RasterRows. For a spooled file, the filter opens it,
 * wraps the descriptor in a RasterRows and passes that to PrintRaster, which brackets the pages
 * with StartJob and EndJob. Headers and rows come from the same forward-moving RasterRows, so a
 * page's rows have to be taken between its header and the next one. A header is checked before its
 * page is started, and one that fails ends the job with a message.
 */
#include "raster_document.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver.h"
#include "job_outcome.h"
#include "job_texts.h"
#include "jobproc.h"
#include "label_job.h"

namespace vexoapp {

namespace {

// What PAPPL 1.3.1 checks of a page's header before the callbacks see it.
bool Acceptable(const cups_page_header2_t &h) {
    // The row length must be the pixel bits rounded up to whole bytes: 831 pixels of 1 bit need
    // (831 + 7) / 8 = 104. The product is taken in 64 bits so that a huge width cannot wrap round
    // to a matching length.
    return h.cupsWidth && h.cupsHeight && (h.cupsBitsPerColor == 1 || h.cupsBitsPerColor == 8) &&
           HeaderNumber(h.cupsColorOrder) == CUPS_ORDER_CHUNKED && h.cupsBitsPerPixel <= 8 &&
           h.cupsBytesPerLine == (uint64_t(h.cupsWidth) * h.cupsBitsPerPixel + 7) / 8;
}

// Ends the job at a document it cannot print: logged (as `logged`) and its
// message saying why.
void RefuseDocument(pappl_job_t *job, const char *logged, const JobText &why) {
    VEXO_TELL_JOB(job, PAPPL_LOGLEVEL_ERROR, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                  JobText("The document cannot be printed: %s.", {why}), "%s", logged);
}

void RefuseUnacceptablePage(pappl_job_t *job, const cups_page_header2_t &h, unsigned page) {
    const JobText why(
        "page %s is %s x %s pixels of %s bits (%s bytes a row), which is not a page "
        "of 1- or 8-bit rows the printer takes",
        {JobText::Number(page), JobText::Number(h.cupsWidth), JobText::Number(h.cupsHeight),
         JobText::Number(h.cupsBitsPerPixel), JobText::Number(h.cupsBytesPerLine)});
    RefuseDocument(job, "The raster document has a page the printer does not take", why);
}

// The page count an Apple raster file's header announces (0 for none):
// libcups reads it but hands it to no page header.
unsigned AnnouncedApplePages(int fd) {
    unsigned char start[12];
    // pread leaves the file position at 0, so the raster reader still starts at the first byte.
    // The 8 bytes compared include the zero that ends "UNIRAST".
    if (pread(fd, start, sizeof(start), 0) != ssize_t(sizeof(start)) ||
        memcmp(start, "UNIRAST", 8) != 0)
        return 0;
    // The count is stored high byte first: 0, 0, 1, 2 gives 258.
    return unsigned(start[8]) << 24 | unsigned(start[9]) << 16 | unsigned(start[10]) << 8 |
           unsigned(start[11]);
}

// The spooled document's bytes, as libcups's own file reading takes them.
ssize_t ReadFile(void *context, unsigned char *buffer, size_t size) {
    const int fd = *static_cast<int *>(context);
    ssize_t got;
    // An interrupted read is tried again, as a negative result would otherwise pass for a damaged
    // document. The end of the file still returns 0.
    while ((got = read(fd, buffer, size)) < 0 && (errno == EINTR || errno == EAGAIN)) {
    }
    return got;
}

bool PrintRasterFile(pappl_job_t *job, pappl_device_t *device, void *) {
    const int fd = open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The spooled document cannot be read: %s",
                    strerror(errno));
        return false;
    }
    const unsigned applePages = AnnouncedApplePages(fd);
    // A count above INT_MAX would turn negative in the cast, so it is ignored like a missing one.
    if (applePages > 0 && applePages <= unsigned(INT_MAX))
        papplJobSetImpressions(job, int(applePages));
    bool printed;
    {
        // The inner block ends the reader's life before the descriptor is closed. The reader holds
        // the address of `source`, which therefore is declared first and outlives it.
        int source = fd;
        RasterRows rows(ReadFile, &source);
        printed = rows.Open() && PrintRaster(job, device, rows);
    }
    close(fd);
    return printed;
}

}  // namespace

bool PrintRasterPage(pappl_job_t *job, pappl_device_t *device, RasterRows &rows,
                     const cups_page_header2_t &header, unsigned page) {
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, false);
    if (!options)
        return false;
    // From 8 bits a pixel on both sides, the document's header replaces the one PAPPL set up, so
    // the two heights below are equal and no blank rows follow. Otherwise PAPPL's header stays and
    // its height decides.
    if (options->header.cupsBitsPerPixel >= 8 && header.cupsBitsPerPixel >= 8)
        options->header = header;
    bool ok = StartPage(job, options, device, page);
    // The buffer has to hold a row as the document has it and as the driver's header describes it,
    // whichever is longer: 104 and 100 bytes make 104.
    const size_t lineBytes = std::max(header.cupsBytesPerLine, options->header.cupsBytesPerLine);
    unsigned char *line = ok ? static_cast<unsigned char *>(calloc(lineBytes, 1)) : nullptr;
    if (line) {
        unsigned y = 0;
        bool readFailed = false;
        for (; y < header.cupsHeight && y < options->header.cupsHeight; y++) {
            // A failed read ends the rows but leaves `ok` alone: the page is still closed by
            // EndPage, whose result counts.
            if (!rows.ReadRow(line)) {
                readFailed = true;
                break;
            }
            WriteLine(job, options, device, y, line);
        }
        // Blank is 0x00 where values count black (K) and 0xff where they count light. `y` carries
        // on from the loop above: 1200 rows read for a page of 1218 leave 18 blank ones.
        memset(line, HeaderNumber(header.cupsColorSpace) == CUPS_CSPACE_K ? 0x00 : 0xff, lineBytes);
        for (; !readFailed && y < options->header.cupsHeight; y++)
            WriteLine(job, options, device, y, line);
        free(line);
        ok = EndPage(job, options, device, page);
    }
    papplJobDeletePrintOptions(options);
    // `line` is tested too because `ok` is still true when only the allocation failed.
    return ok && line;
}

void AddRasterFilters(pappl_system_t *system) {
    papplSystemAddMIMEFilter(system, "image/pwg-raster", kStreamFormat, PrintRasterFile, nullptr);
    papplSystemAddMIMEFilter(system, "image/urf", kStreamFormat, PrintRasterFile, nullptr);
}

bool PrintRaster(pappl_job_t *job, pappl_device_t *device, RasterRows &rows) {
    cups_page_header2_t header;
    // The first header is read and checked before StartJob, so a document refused here needs no
    // EndJob.
    if (!rows.ReadHeader(&header)) {
        RefuseDocument(job, "The raster document holds no page it can read",
                       "it holds no raster page: its first page header is missing, damaged or "
                       "not one of PWG or Apple raster");
        return false;
    }
    if (!Acceptable(header)) {
        RefuseUnacceptablePage(job, header, 1);
        return false;
    }
    // A PWG stream announces its page count in its pages' headers: a
    // document that ends before it says so.
    if (int(header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount]) > 0)
        papplJobSetImpressions(job, int(header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount]));
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, false);
    if (!options)
        return false;
    bool ok = StartJob(job, options, device);
    if (ok) {
        unsigned page = 0;
        while (ok && !papplJobIsCanceled(job)) {
            ok = PrintRasterPage(job, device, rows, header, ++page);
            // Finding no further header is the normal end of the document and leaves `ok` true.
            if (!ok || !rows.ReadHeader(&header))
                break;
            if (!Acceptable(header)) {
                // `page` is still the page just printed, so the refused one is the next: after
                // page 2, the message names page 3.
                RefuseUnacceptablePage(job, header, page + 1);
                ok = false;
            }
        }
        // EndJob stands first so that it runs even after a failed page, once StartJob has
        // succeeded.
        ok = EndJob(job, options, device) && ok;
    }
    papplJobDeletePrintOptions(options);
    return ok;
}

}  // namespace vexoapp
