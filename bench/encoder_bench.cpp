// Microbenchmarks of the job processor in-process: the line run encoder fed
// with the print lines of realistic labels, and the page conversion of a
// whole label for each rotation. The printer stream is counted and dropped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "greyscale.h"
#include "jobproc.h"
#include "page_feeder.h"
#include "raster_writer.h"

namespace {

// The log lines are formatted as in a real job but go nowhere.
VexoLog *NullLog() {
    static VexoLog devNull(fopen("/dev/null", "w"));
    return &devNull;
}

// Counts the bytes of every written list page instead of sending them.
class DiscardingJobProc : public CJobProc {
public:
    DiscardingJobProc() { SetLog(NullLog()); }
    bool WriteToSpool(CPackageList const &list) override {
        m_nBytes += list.GetBytes();
        return true;
    }
    uint64_t Bytes() const { return m_nBytes; }

private:
    uint64_t m_nBytes = 0;
};

tagJOB_INFO LabelJob(unsigned rotation, unsigned alignment) {
    static char sizeName[] = "w136h85";
    tagJOB_INFO info{};
    info.pszJobName = "bench";
    info.pszModelName = "bench";
    info.pszPageSizeName = sizeName;
    info.nJobId = 1;
    info.nHeadDots = 384;
    info.nDpi = 203;
    info.nDarkness = CJobProc::kUnsetSetting;
    info.nSpeed = CJobProc::kUnsetSetting;
    info.nGapType = CJobProc::kUnsetSetting;
    info.nRotation = rotation;
    info.nHorizontalAlignment = alignment;
    return info;
}

void ReportPages(benchmark::State &state, const DiscardingJobProc &proc, unsigned lines) {
    state.counters["pages/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["lines/s"] =
        benchmark::Counter(double(state.iterations()) * lines, benchmark::Counter::kIsRate);
    state.counters["out_bytes/page"] =
        state.iterations() ? double(proc.Bytes()) / double(state.iterations()) : 0.0;
}

// The encoder alone: one OnImagePrint per print line of a 384-dot label.
// Args: label height in print lines (240: 48 x 30 mm; 7992: 48 x 1000 mm).
void BM_EncoderLabel(benchmark::State &state) {
    const unsigned height = unsigned(state.range(0));
    const vexotest::TestPage page = vexotest::Label(7, 384, height);
    const unsigned bytes = page.header.cupsBytesPerLine;
    DiscardingJobProc proc;
    tagJOB_INFO info = LabelJob(0, 0);
    proc.StartJob(1, &info);
    for (auto _ : state) {
        proc.StartPage(0);
        for (unsigned y = 0; y < height; y++)
            proc.OnImagePrint(&page.pixels[size_t(y) * bytes], bytes, 1);
        proc.SendPage();
    }
    proc.EndJob(false);
    ReportPages(state, proc, height);
}
BENCHMARK(BM_EncoderLabel)->ArgName("lines")->Arg(240)->Arg(7992);

// The whole page conversion, as at the last pixel line of a page: crop,
// alignment and turn, then the encoder. Args: rotation 0 to 3, and the page
// width (384: the head's width; 812: a 4 in wide image cropped to the centre).
void BM_ImageProcessing(benchmark::State &state) {
    const unsigned rotation = unsigned(state.range(0));
    const unsigned width = unsigned(state.range(1));
    const unsigned height = 2000;
    vexotest::TestPage page = vexotest::Label(7, width, height);
    tagBITMAPINFOHEADER bmi{};
    bmi.biWidth = int64_t(page.header.cupsBytesPerLine) * 8;
    bmi.biHeight = height;
    bmi.biBitCount = 1;
    bmi.biBytesPerLine = page.header.cupsBytesPerLine;
    bmi.biSizeImage = height * page.header.cupsBytesPerLine;  // the whole page is in
    DiscardingJobProc proc;
    tagJOB_INFO info = LabelJob(rotation, 1);
    proc.StartJob(1, &info);
    for (auto _ : state) {
        proc.StartPage(0);
        proc.ImageProcessing(page.pixels.data(), &bmi, CUPS_CSPACE_K);
        proc.SendPage();
    }
    proc.EndJob(false);
    const bool turned = rotation == 1 || rotation == 3;  // the rows become the print lines
    ReportPages(state, proc, turned ? unsigned(bmi.biWidth) : height);
}
BENCHMARK(BM_ImageProcessing)
    ->ArgNames({"rotation", "width"})
    ->ArgsProduct({{0, 1, 2, 3}, {384, 812}});

}  // namespace

// One row of the dither: as wide as the head, and 65536 pixels wide of which the
// head's width prints. The work follows the printed columns, not the row's width.
void BM_DitherRow(benchmark::State &state) {
    const unsigned width = unsigned(state.range(0)), printed = 384;
    std::vector<uint8_t> grey(width);
    for (unsigned x = 0; x < width; x++)
        grey[x] = uint8_t(x * 7 % 256);
    std::vector<unsigned char> bits((width + 7) / 8);
    GreyState dither;
    GreyStart(&dither, GreyMode::kDither, 0, width);
    GreyPrintedColumns(&dither, 0, printed);
    for (auto _ : state) {
        GreyRowToBits(&dither, grey.data(), bits.data());
        benchmark::DoNotOptimize(bits.data());
    }
    GreyEnd(&dither);
    state.SetItemsProcessed(state.iterations() * printed);
}
BENCHMARK(BM_DitherRow)->ArgName("width")->Arg(384)->Arg(65536);

// A grey label of 240 rows through the page feeder, in the Threshold mode, as its
// width claimed grows: 8-bit sGray, 16-bit W and 8-bit RGB rows, of which the head's
// 384 columns print. The work follows the printed columns, not the width claimed.
void BM_GreyPageByClaimedWidth(benchmark::State &state) {
    static const struct {
        cups_cspace_t space;
        unsigned bitsPerColor, bitsPerPixel;
    } kLayouts[] = {{CUPS_CSPACE_SW, 8, 8}, {CUPS_CSPACE_W, 16, 16}, {CUPS_CSPACE_RGB, 8, 24}};
    const auto &layout = kLayouts[state.range(0)];
    const unsigned width = unsigned(state.range(1)), height = 240;
    FeedPage page;
    page.height = height;
    page.lineBytes = width * (layout.bitsPerPixel / 8);
    page.bitsPerPixel = layout.bitsPerPixel;
    page.colorSpace = layout.space;
    page.format =
        GreyFormatOf(layout.space, layout.bitsPerColor, layout.bitsPerPixel, CUPS_ORDER_CHUNKED);
    std::vector<unsigned char> line(page.lineBytes);
    for (size_t i = 0; i < line.size(); i++)
        line[i] = uint8_t(i * 7 % 256);
    DiscardingJobProc proc;
    tagJOB_INFO info = LabelJob(0, 0);
    proc.StartJob(1, &info);
    PageFeeder feeder(proc);
    if (!feeder.Hold(page)) {
        state.SkipWithError("the page cannot be held");
        return;
    }
    for (auto _ : state) {
        feeder.Start(0);
        for (unsigned y = 0; y < height; y++)
            feeder.AddLine(line.data());
        feeder.Finish();
    }
    proc.EndJob(false);
    ReportPages(state, proc, height);
}
BENCHMARK(BM_GreyPageByClaimedWidth)
    ->ArgNames({"layout", "width"})
    ->ArgsProduct({{0, 1, 2}, {512, 4096, 65536}});

BENCHMARK_MAIN();
