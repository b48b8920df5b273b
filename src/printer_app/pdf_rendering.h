// How a PDF document becomes the label's grey pages: one run of Ghostscript,
// in safe mode and as an untrusted renderer (render_process.h), first tells
// the pages' sizes, then draws each page onto a page of the label's size at
// the printer's resolution in 8-bit grey, placed as print-scaling asks by the
// rules the application's images follow. Both are programs the run reads on
// its standard input, so that the interpreter starts once a document: its
// start is most of a label's time. The pages come as CUPS raster, as the CUPS
// chain's raster producer writes them for the driver's PPD with the same
// options, so that a label-sized PDF gives the CUPS chain's very pixels.
#ifndef VEXO_APP_PDF_RENDERING_H
#define VEXO_APP_PDF_RENDERING_H

#include <string>
#include <vector>

#include "image_reading.h"
#include "job_texts.h"

namespace vexoapp {

constexpr const char *kGhostscript = "/usr/bin/gs";

// More pages than any roll of labels holds.
constexpr unsigned kMaxPdfPages = 10000;

// A page as the document describes it, in points.
struct PdfPage {
    double width = 0, height = 0;  // turned by its rotation
};

// The pages Ghostscript's page listing (-dPDFINFO, on its standard error)
// names. False with *error a sentence when it names none or more than
// kMaxPdfPages.
bool ParsePageList(const std::string &listing, std::vector<PdfPage> *pages, JobText *error);

// The label the pages are drawn on: its size in points, and in dots at dpi.
struct LabelArea {
    double width = 0, height = 0;
    unsigned dpi = 203;
    unsigned WidthDots() const;
    unsigned HeightDots() const;
};
LabelArea LabelAreaOf(int widthHundredthsMm, int lengthHundredthsMm, unsigned dpi);

// Where a page goes on the label: scaled, then moved (in points) from the
// label's bottom left corner.
struct Placement {
    double scale = 1, x = 0, y = 0;
    bool operator==(const Placement &other) const {
        return scale == other.scale && x == other.x && y == other.y;
    }
    bool Identity() const { return scale == 1 && x == 0 && y == 0; }
};

// As images are placed: fit as large as fits, fill as small as covers, none at
// its own size, auto none where it fits (within half a dot) else fit; centred.
Placement PlacePage(const PdfPage &page, const LabelArea &label, Scaling scaling);

// Consecutive pages that share a placement, rendered by one run.
struct PageRun {
    unsigned first = 1, last = 1;  // from 1
    Placement placement;
};
std::vector<PageRun> PageRuns(const std::vector<PdfPage> &pages, const LabelArea &label,
                              Scaling scaling);

// The document is Ghostscript's descriptor 3. The run that reads its programs
// on its standard input, its pages drawn for the label as RenderArguments'.
std::vector<std::string> RendererArguments(const LabelArea &label);
// Names the pages on the standard error as ParsePageList reads them, then the
// line `marker`, sending no page.
std::string PageListProgram(const std::string &marker);
// Draws the runs' pages, each run as RenderArguments draws it.
std::string RenderProgram(const std::vector<PageRun> &runs, bool sharpEdges);
// A run on its own of one run's pages, as the renderer's command line says.
// With sharpEdges (the threshold's pages, for barcodes and text) shapes are
// filled without Ghostscript's fill adjustment: a dot is black only when its
// centre is inside, so that bars keep their widths instead of each growing by
// about half a dot (more barcodes read at small module widths, bench/barcodes.sh);
// else the pages are the CUPS chain's.
std::vector<std::string> RenderArguments(const LabelArea &label, const PageRun &run,
                                         bool sharpEdges);

}  // namespace vexoapp

#endif
