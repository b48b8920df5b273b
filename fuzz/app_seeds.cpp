// Writes the seed corpus of the printer application's target: small PNGs of every
// layout, JPEGs of every colour space, and PWG and Apple raster streams of 8-bit grey
// and 1-bit pages as clients send them.
//
//   vexo_fuzz_app_seeds DIR
#include <cups/raster.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_files.h"
#include "raster_writer.h"

using vexotest::TestPage;

namespace {

// A page of the type as a client writes it for the 48 x 30 mm label, drawn from seed.
TestPage ClientPage(const char *type, unsigned seed) {
    TestPage page;
    cupsRasterInitPWGHeader(&page.header, pwgMediaForPWG("om_w136h85_48x30mm"), type, 203, 203,
                            "one-sided", nullptr);
    page.header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 2;
    TestPage label = vexotest::Label(seed, page.header.cupsWidth, page.header.cupsHeight);
    const bool grey = page.header.cupsBitsPerPixel == 8;
    page.pixels.assign(size_t(page.header.cupsBytesPerLine) * page.header.cupsHeight,
                       grey ? 255 : 0);
    for (unsigned y = 0; y < page.header.cupsHeight; y++)
        for (unsigned x = 0; x < page.header.cupsWidth; x++)
            if (label.GetPixel(x, y)) {
                if (grey)
                    page.pixels[size_t(y) * page.header.cupsBytesPerLine + x] = uint8_t(x % 97);
                else
                    page.SetPixel(x, y);
            }
    return page;
}

bool Write(const std::string &dir, const std::string &name, const std::string &bytes) {
    if (vexotest::WriteFile(dir + "/" + name, bytes))
        return true;
    fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    unsigned index = 0;
    for (const vexoapptest::PngLayout &layout : vexoapptest::PngLayouts()) {
        const vexoapptest::Picture picture =
            vexoapptest::LabelPicture(48, 30, vexoapptest::LevelsOf(layout));
        ok &= Write(dir, std::string("png-") + layout.name + ".png",
                    vexoapptest::EncodePng(layout, picture, index++ % 2 ? 203 : 0));
    }
    for (const vexoapptest::JpegCase &jpeg : vexoapptest::JpegCases())
        ok &= Write(dir, std::string("jpeg-") + jpeg.name + ".jpg",
                    vexoapptest::EncodeJpeg(jpeg.layout, vexoapptest::BlockPicture(48, 32), 203));
    const struct {
        const char *name;
        cups_mode_t mode;
    } streams[] = {{"pwg", CUPS_RASTER_WRITE_PWG}, {"apple", CUPS_RASTER_WRITE_APPLE}};
    for (const auto &stream : streams) {
        for (const char *type : {"sgray_8", "black_1"}) {
            const std::vector<TestPage> pages = {ClientPage(type, 1), ClientPage(type, 2)};
            ok &= Write(dir, std::string(stream.name) + "-" + type + ".ras",
                        vexotest::WriteRaster(pages, stream.mode));
        }
    }
    return ok ? 0 : 1;
}
