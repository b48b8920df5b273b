// PNG rendering of decoded pages, checked by reading the files back with libpng.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "raster_writer.h"
#include "stream_builder.h"
#include "temp_dir.h"
#include "vexo_png.h"

namespace {

namespace fs = std::filesystem;

// Checks that WritePng stores a decoded page as a 1-bit gray PNG with the same dots, and that it
// refuses a page without area or a path it cannot create. Tests build a page by hand or decode a
// stream from the builder, then pass it to ExpectSameDots, which writes page.png, reads it back
// through ReadPng into a PngImage and compares it with Dot(). The refusal tests look at the return
// value and the error text instead.
struct PngImage {
    unsigned width = 0, height = 0;
    unsigned bitDepth = 0, colorType = 0;
    std::vector<unsigned char> gray;  // 8-bit, row by row
};

// The caller must ensure that at + 4 bytes exist, as the size check in ReadPng does. The bytes 00
// 00 01 80 give 384.
unsigned BigEndian32(const std::string &bytes, size_t at) {
    unsigned value = 0;
    for (size_t i = 0; i < 4; i++)
        value = value << 8 | (unsigned char)bytes[at + i];
    return value;
}

// Format from the IHDR chunk itself (always first, right after the signature),
// pixels through libpng's reader widened to 8-bit gray.
bool ReadPng(const std::string &path, PngImage &image) {
    const std::string bytes = vexotest::ReadFile(path);
    // 33 bytes hold the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13, CRC
    // 4. That puts the type at 12, width at 16, height at 20, bit depth at 24 and color type at
    // 25.
    if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0)
        return false;
    image.bitDepth = (unsigned char)bytes[24];
    image.colorType = (unsigned char)bytes[25];

    png_image reader{};
    reader.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&reader, bytes.data(), bytes.size()))
        return false;
    // Must be set before PNG_IMAGE_SIZE, which works from the format: one byte a pixel here, so
    // 384 x 17 dots need 6528 bytes.
    reader.format = PNG_FORMAT_GRAY;
    image.width = reader.width;
    image.height = reader.height;
    EXPECT_EQ(image.width, BigEndian32(bytes, 16));
    EXPECT_EQ(image.height, BigEndian32(bytes, 20));
    image.gray.resize(PNG_IMAGE_SIZE(reader));
    // Stride 0 means rows packed without padding, which the y * width + x indexing in the tests
    // relies on.
    return png_image_finish_read(&reader, nullptr, image.gray.data(), 0, nullptr) != 0;
}

class PngOutput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }
    std::string Path(const std::string &name) const { return m_dir / name; }

    // Writes the page, reads it back and compares every pixel with Dot().
    void ExpectSameDots(const vexo::DecodedPage &page) {
        std::string path = Path("page.png"), error;
        ASSERT_TRUE(vexo::WritePng(page, path, &error)) << error;
        PngImage image;
        ASSERT_TRUE(ReadPng(path, image));
        EXPECT_EQ(image.bitDepth, 1u);
        EXPECT_EQ(image.colorType, unsigned(PNG_COLOR_TYPE_GRAY));
        // Fatal, because the loops below index gray by the page's size. Widths are whole bytes: 48
        // bytes make 384 dots.
        ASSERT_EQ(image.width, page.lineBytes * 8);
        ASSERT_EQ(image.height, page.lines);
        // Counted rather than expected one by one, so a wrong polarity gives one failure and not
        // thousands. Gray 0 is black, a set dot.
        unsigned mismatches = 0;
        for (unsigned y = 0; y < page.lines; y++)
            for (unsigned x = 0; x < image.width; x++)
                mismatches += (image.gray[size_t(y) * image.width + x] == 0) != page.Dot(x, y);
        EXPECT_EQ(mismatches, 0u);
    }

    vexotest::TempDir m_dir{"png"};
};

TEST_F(PngOutput, PatternKeepsEveryDot) {
    // An irregular pattern, so a swapped bit order, row or polarity shows.
    vexo::DecodedPage page;
    page.lineBytes = 3;
    page.lines = 7;
    for (unsigned i = 0; i < 21; i++)
        page.bitmap.push_back((unsigned char)(i * 37 + 1));
    ExpectSameDots(page);
}

TEST_F(PngOutput, DecodedWorkedExample) {
    vexo::DecodeResult result = vexo::DecodeStream(vexotest::WorkedExample());
    ASSERT_TRUE(result.ok) << result.error;
    ExpectSameDots(result.pages[0]);

    PngImage image;
    ASSERT_TRUE(ReadPng(Path("page.png"), image));
    // Ten blank lines fill rows 0 to 9, so row 10 is the first printed one, and byte 5 starts at
    // dot 40.
    EXPECT_EQ(image.gray[10 * 384 + 40], 0u);    // AA: first dot of byte 5 is black
    EXPECT_EQ(image.gray[10 * 384 + 41], 255u);  // and the next one white
    EXPECT_EQ(image.gray[9 * 384 + 40], 255u);
}

TEST_F(PngOutput, TallPage) {
    // 16384 blank lines are sent as 16383, the largest count Ebv can write in two bytes. With the
    // 100 printed rows the page is 16484 lines high.
    const std::string stream = vexotest::Page(
        48, vexotest::Blank(16384) + vexotest::Print(0, vexotest::Bytes({0x80, 0, 1}), 100));
    vexo::DecodeResult result = vexo::DecodeStream(stream);
    ASSERT_TRUE(result.ok) << result.error;
    ExpectSameDots(result.pages[0]);
}

TEST_F(PngOutput, PagesWithoutImageAreRefused) {
    struct Case {
        const char *name;
        unsigned lineBytes, lines;
        const char *message;
    };
    for (const Case &c :
         {Case{"no lines", 48, 0, "no print lines"}, Case{"no width", 0, 5, "width of 0"}}) {
        vexo::DecodedPage page;
        page.lineBytes = c.lineBytes;
        page.lines = c.lines;
        std::string error;
        EXPECT_FALSE(vexo::WritePng(page, Path("none.png"), &error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(fs::exists(Path("none.png"))) << c.name;
    }
}

TEST_F(PngOutput, UnwritablePathIsReported) {
    vexo::DecodeResult result = vexo::DecodeStream(vexotest::WorkedExample());
    ASSERT_TRUE(result.ok);
    const std::string path = Path("missing-dir/page.png");
    std::string error;
    EXPECT_FALSE(vexo::WritePng(result.pages[0], path, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // The error pointer may be null; the failure then shows only in the return value.
    EXPECT_FALSE(vexo::WritePng(result.pages[0], path, nullptr));
}

}  // namespace
