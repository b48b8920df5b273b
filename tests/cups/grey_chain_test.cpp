// Grey images through the real chain: cupsfilter with the build's PPD, the raster
// producer and the filter; every label read back from its preview (vexo-preview) by a
// real barcode reader (zbarimg), and the dither's dots counted on a printed grey ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cups_harness.h"
#include "grey_image.h"
#include "raster_writer.h"

namespace vexocups {
namespace {

constexpr double kLabelWidth = 48, kLabelHeight = 30;  // mm, the default label

class GreyChain : public testing::Test {
protected:
    // The printer stream of source printed in the halftoning choice.
    std::string Print(const std::string &source, const std::string &halftone) {
        const vexotest::ProcessResult run =
            RunCupsFilter(Ppd(), {source, "printer/jw47", {"Halftone=" + halftone}});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    const TempDir &Dir() const { return m_dir; }
    const std::string &Ppd() {
        if (m_ppd.empty())
            m_ppd = PpdWithFilter(m_dir, FilterPath());
        return m_ppd;
    }

private:
    TempDir m_dir;
    std::string m_ppd;
};

struct Code {
    const char *name;
    int symbology;  // zint's number
    const char *data;
    const char *reads;  // what the reader reports (with the check digit it adds)
};

const Code kCodes[] = {{"Code128", 20, "12345678", "12345678"},
                       {"EAN13", 13, "590123412345", "5901234123457"},
                       {"Code39", 8, "VEXO12", "VEXO12"},
                       {"QR", 58, "VEXO JW47", "VEXO JW47"}};
const double kModules[] = {0.25, 0.33};  // mm
enum Rendering { kCrisp, kAntiAliased, kResampled };
const char *const kRenderings[] = {"crisp", "anti-aliased", "resampled x1.37"};

// The label image: crisp at a resolution where a module is 3 whole pixels; anti-aliased
// drawn at 300 dpi (module edges inside pixels) and blurred as design tools export;
// resampled from the crisp one by a factor that is no whole number.
GreyImage LabelImage(const Symbol &symbol, double module, Rendering rendering) {
    const double barHeight = 15;
    if (rendering == kAntiAliased)
        return GaussianBlur(DrawSymbol(symbol, module, barHeight, kLabelWidth, kLabelHeight, 300),
                            0.7);
    const GreyImage crisp =
        DrawSymbol(symbol, module, barHeight, kLabelWidth, kLabelHeight, 3 * 25.4 / module);
    return rendering == kCrisp ? crisp : Resample(crisp, 1.37);
}

// A matrix code with modules under two dots (0.25 mm is 1.97 dots at 203 dpi): the
// producer's resampling moves its module edges by a dot, and the reader reads its
// 8-bit grey raster itself only at some levels. Reported, not required.
bool Marginal(const Symbol &symbol, double module) {
    return !symbol.linear() && module * 203 / 25.4 < 2;
}

bool Reads(const std::string &got, const char *want) {
    return got.find(want) != std::string::npos;
}

// Threshold must read every code that the reader reads in the source (matrix codes of
// modules under two dots aside); what it and the producer's own 1-bit halftone lose of
// the set is counted and reported.
TEST_F(GreyChain, ThresholdKeepsEveryReadableBarcode) {
    unsigned sources = 0, threshold = 0, producer = 0, cases = 0;
    std::string table = "code       module  rendering         source threshold producer\n";
    for (const Code &code : kCodes) {
        const Symbol symbol = ZintSymbol(code.symbology, code.data);
        ASSERT_GT(symbol.columns, 0u) << code.name;
        for (double module : kModules)
            for (Rendering rendering : {kCrisp, kAntiAliased, kResampled}) {
                cases++;
                const std::string name = std::string(code.name) + "-" +
                                         std::to_string(int(module * 100)) + "-" +
                                         std::to_string(int(rendering));
                const std::string source = Dir() / (name + ".png");
                ASSERT_TRUE(WriteGreyPng(LabelImage(symbol, module, rendering), source));
                const bool inSource = Reads(ReadBarcodes(source), code.reads);
                const bool byThreshold =
                    Reads(ReadLabelBarcodes(Print(source, "Threshold"), Dir() / (name + "-t")),
                          code.reads);
                const bool byProducer =
                    Reads(ReadLabelBarcodes(Print(source, "Producer"), Dir() / (name + "-p")),
                          code.reads);
                sources += inSource;
                threshold += inSource && byThreshold;
                producer += inSource && byProducer;
                if (inSource && !Marginal(symbol, module)) {
                    EXPECT_TRUE(byThreshold) << code.name << " " << module << " mm "
                                             << kRenderings[rendering] << ": " << source;
                }
                char line[160];
                snprintf(line, sizeof(line), "%-10s %.2f mm %-17s %-6s %-9s %s\n", code.name,
                         module, kRenderings[rendering], inSource ? "read" : "-",
                         byThreshold ? "read" : "LOST", byProducer ? "read" : "LOST");
                table += line;
            }
    }
    printf("%s", table.c_str());
    printf(
        "of %u labels the reader reads %u sources; threshold %u, the producer's 1 bit %u "
        "(loses %u)\n",
        cases, sources, threshold, producer, sources - producer);
    RecordProperty("sources_read", int(sources));
    RecordProperty("producer_lost", int(sources - producer));
    EXPECT_EQ(sources, cases) << "every source is a readable code";
}

// What the README advises for matrix codes of two-dot modules: a label drawn at
// the printer's resolution, or twice it, has whole-dot modules after the
// producer's resampling, and Threshold keeps them.
TEST_F(GreyChain, TwoDotModulesDrawnAtThePrintersResolutionRead) {
    const Symbol qr = ZintSymbol(58, "VEXO JW47");
    ASSERT_GT(qr.columns, 0u);
    for (double dpi : {203.2, 406.4}) {
        const std::string name = "qr-25-at-" + std::to_string(int(dpi));
        const std::string source = Dir() / (name + ".png");
        ASSERT_TRUE(WriteGreyPng(DrawSymbol(qr, 0.25, 15, kLabelWidth, kLabelHeight, dpi), source));
        EXPECT_TRUE(Reads(ReadLabelBarcodes(Print(source, "Threshold"), Dir() / name), "VEXO JW47"))
            << "drawn at " << dpi << " dpi";
    }
}

// An 11-step ramp, white to black, printed with Dither: the dots' density in each step
// follows its grey.
TEST_F(GreyChain, DitherTracksAGreyRamp) {
    const unsigned steps = 11, width = 384, height = 242;  // 48 x 30 mm at 203 dpi
    GreyImage ramp = BlankImage(width, height);
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++)
            ramp.pixels[size_t(y) * width + x] =
                uint8_t(std::lround(255 * (1 - double(x * steps / width) / (steps - 1))));
    const std::string source = Dir() / "ramp.png";
    ASSERT_TRUE(WriteGreyPng(ramp, source));
    const GreyImage dots = LabelPreview(Print(source, "Dither"), Dir() / "ramp");
    ASSERT_GE(dots.width, 380u);
    double largest = 0;
    std::string table = "step  grey  density\n";
    for (unsigned s = 0; s < steps; s++) {
        // The middle of the step: its edges are resampled by the producer.
        const unsigned x0 = s * dots.width / steps + 4, x1 = (s + 1) * dots.width / steps - 4;
        unsigned set = 0, all = 0;
        for (unsigned y = 4; y + 4 < dots.height; y++)
            for (unsigned x = x0; x < x1; x++, all++)
                set += dots.At(x, y) < 128;
        const double want = double(s) / (steps - 1), density = double(set) / all;
        largest = std::max(largest, std::fabs(density - want));
        char line[64];
        snprintf(line, sizeof(line), "%4u  %4.0f%%  %6.2f%%\n", s, want * 100, density * 100);
        table += line;
        EXPECT_NEAR(density, want, 0.03) << "step " << s;
    }
    printf("%slargest error %.2f percentage points\n", table.c_str(), largest * 100);
    RecordProperty("ramp_largest_error_percent", std::to_string(largest * 100));
}

}  // namespace
}  // namespace vexocups
