#include "pdf_document.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "document_file.h"
#include "driver.h"
#include "image_document.h"
#include "label_job.h"
#include "pdf_rendering.h"
#include "raster_document.h"
#include "render_process.h"
#include "stop_signals.h"

namespace vexoapp {

namespace {

// The limits of every renderer of the system (its filter's data).
RenderLimits g_limits;

// A CUPS raster page header, as the renderer writes it before each page.
constexpr size_t kRasterHeaderBytes = 1796;

// A document's fault is a document-format-error, the system's an
// aborted-by-system: either keeps the job's end from being told again as a
// document cut short.
bool Refuse(pappl_job_t *job, const std::string &why, pappl_jreason_t reason) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "PDF document refused: %s", why.c_str());
    papplJobSetMessage(job, "The document cannot be printed: %s.", why.c_str());
    papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
    return false;
}

// The spooled document as a sealed file in memory, which the unprivileged
// renderer reads through its descriptor although the spool file is not its.
class DocumentCopy {
public:
    ~DocumentCopy() {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Open(const char *path, std::string *why);
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

bool DocumentCopy::Open(const char *path, std::string *why) {
    const int in = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    struct stat info;
    if (in < 0 || fstat(in, &info) != 0 || size_t(info.st_size) > kMaxDocumentBytes) {
        *why = "the document cannot be read or is too large";
        if (in >= 0)
            close(in);
        return false;
    }
    m_fd = memfd_create("pdf-document", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    off_t offset = 0;
    while (m_fd >= 0 && offset < info.st_size &&
           sendfile(m_fd, in, &offset, size_t(info.st_size - offset)) > 0) {
    }
    close(in);
    if (m_fd < 0 || offset != info.st_size ||
        fcntl(m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        *why = "there is not enough memory to print it";
        return false;
    }
    return true;
}

// Whether the document begins as a PDF file: else the renderer would take it
// for a program in its own language, which no PDF client sends.
bool StartsAsPdf(int fd) {
    char start[5];
    return pread(fd, start, sizeof(start), 0) == ssize_t(sizeof(start)) &&
           memcmp(start, "%PDF-", sizeof(start)) == 0;
}

// The renderer's standard error in the job's log, line by line.
void LogRendererErrors(pappl_job_t *job, const std::string &errors) {
    std::istringstream lines(errors);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Renderer: %s", line.c_str());
}

// A renderer ends at once at a cancel, and at a stop of the server: a label
// whose rows did not all come is dropped, and no other is made.
bool Stopping(pappl_job_t *job) {
    return StopAsked(papplPrinterGetSystem(papplJobGetPrinter(job)));
}

std::function<bool()> CancelOf(pappl_job_t *job) {
    return [job] { return papplJobIsCanceled(job) || Stopping(job); };
}

// Tells why the job ended when the renderer was ended by a stop: false, as
// the job ends there.
bool EndedByStop(pappl_job_t *job) {
    if (papplJobIsCanceled(job))
        return false;
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The server stops: the document's rendering ended");
    papplJobSetMessage(job,
                       "The server stopped while the document was rendered; the labels not "
                       "yet printed are not printed.");
    papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
    return false;
}

bool ListPages(pappl_job_t *job, const DocumentCopy &document, std::vector<PdfPage> *pages,
               std::string *why) {
    RenderLimits limits = g_limits;
    limits.errorBytes = size_t(kMaxPdfPages + 1) * 256;  // every page's line kept
    RenderProcess lister;
    if (!lister.Start(PageListArguments(), document.Fd(), limits, why))
        return false;
    char ignored[4096];
    while (lister.Read(ignored, sizeof(ignored), CancelOf(job)) > 0) {
    }
    const bool ended = lister.Stop();
    if (lister.Cancelled()) {
        *why = "";
        return false;
    }
    if (!ended) {
        LogRendererErrors(job, lister.Errors());
        *why = "reading its pages failed: " + lister.Failure();
        return false;
    }
    return ParsePageList(lister.Errors(), pages, why);
}

ssize_t ReadRendered(void *context, unsigned char *buffer, size_t size) {
    auto *renderer = static_cast<std::pair<RenderProcess *, pappl_job_t *> *>(context);
    return renderer->first->Read(buffer, size, CancelOf(renderer->second));
}

// A page of the size asked for, in 8-bit grey.
bool RenderedPage(const cups_page_header2_t &header, const LabelArea &label) {
    auto near = [](unsigned value, unsigned wanted) {
        return value + 1 >= wanted && value <= wanted + 1;
    };
    return header.cupsBitsPerPixel == 8 && header.cupsBitsPerColor == 8 &&
           header.cupsColorSpace == CUPS_CSPACE_SW && header.cupsBytesPerLine == header.cupsWidth &&
           near(header.cupsWidth, label.WidthDots()) && near(header.cupsHeight, label.HeightDots());
}

// The pages of one run, printed as they are rendered. False when the job
// ends there, its message set unless it was cancelled.
bool PrintRun(pappl_job_t *job, pappl_device_t *device, const DocumentCopy &document,
              const LabelArea &label, const PageRun &run, bool sharpEdges) {
    const unsigned count = run.last - run.first + 1;
    RenderLimits limits = g_limits;
    limits.outputBytes =
        4 + count * (kRasterHeaderBytes + size_t(label.WidthDots() + 1) * (label.HeightDots() + 1));
    const std::vector<std::string> args = RenderArguments(label, run, sharpEdges);
    std::string command;
    for (const std::string &arg : args)
        command += (command.empty() ? "" : " ") + arg;
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Rendering pages %u to %u: %s", run.first, run.last,
                command.c_str());
    RenderProcess renderer;
    std::string why;
    if (!renderer.Start(args, document.Fd(), limits, &why))
        return Refuse(job, why, PAPPL_JREASON_ABORTED_BY_SYSTEM);
    std::pair<RenderProcess *, pappl_job_t *> context(&renderer, job);
    unsigned printed = 0;
    bool ok, opened, sized = true;
    {
        RasterRows rows(ReadRendered, &context);
        ok = opened = rows.Open();
        cups_page_header2_t header;
        while (ok && printed < count && rows.ReadHeader(&header)) {
            if (!(sized = RenderedPage(header, label)))
                break;
            ok = PrintRasterPage(job, device, rows, header, run.first + printed);
            printed += ok;
        }
    }
    // The job ended at a page of its own accord (a device that failed, a page
    // it refused) while the renderer still sent: the job told why.
    const bool jobEnded = !ok && opened && !renderer.OutputEnded();
    const bool ended = renderer.Stop();
    if (renderer.Cancelled() || papplJobIsCanceled(job))
        return EndedByStop(job);
    if (ended && printed == count)
        return true;
    if (jobEnded)
        return false;
    LogRendererErrors(job, renderer.Errors());
    const std::string failure = renderer.Failure();
    const std::string page = "rendering page " + std::to_string(run.first + printed) + " failed: ";
    if (!sized)
        return Refuse(job, page + "the renderer made a page of another size than the label",
                      PAPPL_JREASON_ABORTED_BY_SYSTEM);
    return Refuse(job, page + (failure.empty() ? "the renderer made no page of it" : failure),
                  PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
}

bool PrintPdfFile(pappl_job_t *job, pappl_device_t *device, void *) {
    DocumentCopy document;
    std::string why;
    if (!document.Open(papplJobGetFilename(job), &why))
        return Refuse(job, why, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
    if (!StartsAsPdf(document.Fd()))
        return Refuse(job, "it is not a PDF document (it does not begin as one does)",
                      PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
    std::vector<PdfPage> pages;
    if (!ListPages(job, document, &pages, &why))
        return why.empty() ? EndedByStop(job)
                           : Refuse(job, why, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, unsigned(pages.size()), false);
    if (!options)
        return Refuse(job, "there is not enough memory to print it",
                      PAPPL_JREASON_ABORTED_BY_SYSTEM);
    const LabelArea label = LabelAreaOf(options->media.size_width, options->media.size_length,
                                        unsigned(options->printer_resolution[1]));
    papplJobSetImpressions(job, int(pages.size()));
    const bool sharp = options->print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL;
    bool ok = StartJob(job, options, device);
    if (ok) {
        for (const PageRun &run : PageRuns(pages, label, ScalingOf(options->print_scaling)))
            if (!(ok = PrintRun(job, device, document, label, run, sharp)))
                break;
        ok = EndJob(job, options, device) && ok;
    }
    papplJobDeletePrintOptions(options);
    return ok;
}

}  // namespace

bool ReadRenderLimits(int count, cups_option_t *options, RenderLimits *limits, std::string *error) {
    const struct {
        const char *name;
        unsigned *value;
    } numbers[] = {{"render-time-limit", &limits->cpuSeconds}, {"render-memory-limit", nullptr}};
    unsigned memory = unsigned(limits->memoryBytes >> 20);
    for (const auto &number : numbers) {
        const char *text = cupsGetOption(number.name, count, options);
        if (!text)
            continue;
        char *end = nullptr;
        const unsigned long value = strtoul(text, &end, 10);
        if (!*text || *end || value == 0 || value > 1000000) {
            *error =
                std::string(number.name) + " must be a positive whole number, not \"" + text + "\"";
            return false;
        }
        *(number.value ? number.value : &memory) = unsigned(value);
    }
    limits->waitSeconds = 2 * limits->cpuSeconds;
    limits->memoryBytes = size_t(memory) << 20;
    return true;
}

void AddPdfFilter(pappl_system_t *system, const RenderLimits &limits) {
    g_limits = limits;
    papplSystemAddMIMEFilter(system, "application/pdf", kStreamFormat, PrintPdfFile, nullptr);
}

}  // namespace vexoapp
