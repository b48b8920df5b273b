// Writes one benchmark workload, a raster stream of label pages, through
// libcups's own writer, as the raster producers of a print queue would.
//
//   vexo_bench_workload KIND FILE [PAGES]
//
// KIND a: 48 x 30 mm labels (384 x 240 dots), 10,000 by default
//      b: 4 x 6 in labels (812 x 1218 dots, wider than the head), 1000
//      c: as a, but compressed version-2 raster
//      d: 48 x 1000 mm labels (384 x 7992 dots), 100
//      g: as a, but 8-bit grey (sGray) pages in the Threshold mode, as the
//         producers write them for the PPD's default halftoning
//      h: as g, in the Dither mode
//      p: as h, but labels with real grey: a shaded disc and a gradient under
//         the drawn label's strokes, no two pages in a row alike
//      q: as p, compressed version-2 raster
//      r: as p, one label repeated
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raster_writer.h"

namespace {

struct Workload {
    char kind;
    unsigned width, height, pages;
    const char *sizeName;
    cups_mode_t mode;
    unsigned greyMode;  // the page's mode slot: 0 a 1-bit page, 1 threshold, 2 dither
    bool shaded;        // grey labels with a shaded disc and a gradient
    unsigned distinct;  // labels drawn
};

// Distinct labels drawn per workload; the job cycles through them so that
// drawing does not dominate the time to make 10,000 pages.
const unsigned kDistinctLabels = 64;

const Workload kWorkloads[] = {
    {'a', 384, 240, 10000, "w136h85", CUPS_RASTER_WRITE, 0, false, kDistinctLabels},
    {'b', 812, 1218, 1000, "w288h432", CUPS_RASTER_WRITE, 0, false, kDistinctLabels},
    {'c', 384, 240, 10000, "w136h85", CUPS_RASTER_WRITE_COMPRESSED, 0, false, kDistinctLabels},
    {'d', 384, 7992, 100, "w136h2835", CUPS_RASTER_WRITE, 0, false, kDistinctLabels},
    {'g', 384, 240, 10000, "w136h85", CUPS_RASTER_WRITE, 1, false, kDistinctLabels},
    {'h', 384, 240, 10000, "w136h85", CUPS_RASTER_WRITE, 2, false, kDistinctLabels},
    {'p', 384, 240, 10000, "w136h85", CUPS_RASTER_WRITE, 2, true, kDistinctLabels},
    {'q', 384, 240, 10000, "w136h85", CUPS_RASTER_WRITE_COMPRESSED, 2, true, kDistinctLabels},
    {'r', 384, 240, 10000, "w136h85", CUPS_RASTER_WRITE, 2, true, 1},
};

const Workload *FindWorkload(const char *name) {
    for (const Workload &w : kWorkloads)
        if (name[0] == w.kind && name[1] == '\0')
            return &w;
    return nullptr;
}

// A grey page of the drawn label's size and name.
vexotest::TestPage GreyPage(const vexotest::TestPage &drawn, const vexotest::LuminanceAt &grey,
                            unsigned greyMode) {
    vexotest::TestPage page = vexotest::MakeGreyPage(
        drawn.header.cupsWidth, drawn.header.cupsHeight, {CUPS_CSPACE_SW, 8, 8}, grey, greyMode);
    memcpy(page.header.cupsPageSizeName, drawn.header.cupsPageSizeName,
           sizeof(page.header.cupsPageSizeName));
    return page;
}

// The drawn label as grey: dark strokes on light paper, the strokes' edges a
// shade lighter, as an anti-aliased design comes out of the producer.
vexotest::TestPage GreyLabel(const vexotest::TestPage &drawn, unsigned greyMode) {
    const vexotest::LuminanceAt grey = [&drawn](unsigned x, unsigned y) {
        if (!drawn.GetPixel(x, y))
            return uint8_t(236);
        const bool edge = x == 0 || !drawn.GetPixel(x - 1, y);
        return uint8_t(edge ? 96 : 18);
    };
    return GreyPage(drawn, grey, greyMode);
}

// The drawn label's strokes over a light ground, a disc shaded from white to
// dark (its centre a little elsewhere on each label) and a gradient from
// white to black along the bottom.
vexotest::TestPage ShadedLabel(const vexotest::TestPage &drawn, unsigned seed, unsigned greyMode) {
    const int cx = 90 + int(seed % 16) * 3, cy = 100, radius = 70;
    const unsigned width = drawn.header.cupsWidth, height = drawn.header.cupsHeight;
    const vexotest::LuminanceAt grey = [&](unsigned x, unsigned y) {
        if (drawn.GetPixel(x, y))
            return uint8_t(40);
        if (y >= height * 5 / 6)
            return uint8_t(255 - x * 255 / (width - 1));
        const int dx = int(x) - cx, dy = int(y) - cy, d2 = dx * dx + dy * dy;
        if (d2 < radius * radius)
            return uint8_t(255 - 230 * d2 / (radius * radius));
        return uint8_t(235);
    };
    return GreyPage(drawn, grey, greyMode);
}

std::vector<vexotest::TestPage> DrawLabels(const Workload &w, unsigned count) {
    std::vector<vexotest::TestPage> labels;
    for (unsigned seed = 0; seed < count; seed++) {
        vexotest::TestPage drawn = vexotest::Label(seed + 1, w.width, w.height, w.sizeName);
        if (w.shaded)
            labels.push_back(ShadedLabel(drawn, seed, w.greyMode));
        else
            labels.push_back(w.greyMode ? GreyLabel(drawn, w.greyMode) : drawn);
    }
    return labels;
}

bool WritePage(cups_raster_t *ras, vexotest::TestPage &page) {
    if (!cupsRasterWriteHeader2(ras, &page.header))
        return false;
    unsigned bytes = unsigned(page.pixels.size());
    return cupsRasterWritePixels(ras, page.pixels.data(), bytes) == bytes;
}

bool WriteWorkload(const Workload &w, unsigned pages, int fd) {
    std::vector<vexotest::TestPage> labels = DrawLabels(w, pages < w.distinct ? pages : w.distinct);
    cups_raster_t *ras = cupsRasterOpen(fd, w.mode);
    if (!ras)
        return false;
    bool ok = true;
    for (unsigned i = 0; i < pages && ok; i++)
        ok = WritePage(ras, labels[i % labels.size()]);
    cupsRasterClose(ras);
    return ok;
}

}  // namespace

int main(int argc, char *argv[]) {
    const Workload *w = argc == 3 || argc == 4 ? FindWorkload(argv[1]) : nullptr;
    if (!w) {
        fprintf(stderr, "usage: vexo_bench_workload a|b|c|d|g|h|p|q|r FILE [PAGES]\n");
        return 2;
    }
    unsigned pages = argc == 4 ? unsigned(strtoul(argv[3], nullptr, 10)) : w->pages;
    int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        perror(argv[2]);
        return 1;
    }
    bool ok = WriteWorkload(*w, pages, fd);
    if (close(fd) != 0 || !ok) {
        fprintf(stderr, "vexo_bench_workload: writing %s failed\n", argv[2]);
        return 1;
    }
    return 0;
}
