#include "pdf_document.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "document_file.h"
#include "driver.h"
#include "image_document.h"
#include "job_outcome.h"
#include "label_job.h"
#include "pdf_rendering.h"
#include "raster_document.h"
#include "render_process.h"
#include "renderer_ahead.h"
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
bool Refuse(pappl_job_t *job, const JobText &why, pappl_jreason_t reason) {
    VEXO_TELL_JOB(job, PAPPL_LOGLEVEL_ERROR, reason,
                  JobText("The document cannot be printed: %s.", {why}), "PDF document refused: %s",
                  why.English().c_str());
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
    // A copy in `fd` (an empty file in memory, now the copy's), else in one
    // of its own.
    bool Open(const char *path, JobText *why, int fd = -1);
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

bool DocumentCopy::Open(const char *path, JobText *why, int fd) {
    m_fd = fd;
    const int in = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    struct stat info;
    if (in < 0 || fstat(in, &info) != 0 || size_t(info.st_size) > kMaxDocumentBytes) {
        *why = "the document cannot be read or is too large";
        if (in >= 0)
            close(in);
        return false;
    }
    if (m_fd < 0)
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
    VEXO_TELL_JOB(job, PAPPL_LOGLEVEL_ERROR, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                  JobText("The server stopped while the document was rendered; the labels "
                          "not yet printed are not printed."),
                  "The server stops: the document's rendering ended");
    return false;
}

// The line after the page listing: one the document cannot know, so that its
// own text cannot end the listing early.
std::string ListingEnd() {
    std::random_device random;
    char text[48];
    snprintf(text, sizeof(text), "vexo-pages-listed-%08x%08x", random(), random());
    return text;
}

// The limits of a renderer of a document: every page's line of its listing
// kept.
RenderLimits DocumentLimits() {
    RenderLimits limits = g_limits;
    limits.errorBytes = size_t(kMaxPdfPages + 1) * 256;
    return limits;
}

// The renderer for the document on the label, which lists the pages, then
// draws them as RenderPages tells it: the one started ahead when there is one
// (its descriptor 3 the document's copy), else one started now.
bool UseOrStartRenderer(pappl_job_t *job, std::unique_ptr<RenderProcess> *renderer,
                        const DocumentCopy &document, const std::vector<std::string> &args,
                        JobText *why) {
    if (*renderer) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Rendering with a renderer started ahead");
        return true;
    }
    *renderer = std::make_unique<RenderProcess>();
    return (*renderer)->Start(args, document.Fd(), DocumentLimits(), why,
                              RenderProcess::Commands::kPiped);
}

// False with *why "" when the job was cancelled or the server stops.
bool ListPages(pappl_job_t *job, RenderProcess *renderer, std::vector<PdfPage> *pages,
               JobText *why) {
    const std::string end = ListingEnd();
    std::string listing;
    renderer->Send(PageListProgram(end));
    if (renderer->WaitForLine(end, CancelOf(job), &listing))
        return ParsePageList(listing, pages, why);
    renderer->Stop();
    if (renderer->Cancelled()) {
        *why = {};
        return false;
    }
    LogRendererErrors(job, renderer->Errors());
    *why = JobText("reading its pages failed: %s", {renderer->Failure()});
    return false;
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

// Tells the renderer to draw the runs' pages, each run logged as the command
// line that draws it on its own.
void RenderPages(pappl_job_t *job, RenderProcess *renderer, const LabelArea &label,
                 const std::vector<PageRun> &runs, unsigned count, bool sharpEdges) {
    renderer->LimitOutput(4 + count * (kRasterHeaderBytes +
                                       size_t(label.WidthDots() + 1) * (label.HeightDots() + 1)));
    for (const PageRun &run : runs) {
        std::string command;
        for (const std::string &arg : RenderArguments(label, run, sharpEdges))
            command += (command.empty() ? "" : " ") + arg;
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Rendering pages %u to %u: %s", run.first, run.last,
                    command.c_str());
    }
    renderer->Send(RenderProgram(runs, sharpEdges));
    renderer->EndCommands();
}

// The document's pages, printed as they are rendered. False when the job
// ends there, its message set unless it was cancelled.
bool PrintPages(pappl_job_t *job, pappl_device_t *device, RenderProcess *renderer,
                const LabelArea &label, unsigned count) {
    std::pair<RenderProcess *, pappl_job_t *> context(renderer, job);
    unsigned printed = 0;
    bool ok, opened, sized = true;
    {
        RasterRows rows(ReadRendered, &context);
        ok = opened = rows.Open();
        cups_page_header2_t header;
        while (ok && printed < count && rows.ReadHeader(&header)) {
            if (!(sized = RenderedPage(header, label)))
                break;
            ok = PrintRasterPage(job, device, rows, header, printed + 1);
            printed += ok;
        }
    }
    // The job ended at a page of its own accord (a device that failed, a page
    // it refused) while the renderer still sent: the job told why.
    const bool jobEnded = !ok && opened && !renderer->OutputEnded();
    const bool ended = renderer->Stop();
    if (renderer->Cancelled() || papplJobIsCanceled(job))
        return EndedByStop(job);
    if (ended && printed == count)
        return true;
    if (jobEnded)
        return false;
    LogRendererErrors(job, renderer->Errors());
    const JobText failure = renderer->Failure();
    const JobText page = JobText::Number(printed + 1);
    if (!sized)
        return Refuse(job,
                      JobText("rendering page %s failed: %s",
                              {page, "the renderer made a page of another size than the label"}),
                      PAPPL_JREASON_ABORTED_BY_SYSTEM);
    return Refuse(job,
                  JobText("rendering page %s failed: %s",
                          {page, failure.Empty() ? "the renderer made no page of it" : failure}),
                  PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
}

// The label the job's pages go on, and whether they are drawn with sharp
// edges (bi-level), as the job's options say.
bool JobLabel(pappl_job_t *job, LabelArea *label, bool *sharp) {
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, false);
    if (!options)
        return false;
    *label = LabelAreaOf(options->media.size_width, options->media.size_length,
                         unsigned(options->printer_resolution[1]));
    *sharp = options->print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL;
    papplJobDeletePrintOptions(options);
    return true;
}

bool PrintPdfFile(pappl_job_t *job, pappl_device_t *device, void *) {
    LabelArea label;
    bool sharp = false;
    if (!JobLabel(job, &label, &sharp))
        return Refuse(job, "there is not enough memory to print it",
                      PAPPL_JREASON_ABORTED_BY_SYSTEM);
    const std::vector<std::string> args = RendererArguments(label);
    AheadRenderer ahead = TakeRendererAhead(args);
    WantRendererAhead(args);  // for the next job
    DocumentCopy document;
    JobText why;
    const bool opened = document.Open(papplJobGetFilename(job), &why, ahead.document);
    ahead.document = -1;  // the copy's
    if (!opened)
        return Refuse(job, why, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
    if (!StartsAsPdf(document.Fd()))
        return Refuse(job, "it is not a PDF document (it does not begin as one does)",
                      PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
    std::unique_ptr<RenderProcess> started = std::move(ahead.process);
    if (!UseOrStartRenderer(job, &started, document, args, &why))
        return Refuse(job, why, PAPPL_JREASON_ABORTED_BY_SYSTEM);
    RenderProcess &renderer = *started;
    std::vector<PdfPage> pages;
    if (!ListPages(job, &renderer, &pages, &why))
        return why.Empty() ? EndedByStop(job)
                           : Refuse(job, why, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, unsigned(pages.size()), false);
    if (!options)
        return Refuse(job, "there is not enough memory to print it",
                      PAPPL_JREASON_ABORTED_BY_SYSTEM);
    papplJobSetImpressions(job, int(pages.size()));
    bool ok = StartJob(job, options, device);
    if (ok) {
        const std::vector<PageRun> runs = PageRuns(pages, label, ScalingOf(options->print_scaling));
        RenderPages(job, &renderer, label, runs, unsigned(pages.size()), sharp);
        ok = PrintPages(job, device, &renderer, label, unsigned(pages.size()));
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

bool ReadRenderAhead(int count, cups_option_t *options, bool *ahead, std::string *error) {
    const char *text = cupsGetOption("render-ahead", count, options);
    if (!text)
        return true;
    if (strcmp(text, "yes") != 0 && strcmp(text, "no") != 0) {
        *error = std::string("render-ahead must be yes or no, not \"") + text + "\"";
        return false;
    }
    *ahead = strcmp(text, "yes") == 0;
    return true;
}

void AddPdfFilter(pappl_system_t *system, const RenderLimits &limits, bool ahead) {
    g_limits = limits;
    if (ahead)
        StartRenderersAhead(DocumentLimits());
    papplSystemAddMIMEFilter(system, "application/pdf", kStreamFormat, PrintPdfFile, nullptr);
}

}  // namespace vexoapp
