#include "pdf_rendering.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vexoapp {

namespace {

// "[x0 y0 x1 y1]" after `key` in the line, as a width and height.
bool BoxAfter(const std::string &line, const char *key, double *width, double *height) {
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return false;
    double x0, y0, x1, y1;
    if (sscanf(line.c_str() + at + strlen(key), " [%lf %lf %lf %lf]", &x0, &y0, &x1, &y1) != 4)
        return false;
    *width = std::fabs(x1 - x0);
    *height = std::fabs(y1 - y0);
    return std::isfinite(*width) && std::isfinite(*height) && *width > 0 && *height > 0;
}

int RotationIn(const std::string &line) {
    const size_t at = line.find("Rotate = ");
    return at == std::string::npos ? 0 : atoi(line.c_str() + at + 9);
}

// The points of a length in dots at dpi.
double Points(long dots, unsigned dpi) {
    return dots * 72.0 / dpi;
}

std::string Number(double value) {
    char text[32];
    snprintf(text, sizeof(text), "%.6f", value);
    return text;
}

// The CUPS chain's raster producer's options for the driver's grey pages,
// on a page of the label's size whatever the document's size; `ending` says
// when the run ends.
std::vector<std::string> DeviceArguments(const LabelArea &label, const char *ending) {
    return {kGhostscript,
            "-q",
            "-dSAFER",
            ending,
            "-dNOPAUSE",
            "-dNOINTERPOLATE",
            "-dNOMEDIAATTRS",
            "-dShowAcroForm",
            "-sstdout=%stderr",
            "-sOutputFile=%stdout",
            "-sDEVICE=cups",
            "-r" + std::to_string(label.dpi),
            "-dDEVICEWIDTHPOINTS=" + Number(label.width),
            "-dDEVICEHEIGHTPOINTS=" + Number(label.height),
            "-dFIXEDMEDIA",
            "-dcupsBitsPerColor=8",
            "-dcupsColorOrder=0",
            "-dcupsColorSpace=18"};
}

// The run's setup before its pages are drawn; `again` for a run after another,
// whose placement it undoes when it has none of its own.
std::string PageSetup(const PageRun &run, bool sharpEdges, bool again) {
    std::string setup = sharpEdges ? "0 0 .setfilladjust2 " : "";
    setup += "<</.HWMargins[0 0 0 0] /Margins[0 0]>>setpagedevice";
    if (!run.placement.Identity())
        setup += " <</BeginPage {pop " + Number(run.placement.x) + " " + Number(run.placement.y) +
                 " translate " + Number(run.placement.scale) + " dup scale}>>setpagedevice";
    else if (again)
        setup += " <</BeginPage {pop}>>setpagedevice";
    return setup;
}

constexpr const char *kDocument = "/proc/self/fd/3";

// A command line of the program: an error in it ends the run as an error in
// a file given on the command line does, instead of leaving it to the next.
std::string Command(const std::string &text) {
    return "{" + text + "} stopped {handleerror null 1 .quit} if\n";
}

}  // namespace

bool ParsePageList(const std::string &listing, std::vector<PdfPage> *pages, JobText *error) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Page ", 0) != 0)
            continue;
        PdfPage page;
        if (!BoxAfter(line, "MediaBox:", &page.width, &page.height)) {
            *error = "a page of it has no size";
            return false;
        }
        if (RotationIn(line) % 180 != 0)
            std::swap(page.width, page.height);
        if (pages->size() == kMaxPdfPages) {
            *error = JobText("it has more than %s pages", {JobText::Number(kMaxPdfPages)});
            return false;
        }
        pages->push_back(page);
    }
    if (pages->empty())
        *error = "it is not a PDF document, or a damaged one (it has no page that can be read)";
    return !pages->empty();
}

unsigned LabelArea::WidthDots() const {
    return unsigned(std::lround(width * dpi / 72));
}

unsigned LabelArea::HeightDots() const {
    return unsigned(std::lround(height * dpi / 72));
}

LabelArea LabelAreaOf(int widthHundredthsMm, int lengthHundredthsMm, unsigned dpi) {
    return {widthHundredthsMm * 72.0 / 2540, lengthHundredthsMm * 72.0 / 2540, dpi};
}

Placement PlacePage(const PdfPage &page, const LabelArea &label, Scaling scaling) {
    const double halfDot = Points(1, label.dpi) / 2;
    if (scaling == Scaling::kAuto)
        scaling = page.width <= label.width + halfDot && page.height <= label.height + halfDot
                      ? Scaling::kNone
                      : Scaling::kFit;
    const double across = label.width / page.width, down = label.height / page.height;
    Placement placement;
    if (scaling == Scaling::kFit)
        placement.scale = std::min(across, down);
    else if (scaling == Scaling::kFill)
        placement.scale = std::max(across, down);
    placement.x = (label.width - page.width * placement.scale) / 2;
    placement.y = (label.height - page.height * placement.scale) / 2;
    return placement;
}

std::vector<PageRun> PageRuns(const std::vector<PdfPage> &pages, const LabelArea &label,
                              Scaling scaling) {
    std::vector<PageRun> runs;
    for (unsigned page = 1; page <= pages.size(); page++) {
        const Placement placement = PlacePage(pages[page - 1], label, scaling);
        if (!runs.empty() && runs.back().placement == placement)
            runs.back().last = page;
        else
            runs.push_back({page, page, placement});
    }
    return runs;
}

std::vector<std::string> RendererArguments(const LabelArea &label) {
    // As the interpreter reads its commands from a terminal, a line at a time
    // and at once, and ends at the input's end.
    std::vector<std::string> args = DeviceArguments(label, "-dNOPROMPT");
    args.push_back(std::string("--permit-file-read=") + kDocument);
    return args;
}

std::string PageListProgram(const std::string &marker) {
    // The listing is Ghostscript's own, asked for as -dPDFINFO asks; the
    // document's changes to the interpreter's memory are undone after it.
    return Command(std::string("save /PDFINFO true def (") + kDocument + ") run restore") +
           Command("(\\n" + marker + "\\n) print flush");
}

std::string RenderProgram(const std::vector<PageRun> &runs, bool sharpEdges) {
    std::string program;
    for (const PageRun &run : runs)
        program +=
            Command("/FirstPage " + std::to_string(run.first) + " def /LastPage " +
                    std::to_string(run.last) + " def " +
                    PageSetup(run, sharpEdges, &run != &runs.front()) + " (" + kDocument + ") run");
    return program;
}

std::vector<std::string> RenderArguments(const LabelArea &label, const PageRun &run,
                                         bool sharpEdges) {
    std::vector<std::string> args = DeviceArguments(label, "-dBATCH");
    args.insert(args.end(), {"-dFirstPage=" + std::to_string(run.first),
                             "-dLastPage=" + std::to_string(run.last), "-c",
                             PageSetup(run, sharpEdges, false), "-f", kDocument});
    return args;
}

}  // namespace vexoapp
