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

std::vector<std::string> PageListArguments() {
    return {kGhostscript, "-q",          "-dSAFER",   "-dBATCH",
            "-dNOPAUSE",  "-dNODISPLAY", "-dPDFINFO", "/proc/self/fd/3"};
}

std::vector<std::string> RenderArguments(const LabelArea &label, const PageRun &run,
                                         bool sharpEdges) {
    // The CUPS chain's raster producer's options for the driver's grey pages,
    // on a page of the label's size whatever the document's size.
    std::vector<std::string> args = {kGhostscript,
                                     "-q",
                                     "-dSAFER",
                                     "-dBATCH",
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
                                     "-dcupsColorSpace=18",
                                     "-dFirstPage=" + std::to_string(run.first),
                                     "-dLastPage=" + std::to_string(run.last)};
    std::string setup = sharpEdges ? "0 0 .setfilladjust2 " : "";
    setup += "<</.HWMargins[0 0 0 0] /Margins[0 0]>>setpagedevice";
    if (!run.placement.Identity())
        setup += " <</BeginPage {pop " + Number(run.placement.x) + " " + Number(run.placement.y) +
                 " translate " + Number(run.placement.scale) + " dup scale}>>setpagedevice";
    args.insert(args.end(), {"-c", setup, "-f", "/proc/self/fd/3"});
    return args;
}

}  // namespace vexoapp
