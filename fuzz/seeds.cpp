// Writes the fuzzer's seed corpus: small, well-formed raster streams that between them
// reach every branch of the page loop and the conversion (stream versions, compression,
// rotations, alignments, custom sizes, several and mixed pages, tiny pages, grey and
// colour pages in each halftoning).
//
//   vexo_fuzz_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "raster_writer.h"

using vexotest::TestPage;

namespace {

struct Seed {
    std::string name;
    std::vector<TestPage> pages;
    cups_mode_t mode = CUPS_RASTER_WRITE;
};

struct PageSettings {
    unsigned rotation = 0;
    unsigned hAlign = 0;
    unsigned vAlign = 0;
    const char *sizeName = "w136h85";
};

TestPage Label(unsigned width, unsigned height, unsigned seed, const PageSettings &s = {}) {
    TestPage page = vexotest::Label(seed, width, height, s.sizeName);
    page.header.cupsInteger[4] = s.rotation;
    page.header.cupsInteger[5] = s.hAlign;
    page.header.cupsInteger[6] = s.vAlign;
    return page;
}

const struct {
    const char *tag;
    cups_mode_t mode;
} kModes[] = {
    {"v3", CUPS_RASTER_WRITE},
    {"v2z", CUPS_RASTER_WRITE_COMPRESSED},
    {"pwg", CUPS_RASTER_WRITE_PWG},
};

// One plain label per stream version.
void AddVersions(std::vector<Seed> &seeds) {
    for (const auto &m : kModes)
        seeds.push_back({std::string(m.tag) + "-label", {Label(96, 48, 1)}, m.mode});
}

// Every rotation, including the two values past the last quarter turn. A PWG stream
// carries no free cupsInteger slots, so only the CUPS versions can ask for one.
void AddRotations(std::vector<Seed> &seeds) {
    for (unsigned rot = 0; rot <= 5; rot++) {
        PageSettings s;
        s.rotation = rot;
        for (const auto &m : {kModes[0], kModes[1]})
            seeds.push_back({std::string(m.tag) + "-rot" + std::to_string(rot),
                             {Label(80, 40, rot + 2, s)},
                             m.mode});
    }
}

// Alignments on a page narrower than the head and on one wider, so that both the
// padding and the cropping paths run.
void AddAlignments(std::vector<Seed> &seeds) {
    const unsigned values[] = {0, 1, 2, 3, 255};
    for (unsigned width : {120u, 400u}) {
        for (unsigned h : values) {
            PageSettings s;
            s.hAlign = h;
            s.vAlign = h;
            seeds.push_back({"v3-align" + std::to_string(h) + "-w" + std::to_string(width),
                             {Label(width, 24, h + 9, s)}});
        }
    }
}

// The custom pages are 12 x 15 mm, within the printer's custom sizes, whether the
// size comes from the name or, for "Custom", from the header.
void AddCustomSizes(std::vector<Seed> &seeds) {
    for (const char *name : {"Custom", "Custom.100x50"}) {
        PageSettings s;
        s.sizeName = name;
        for (const auto &m : kModes)
            seeds.push_back({std::string(m.tag) + "-" + name, {Label(96, 120, 7, s)}, m.mode});
    }
}

// Several pages of one size, and pages of growing and of shrinking size.
void AddMultiPage(std::vector<Seed> &seeds) {
    seeds.push_back({"v3-three-pages", {Label(64, 32, 1), Label(64, 32, 2), Label(64, 32, 3)}});
    seeds.push_back({"v2z-three-pages",
                     {Label(64, 32, 4), Label(64, 32, 5), Label(64, 32, 6)},
                     CUPS_RASTER_WRITE_COMPRESSED});
    seeds.push_back({"v3-growing", {Label(16, 8, 1), Label(96, 40, 2), Label(200, 60, 3)}});
    seeds.push_back({"v3-shrinking", {Label(200, 60, 1), Label(96, 40, 2), Label(16, 8, 3)}});
    PageSettings custom;
    custom.sizeName = "Custom";
    seeds.push_back({"v2z-mixed",
                     {Label(384, 30, 1), Label(96, 100, 2, custom), Label(500, 10, 3)},
                     CUPS_RASTER_WRITE_COMPRESSED});
}

// Tiny pages: every width from 1 to 16 pixels, a few heights.
void AddTinyPages(std::vector<Seed> &seeds) {
    for (unsigned width = 1; width <= 16; width++) {
        TestPage page = vexotest::MakePage(width, 1 + width % 4);
        for (unsigned x = 0; x < width; x += 2)
            page.SetPixel(x, 0);
        const cups_mode_t mode = width % 2 ? CUPS_RASTER_WRITE : CUPS_RASTER_WRITE_COMPRESSED;
        seeds.push_back({"tiny-w" + std::to_string(width), {page}, mode});
    }
}

// Pages without dots, full of dots and of repeated lines: the run encoder's edges.
void AddRunPatterns(std::vector<Seed> &seeds) {
    TestPage blank = vexotest::MakePage(384, 64);
    TestPage black = vexotest::MakePage(384, 64);
    black.pixels.assign(black.pixels.size(), 0xff);
    TestPage stripes = vexotest::MakePage(384, 64);
    for (unsigned y = 0; y < 64; y++)
        for (unsigned x = (y / 8) * 40; x < (y / 8) * 40 + 30; x++)
            stripes.SetPixel(x, y);
    seeds.push_back({"v2z-blank", {blank}, CUPS_RASTER_WRITE_COMPRESSED});
    seeds.push_back({"v2z-black", {black}, CUPS_RASTER_WRITE_COMPRESSED});
    seeds.push_back({"v2z-stripes", {stripes}, CUPS_RASTER_WRITE_COMPRESSED});
}

// Settings slots at and past the values the printer accepts.
void AddSettings(std::vector<Seed> &seeds) {
    TestPage page = Label(64, 32, 11);
    for (unsigned i = 0; i < 8; i++)
        page.header.cupsInteger[i] = 2 + i;
    seeds.push_back({"v3-settings", {page}});
    for (unsigned i = 0; i < 8; i++)
        page.header.cupsInteger[i] = 0xffffffffu;
    seeds.push_back({"v3-settings-max", {page}});
}

// A grey label: strokes, a gradient and a few shades, in luminance.
uint8_t GreyAt(unsigned x, unsigned y) {
    if ((x / 6 + y / 5) % 4 == 0)
        return 20;
    return uint8_t((x * 9 + y * 5) % 256);
}

TestPage Grey(unsigned width, unsigned height, vexotest::PixelLayout layout, unsigned mode,
              unsigned rotation = 0, unsigned level = 0) {
    TestPage page = vexotest::MakeGreyPage(width, height, layout, GreyAt, mode, level);
    page.header.cupsInteger[4] = rotation;
    return page;
}

// Grey and colour pages in every layout the filter takes, in both of its halftonings,
// widths off a byte, every turn, a one-pixel page, and grey pages mixed with 1-bit ones.
void AddGreyPages(std::vector<Seed> &seeds) {
    const struct {
        const char *tag;
        vexotest::PixelLayout layout;
    } layouts[] = {{"w8", {CUPS_CSPACE_W, 8, 8}},     {"sw8", {CUPS_CSPACE_SW, 8, 8}},
                   {"k8", {CUPS_CSPACE_K, 8, 8}},     {"sw16", {CUPS_CSPACE_SW, 16, 16}},
                   {"k16", {CUPS_CSPACE_K, 16, 16}},  {"srgb8", {CUPS_CSPACE_SRGB, 8, 24}},
                   {"rgb8", {CUPS_CSPACE_RGB, 8, 24}}};
    for (const auto &l : layouts)
        for (unsigned mode : {1u, 2u})
            seeds.push_back({std::string("grey-") + l.tag + "-mode" + std::to_string(mode),
                             {Grey(61, 23, l.layout, mode, 0, 100)},
                             mode == 1 ? CUPS_RASTER_WRITE : CUPS_RASTER_WRITE_COMPRESSED});
    for (unsigned rot = 0; rot < 4; rot++)
        seeds.push_back({"grey-rot" + std::to_string(rot),
                         {Grey(45, 30, {CUPS_CSPACE_SW, 8, 8}, 1 + rot % 2, rot)}});
    seeds.push_back({"grey-one-pixel", {Grey(1, 1, {CUPS_CSPACE_SW, 8, 8}, 1)}});
    seeds.push_back({"grey-wide", {Grey(400, 8, {CUPS_CSPACE_SW, 8, 8}, 2)}});
    seeds.push_back(
        {"pwg-srgb8", {Grey(50, 20, {CUPS_CSPACE_SRGB, 8, 24}, 0)}, CUPS_RASTER_WRITE_PWG});
    seeds.push_back({"grey-mixed",
                     {Label(64, 32, 3), Grey(64, 32, {CUPS_CSPACE_K, 8, 8}, 2), Label(64, 32, 4)}});
}

std::vector<Seed> AllSeeds() {
    std::vector<Seed> seeds;
    AddVersions(seeds);
    AddRotations(seeds);
    AddAlignments(seeds);
    AddCustomSizes(seeds);
    AddMultiPage(seeds);
    AddTinyPages(seeds);
    AddRunPatterns(seeds);
    AddSettings(seeds);
    AddGreyPages(seeds);
    return seeds;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (const Seed &seed : AllSeeds()) {
        const std::string bytes = vexotest::WriteRaster(seed.pages, seed.mode);
        const std::string path = std::string(argv[1]) + "/" + seed.name + ".ras";
        if (bytes.empty() || !vexotest::WriteFile(path, bytes)) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            failures++;
        }
    }
    return failures ? 1 : 0;
}
