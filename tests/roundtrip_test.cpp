// Labels end to end: a raster written by libcups, the filter program, and the
// printer stream decoded back into dots, compared with the dots that crop,
// alignment and rotation call for, computed here pixel by pixel.
#include <gtest/gtest.h>

#include <cstring>

#include "child_process.h"
#include "raster_writer.h"
#include "vexo_stream.h"

using namespace vexotest;

namespace {

// The width limit of the expected output, in dots: lines are clipped to it, and named sizes wider
// than it across the head are cropped to it.
const unsigned kHead = 384;
// 8 / 25.4 * 203 is 63.9, rounded up to 64 lines.
const unsigned kKeptBlankLines = 64;  // 8 mm at 203 dpi

struct Source {
    const char *name;
    unsigned width, height;
    int content;  // 0 label drawing, 1 random bits
};

// The sizes fall on both sides of 384: "wide" needs cropping when unturned, "tall" when turned,
// "random" fits exactly unturned. The test finds a page's source again by index, two pages per
// entry.
const Source kSources[] = {
    {"label", 384, 240, 0},    {"random", 384, 100, 1}, {"wide", 520, 300, 0},
    {"narrow", 200, 120, 0},   {"one row", 450, 1, 1},  {"tall", 384, 3000, 0},
    {"odd width", 100, 50, 1},
};

TestPage Draw(const Source &s, unsigned seed) {
    if (s.content == 0)
        return Label(seed, s.width, s.height);
    TestPage page = MakePage(s.width, s.height);
    unsigned state = seed * 7919u + 17u;
    for (unsigned y = 0; y < s.height; y++)
        for (unsigned x = 0; x < s.width; x++) {
            // Unsigned arithmetic wraps, so a seed gives the same picture everywhere. Bit 16 is
            // used because the lowest bits of such a generator repeat after very few steps.
            state = state * 1103515245u + 12345u;
            if ((state >> 16) & 1)
                page.SetPixel(x, y);
        }
    return page;
}

// The print lines the printer should get, as rows of '#' and '.'.
std::vector<std::string> ExpectedLines(const TestPage &page, unsigned rotation, unsigned alignment,
                                       bool custom) {
    // Counts whole bytes, so padding columns belong to the label: a row of 100 pixels needs at
    // least 13 bytes, which makes W at least 104.
    const int64_t W = int64_t(page.header.cupsBytesPerLine) * 8;  // the filter's pixel width
    const int64_t H = page.header.cupsHeight;
    const bool turned = rotation == 1 || rotation == 3;
    const int64_t across = turned ? H : W;
    const int64_t pageWidth = across < kHead ? across : kHead;

    int64_t startX = 0, startY = 0, labelWidth = W, labelHeight = H;
    // First source row or column kept when `excess` of them must go. Rotations 1 and 2 take dot 0
    // from the far edge, so start and end swap there. With W 520 the excess is 136: alignment 0
    // starts at column 0 unturned but at 136 under rotation 2, and centring starts at 68.
    // Alignment 3 acts as 0, and rotations 4 and 5 as no rotation.
    auto offset = [&](int64_t excess) -> int64_t {
        if (alignment == 1)
            return excess / 2;
        const bool end = alignment == 2;
        switch (rotation) {
            case 1:
                return end ? 0 : excess;
            case 2:
                return end ? 0 : excess;
            case 3:
                return end ? excess : 0;
            default:
                return end ? excess : 0;
        }
    };
    // Custom pages skip this crop, so alignment has no effect on them; `dots` just clips them to
    // the first 384 dots counted from dot 0.
    if (!custom && turned && H > kHead) {
        labelHeight = kHead;
        startY = offset(H - kHead);
    } else if (!custom && !turned && W > kHead) {
        labelWidth = kHead;
        startX = offset(W - kHead);
    }
    auto pixel = [&](int64_t x, int64_t y) { return page.GetPixel(unsigned(x), unsigned(y)); };

    std::vector<std::string> lines;
    // Appends one print line; `dotAt(k)` maps dot k across the head to its source pixel.
    auto dots = [&](auto dotAt, int64_t extent) {
        std::string line(size_t(pageWidth), '.');
        for (int64_t k = 0; k < pageWidth && k < extent; k++)
            if (dotAt(k))
                line[size_t(k)] = '#';
        lines.push_back(line);
    };
    // Turned pages print one line per source column, so `labelHeight` becomes the line's extent.
    if (rotation == 1) {
        for (int64_t x = startX; x < startX + labelWidth; x++)
            dots([&](int64_t k) { return pixel(x, startY + labelHeight - 1 - k); }, labelHeight);
    } else if (rotation == 2) {
        for (int64_t y = startY + labelHeight - 1; y >= startY; y--)
            dots([&](int64_t k) { return pixel(startX + labelWidth - 1 - k, y); }, labelWidth);
    } else if (rotation == 3) {
        for (int64_t x = startX + labelWidth - 1; x >= startX; x--)
            dots([&](int64_t k) { return pixel(x, startY + k); }, labelHeight);
    } else {
        // Starting at 0 is enough, because `startY` is moved only for turned pages.
        for (int64_t y = 0; y < labelHeight; y++)
            dots([&](int64_t k) { return pixel(startX + k, y); }, labelWidth);
    }

    // A named size keeps at most 8 mm of trailing blank lines.
    if (!custom) {
        size_t blank = 0;
        // Stops at the last line with a dot: 100 trailing blank lines lose 36, and a wholly blank
        // page longer than 64 lines shrinks to 64.
        while (blank < lines.size() &&
               lines[lines.size() - 1 - blank].find('#') == std::string::npos)
            blank++;
        if (blank > kKeptBlankLines)
            lines.resize(lines.size() - (blank - kKeptBlankLines));
    }
    return lines;
}

// The caller gives the width because the stream counts whole bytes; padding bits beyond it are not
// compared.
std::vector<std::string> DecodedLines(const vexo::DecodedPage &page, unsigned width) {
    std::vector<std::string> lines;
    for (unsigned y = 0; y < page.lines; y++) {
        std::string line(width, '.');
        for (unsigned k = 0; k < width; k++)
            if (page.Dot(k, y))
                line[k] = '#';
        lines.push_back(line);
    }
    return lines;
}

// A custom page's size, which the printer takes, whatever its pixels: "Custom" leaves it
// to the header.
void AskFor48x60mm(cups_page_header2_t &header) {
    // 48 mm is 136.06 points and 60 mm is 170.08; the integer fields hold the same size without
    // the fraction.
    header.PageSize[0] = 136;
    header.PageSize[1] = 170;
    header.cupsPageSize[0] = 136.06f;
    header.cupsPageSize[1] = 170.08f;
}

}  // namespace

TEST(RoundTrip, EveryRotationAlignmentAndCustomSize) {
    for (unsigned rotation = 0; rotation <= 5; rotation++) {
        for (unsigned alignment = 0; alignment <= 3; alignment++) {
            // One job per setting: the job keeps its first page's settings.
            std::vector<TestPage> pages;
            std::vector<bool> custom;
            unsigned seed = rotation * 10 + alignment;
            for (const Source &s : kSources) {
                for (bool isCustom : {false, true}) {
                    // The seed advances with each page, so neighbouring pages of random bits
                    // differ and a swapped pair would show.
                    TestPage page = Draw(s, seed++);
                    page.header.cupsInteger[4] = rotation;
                    page.header.cupsInteger[5] = alignment;
                    strcpy(page.header.cupsPageSizeName, isCustom ? "Custom" : "w136h85");
                    if (isCustom)
                        AskFor48x60mm(page.header);
                    pages.push_back(page);
                    custom.push_back(isCustom);
                }
            }
            ProcessResult r =
                RunProcess({VEXO_FILTER_PATH, "1", "u", "t", "1", ""}, WriteRaster(pages));
            ASSERT_EQ(r.status, 0) << rotation << "/" << alignment;
            vexo::DecodeResult d = vexo::DecodeStream(r.out);
            ASSERT_TRUE(d.ok) << d.error << " at " << d.errorOffset;
            // Must stop the test on a mismatch, since the loop below indexes `d.pages` by the
            // input page.
            ASSERT_EQ(d.pages.size(), pages.size());

            for (size_t i = 0; i < pages.size(); i++) {
                const Source &s = kSources[i / 2];
                std::vector<std::string> expected =
                    ExpectedLines(pages[i], rotation, alignment, custom[i]);
                const unsigned width = expected.empty() ? 0 : unsigned(expected[0].size());
                EXPECT_EQ(d.pages[i].lineBytes, (width + 7) / 8);
                // Compared inside EXPECT_TRUE, so a failure reports the setting and line counts
                // instead of dumping up to thousands of lines.
                EXPECT_TRUE(DecodedLines(d.pages[i], width) == expected)
                    << s.name << (custom[i] ? " (custom)" : "") << ", rotation " << rotation
                    << ", alignment " << alignment << ": " << d.pages[i].lines << " lines, "
                    << expected.size() << " expected";
            }
        }
    }
}
