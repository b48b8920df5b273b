// Page image to print lines: crop, alignment and rotation, checked on the
// print lines that reach the encoder.
#include <gtest/gtest.h>

#include <cstring>

#include "jobproc_fixture.h"

using vexotest::CaptureJobProc;
using vexotest::LogCapture;

namespace {

// Keeps every print line handed to the encoder.
class LineJobProc : public CaptureJobProc {
public:
    // Raw bytes of each line in print order; a refused line leaves an empty entry.
    std::vector<std::string> lines;
    // At -1 no line is refused, since the count it is compared with starts at 0.
    int refuseAt = -1;  // refuse the line with this index

    // The index of a line is the number of entries before it. A refused line is entered too, so a
    // conversion that carried on after a refusal would show up as further entries.
    bool OnImagePrint(unsigned char const *line, unsigned int bytes, unsigned int count) override {
        if (int(lines.size()) == refuseAt) {
            lines.emplace_back();
            return false;
        }
        // The bytes are copied, so an entry stays valid if the caller fills the same buffer again
        // for its next line.
        lines.emplace_back(reinterpret_cast<const char *>(line), bytes);
        return CaptureJobProc::OnImagePrint(line, bytes, count);
    }
};

// One bit per pixel, leftmost pixel in the top bit, each row padded to whole bytes: 3 pixels take
// 1 byte, 392 take 49. Set and Get do no bounds check, so x and y must lie inside the image.
struct Image {
    uint32_t width, height, bytesPerLine;
    std::vector<unsigned char> data;

    Image(uint32_t w, uint32_t h) : width(w), height(h), bytesPerLine((w + 7) / 8) {
        data.assign(size_t(bytesPerLine) * h, 0);
    }
    // Pixel 3 is bit 0x10 of byte 0, pixel 8 is bit 0x80 of byte 1. Bits are only ever added.
    void Set(uint32_t x, uint32_t y) { data[size_t(y) * bytesPerLine + x / 8] |= 0x80 >> (x % 8); }
    bool Get(int64_t x, int64_t y) const {
        return data[size_t(y) * bytesPerLine + size_t(x) / 8] & (0x80 >> (x % 8));
    }
};

// Tests fill this by position as well, as in Job{rotation, alignment}, so those two members have
// to stay first and in this order. The default head of 384 dots makes 48-byte lines.
struct Job {
    uint32_t rotation = 0, alignment = 0, head = 384, bitsPerPixel = 1;
    const char *sizeName = "w136h85";
    cups_cspace_e colorSpace = CUPS_CSPACE_K;
};

// A one-bit page descriptor as the driver fills it, with `received` bytes in.
tagBITMAPINFOHEADER Descriptor(int64_t width, int64_t height, uint32_t bytesPerLine,
                               uint32_t received = 0) {
    // Fields not set below stay zero. biSizeImage is the running count of bytes received, which
    // ImageProcessing needs to see complete before it converts.
    tagBITMAPINFOHEADER bmi = {};
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biBitCount = 1;
    bmi.biBytesPerLine = bytesPerLine;
    bmi.biSizeImage = received;
    return bmi;
}

// Converts the whole image in one call, as the driver's last line does.
bool Convert(LineJobProc &proc, const Image &image, const Job &job) {
    // The settings are in place before StartJob gets them, and StartPage comes before the image,
    // because ImageProcessing treats a page that was never started as blank and converts nothing.
    tagJOB_INFO info = CaptureJobProc::MakeInfo(203, job.sizeName);
    info.nRotation = job.rotation;
    info.nHorizontalAlignment = job.alignment;
    info.nHeadDots = job.head;
    proc.StartJob(1, &info);
    proc.StartPage(0);
    // One-bit images are as wide as drawn; deeper ones as the driver computes it.
    tagBITMAPINFOHEADER bmi =
        Descriptor(job.bitsPerPixel == 1 ? int64_t(image.width)
                                         : int64_t(image.bytesPerLine) * 8 / job.bitsPerPixel,
                   image.height, image.bytesPerLine, image.bytesPerLine * image.height);
    // Descriptor always writes 1 here. With 8 bits the width passed above is 48 * 8 / 8 = 48
    // pixels for a 384-dot image, so width and bytes per line still agree.
    bmi.biBitCount = uint16_t(job.bitsPerPixel);
    return proc.ImageProcessing(const_cast<unsigned char *>(image.data.data()), &bmi,
                                job.colorSpace);
}

// Draws the first dots of a line as text, so a mismatch is readable: byte 0x40 with count 2 gives
// ".#". The line must hold at least count bits.
std::string Dots(const std::string &line, unsigned count) {
    std::string s;
    for (unsigned k = 0; k < count; k++)
        s += (uint8_t(line[k / 8]) & (0x80 >> (k % 8))) ? '#' : '.';
    return s;
}

}  // namespace

TEST(Conversion, TwoByThreeSourceInEveryRotation) {
    // Pixels a b / c d / e f; each case lights one pixel and finds it in the lines.
    const char names[] = "abcdef";
    // With rotation 1 the first line is the left column read from the bottom up, "eca"; with
    // rotation 3 it is the right column from the top down, "bdf". Values 4 and 5 must print like
    // 0.
    struct {
        uint32_t rotation;
        std::vector<std::string> lines;  // pixel names per print line
    } cases[] = {
        {0, {"ab", "cd", "ef"}}, {1, {"eca", "fdb"}},     {2, {"fe", "dc", "ba"}},
        {3, {"bdf", "ace"}},     {4, {"ab", "cd", "ef"}}, {5, {"ab", "cd", "ef"}},
    };
    for (const auto &c : cases) {
        for (int p = 0; p < 6; p++) {
            Image image(2, 3);
            // Index to column and row: p = 3 is "d", at column 1, row 1.
            image.Set(p % 2, p / 2);
            LogCapture log;
            LineJobProc proc;
            Job job;
            job.rotation = c.rotation;
            ASSERT_TRUE(Convert(proc, image, job));
            ASSERT_EQ(proc.lines.size(), c.lines.size());
            for (size_t i = 0; i < c.lines.size(); i++) {
                // For pixel "d" and rotation 1 the lines "eca" and "fdb" become "..." and ".#.",
                // so the dot must be in its place and nowhere else.
                std::string expected;
                for (char name : c.lines[i])
                    expected += name == names[p] ? '#' : '.';
                // Only the dots that stand for pixels are compared, not the padding up to the end
                // of the byte.
                EXPECT_EQ(Dots(proc.lines[i], unsigned(c.lines[i].size())), expected)
                    << "rotation " << c.rotation << " pixel " << names[p] << " line " << i;
            }
        }
    }
}

TEST(Conversion, WidePageAlignments) {
    // 392 pixels: 49 bytes per row, 8 pixels more than the head.
    Image image(392, 2);
    // The step 37 is odd, so all 98 bytes differ and a line taken from the wrong byte or row
    // cannot match by chance.
    for (uint32_t i = 0; i < image.data.size(); i++)
        image.data[i] = uint8_t(i * 37 + 11);
    // The 8 spare pixels are skipped wholly, half or not at all: 8, 4 or 0. Alignment 3 acts like
    // 0. A half turn with alignment 0 starts at 8, because the line then begins at the right edge
    // of the image.
    struct {
        uint32_t rotation, alignment;
        int64_t startX;
    } cases[] = {{0, 0, 0}, {0, 2, 8}, {0, 1, 4}, {2, 0, 8}, {0, 3, 0}};
    for (const auto &c : cases) {
        LogCapture log;
        LineJobProc proc;
        const Job job{c.rotation, c.alignment};
        ASSERT_TRUE(Convert(proc, image, job));
        EXPECT_NE(log.Text().find("-- startX: " + std::to_string(c.startX)), std::string::npos);
        EXPECT_NE(log.Text().find("-- labelWidth: 384"), std::string::npos);
        ASSERT_EQ(proc.lines.size(), 2u);
        for (size_t i = 0; i < 2; i++) {
            ASSERT_EQ(proc.lines[i].size(), 48u);
            const unsigned char *row = image.data.data() + 49 * (c.rotation == 2 ? 1 - i : i);
            for (unsigned j = 0; j < 48; j++) {
                unsigned char expected;
                if (c.rotation == 2) {
                    expected = 0;  // dot k is pixel 391 - k
                    for (unsigned b = 0; b < 8; b++) {
                        // Line byte 0, bit 0 is pixel 391: bit 0x01 of row byte 48, which must
                        // arrive as 0x80.
                        unsigned x = 391 - (j * 8 + b);
                        if (row[x / 8] & (0x80 >> (x % 8)))
                            expected |= uint8_t(0x80 >> b);
                    }
                } else if (c.startX == 4) {
                    // A start of 4 puts the low half of one byte and the high half of the next
                    // into each printed byte: 0xA5, 0x3C gives 0x53. For j = 47 this reads
                    // row[48], the last byte of the row.
                    expected = uint8_t((row[j] << 4 | row[j + 1] >> 4) & 0xFF);
                } else {
                    // Starts of 0 and 8 fall on byte borders, so the line is a plain copy from
                    // byte 0 or 1.
                    expected = row[j + c.startX / 8];
                }
                EXPECT_EQ(uint8_t(proc.lines[i][j]), expected)
                    << "rotation " << c.rotation << " alignment " << c.alignment << " byte " << j;
            }
        }
    }
}

// On a quarter turn the head lies along the image's height, so 384 of the 500 rows are kept and
// 116 are dropped, while each of the 200 columns becomes a line.
TEST(Conversion, TurnedPageWindow) {
    Image image(200, 500);
    for (uint32_t y = 0; y < 500; y += 7)
        for (uint32_t x = y % 5; x < 200; x += 3)
            image.Set(x, y);
    // startY counts from the top of the image. Rotation 1 prints from the bottom row up, so
    // alignment 0 keeps the bottom 384 rows and starts at 116; rotation 3 prints downwards and
    // starts at 0. Centred is 58 either way.
    struct {
        uint32_t rotation, alignment;
        int64_t startY;
    } cases[] = {{1, 0, 116}, {1, 2, 0}, {1, 1, 58}, {3, 0, 0}, {3, 2, 116}, {3, 1, 58}};
    for (const auto &c : cases) {
        LogCapture log;
        LineJobProc proc;
        const Job job{c.rotation, c.alignment};
        ASSERT_TRUE(Convert(proc, image, job));
        EXPECT_EQ(proc.m_nPageWidth, 384u);
        EXPECT_EQ(proc.m_nPageHeight, 200u);
        ASSERT_EQ(proc.lines.size(), 200u);
        EXPECT_NE(log.Text().find("-- startY: " + std::to_string(c.startY)), std::string::npos);
        for (unsigned i = 0; i < 200; i++) {
            const int64_t x = c.rotation == 1 ? i : 199 - i;
            for (unsigned k = 0; k < 384; k++) {
                // Rotation 1 with startY 116 has dot 0 at row 116 + 383 = 499, the last one;
                // rotation 3 with startY 0 has it at row 0.
                const int64_t y = c.rotation == 1 ? c.startY + 383 - k : c.startY + k;
                // ASSERT ends the test at the first wrong dot; a bad turn could otherwise report
                // up to 76800 of them per case.
                ASSERT_EQ(Dots(proc.lines[i], 384)[k] == '#', image.Get(x, y))
                    << "rotation " << c.rotation << " line " << i << " dot " << k;
            }
        }
    }
}

// A head of 380 dots is 47 bytes and 4 dots, so a line still takes 48 bytes, and the 4 bits past
// the head must be cleared although the image is black there.
TEST(Conversion, NarrowHeadMasksPartialByte) {
    Image image(400, 1);
    std::fill(image.data.begin(), image.data.end(), 0xFF);
    LogCapture log;
    LineJobProc proc;
    Job job;
    job.head = 380;
    ASSERT_TRUE(Convert(proc, image, job));
    ASSERT_EQ(proc.lines.size(), 1u);
    ASSERT_EQ(proc.lines[0].size(), 48u);
    EXPECT_EQ(uint8_t(proc.lines[0][46]), 0xFF);
    EXPECT_EQ(uint8_t(proc.lines[0][47]), 0xF0);
}

// With 200 pixels on a 384-dot head, the line keeps the page's own 25 bytes and is not padded to
// the head's 48.
TEST(Conversion, NarrowPageIsNotCropped) {
    Image image(200, 3);
    LogCapture log;
    LineJobProc proc;
    ASSERT_TRUE(Convert(proc, image, Job()));
    EXPECT_EQ(proc.m_nPageWidth, 200u);
    ASSERT_EQ(proc.lines.size(), 3u);
    EXPECT_EQ(proc.lines[0].size(), 25u);
}

// The page keeps its width of 800 and starts at 0 in spite of alignment 2. What reaches the
// encoder is still limited to the head: 384 dots, 48 bytes.
TEST(Conversion, CustomPageIsNeitherCroppedNorAligned) {
    Image image(800, 4);
    for (uint32_t x = 0; x < 800; x += 3)
        image.Set(x, 1);
    for (uint32_t rotation : {0u, 2u}) {
        LogCapture log;
        LineJobProc proc;
        Job job;
        job.sizeName = "Custom";
        job.alignment = 2;
        job.rotation = rotation;
        ASSERT_TRUE(Convert(proc, image, job));
        EXPECT_NE(log.Text().find("-- labelWidth: 800"), std::string::npos);
        EXPECT_NE(log.Text().find("-- startX: 0"), std::string::npos);
        EXPECT_EQ(proc.m_nPageWidth, 384u);
        ASSERT_EQ(proc.lines.size(), 4u);
        const std::string &line = proc.lines[rotation == 0 ? 1 : 2];
        ASSERT_EQ(line.size(), 48u);
        for (unsigned k = 0; k < 384; k++) {
            // The half turn runs over the full 800 pixels, so its line starts at pixel 799, not
            // 383. Dot 1 is then pixel 798, a multiple of 3 and so lit.
            const unsigned x = rotation == 0 ? k : 799 - k;
            EXPECT_EQ(Dots(line, 384)[k] == '#', x % 3 == 0) << k;
        }
    }
}

TEST(Conversion, RefusedPagesAreDroppedWhole) {
    // Each case breaks one condition only, a colour space or a depth, so the message shows which
    // check refused the page.
    struct {
        cups_cspace_e colorSpace;
        uint32_t bitsPerPixel;
        const char *error;
    } cases[] = {
        {CUPS_CSPACE_RGB, 1, "not supported colorSpace:[1]"},
        {CUPS_CSPACE_CMYK, 1, "not supported colorSpace:[6]"},
        {CUPS_CSPACE_K, 8, "not supported bitsPerPixel:[8]"},
        {CUPS_CSPACE_W, 2, "not supported bitsPerPixel:[2]"},
    };
    for (const auto &c : cases) {
        Image image(384, 5);
        std::fill(image.data.begin(), image.data.end(), 0x5A);
        LogCapture log;
        LineJobProc proc;
        Job job;
        job.colorSpace = c.colorSpace;
        job.bitsPerPixel = c.bitsPerPixel;
        EXPECT_FALSE(Convert(proc, image, job));
        EXPECT_EQ(log.Count(std::string("[ERROR ]: ") + c.error), 1u);
        // The refusal is a line of the conversion's own.
        const std::string text = log.Text();
        // Searches backwards from the message to the line break that opens its log line. The 31
        // characters compared below are the break and the whole prefix up to the bracket.
        const size_t line = text.rfind("\n[", text.find(c.error));
        EXPECT_EQ(text.compare(line, 31, "\n[jobproc.cpp::ImageProcessing("), 0)
            << text.substr(line, 60);
        // The log must show the page start as well as the refusal, so the empty spool checked
        // below means that an opened page was discarded.
        EXPECT_NE(log.Text().find("PushPageStart(0)"), std::string::npos);
        EXPECT_TRUE(proc.lines.empty());
        // Nothing of the page is sent: its header and trailer alone would feed a label.
        EXPECT_TRUE(proc.SendPage());
        EXPECT_TRUE(proc.spooled.empty());
    }
    // Colour space W is taken like K.
    Image image(16, 1);
    image.Set(3, 0);
    LogCapture log;
    LineJobProc proc;
    Job job;
    job.colorSpace = CUPS_CSPACE_W;
    EXPECT_TRUE(Convert(proc, image, job));
    ASSERT_EQ(proc.lines.size(), 1u);
    EXPECT_EQ(uint8_t(proc.lines[0][0]), 0x10);
}

// The driver calls once per raster line with a growing byte count. The first 249 calls must
// succeed without printing, and the call that brings the count to 48 * 250 = 12000 prints all 250
// lines.
TEST(Conversion, OnlyLastLineConverts) {
    Image image(384, 250);
    LogCapture log;
    LineJobProc proc;
    tagJOB_INFO info = CaptureJobProc::MakeInfo();
    proc.StartJob(1, &info);
    proc.StartPage(0);
    tagBITMAPINFOHEADER bmi = Descriptor(384, 250, 48);
    for (int line = 0; line < 250; line++) {
        bmi.biSizeImage += 48;
        EXPECT_TRUE(proc.ImageProcessing(image.data.data(), &bmi, CUPS_CSPACE_K));
        EXPECT_EQ(proc.lines.size(), line == 249 ? 250u : 0u);
    }
    // Logging is thinned out: 249 incomplete calls leave three notices, not one each.
    EXPECT_EQ(log.Count("is not enough!"), 3u);
    EXPECT_EQ(log.Count("ImageProcessing { jobId: 1"), 4u);
    EXPECT_EQ(log.Count("currLine: 249,"), 1u);
}

// Neither StartJob nor StartPage is called. Both calls report success, and even the second, with
// all bytes counted, prints nothing.
TEST(Conversion, PageNeverStartedIsBlank) {
    Image image(8, 2);
    LogCapture log;
    LineJobProc proc;
    tagBITMAPINFOHEADER bmi = Descriptor(8, 2, 1);
    for (int line = 0; line < 2; line++) {
        bmi.biSizeImage += 1;
        EXPECT_TRUE(proc.ImageProcessing(image.data.data(), &bmi, CUPS_CSPACE_K));
    }
    EXPECT_EQ(log.Count("ImageProcessing Page blank!"), 2u);
    EXPECT_TRUE(proc.lines.empty());
}

TEST(Conversion, RefusedLineStopsThePage) {
    Image image(384, 10);
    for (uint32_t y = 0; y < 10; y++)
        image.Set(y, y);
    LogCapture log;
    LineJobProc proc;
    proc.refuseAt = 2;
    EXPECT_FALSE(Convert(proc, image, Job()));
    EXPECT_EQ(proc.lines.size(), 3u);
    EXPECT_EQ(log.Count("[ERROR ]: ImageProcessing OnImagePrint failed"), 1u);
}

TEST(Conversion, ByLineVariantCropsWithoutTurning) {
    Image image(392, 3);
    for (uint32_t x = 0; x < 392; x += 2)
        image.Set(x, 1);
    LogCapture log;
    LineJobProc proc;
    tagJOB_INFO info = CaptureJobProc::MakeInfo();
    info.nRotation = 1;  // ignored by this variant
    info.nHorizontalAlignment = 1;
    proc.StartJob(1, &info);
    proc.StartPage(0);
    // Only 49 of the 147 bytes are counted as received, yet three lines are expected: this variant
    // does not wait for the full count as ImageProcessing does.
    tagBITMAPINFOHEADER bmi = Descriptor(392, 3, 49, 49);
    ASSERT_TRUE(proc.ImageProcessByLine(image.data.data(), &bmi, CUPS_CSPACE_K));
    ASSERT_EQ(proc.lines.size(), 3u);
    // Alignment 1 starts at pixel 4. Even pixels are lit and 4 is even, so each byte reads
    // 10101010, which is 0xAA.
    EXPECT_EQ(proc.lines[1], std::string(48, '\xAA'));
    // Zero bytes per line must be refused. A new page is started first, so the failure is not due
    // to a page that was never opened.
    bmi.biBytesPerLine = 0;
    proc.StartPage(1);
    EXPECT_FALSE(proc.ImageProcessByLine(image.data.data(), &bmi, CUPS_CSPACE_K));
}

TEST(Conversion, EntryPointDispatchesOnFlag) {
    Image image(8, 1);
    LogCapture log;
    tagBITMAPINFOHEADER bmi = Descriptor(8, 1, 1, 1);
    // The JP_ functions take no job object, so a job from an earlier test could still be open.
    // Ending it makes both calls meet an unstarted page, and the name in the blank-page message
    // tells which variant ran.
    JP_EndJob(true);
    JP_ImageProcess(image.data.data(), &bmi, CUPS_CSPACE_K, true);
    JP_ImageProcess(image.data.data(), &bmi, CUPS_CSPACE_K, false);
    EXPECT_EQ(log.Count("ImageProcessByLine Page blank!"), 1u);
    EXPECT_EQ(log.Count("ImageProcessing Page blank!"), 1u);
}

// Checks every byte value against a bit-by-bit mirror, such as 0x06 to 0x60. The 32-bit cases need
// the bits mirrored too: swapping only the bytes of 0x0000F00F would give 0x0FF00000.
TEST(Conversion, BitReversal) {
    for (unsigned v = 0; v < 256; v++) {
        unsigned expected = 0;
        for (unsigned bit = 0; bit < 8; bit++)
            if (v & (1u << bit))
                expected |= 0x80u >> bit;
        EXPECT_EQ(reverseByte(static_cast<unsigned char>(v)), expected) << v;
    }
    EXPECT_EQ(reverseUint(1u), 0x80000000u);
    EXPECT_EQ(reverseUint(0x0000F00Fu), 0xF00F0000u);
}

TEST(Conversion, RefusedPageStartConvertsNothing) {
    class NoPageStart : public LineJobProc {
        bool PushPageStart(unsigned int, unsigned int) override { return false; }
    };
    Image image(384, 2);
    image.Set(0, 0);
    LogCapture log;
    NoPageStart proc;
    EXPECT_FALSE(Convert(proc, image, Job()));
    EXPECT_TRUE(proc.lines.empty());
    // Apart from its "ImageProcessing {" entries, the conversion may log just one line of its own,
    // the failure checked next.
    EXPECT_EQ(log.Count("::ImageProcessing("), log.Count("ImageProcessing {") + 1);
    EXPECT_EQ(log.Count("] [INFO  ]: ImageProcessing PushPageStart failed 384 x 2"), 1u);
}

// The conversion alone: the print lines of a 3 x 2 image with dots at (0, 0)
// and (2, 1), in print order, for each turn.
TEST(Conversion, WalksTheImageItIsHandedTurnByTurn) {
    // Row 0 has its dot at the left, row 1 at the right. A half turn maps this image onto itself,
    // so turns 0 and 2 share their bytes, as do 1 and 3.
    const unsigned char image[2] = {0x80, 0x20};
    struct {
        uint32_t rotation;
        std::vector<unsigned char> lines;
    } cases[] = {
        {0, {0x80, 0x20}}, {1, {0x40, 0x00, 0x80}}, {2, {0x80, 0x20}}, {3, {0x40, 0x00, 0x80}}};
    for (const auto &c : cases) {
        // Both sides are far below 384 dots, so nothing is cropped and the walk covers the whole
        // image.
        const tagPRINTED_AREA area = conversion::PlacePage(3, 2, {c.rotation, 0, 384, false});
        std::vector<unsigned char> lines;
        unsigned char line[2];
        conversion::CPrintLineCall sink([&](const unsigned char *bytes) {
            // Lines are 2 or 3 dots long, so the first byte holds all of them.
            lines.push_back(bytes[0]);
            return true;
        });
        ASSERT_TRUE(conversion::WalkPage({image, 1}, area, c.rotation, 1, line, 2, sink));
        EXPECT_EQ(lines, c.lines) << c.rotation;
    }
}

// Where the conversion places a page wider than the head: cropped and aligned
// across the head, a quarter turn across the image's height, a custom page whole.
TEST(Conversion, PlacesThePageItIsHandedOnTheHead) {
    // 400 - 384 leaves 16 dots to skip: 0, 8 or 16 by alignment, and 16 for a half turn with
    // alignment 0. A quarter turn moves the same choice to y and height, and the custom flag keeps
    // all 400.
    struct {
        int64_t width, height;
        conversion::tagPLACEMENT placement;
        tagPRINTED_AREA area;
    } cases[] = {
        {400, 10, {0, 0, 384, false}, {0, 0, 384, 10}},
        {400, 10, {0, 1, 384, false}, {8, 0, 384, 10}},
        {400, 10, {0, 2, 384, false}, {16, 0, 384, 10}},
        {400, 10, {2, 0, 384, false}, {16, 0, 384, 10}},
        {400, 10, {0, 1, 384, true}, {0, 0, 400, 10}},
        {10, 400, {1, 0, 384, false}, {0, 16, 10, 384}},
        {10, 400, {3, 0, 384, false}, {0, 0, 10, 384}},
    };
    for (const auto &c : cases) {
        const tagPRINTED_AREA area = conversion::PlacePage(c.width, c.height, c.placement);
        // Compared as vectors, so a failure prints all four numbers of both areas.
        EXPECT_EQ(std::vector<int64_t>({area.x, area.y, area.width, area.height}),
                  std::vector<int64_t>({c.area.x, c.area.y, c.area.width, c.area.height}))
            << c.width << "x" << c.height << " rotation " << c.placement.nRotation << " alignment "
            << c.placement.nAlignment;
    }
}
