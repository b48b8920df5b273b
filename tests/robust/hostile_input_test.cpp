// Hostile raster streams through the real filter program (meant for the sanitizer
// build): each must end in bounded time and memory with its expected exit status and
// log, without a sanitizer report, and leave only whole, well-formed pages on stdout.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filter_run.h"
#include "raster_writer.h"
#include "vexo_stream.h"

using vexorobust::Raw;
using vexorobust::RawPage;
using vexorobust::RawStream;
using vexotest::Label;

namespace {

const char kReady[] = "Ready to print.";
const char kNoPages[] = "No pages found!";
const char kNoMemory[] = "### not enough memory, print by line!!!!";
const char kShortRead[] = "Error to read pixels";
const char kError[] = "[ERROR ]";
// What the user is told (cupsd shows these lines as the job's state).
const char kNotPrinted[] = "\nERROR: Page 1 was not printed: ";
const char kTooLarge[] = "\nERROR: Page 2 is too large for the printer";
const char kFirstTooLarge[] = "\nERROR: Page 1 is too large for the printer";
const char kIncomplete[] = "\nWARNING: Page 1 is incomplete: ";
const char kNoData[] = "\nERROR: The job holds no print data; nothing was printed.\n";
const char kNotRaster[] =
    "\nERROR: The print data is not a CUPS raster stream; nothing was printed.\n";
const char kNoPagesInData[] = "\nERROR: The print data holds no pages; nothing was printed.\n";
const char kBadFirstHeader[] =
    "\nERROR: The first page's header is damaged or not supported; nothing was printed.\n";

constexpr unsigned kMax32 = 0xffffffffu;

// Resident memory a run may reach, sanitizer overhead included: far above what a label
// needs and far below what an unbounded allocation driven by a header would touch.
constexpr long kRssLimitKb = 512 * 1024;

// Without the sanitizers' overhead, no input may cost more than a few MB beyond an
// ordinary one-label job.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
constexpr long kRssAboveOrdinaryKb = 4 * 1024;

// Long enough (a few hundred labels) for the sampling to see its steady state.
long OrdinaryJobPeakKb() {
    static const long peak = [] {
        std::vector<RawPage> labels;
        for (unsigned i = 0; i < 300; i++)
            labels.push_back(Raw(Label(i, 384, 240)));
        return vexorobust::RunFilter(RawStream(labels)).peakRssKb;
    }();
    return peak;
}

// The log may grow with the input, never with what a header claims: a few bytes must not
// fill the scheduler's error log. The one exception is a page cut short by the end of the
// stream: each missing line is reported and still becomes a (blank) print line, which a
// page held by the filter (at most 65536 lines) bounds.
constexpr size_t kLogBase = 64 * 1024;
constexpr size_t kLogPerInputByte = 64;
constexpr size_t kLogPerClaimedLine = 256;

struct HostileCase {
    std::string name;
    std::string stream;
    int exitStatus;
    std::vector<std::string> logLines;  // each must appear in the log
    int pages = -1;                     // pages on stdout; -1: not checked
    std::chrono::seconds limit{60};     // longest run that is not a hang
    size_t claimedLines = 0;            // lines of a page cut short that never came
};

std::ostream &operator<<(std::ostream &os, const HostileCase &c) {
    return os << c.name;
}

RawPage Patched(RawPage page, const std::function<void(cups_page_header2_t &)> &patch) {
    patch(page.header);
    return page;
}

// A header alone, announcing lines that never come.
RawPage HeaderOnly(unsigned width, unsigned height, unsigned bytesPerLine) {
    RawPage page{vexotest::MakeHeader(width, height), ""};
    page.header.cupsBytesPerLine = bytesPerLine;
    return page;
}

// A page of the given depth and colour space with all its data.
RawPage DeepPage(unsigned bitsPerPixel, unsigned bitsPerColor, cups_cspace_t space) {
    const unsigned width = 32, height = 8;
    RawPage page{vexotest::MakeHeader(width, height), ""};
    page.header.cupsBitsPerPixel = bitsPerPixel;
    page.header.cupsBitsPerColor = bitsPerColor;
    page.header.cupsColorSpace = space;
    page.header.cupsBytesPerLine = (width * bitsPerPixel + 7) / 8;
    page.data.assign(size_t(page.header.cupsBytesPerLine) * height, '\x5a');
    return page;
}

std::string Cut(const std::string &stream, size_t length) {
    return stream.substr(0, length);
}

// A compressed (version 2) stream written by libcups with the first page, then a page
// as it is on the wire, header verbatim.
std::string CompressedWith(const vexotest::TestPage &first, const RawPage &next) {
    std::string stream = vexotest::WriteRaster({first}, CUPS_RASTER_WRITE_COMPRESSED);
    stream.append(reinterpret_cast<const char *>(&next.header), vexorobust::kHeaderBytes);
    return stream + next.data;
}

void AddTruncations(std::vector<HostileCase> &cases) {
    const std::string one = RawStream({Raw(Label(1, 64, 40))});
    const std::string two = RawStream({Raw(Label(1, 64, 40)), Raw(Label(2, 64, 40))});
    const size_t firstPage = vexorobust::kSyncBytes + vexorobust::kHeaderBytes + 8 * 40;
    cases.push_back({"Empty", "", 1, {kNoPages, kNoData}, 0});
    cases.push_back({"InSyncWord", Cut(one, 3), 1, {kNoPages, kNotRaster}, 0});
    cases.push_back({"NotRaster", "%!PS-Adobe-3.0\n", 1, {kNoPages, kNotRaster}, 0});
    cases.push_back({"SyncWordOnly", Cut(one, 4), 1, {kNoPages, kNoPagesInData}, 0});
    cases.push_back({"InFirstHeader", Cut(one, 4 + 900), 1, {kNoPages, kBadFirstHeader}, 0});
    cases.push_back({"InSecondHeader", Cut(two, firstPage + 900), 0, {kReady}, 1});
    cases.push_back(
        {"InALine", Cut(one, firstPage - 8 * 19 - 3), 0, {kShortRead, kIncomplete, kReady}, 1});
    cases.push_back(
        {"AfterHeader", Cut(one, firstPage - 8 * 40), 0, {kShortRead, kIncomplete, kReady}, 1});

    // Noise compresses into literal runs; the cut lands inside one of them.
    vexotest::TestPage noisy = vexotest::MakePage(384, 40);
    for (size_t i = 0; i < noisy.pixels.size(); i++)
        noisy.pixels[i] = static_cast<unsigned char>(i * 7919u >> 3);
    const std::string packed = vexotest::WriteRaster({noisy}, CUPS_RASTER_WRITE_COMPRESSED);
    const size_t body = packed.size() - vexorobust::kSyncBytes - vexorobust::kHeaderBytes;
    cases.push_back(
        {"InCompressedRun", Cut(packed, packed.size() - body / 2), 0, {kShortRead, kReady}, 1});
}

void AddExtremeSizes(std::vector<HostileCase> &cases) {
    const RawPage good = Raw(Label(3, 64, 16));
    RawPage wide = Raw(Label(4, 384, 10));
    wide.header.cupsWidth = kMax32;
    cases.push_back({"WidthMax", RawStream({wide}), 0, {kReady}, 1});
    cases.push_back({"FirstPageHeightMax",
                     RawStream({HeaderOnly(384, kMax32, 48)}),
                     1,
                     {kNoMemory, kFirstTooLarge},
                     0});
    cases.push_back({"BytesPerLineMax",
                     RawStream({HeaderOnly(384, 10, kMax32)}),
                     1,
                     {kNoPages, kBadFirstHeader},
                     0});
    cases.push_back({"FirstPageBytesPerLineLargestAccepted",
                     RawStream({HeaderOnly(384, 1, 0x7fffffffu)}),
                     1,
                     {kNoMemory, kFirstTooLarge},
                     0});
    cases.push_back({"FirstPageSizeOver32Bits",
                     RawStream({HeaderOnly(384, 65537, 65536)}),
                     1,
                     {kNoMemory, kFirstTooLarge},
                     0});
    // Longer than any page the filter holds: refused before anything is claimed.
    cases.push_back({"FirstPageLongerThanHeld",
                     RawStream({HeaderOnly(384, 200000, 48)}),
                     1,
                     {kNoMemory, kFirstTooLarge},
                     0});
    cases.push_back({"FirstPageTallestClaimed",
                     RawStream({HeaderOnly(8, 16u << 20, 1)}),
                     1,
                     {kNoMemory, kFirstTooLarge},
                     0});
    // A few bytes that claim the longest page held: the work stays bounded.
    HostileCase tallest{"FirstPageLongestHeldTruncated",
                        RawStream({HeaderOnly(8, 65536, 1)}),
                        0,
                        {kShortRead, kReady},
                        1};
    tallest.limit = std::chrono::seconds(20);
    tallest.claimedLines = 65536;
    cases.push_back(tallest);
    // The same for a page turned by a quarter: its claimed width becomes print lines.
    // Turned, a page's width becomes its length: 65536 pixels are held, more are not.
    RawPage turned = HeaderOnly(65536, 40, 8192);
    turned.header.cupsInteger[4] = 3;
    turned.data.assign(8192, '\x81');
    HostileCase turnedCase{
        "TurnedWidePageTruncated", RawStream({turned}), 0, {kShortRead, kReady}, 1};
    turnedCase.claimedLines = 65536 + 40;
    cases.push_back(turnedCase);
    RawPage wider = HeaderOnly(80, 40, 65536);
    wider.header.cupsInteger[4] = 3;
    wider.data.assign(65536, '\x81');
    cases.push_back({"TurnedWiderThanHeld", RawStream({wider}), 1, {kNoMemory, kFirstTooLarge}, 0});
    // A later page that cannot be held ends the job: the page before it stands, the
    // job has lost a page.
    cases.push_back({"LaterPageHeightMaxTruncated",
                     RawStream({good, HeaderOnly(384, kMax32, 48)}),
                     1,
                     {kError, kTooLarge, kReady},
                     1});
    cases.push_back({"LaterPageSizeOver32BitsTruncated",
                     RawStream({good, HeaderOnly(384, 65537, 65536)}),
                     1,
                     {kError, kTooLarge, kReady},
                     1});
    // In a compressed stream libcups decodes a line into a buffer of the claimed size:
    // a later page claiming lines of 2 GiB must not be read at all.
    RawPage huge = HeaderOnly(384, 4, 0x7ffffff8u);
    huge.header.cupsCompression = 1;
    huge.data.assign(2048, '\x7f');  // runs of "repeat this line" that would fill it
    cases.push_back({"LaterPageHugeLinesCompressed",
                     CompressedWith(vexotest::MakePage(384, 40), huge),
                     1,
                     {kError, kTooLarge, kReady},
                     1});
    cases.push_back({"FirstPageHeightZero",
                     RawStream({Patched(good, [](auto &h) { h.cupsHeight = 0; })}),
                     1,
                     {kNoPages, kBadFirstHeader},
                     0});
    cases.push_back({"SecondPageBitsPerColorZero",
                     RawStream({good, Patched(good, [](auto &h) { h.cupsBitsPerColor = 0; })}),
                     0,
                     {kReady},
                     1});
}

// Bytes per line that disagree with the width and the depth.
void AddLineSizeMismatches(std::vector<HostileCase> &cases) {
    const auto withLine = [](unsigned width, unsigned bytesPerLine) {
        RawPage page = HeaderOnly(width, 12, bytesPerLine);
        page.data.assign(size_t(bytesPerLine) * 12, '\x3c');
        return RawStream({page});
    };
    cases.push_back({"BytesPerLineBelowWidth", withLine(384, 10), 0, {kReady}, 1});
    cases.push_back({"BytesPerLineAboveWidth", withLine(16, 100), 0, {kReady}, 1});
    cases.push_back({"BytesPerLineAboveHead", withLine(384, 300), 0, {kReady}, 1});
    RawPage odd = DeepPage(24, 8, CUPS_CSPACE_RGB);
    odd.header.cupsBytesPerLine = 100;  // not a whole number of 3-byte pixels
    cases.push_back(
        {"BytesPerLineNotWholePixels", RawStream({odd}), 1, {kNoPages, kBadFirstHeader}, 0});
}

// Deeper pixels and colour spaces other than W and K are refused page by page.
void AddPixelFormats(std::vector<HostileCase> &cases) {
    const struct {
        unsigned bitsPerPixel, bitsPerColor;
        cups_cspace_t space;
    } depths[] = {{2, 2, CUPS_CSPACE_K},
                  {8, 8, CUPS_CSPACE_K},
                  {16, 16, CUPS_CSPACE_K},
                  {24, 8, CUPS_CSPACE_RGB},
                  {240, 16, CUPS_CSPACE_DEVICEF}};
    // A refused page sends nothing (an empty page would still feed a label) and the
    // job has lost it.
    for (const auto &d : depths)
        cases.push_back({"Bits" + std::to_string(d.bitsPerPixel),
                         RawStream({DeepPage(d.bitsPerPixel, d.bitsPerColor, d.space)}),
                         1,
                         {kError, kNotPrinted, kReady},
                         0});

    std::vector<unsigned> spaces;
    for (unsigned s = CUPS_CSPACE_W; s <= CUPS_CSPACE_DEVICEF; s++)
        spaces.push_back(s);  // every defined space and the gaps between them
    spaces.push_back(kMax32);
    for (unsigned s : spaces) {
        RawPage page = Raw(Label(s, 64, 16));
        memcpy(&page.header.cupsColorSpace, &s, sizeof(s));  // any 32-bit value on the wire
        const bool printable = s == CUPS_CSPACE_W || s == CUPS_CSPACE_K;
        std::vector<std::string> log{kReady};
        if (!printable) {
            log.push_back(kError);
            log.push_back(kNotPrinted);
        }
        cases.push_back({"ColorSpace" + std::to_string(s), RawStream({page}), printable ? 0 : 1,
                         log, printable ? 1 : 0});
    }
}

// A grey or colour page in a halftoning mode, its pixel data whole.
RawPage GreyRawPage(unsigned width, unsigned height, vexotest::PixelLayout layout, unsigned mode,
                    unsigned rotation = 0) {
    vexotest::TestPage page = vexotest::MakeGreyPage(
        width, height, layout,
        [](unsigned x, unsigned y) { return uint8_t((x * 37 + y * 11) % 256); }, mode);
    page.header.cupsInteger[4] = rotation;
    return {page.header, std::string(page.pixels.begin(), page.pixels.end())};
}

// Grey and colour pages: widths off a byte and one-pixel pages in every turn, lines cut
// short inside a grey line, a grey line past what a page may hold, and deep colour that
// is still refused.
void AddGreyPages(std::vector<HostileCase> &cases) {
    const vexotest::PixelLayout sGray{CUPS_CSPACE_SW, 8, 8};
    for (unsigned rotation = 0; rotation < 4; rotation++) {
        const std::string turn = std::to_string(rotation);
        cases.push_back({"GreyWidthOffAByte" + turn,
                         RawStream({GreyRawPage(61, 23, sGray, 1 + rotation % 2, rotation)}),
                         0,
                         {kReady},
                         1});
        cases.push_back({"GreyOnePixel" + turn,
                         RawStream({GreyRawPage(1, 1, {CUPS_CSPACE_K, 16, 16}, 2, rotation)}),
                         0,
                         {kReady},
                         1});
        cases.push_back({"ColourOnePixel" + turn,
                         RawStream({GreyRawPage(1, 1, {CUPS_CSPACE_SRGB, 8, 24}, 1, rotation)}),
                         0,
                         {kReady},
                         1});
    }
    const std::string whole = RawStream({GreyRawPage(384, 40, sGray, 2)});
    cases.push_back({"InAGreyLine",
                     Cut(whole, whole.size() - 384 * 17 - 100),
                     0,
                     {kShortRead, kIncomplete, kReady},
                     1});
    const std::string colour = RawStream({GreyRawPage(101, 9, {CUPS_CSPACE_RGB, 8, 24}, 1)});
    cases.push_back({"InAColourLine",
                     Cut(colour, colour.size() - 150),
                     0,
                     {kShortRead, kIncomplete, kReady},
                     1});
    // One pixel more than a side may have: refused before anything is claimed.
    RawPage wide = HeaderOnly(65537, 2, 65537);
    wide.header.cupsBitsPerColor = wide.header.cupsBitsPerPixel = 8;
    wide.header.cupsInteger[8] = 1;
    cases.push_back({"GreyWiderThanHeld", RawStream({wide}), 1, {kNoMemory, kFirstTooLarge}, 0});
    // Deep colour in a grey mode is still a page the printer cannot print.
    cases.push_back({"Colour16BitsInAGreyMode",
                     RawStream({GreyRawPage(16, 4, {CUPS_CSPACE_RGB, 16, 48}, 1)}),
                     1,
                     {kError, kNotPrinted, kReady},
                     0});
}

void AddHeaderValues(std::vector<HostileCase> &cases) {
    for (unsigned dpi : {0u, 1u, 2168u, kMax32}) {
        RawPage page = Raw(Label(dpi, 64, 24));
        page.header.HWResolution[0] = page.header.HWResolution[1] = dpi;
        page.header.cupsInteger[2] = 1;  // a gap type, so that the gap is converted to dots
        page.header.cupsInteger[3] = 3;
        cases.push_back({"Resolution" + std::to_string(dpi), RawStream({page}), 0, {kReady}, 1});
    }

    RawPage text = Raw(Label(5, 64, 16));
    for (char *member : {text.header.MediaClass, text.header.MediaColor, text.header.MediaType,
                         text.header.OutputType, text.header.cupsMarkerType,
                         text.header.cupsRenderingIntent, text.header.cupsPageSizeName})
        memset(member, 'A', 64);
    cases.push_back({"TextMembersUnterminated", RawStream({text}), 0, {kReady}, 1});
    memcpy(text.header.cupsPageSizeName, "Custom", 6);
    cases.push_back({"CustomSizeNameUnterminated", RawStream({text}), 0, {kReady}, 1});

    RawPage ints = Raw(Label(6, 64, 16));
    for (unsigned &value : ints.header.cupsInteger)
        value = kMax32;
    ints.header.NumCopies = kMax32;
    cases.push_back({"IntegersMax", RawStream({ints}), 0, {kReady}, 1});

    RawPage reals = Raw(Label(7, 64, 16));
    for (float &value : reals.header.cupsReal)
        value = NAN;
    reals.header.cupsBorderlessScalingFactor = INFINITY;
    reals.header.cupsPageSize[0] = -INFINITY;
    cases.push_back({"RealsNotFinite", RawStream({reals}), 0, {kReady}, 1});
}

void AddPageSequences(std::vector<HostileCase> &cases) {
    // Whether a larger later page is held or dropped is the filter's choice; either way
    // the job goes on.
    cases.push_back({"LaterPageLarger",
                     RawStream({Raw(Label(1, 64, 16)), Raw(Label(2, 384, 400))}),
                     0,
                     {kReady}});
    cases.push_back({"LaterPageSmaller",
                     RawStream({Raw(Label(1, 384, 400)), Raw(Label(2, 16, 8))}),
                     0,
                     {kReady},
                     2});
    std::vector<RawPage> many;
    const unsigned count = 3000;
    for (unsigned i = 0; i < count; i++)
        many.push_back(Raw(Label(i, 384, 1)));
    cases.push_back({"ThousandsOfOneLinePages", RawStream(many), 0, {kReady}, int(count)});
}

std::vector<HostileCase> AllCases() {
    std::vector<HostileCase> cases;
    AddTruncations(cases);
    AddExtremeSizes(cases);
    AddLineSizeMismatches(cases);
    AddPixelFormats(cases);
    AddGreyPages(cases);
    AddHeaderValues(cases);
    AddPageSequences(cases);
    return cases;
}

std::string Tail(const std::string &text, size_t bytes = 3000) {
    return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

class HostileInput : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, EndsCleanlyWithItsStatusAndLog) {
    const HostileCase &c = GetParam();
    const vexorobust::FilterRun run = vexorobust::RunFilter(c.stream, c.limit);
    const vexotest::ProcessResult &r = run.result;

    ASSERT_FALSE(run.timedOut) << "hung; log tail:\n" << Tail(r.err);
    ASSERT_FALSE(r.signaled) << "died of signal " << r.signal << "; log tail:\n" << Tail(r.err);
    for (const char *report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(r.err.find(report), std::string::npos) << Tail(r.err, 6000);
    EXPECT_EQ(r.status, c.exitStatus) << Tail(r.err);
    for (const std::string &line : c.logLines)
        EXPECT_NE(r.err.find(line), std::string::npos) << "no \"" << line << "\"\n" << Tail(r.err);
    EXPECT_LT(run.peakRssKb, kRssLimitKb);
    if (kMeasuresMemory) {
        EXPECT_LE(run.peakRssKb, OrdinaryJobPeakKb() + kRssAboveOrdinaryKb)
            << "an ordinary job peaks at " << OrdinaryJobPeakKb() << " kB";
    }
    EXPECT_LE(r.err.size(),
              kLogBase + kLogPerInputByte * c.stream.size() + kLogPerClaimedLine * c.claimedLines)
        << "log flood: " << r.err.size() << " bytes\n"
        << Tail(r.err);

    const vexo::DecodeResult decoded = vexo::DecodeStream(r.out);
    ASSERT_TRUE(decoded.ok) << decoded.error << " at " << decoded.errorOffset;
    if (c.pages >= 0) {
        EXPECT_EQ(decoded.pages.size(), size_t(c.pages));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, HostileInput, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<HostileCase> &info) {
                             return info.param.name;
                         });

}  // namespace
