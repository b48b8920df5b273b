// Grey pages: the row interface on its own, and grey and colour pages through
// the real filter program, which must print them exactly as the 1-bit pages
// their threshold makes, or as dots whose density follows the grey.
#include "greyscale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "grey_repeat.h"
#include "raster_writer.h"
#include "vexo_stream.h"

using namespace vexotest;

namespace {

const std::string kFilter = VEXO_FILTER_PATH;

ProcessResult RunFilter(const std::vector<TestPage> &pages) {
    return RunProcess({kFilter, "42", "user", "label job", "1", ""}, WriteRaster(pages));
}

// Label-like grey: dark strokes on light paper in the upper half, a gradient
// across the lower half so that the level decides dot by dot.
LuminanceAt GreyLabel(unsigned height) {
    return [height](unsigned x, unsigned y) {
        if (y >= height / 2)
            return uint8_t((x * 7 + y * 13) % 256);
        return uint8_t((x / 5 + y / 7) % 3 == 0 ? 30 : 225);
    };
}

std::vector<unsigned char> Bits(GreyMode mode, unsigned level, const std::vector<uint8_t> &grey) {
    GreyState state;
    GreyStart(&state, mode, level, unsigned(grey.size()));
    std::vector<unsigned char> bits((grey.size() + 7) / 8, 0xff);
    GreyRowToBits(&state, grey.data(), bits.data());
    GreyEnd(&state);
    return bits;
}

// Floyd-Steinberg error diffusion as the dither is defined, serpentine, every
// row diffused in full: what the dither must print, whatever shortcut it takes.
std::vector<std::vector<unsigned char>> FullDither(const std::vector<std::vector<uint8_t>> &rows) {
    const int width = int(rows[0].size());
    std::vector<int32_t> here(size_t(width) + 2, 0), next(size_t(width) + 2, 0);
    std::vector<std::vector<unsigned char>> out;
    for (size_t y = 0; y < rows.size(); y++) {
        std::vector<unsigned char> bits((size_t(width) + 7) / 8, 0);
        std::fill(next.begin(), next.end(), 0);
        const int step = y % 2 ? -1 : 1;
        for (int i = 0; i < width; i++) {
            const int x = step > 0 ? i : width - 1 - i;
            const int32_t value = rows[y][size_t(x)] + here[size_t(x) + 1];
            const bool dot = value < 128;
            if (dot)
                bits[size_t(x) / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            const int32_t error = value - (dot ? 0 : 255);
            const int32_t ahead = error * 7 / 16, behind = error * 3 / 16, below = error * 5 / 16;
            here[size_t(x + step) + 1] += ahead;
            next[size_t(x - step) + 1] += behind;
            next[size_t(x) + 1] += below;
            next[size_t(x + step) + 1] += error - ahead - behind - below;
        }
        out.push_back(bits);
        here.swap(next);
    }
    return out;
}

}  // namespace

// The dither of a page whose rows are plain black and white (where it takes the
// threshold's speed) is the full diffusion's, byte for byte, also where error
// from grey rows above still reaches plain rows, and where grey follows plain.
TEST(GreyRows, DitherIsTheFullDiffusionOnPlainAndGreyRows) {
    const unsigned width = 383;
    const auto bars = [](unsigned x, unsigned) { return uint8_t((x / 3) % 4 == 0 ? 0 : 255); };
    const auto grey = [](unsigned x, unsigned y) { return uint8_t((x * 7 + y * 13) % 256); };
    const auto middleGrey = [](unsigned, unsigned) { return uint8_t(128); };
    // Noise carries errors beyond half the range into the plain rows below it.
    const auto noise = [](unsigned x, unsigned y) {
        return uint8_t((x * 2654435761u ^ y * 40503u) >> 7);
    };
    const struct {
        const char *name;
        std::vector<LuminanceAt> bands;  // 40 rows each, top to bottom
    } pages[] = {
        {"plain", {bars, bars, bars}},
        {"grey then plain", {bars, grey, bars, bars}},
        {"noise then plain", {noise, bars, noise, bars}},
        {"plain then grey", {bars, middleGrey, grey}},
        {"one grey row", {bars}},
    };
    for (const auto &page : pages) {
        std::vector<std::vector<uint8_t>> rows;
        for (size_t band = 0; band < page.bands.size(); band++)
            for (unsigned y = 0; y < 40; y++) {
                std::vector<uint8_t> row(width);
                for (unsigned x = 0; x < width; x++)
                    row[x] = page.bands[band](x, unsigned(rows.size()));
                rows.push_back(row);
            }
        if (std::string(page.name) == "one grey row")
            rows[17][200] = 100;
        GreyState state;
        GreyStart(&state, GreyMode::kDither, kDefaultGreyLevel, width);
        const std::vector<std::vector<unsigned char>> want = FullDither(rows);
        for (size_t y = 0; y < rows.size(); y++) {
            std::vector<unsigned char> bits((width + 7) / 8, 0xff);
            GreyRowToBits(&state, rows[y].data(), bits.data());
            ASSERT_EQ(bits, want[y]) << page.name << ", row " << y;
        }
        GreyEnd(&state);
    }
}

// The dither against the full diffusion on pages of every kind of grey: random
// values, gradients across, down and along the diagonal, the edge values 0 and
// 255 alone and among greys, plain rows between grey ones; widths of one pixel,
// on and beside a byte and the 8 and 16 pixel steps; and the printed columns
// a part of the page, whose dither is that of a page of just those columns.
TEST(GreyRows, DitherIsTheFullDiffusionOnEveryKindOfGrey) {
    std::mt19937 random(31337);
    const auto noise = [&random](unsigned, unsigned) { return uint8_t(random() & 0xff); };
    const auto edges = [&random](unsigned, unsigned) { return uint8_t(random() & 1 ? 255 : 0); };
    const auto nearEdges = [&random](unsigned, unsigned) {
        const uint8_t values[] = {0, 1, 2, 126, 127, 128, 129, 253, 254, 255};
        return values[random() % 10];
    };
    const auto sparse = [&random](unsigned, unsigned) {
        return uint8_t(random() % 16 == 0 ? random() & 0xff : 255);
    };
    const struct {
        const char *name;
        LuminanceAt grey;
    } patterns[] = {
        {"random", noise},
        {"across", [](unsigned x, unsigned) { return uint8_t(x * 255 / 400); }},
        {"down", [](unsigned, unsigned y) { return uint8_t(255 - y * 4); }},
        {"diagonal", [](unsigned x, unsigned y) { return uint8_t((x + y) * 3); }},
        {"black", [](unsigned, unsigned) { return uint8_t(0); }},
        {"white", [](unsigned, unsigned) { return uint8_t(255); }},
        {"0 and 255", edges},
        {"near the edges", nearEdges},
        {"grey specks on white", sparse},
        {"plain rows between grey",
         [&](unsigned x, unsigned y) { return y % 7 < 4 ? edges(x, y) : noise(x, y); }},
    };
    const struct {
        unsigned width, from, to;  // the page, its printed columns
    } sizes[] = {{1, 0, 1},    {2, 0, 2},     {7, 0, 7},      {8, 0, 8},     {9, 0, 9},
                 {15, 0, 15},  {16, 0, 16},   {17, 0, 17},    {33, 0, 33},   {63, 0, 63},
                 {65, 0, 65},  {383, 0, 383}, {384, 0, 384},  {385, 0, 385}, {1000, 0, 1000},
                 {100, 3, 97}, {100, 8, 24},  {500, 59, 443}, {40, 20, 20},  {40, 39, 40}};
    const unsigned height = 60;
    for (const auto &pattern : patterns)
        for (const auto &size : sizes) {
            std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(size.width));
            std::vector<std::vector<uint8_t>> printed;
            for (unsigned y = 0; y < height; y++) {
                for (unsigned x = 0; x < size.width; x++)
                    rows[y][x] = pattern.grey(x, y);
                printed.emplace_back(rows[y].begin() + size.from, rows[y].begin() + size.to);
            }
            const std::vector<std::vector<unsigned char>> want =
                size.from < size.to ? FullDither(printed)
                                    : std::vector<std::vector<unsigned char>>();
            GreyState state;
            GreyStart(&state, GreyMode::kDither, kDefaultGreyLevel, size.width);
            GreyPrintedColumns(&state, size.from, size.to);
            for (unsigned y = 0; y < height; y++) {
                std::vector<unsigned char> bits((size.width + 7) / 8, 0xff);
                GreyRowToBits(&state, rows[y].data(), bits.data());
                for (unsigned x = 0; x < size.width; x++) {
                    const bool inside = x >= size.from && x < size.to;
                    const unsigned i = x - size.from;
                    const bool dot = inside && (want[y][i / 8] & (0x80 >> (i % 8)));
                    ASSERT_EQ(bool(bits[x / 8] & (0x80 >> (x % 8))), dot)
                        << pattern.name << ", width " << size.width << ", columns " << size.from
                        << " to " << size.to << ", row " << y << ", pixel " << x;
                }
                if (size.width % 8) {  // the bits past the width are clear
                    ASSERT_EQ(bits.back() & (0xff >> (size.width % 8)), 0) << pattern.name;
                }
            }
            GreyEnd(&state);
        }
}

// Pages one after another through one GreyRepeat, each dithered from a fresh
// state: every page's dots are its own full diffusion, whether it repeats the
// last page, differs from it at the first row, at a row where the state is
// kept or between two such rows, only beside the printed columns, or is
// shorter, longer or wider than it.
TEST(GreyRows, RepeatedPagesAreDitheredAsThemselves) {
    std::mt19937 random(4711);
    using Rows = std::vector<std::vector<uint8_t>>;
    const auto page = [&random](unsigned width, unsigned height) {
        Rows rows(height, std::vector<uint8_t>(width));
        for (unsigned y = 0; y < height; y++)
            for (unsigned x = 0; x < width; x++)
                rows[y][x] = y < 20 ? uint8_t((x / 3 + y) % 5 ? 255 : 0) : uint8_t(random());
        return rows;
    };
    const auto changed = [](Rows rows, unsigned y, unsigned x) {
        rows[y][x] ^= 0x40;
        return rows;
    };
    const unsigned width = 203, from = 5, to = 190;
    const Rows a = page(width, 70);
    Rows shorter(a.begin(), a.begin() + 40), longer = a, wide = a;
    for (std::vector<uint8_t> &row : wide)
        row.insert(row.end(), 9, 0);  // the same printed columns, a wider page
    for (const std::vector<uint8_t> &row : page(width, 25))
        longer.push_back(row);
    const struct {
        const char *name;
        Rows rows;
        unsigned width;
    } pages[] = {
        {"first", a, width},
        {"the same", a, width},
        {"the same again", a, width},
        {"row 0 differs", changed(a, 0, 50), width},
        {"the first again", a, width},
        {"row 37 differs", changed(a, 37, 100), width},
        {"row 48 differs", changed(a, 48, 7), width},
        {"row 32 differs", changed(a, 32, 189), width},
        {"the last row differs", changed(a, 69, 5), width},
        {"beside the printed columns", changed(changed(a, 30, 4), 31, 190), width},
        {"shorter", shorter, width},
        {"the first after a shorter one", a, width},
        {"longer", longer, width},
        {"the first after a longer one", a, width},
        {"wider", wide, width + 9},
        {"the first after a wider one", a, width},
    };
    GreyRepeat repeat;
    for (const auto &p : pages) {
        Rows printed;
        for (const std::vector<uint8_t> &row : p.rows)
            printed.emplace_back(row.begin() + from, row.begin() + to);
        const std::vector<std::vector<unsigned char>> want = FullDither(printed);
        GreyState state;
        GreyStart(&state, GreyMode::kDither, kDefaultGreyLevel, p.width);
        GreyPrintedColumns(&state, from, to);
        repeat.Start(state);
        for (size_t y = 0; y < p.rows.size(); y++) {
            std::vector<unsigned char> bits((p.width + 7) / 8, 0xff);
            repeat.RowToBits(&state, p.rows[y].data(), bits.data());
            for (unsigned x = 0; x < p.width; x++) {
                const unsigned i = x - from;
                const bool dot = x >= from && x < to && (want[y][i / 8] & (0x80 >> (i % 8)));
                ASSERT_EQ(bool(bits[x / 8] & (0x80 >> (x % 8))), dot)
                    << p.name << ", row " << y << ", pixel " << x;
            }
        }
        GreyEnd(&state);
    }
}

TEST(GreyRows, ThresholdLevelsAndTheirDefault) {
    EXPECT_EQ(GreyLevel(0), 128u);  // the slot unset
    EXPECT_EQ(GreyLevel(1), 1u);
    EXPECT_EQ(GreyLevel(200), 200u);
    EXPECT_EQ(GreyLevel(255), 255u);
    EXPECT_EQ(GreyLevel(256), 128u);  // not a level
    EXPECT_EQ(GreyLevel(0xffffffffu), 128u);
    GreyMode mode;
    EXPECT_FALSE(GreyModeOf(0, &mode));
    EXPECT_TRUE(GreyModeOf(1, &mode) && mode == GreyMode::kThreshold);
    EXPECT_TRUE(GreyModeOf(2, &mode) && mode == GreyMode::kDither);
    EXPECT_FALSE(GreyModeOf(3, &mode));

    // 13 pixels: a dot where the grey is darker than the level; bits past the width clear.
    const std::vector<uint8_t> grey{0, 1, 127, 128, 129, 254, 255, 0, 200, 0, 50, 255, 0};
    EXPECT_EQ(Bits(GreyMode::kThreshold, 128, grey), (std::vector<unsigned char>{0xe1, 0x68}));
    EXPECT_EQ(Bits(GreyMode::kThreshold, 1, grey), (std::vector<unsigned char>{0x81, 0x48}));
    EXPECT_EQ(Bits(GreyMode::kThreshold, 255, grey), (std::vector<unsigned char>{0xfd, 0xe8}));
    // Wider than the 16-pixel steps: the same answer for every pixel position.
    std::vector<uint8_t> wide(37);
    for (size_t i = 0; i < wide.size(); i++)
        wide[i] = uint8_t(i * 97 % 256);
    const std::vector<unsigned char> bits = Bits(GreyMode::kThreshold, 100, wide);
    for (size_t i = 0; i < 40; i++)
        EXPECT_EQ(bool(bits[i / 8] & (0x80 >> (i % 8))), i < wide.size() && wide[i] < 100) << i;
}

TEST(GreyRows, LayoutsToLuminance) {
    struct Case {
        cups_cspace_t space;
        unsigned bitsPerColor, bitsPerPixel;
        cups_order_t order;
        GreyFormat format;
    } cases[] = {
        {CUPS_CSPACE_W, 8, 8, CUPS_ORDER_CHUNKED, GreyFormat::kWhite8},
        {CUPS_CSPACE_SW, 8, 8, CUPS_ORDER_CHUNKED, GreyFormat::kWhite8},
        {CUPS_CSPACE_K, 8, 8, CUPS_ORDER_CHUNKED, GreyFormat::kBlack8},
        {CUPS_CSPACE_SW, 16, 16, CUPS_ORDER_CHUNKED, GreyFormat::kWhite16},
        {CUPS_CSPACE_K, 16, 16, CUPS_ORDER_CHUNKED, GreyFormat::kBlack16},
        {CUPS_CSPACE_SRGB, 8, 24, CUPS_ORDER_CHUNKED, GreyFormat::kRgb8},
        {CUPS_CSPACE_RGB, 8, 24, CUPS_ORDER_CHUNKED, GreyFormat::kRgb8},
        {CUPS_CSPACE_K, 1, 1, CUPS_ORDER_CHUNKED, GreyFormat::kNone},
        {CUPS_CSPACE_K, 2, 2, CUPS_ORDER_CHUNKED, GreyFormat::kNone},
        {CUPS_CSPACE_RGB, 8, 8, CUPS_ORDER_BANDED, GreyFormat::kNone},
        {CUPS_CSPACE_RGB, 16, 48, CUPS_ORDER_CHUNKED, GreyFormat::kNone},
        {CUPS_CSPACE_CMYK, 8, 32, CUPS_ORDER_CHUNKED, GreyFormat::kNone},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GreyFormatOf(c.space, c.bitsPerColor, c.bitsPerPixel, c.order), c.format)
            << c.space << " " << c.bitsPerPixel;

    uint8_t grey[2];
    const unsigned char black8[] = {0, 255};
    PixelsToGrey(GreyFormat::kBlack8, black8, 2, grey);
    EXPECT_EQ(grey[0], 255);
    EXPECT_EQ(grey[1], 0);
    const uint16_t wide[] = {0x12ff, 0xfe00};
    PixelsToGrey(GreyFormat::kWhite16, reinterpret_cast<const unsigned char *>(wide), 2, grey);
    EXPECT_EQ(grey[0], 0x12);
    EXPECT_EQ(grey[1], 0xfe);
    const unsigned char rgb[] = {255, 0, 0, 255, 255, 255};
    PixelsToGrey(GreyFormat::kRgb8, rgb, 2, grey);
    EXPECT_EQ(grey[0], 79);  // red is dark, as CUPS's image filters weigh it
    EXPECT_EQ(grey[1], 255);
}

// Every layout, widths on and off a byte, a one-pixel page, every turn and the level's
// edge values: the printer stream of the grey page is byte for byte that of its threshold.
TEST(GreyFilter, ThresholdPrintsAsTheOneBitPageOfItsLevel) {
    const PixelLayout layouts[] = {{CUPS_CSPACE_W, 8, 8},   {CUPS_CSPACE_SW, 8, 8},
                                   {CUPS_CSPACE_K, 8, 8},   {CUPS_CSPACE_SW, 16, 16},
                                   {CUPS_CSPACE_K, 16, 16}, {CUPS_CSPACE_SRGB, 8, 24},
                                   {CUPS_CSPACE_RGB, 8, 24}};
    const struct { unsigned width, height; } sizes[] = {{384, 240}, {101, 37}, {1, 1}, {500, 20}};
    const struct {
        unsigned slot, level;
    } levels[] = {{0, 128}, {1, 1}, {200, 200}, {255, 255}, {300, 128}};
    unsigned tried = 0;
    for (const PixelLayout &layout : layouts)
        for (const auto &size : sizes)
            for (unsigned rotation = 0; rotation < 4; rotation++) {
                const auto &level = levels[tried++ % 5];
                const LuminanceAt grey = GreyLabel(size.height);
                TestPage page = MakeGreyPage(size.width, size.height, layout, grey, 1, level.slot);
                TestPage expected = ThresholdPage(size.width, size.height, grey, level.level);
                page.header.cupsInteger[4] = expected.header.cupsInteger[4] = rotation;
                const ProcessResult got = RunFilter({page});
                const ProcessResult want = RunFilter({expected});
                SCOPED_TRACE(testing::Message()
                             << "space " << layout.space << ", " << layout.bitsPerPixel << " bits, "
                             << size.width << " x " << size.height << ", rotation " << rotation
                             << ", level slot " << level.slot);
                EXPECT_EQ(got.status, 0) << got.err;
                ASSERT_FALSE(want.out.empty());
                EXPECT_TRUE(got.out == want.out);
                EXPECT_NE(got.err.find("grey page: colour space"), std::string::npos);
            }
}

// An even grey in the dither mode: the label's dots cover the grey's share of it.
TEST(GreyFilter, DitherDensityFollowsTheGrey) {
    for (unsigned value : {0u, 26u, 64u, 128u, 191u, 230u, 255u}) {
        const TestPage page = MakeGreyPage(
            384, 240, {CUPS_CSPACE_SW, 8, 8},
            [value](unsigned, unsigned) { return uint8_t(value); }, 2);
        const ProcessResult r = RunFilter({page});
        const vexo::DecodeResult d = vexo::DecodeStream(r.out);
        ASSERT_TRUE(d.ok && d.pages.size() == 1) << r.err;
        unsigned dots = 0;
        for (unsigned y = 0; y < 240; y++)
            for (unsigned x = 0; x < 384; x++)
                dots += d.pages[0].Dot(x, y);
        const double density = dots / (384.0 * 240), want = 1 - value / 255.0;
        EXPECT_NEAR(density, want, 0.01) << "grey " << value;
    }
}

// A grey page whose mode slot asks for the producer's 1-bit raster is refused as any
// page deeper than one bit; the 1-bit pages around it print.
TEST(GreyFilter, WithoutAGreyModeTheGreyPageIsRefused) {
    const TestPage grey = MakeGreyPage(
        64, 16, {CUPS_CSPACE_W, 8, 8}, [](unsigned x, unsigned) { return uint8_t(x * 4); }, 0);
    TestPage label = MakePage(64, 16);
    DrawLabel(label, 1);
    const ProcessResult r = RunFilter({label, grey, label});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nERROR: Page 2 was not printed: it is not one bit per pixel.\n"),
              std::string::npos)
        << r.err.substr(r.err.find("ERROR"));
    EXPECT_EQ(vexo::DecodeStream(r.out).pages.size(), 2u);
}

// The dither of the printed columns alone is the dither of a page of just those
// columns; no dot is made beside them.
TEST(GreyRows, DitherWorksOnThePrintedColumnsAlone) {
    const unsigned width = 1000, from = 300, to = 684, rows = 6;
    GreyState whole, part;
    GreyStart(&whole, GreyMode::kDither, 0, to - from);
    GreyStart(&part, GreyMode::kDither, 0, width);
    GreyPrintedColumns(&part, from, to);
    std::vector<uint8_t> grey(width);
    for (unsigned y = 0; y < rows; y++) {
        for (unsigned x = 0; x < width; x++)
            grey[x] = uint8_t((x * 31 + y * 17) % 251);
        std::vector<unsigned char> alone((to - from + 7) / 8), within((width + 7) / 8, 0xff);
        GreyRowToBits(&whole, grey.data() + from, alone.data());
        GreyRowToBits(&part, grey.data(), within.data());
        for (unsigned x = 0; x < width; x++) {
            const bool dot = within[x / 8] & (0x80 >> (x % 8));
            const bool want =
                x >= from && x < to && (alone[(x - from) / 8] & (0x80 >> ((x - from) % 8)));
            ASSERT_EQ(dot, want) << "row " << y << ", pixel " << x;
        }
    }
}

// A grey page larger than its printed area (wider than the head, or taller for a
// quarter turn) prints as the same page cut to that area: its dots, dithered or by the
// threshold, are made there only, from whatever layout its pixels come in. A custom
// page is printed from the side its walk starts, whatever its alignment.
TEST(GreyFilter, LargePageIsThatOfItsPrintedArea) {
    const LuminanceAt grey = [](unsigned x, unsigned y) { return uint8_t((x * 7 + y * 13) % 256); };
    const char *named = "w136h85", *custom = "Custom.136x170";
    const struct {
        const char *size;
        unsigned rotation, alignment;
        unsigned width, height;  // the page
        unsigned x, y, w, h;     // its printed area
    } cases[] = {
        {named, 0, 0, 1000, 60, 0, 0, 384, 60},    {named, 0, 1, 1000, 60, 308, 0, 384, 60},
        {named, 2, 0, 1000, 60, 616, 0, 384, 60},  {named, 1, 1, 60, 1000, 0, 308, 60, 384},
        {named, 3, 0, 60, 1000, 0, 0, 60, 384},    {custom, 1, 0, 40, 500, 0, 116, 40, 384},
        {custom, 1, 1, 60, 1000, 0, 616, 60, 384}, {custom, 3, 2, 60, 1000, 0, 0, 60, 384},
        {custom, 0, 1, 1000, 60, 0, 0, 384, 60},   {custom, 2, 1, 1000, 60, 616, 0, 384, 60},
    };
    const PixelLayout layouts[] = {{CUPS_CSPACE_SW, 8, 8},
                                   {CUPS_CSPACE_K, 8, 8},
                                   {CUPS_CSPACE_W, 16, 16},
                                   {CUPS_CSPACE_K, 16, 16},
                                   {CUPS_CSPACE_RGB, 8, 24}};
    for (const auto &c : cases)
        for (const PixelLayout &layout : layouts)
            for (unsigned mode : {1u, 2u}) {
                SCOPED_TRACE(testing::Message()
                             << c.size << ", rotation " << c.rotation << ", alignment "
                             << c.alignment << ", " << c.width << " x " << c.height
                             << ", colour space " << int(layout.space) << ", "
                             << layout.bitsPerPixel << " bits, mode " << mode);
                TestPage page = MakeGreyPage(c.width, c.height, layout, grey, mode);
                TestPage cut = MakeGreyPage(
                    c.w, c.h, layout,
                    [&](unsigned x, unsigned y) { return grey(x + c.x, y + c.y); }, mode);
                for (TestPage *p : {&page, &cut}) {
                    p->header.cupsInteger[4] = c.rotation;
                    p->header.cupsInteger[5] = c.alignment;
                    strncpy(p->header.cupsPageSizeName, c.size,
                            sizeof(p->header.cupsPageSizeName) - 1);
                }
                const ProcessResult got = RunFilter({page});
                const ProcessResult want = RunFilter({cut});
                ASSERT_EQ(got.status, 0) << got.err;
                ASSERT_FALSE(want.out.empty());
                EXPECT_TRUE(got.out == want.out);
            }
}
