// The application's own PNG and JPEG reading, in-process: every layout reads
// as the picture it holds, transparency is white, damaged, cut and mislabelled
// documents are errors that say so, and images are placed on the label as
// print-scaling asks.
#include "image_reading.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image_files.h"

using vexoapp::GreyImage;
using vexoapp::ImageKind;
using vexoapp::PlaceImage;
using vexoapp::ReadImage;
using vexoapp::Scaling;
using vexoapptest::Picture;

namespace {

// Odd sizes: rows of sub-byte samples end inside a byte, Adam7's passes are uneven.
constexpr unsigned kWidth = 61, kHeight = 37;

// A failed read is recorded with the reader's own message but does not stop the test, so the
// caller's checks on size and pixels run as well.
GreyImage Read(ImageKind kind, const std::string &bytes) {
    GreyImage image;
    vexoapp::JobText error;
    EXPECT_TRUE(ReadImage(kind, bytes, &image, &error)) << error.English();
    return image;
}

// LevelsOf picks only greys the layout's samples can hold, so nothing is rounded on the way and
// the pixels can be compared for equality. The EXPECT checks let the remaining layouts run after
// one fails.
TEST(ImageReading, EveryPngLayoutReadsAsThePictureItHolds) {
    for (const vexoapptest::PngLayout &layout : vexoapptest::PngLayouts()) {
        SCOPED_TRACE(layout.name);
        const Picture picture =
            vexoapptest::LabelPicture(kWidth, kHeight, vexoapptest::LevelsOf(layout));
        const GreyImage image = Read(ImageKind::kPng, vexoapptest::EncodePng(layout, picture, 203));
        EXPECT_EQ(image.width, kWidth);
        EXPECT_EQ(image.height, kHeight);
        // PNG stores resolution in whole pixels per metre: 203 ppi is 7992.1, kept as 7992, which
        // is 202.997 ppi on the way back. The reader has to round to the nearest to give 203;
        // cutting off the fraction would give 202.
        EXPECT_EQ(image.ppi, 203u);
        EXPECT_EQ(image.pixels, picture.pixels);
    }
}

TEST(ImageReading, EveryJpegLayoutReadsAsThePictureItHolds) {
    const Picture picture = vexoapptest::BlockPicture(96, 64);
    for (const vexoapptest::JpegCase &jpeg : vexoapptest::JpegCases()) {
        SCOPED_TRACE(jpeg.name);
        const GreyImage image =
            Read(ImageKind::kJpeg, vexoapptest::EncodeJpeg(jpeg.layout, picture, 300));
        // These two are ASSERTs because the loop below indexes image.pixels by the picture's 96 x
        // 64 = 6144 pixels: a smaller image would be read past its end. A failure ends the whole
        // test, the later layouts included.
        ASSERT_EQ(image.width, 96u);
        ASSERT_EQ(image.height, 64u);
        // CMYK files have no JFIF marker, which holds the resolution.
        const bool cmyk = jpeg.layout == vexoapptest::JpegLayout::kCmykAdobe ||
                          jpeg.layout == vexoapptest::JpegLayout::kCmykPlain;
        EXPECT_EQ(image.ppi, cmyk ? 0u : 300u);
        int worst = 0;
        for (size_t i = 0; i < picture.pixels.size(); i++)
            worst = std::max(worst, std::abs(int(image.pixels[i]) - int(picture.pixels[i])));
        EXPECT_LE(worst, 4) << "the largest difference from the picture";
    }
}

// A photograph above the pixels held is read at the first fraction that is held.
TEST(ImageReading, ALargeJpegIsReadAtAFractionOfItsSize) {
    const Picture picture = vexoapptest::BlockPicture(8192, 4160);  // 34 M pixels
    const GreyImage image = Read(
        ImageKind::kJpeg, vexoapptest::EncodeJpeg(vexoapptest::JpegLayout::kGrey, picture, 600));
    // Half of each side leaves a quarter of the pixels, 8.5 million. The resolution has to halve
    // too, 600 to 300, or the picture would print at half its physical size.
    EXPECT_EQ(image.width, 4096u);
    EXPECT_EQ(image.height, 2080u);
    EXPECT_EQ(image.ppi, 300u);
    // The 16-pixel squares are 8 wide after halving, so pixel 0 lies in the first and pixel 12,
    // within columns 8 to 15, in the middle of the second.
    EXPECT_LE(image.pixels[0], 4);     // a black square at the corner
    EXPECT_GE(image.pixels[12], 251);  // and a white one next to it
}

// The result is grey * alpha / 255 + (255 - alpha): grey 100 at alpha 51 gives 20 + 204 = 224.
// Alpha 0 gives 255 whatever the grey, and alpha 255 gives the grey itself.
TEST(ImageReading, TransparencyIsCompositedOnWhite) {
    const struct {
        uint8_t grey, alpha, result;
    } cases[] = {{0, 0, 255},   {0, 255, 0},    {200, 255, 200},
                 {0, 128, 127}, {100, 51, 224}, {255, 17, 255}};
    for (const auto &c : cases)
        EXPECT_EQ(vexoapp::OnWhite(c.grey, c.alpha), c.result)
            << int(c.grey) << " at alpha " << int(c.alpha);
}

// What a person reads when a document is not a printable image.
TEST(ImageReading, BadDocumentsAreErrorsThatSayWhy) {
    const vexoapptest::PngLayout grey8 = {"grey-8", PNG_COLOR_TYPE_GRAY, 8};
    const std::string png = vexoapptest::EncodePng(grey8, vexoapptest::NoisyPicture(384, 240), 203);
    // The noise keeps the file this long, so that the cut at byte 1727 and the flipped byte in the
    // middle both lie well past the header. substr returns the whole string when it is shorter
    // than the length asked for, so a small file would turn the cut case into a good PNG.
    ASSERT_GT(png.size(), 4000u);
    std::string flipped = png;
    flipped[png.size() / 2] = char(flipped[png.size() / 2] ^ 0x55);  // inside the image data
    std::string tooLarge = vexoapptest::EncodePng(grey8, vexoapptest::LabelPicture(8, 8, 2), 0);
    // IHDR's width and height (at 16 and 20) to 60000 x 60000; its checksum
    // follows, so libpng takes the chunk as damaged unless it is made again.
    const unsigned char large[8] = {0, 0, 0xea, 0x60, 0, 0, 0xea, 0x60};
    tooLarge.replace(16, 8, reinterpret_cast<const char *>(large), 8);
    // A PNG chunk's checksum covers its type and data but not its length: 4 bytes of type from
    // offset 12 and IHDR's 13 bytes of data make 17, and the checksum itself follows at 29.
    const uLong crc =
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(tooLarge.data() + 12), 17);
    // Highest byte first, as PNG stores numbers: i = 0 shifts by 24 into byte 29, i = 3 by 0 into
    // byte 32.
    for (int i = 0; i < 4; i++)
        tooLarge[29 + i] = char(crc >> (24 - 8 * i));
    const std::string jpeg = vexoapptest::EncodeJpeg(vexoapptest::JpegLayout::kRgb,
                                                     vexoapptest::BlockPicture(96, 64), 0);
    const std::string pdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n";

    const struct {
        const char *what;
        ImageKind kind;
        std::string bytes;
        const char *says;
    } cases[] = {
        {"a PNG cut to 1727 bytes", ImageKind::kPng, png.substr(0, 1727), "cut short"},
        {"a PNG cut inside its header", ImageKind::kPng, png.substr(0, 20), "cut short"},
        {"a PNG cut after its signature", ImageKind::kPng, png.substr(0, 8), "cut short"},
        {"a PNG with a damaged byte", ImageKind::kPng, flipped, "damaged"},
        {"a PNG of 60000 x 60000 pixels", ImageKind::kPng, tooLarge,
         "too large to print (60000 x 60000 pixels)"},
        {"a PDF sent as PNG", ImageKind::kPng, pdf, "not a PNG image"},
        {"an empty PNG", ImageKind::kPng, "", "not a PNG image"},
        {"a JPEG sent as PNG", ImageKind::kPng, jpeg, "not a PNG image"},
        {"a JPEG cut in half", ImageKind::kJpeg, jpeg.substr(0, jpeg.size() / 2),
         "Premature end of JPEG file"},
        {"a JPEG cut inside its header", ImageKind::kJpeg, jpeg.substr(0, 100), "cut"},
        {"a PDF sent as JPEG", ImageKind::kJpeg, pdf, "Not a JPEG file"},
        {"a PNG sent as JPEG", ImageKind::kJpeg, png, "Not a JPEG file"},
        {"an empty JPEG", ImageKind::kJpeg, "", "not a JPEG image"},
    };
    for (const auto &c : cases) {
        // A fresh image and error for each case, so that a message left by the case before cannot
        // satisfy this one.
        GreyImage image;
        vexoapp::JobText error;
        EXPECT_FALSE(ReadImage(c.kind, c.bytes, &image, &error)) << c.what;
        EXPECT_NE(error.English().find(c.says), std::string::npos)
            << c.what << ": " << error.English();
    }
}

GreyImage Image(unsigned width, unsigned height, unsigned ppi, std::vector<uint8_t> pixels) {
    return GreyImage{width, height, ppi, std::move(pixels)};
}

// Label pages of a few dots written out: a digit is the image's pixel of that
// value, W the white around the image.
std::vector<uint8_t> Dots(const std::string &text) {
    std::vector<uint8_t> dots;
    for (char c : text)
        if (c != ' ')
            dots.push_back(c == 'W' ? 255 : uint8_t(c - '0'));
    return dots;
}

TEST(ImagePlacement, ScalingAsPrintScalingAsks) {
    const GreyImage wide = Image(4, 2, 0, Dots("0123 4567"));
    const GreyImage square = Image(2, 2, 0, Dots("01 23"));
    // Reducing and enlarging choose pixels differently. Four pixels to two dots take columns 0 and
    // 2 of rows 0 and 2, hence 02 80; two pixels to three dots have the dots' centres at 0.33, 1
    // and 1.67, hence 011.
    const struct {
        const char *what;
        GreyImage image;
        unsigned width, height;
        Scaling scaling;
        std::string page;
    } cases[] = {
        {"fit, the same size: the image itself", wide, 4, 2, Scaling::kFit, "0123 4567"},
        {"fit, twice the size: every pixel a square of four dots", wide, 8, 4, Scaling::kFit,
         "00112233 00112233 44556677 44556677"},
        {"fit, half the size: the first pixel each dot covers",
         Image(4, 4, 0, Dots("0123 4567 8901 2345")), 2, 2, Scaling::kFit, "02 80"},
        {"fit, five pixels to three dots: the remainder split between the ends",
         Image(5, 1, 0, Dots("01234")), 3, 1, Scaling::kFit, "013"},
        {"fit, two pixels to three dots: the pixel nearest each dot's centre",
         Image(2, 1, 0, Dots("01")), 3, 1, Scaling::kFit, "011"},
        {"fit, a square on a wide label: centred, white beside it", square, 6, 2, Scaling::kFit,
         "WW01WW WW23WW"},
        {"fit, a wide image on a square label: centred, white above and below", wide, 4, 4,
         Scaling::kFit, "WWWW 0123 4567 WWWW"},
        {"fill, a wide image on a square label: cut at the sides", wide, 2, 2, Scaling::kFill,
         "12 56"},
        {"none, at its own resolution (twice the printer's): half its size, centred",
         Image(4, 4, 406, Dots("0123 4567 8901 2345")), 4, 4, Scaling::kNone,
         "WWWW W02W W80W WWWW"},
        {"none, larger than the label: cut at the edges", Image(4, 2, 203, Dots("0123 4567")), 2, 2,
         Scaling::kNone, "12 56"},
        {"auto, fits at its own resolution: as none", Image(2, 2, 203, Dots("01 23")), 4, 2,
         Scaling::kAuto, "W01W W23W"},
        {"auto, larger at its own resolution: as fit", Image(4, 2, 101, Dots("0123 4567")), 4, 2,
         Scaling::kAuto, "0123 4567"},
        {"auto, no resolution: as fit", square, 4, 4, Scaling::kAuto, "0011 0011 2233 2233"},
    };
    // The printer has 203 dots an inch throughout, so n pixels at an image's own resolution take n
    // * 203 / ppi dots. 4 pixels at 406 ppi take 2, which leaves one white dot on each side of a
    // 4-dot label; 4 pixels at 101 ppi take 8, more than the 4 there are, so kAuto does as kFit.
    for (const auto &c : cases)
        EXPECT_EQ(PlaceImage(c.image, c.width, c.height, 203, c.scaling), Dots(c.page)) << c.what;
}

}  // namespace
