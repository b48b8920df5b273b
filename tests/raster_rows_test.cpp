// The front ends' raster rows against libcups's own reading of the same
// streams, written by libcups's writer in each of its encodings: the same
// headers, the same rows, and the same row where a stream cut short or
// damaged stops, wherever it is cut.
#include "raster_rows.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A stream in memory, read at most `chunk` bytes a call (as a pipe hands them):
// a few bytes a call, or all at once, whose rows are decoded from the buffer.
struct Source {
    const std::string *bytes;
    size_t offset = 0;
    size_t chunk = 1u << 20;
};

ssize_t ReadSource(void *context, unsigned char *buffer, size_t size) {
    Source *source = static_cast<Source *>(context);
    const size_t count = std::min({size, source->chunk, source->bytes->size() - source->offset});
    memcpy(buffer, source->bytes->data() + source->offset, count);
    source->offset += count;
    return ssize_t(count);
}

ssize_t WriteString(void *context, unsigned char *buffer, size_t size) {
    static_cast<std::string *>(context)->append(reinterpret_cast<char *>(buffer), size);
    return ssize_t(size);
}

struct Page {
    unsigned width, height, bitsPerPixel;
    cups_cspace_t space;
};

// Rows with runs, literals, repeated rows and blank ones: what the encoder
// makes of each kind.
std::string Rows(const Page &page, unsigned bytesPerLine, std::mt19937 &random) {
    std::string rows;
    std::string row(bytesPerLine, '\0');
    for (unsigned y = 0; y < page.height; y++) {
        const unsigned kind = y % 7;
        if (kind == 3 && y > 0) {
            rows += row;  // the row before again
            continue;
        }
        for (unsigned x = 0; x < bytesPerLine; x++) {
            const unsigned run = x / (1 + random() % 9);
            row[x] = kind == 5 ? char(0xff) : kind == 1 ? char(random()) : char(run * 37 + y);
        }
        rows += row;
    }
    return rows;
}

// The stream of the pages in the writer's mode.
std::string Stream(cups_mode_t mode, const std::vector<Page> &pages, unsigned seed) {
    std::string stream;
    cups_raster_t *raster = cupsRasterOpenIO(WriteString, &stream, mode);
    std::mt19937 random(seed);
    for (const Page &page : pages) {
        cups_page_header2_t header{};
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        header.cupsBitsPerPixel = page.bitsPerPixel;
        header.cupsBitsPerColor = page.bitsPerPixel == 24 ? 8 : page.bitsPerPixel;
        header.cupsColorSpace = page.space;
        header.cupsColorOrder = CUPS_ORDER_CHUNKED;
        header.cupsBytesPerLine = (page.width * page.bitsPerPixel + 7) / 8;
        header.HWResolution[0] = header.HWResolution[1] = 203;
        header.PageSize[0] = page.width * 72 / 203;
        header.PageSize[1] = page.height * 72 / 203;
        header.cupsNumColors = page.bitsPerPixel == 24 ? 3 : 1;
        EXPECT_TRUE(cupsRasterWriteHeader2(raster, &header));
        std::string rows = Rows(page, header.cupsBytesPerLine, random);
        EXPECT_EQ(cupsRasterWritePixels(raster, reinterpret_cast<unsigned char *>(rows.data()),
                                        unsigned(rows.size())),
                  rows.size());
    }
    cupsRasterClose(raster);
    return stream;
}

// What a reader gives of the stream: each header's bytes, then each row of
// its page, until a row cannot be read ("cut"), for at most `pages` pages.
std::vector<std::string> ReadByLibcups(const std::string &stream, size_t chunk) {
    std::vector<std::string> got;
    Source source{&stream, 0, chunk};
    cups_raster_t *raster = cupsRasterOpenIO(ReadSource, &source, CUPS_RASTER_READ);
    cups_page_header2_t header;
    while (raster && cupsRasterReadHeader2(raster, &header)) {
        got.emplace_back(reinterpret_cast<char *>(&header), sizeof(header));
        std::string row(header.cupsBytesPerLine, '\0');
        unsigned y = 0;
        for (; y < header.cupsHeight; y++) {
            if (cupsRasterReadPixels(raster, reinterpret_cast<unsigned char *>(row.data()),
                                     header.cupsBytesPerLine) != header.cupsBytesPerLine)
                break;
            got.push_back(row);
        }
        if (y < header.cupsHeight) {
            got.push_back("cut");
            break;
        }
    }
    cupsRasterClose(raster);
    return got;
}

std::vector<std::string> ReadByRows(const std::string &stream, size_t chunk) {
    std::vector<std::string> got;
    Source source{&stream, 0, chunk};
    RasterRows rows(ReadSource, &source);
    cups_page_header2_t header;
    rows.Open();
    while (rows.ReadHeader(&header)) {
        got.emplace_back(reinterpret_cast<char *>(&header), sizeof(header));
        std::string row(header.cupsBytesPerLine, '\0');
        unsigned y = 0;
        for (; y < header.cupsHeight; y++) {
            if (!rows.ReadRow(reinterpret_cast<unsigned char *>(row.data())))
                break;
            got.push_back(row);
        }
        if (y < header.cupsHeight) {
            got.push_back("cut");
            break;
        }
    }
    return got;
}

// Where two readings part: "same", or the item and what each has there.
std::string Parting(const std::vector<std::string> &got, const std::vector<std::string> &want) {
    for (size_t i = 0; i < std::max(got.size(), want.size()); i++) {
        const std::string a = i < got.size() ? got[i] : "(none)";
        const std::string b = i < want.size() ? want[i] : "(none)";
        if (a != b)
            return "item " + std::to_string(i) + " of " + std::to_string(got.size()) + " and " +
                   std::to_string(want.size()) + ": " + testing::PrintToString(a) + " against " +
                   testing::PrintToString(b);
    }
    return "same";
}

const std::vector<Page> kPages = {
    {384, 40, 8, CUPS_CSPACE_SW}, {203, 33, 8, CUPS_CSPACE_K}, {96, 20, 24, CUPS_CSPACE_SRGB},
    {384, 17, 1, CUPS_CSPACE_K},  {384, 40, 8, CUPS_CSPACE_W},
};

const struct {
    const char *name;
    cups_mode_t mode;
    std::vector<Page> pages;
} kStreams[] = {
    {"CUPS version 3", CUPS_RASTER_WRITE, kPages},
    {"CUPS version 2", CUPS_RASTER_WRITE_COMPRESSED, kPages},
    {"PWG", CUPS_RASTER_WRITE_PWG, kPages},
    {"Apple",
     CUPS_RASTER_WRITE_APPLE,
     {{384, 40, 8, CUPS_CSPACE_SW}, {96, 20, 24, CUPS_CSPACE_SRGB}, {203, 9, 8, CUPS_CSPACE_SW}}},
};

TEST(RasterRows, EveryEncodingReadsAsLibcupsReadsIt) {
    for (const auto &s : kStreams) {
        SCOPED_TRACE(s.name);
        const std::string stream = Stream(s.mode, s.pages, 7);
        const std::vector<std::string> want = ReadByLibcups(stream, stream.size());
        ASSERT_EQ(want.back().size(),
                  s.pages.back().width * s.pages.back().bitsPerPixel / 8 +
                      (s.pages.back().width * s.pages.back().bitsPerPixel % 8 != 0));
        EXPECT_EQ(Parting(ReadByRows(stream, stream.size()), want), "same");
        EXPECT_EQ(Parting(ReadByRows(stream, 5), want), "same");  // a few bytes a read
    }
}

// Cut anywhere, header, run or literal, the stream gives the same rows and
// stops at the same one.
TEST(RasterRows, AStreamCutAnywhereStopsWhereLibcupsStops) {
    for (const auto &s : kStreams) {
        SCOPED_TRACE(s.name);
        const std::string stream = Stream(s.mode, s.pages, 11);
        for (size_t end = 0; end < stream.size(); end += 1 + end % 61) {
            SCOPED_TRACE(end);
            const std::string cut = stream.substr(0, end);
            ASSERT_EQ(Parting(ReadByRows(cut, 4096), ReadByLibcups(cut, cut.size())), "same");
        }
    }
}

// Codes the writer does not make: a row cleared to its end (white in W, black
// in K), runs and literals that pass the row's end, rows repeated past the
// page, and a damaged byte anywhere.
TEST(RasterRows, CodesBeyondTheWritersReadAsLibcupsReadsThem) {
    for (const cups_cspace_t space : {CUPS_CSPACE_W, CUPS_CSPACE_K}) {
        std::string stream = Stream(CUPS_RASTER_WRITE_PWG, {{16, 6, 8, space}}, 3);
        const size_t rowsAt = 4 + sizeof(cups_page_header2_t);
        stream.resize(rowsAt);
        const unsigned char rows[] = {
            0,    0x02,        9,  128,  // row 0: 3 pixels of 9, then cleared
            1,    0xf6,        1,  2,   3, 4, 5, 6, 7, 8, 9, 10, 11, 12,  // twice: 11 literals,
            0x7f, 5,  // then a run past the row's end
            0,    0x80 + 0x71, 1,  2,   3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
            13,   14,          15, 16,  // 15 literals
            9,    128,                  // the page's last 2 rows, and 8 more
        };
        stream.append(reinterpret_cast<const char *>(rows), sizeof(rows));
        const std::vector<std::string> want = ReadByLibcups(stream, stream.size());
        ASSERT_EQ(want.size(), 7u);  // the header and 6 rows
        EXPECT_EQ(Parting(ReadByRows(stream, 3), want), "same");
        for (size_t at = rowsAt; at < stream.size(); at++) {
            std::string damaged = stream;
            damaged[at] = char(damaged[at] ^ 0x85);
            SCOPED_TRACE(at);
            const std::vector<std::string> libcups = ReadByLibcups(damaged, damaged.size());
            EXPECT_EQ(Parting(ReadByRows(damaged, 7), libcups), "same");
            EXPECT_EQ(Parting(ReadByRows(damaged, damaged.size()), libcups), "same");
        }
    }
}

}  // namespace
