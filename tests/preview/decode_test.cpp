// The stream decoder: good streams field by field, and every kind of broken
// stream with the offset where it must be caught.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "stream_builder.h"
#include "vexo_stream.h"

namespace {

using namespace vexotest;

// Feeds byte streams built by hand to the decoder and checks the pages it returns or, for a
// refused stream, the error text, its offset and the pages finished before it. This helper cuts
// one line out of a page's bitmap, where lines lie one after another at lineBytes each; the line
// must exist in the page. The tests go from a complete example through page structure, number and
// length encodings and long runs to broken streams. The last ones check the limits on bitmap
// memory and line count.
std::vector<unsigned char> Row(const vexo::DecodedPage &page, unsigned line) {
    auto begin = page.bitmap.begin() + long(line) * page.lineBytes;
    return std::vector<unsigned char>(begin, begin + page.lineBytes);
}

TEST(DecodeWorkedExample, EveryField) {
    const std::string stream = WorkedExample();
    vexo::DecodeResult result = vexo::DecodeStream(stream);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(result.pages.size(), 1u);

    const vexo::DecodedPage &page = result.pages[0];
    EXPECT_EQ(page.offset, 0u);
    EXPECT_EQ(page.bytes, stream.size());
    EXPECT_EQ(page.lineBytes, 48u);
    EXPECT_EQ(page.maxSfDots, 200u);
    EXPECT_EQ(page.maxLEDots, 150u);
    EXPECT_EQ(page.darkness, 8);
    EXPECT_EQ(page.speed, 2);
    EXPECT_EQ(page.gapType, 1);
    EXPECT_EQ(page.gapDots, 24);
    EXPECT_EQ(page.lines, 17u);
    EXPECT_EQ(page.blankPackets, 2u);
    EXPECT_EQ(page.printPackets, 1u);
    ASSERT_EQ(page.bitmap.size(), 17u * 48u);

    std::vector<unsigned char> blank(48, 0), printed(48, 0);
    printed[5] = 0xAA;
    printed[6] = 0xBB;
    printed[7] = 0xCC;
    for (unsigned line = 0; line < 17; line++)
        EXPECT_EQ(Row(page, line), line == 10 || line == 11 ? printed : blank) << "line " << line;
}

// Dot x lies in byte x / 8 of its line, under the mask 0x80 >> (x % 8). Dot 40 is therefore the
// top bit of byte 5.
TEST(DecodeWorkedExample, DotReadsMostSignificantBitFirst) {
    vexo::DecodeResult result = vexo::DecodeStream(WorkedExample());
    ASSERT_TRUE(result.ok) << result.error;
    const vexo::DecodedPage &page = result.pages[0];
    // Byte 5 is AA = 1010 1010: dots 40, 42, 44, 46.
    EXPECT_TRUE(page.Dot(40, 10));
    EXPECT_FALSE(page.Dot(41, 10));
    EXPECT_TRUE(page.Dot(46, 11));
    EXPECT_FALSE(page.Dot(47, 11));
    EXPECT_FALSE(page.Dot(40, 9));
    // CC = 1100 1100 at byte 7: dots 56, 57, 60, 61.
    EXPECT_TRUE(page.Dot(57, 10));
    EXPECT_FALSE(page.Dot(58, 10));
    // Outside the page is simply no dot.
    EXPECT_FALSE(page.Dot(384, 10));
    // A line has 48 * 8 = 384 dots and the page 17 lines, so 384 and 17 are the first values past
    // each edge.
    EXPECT_FALSE(page.Dot(40, 17));
}

// No input is a valid stream of zero pages, not an error.
TEST(DecodeStructure, EmptyStreamHasNoPages) {
    vexo::DecodeResult result = vexo::DecodeStream(std::string());
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.pages.empty());
    EXPECT_EQ(result.error, "");
}

TEST(DecodeStructure, PageWithoutSettingsOrBody) {
    const std::string stream = Page(48);
    vexo::DecodeResult result = vexo::DecodeStream(stream);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.pages.size(), 1u);
    const vexo::DecodedPage &page = result.pages[0];
    EXPECT_EQ(page.bytes, stream.size());
    // -1 means that the page did not send the setting. It has to differ from 0, which is a real
    // value: the next test sends gap type 0 and expects to read 0 back.
    EXPECT_EQ(page.darkness, -1);
    EXPECT_EQ(page.speed, -1);
    EXPECT_EQ(page.gapType, -1);
    EXPECT_EQ(page.gapDots, -1);
    EXPECT_EQ(page.lines, 0u);
    EXPECT_TRUE(page.bitmap.empty());
    EXPECT_EQ(page.blankPackets + page.printPackets, 0u);
}

TEST(DecodeStructure, PagesFollowOneAnotherWithOwnSettings) {
    // Lines are two bytes wide and the span 81 starts at offset 1, so the only line decodes to 00
    // 81.
    const std::string first = PageHead(2) + Packet(0x43, Bytes({14})) + Packet(0x42, Bytes({0})) +
                              Print(1, Bytes({0x81})) + PageEnd();
    const std::string second = PageHead(3, 7, 5) + Packet(0x44, Bytes({4})) + Blank(2) + PageEnd();
    // The first page comes again after one with other settings and another width, so anything left
    // over from the middle page would show in the third.
    vexo::DecodeResult result = vexo::DecodeStream(first + second + first);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.pages.size(), 3u);

    const vexo::DecodedPage &a = result.pages[0], &b = result.pages[1], &c = result.pages[2];
    EXPECT_EQ(a.offset, 0u);
    EXPECT_EQ(a.bytes, first.size());
    EXPECT_EQ(a.darkness, 14);
    EXPECT_EQ(a.speed, -1);
    EXPECT_EQ(a.gapType, 0);
    EXPECT_EQ(a.gapDots, -1);
    EXPECT_EQ(a.bitmap, (std::vector<unsigned char>{0x00, 0x81}));

    // Page offsets count from the start of the whole stream, and each page begins right where the
    // one before it ends.
    EXPECT_EQ(b.offset, first.size());
    EXPECT_EQ(b.bytes, second.size());
    EXPECT_EQ(b.lineBytes, 3u);
    EXPECT_EQ(b.maxSfDots, 7u);
    EXPECT_EQ(b.maxLEDots, 5u);
    EXPECT_EQ(b.darkness, -1);  // settings of the page before do not carry over
    EXPECT_EQ(b.speed, 4);
    EXPECT_EQ(b.gapType, -1);
    EXPECT_EQ(b.lines, 2u);

    EXPECT_EQ(c.offset, first.size() + second.size());
    EXPECT_EQ(c.bitmap, a.bitmap);
}

TEST(DecodeStructure, PrintLinesMayFillTheWholeWidthOrBeEmpty) {
    // Offset + span equal to the width is the largest line allowed.
    const std::string stream =
        Page(3, Print(0, Bytes({1, 2, 3})) + Print(2, Bytes({9})) + Print(3, "", 2));
    // The third print packet has offset 3 and an empty span: 3 + 0 still equals the width, so it
    // is accepted and gives two blank lines. With the two lines before it the bitmap has 4 * 3 =
    // 12 bytes.
    vexo::DecodeResult result = vexo::DecodeStream(stream);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.pages[0].bitmap,
              (std::vector<unsigned char>{1, 2, 3, 0, 0, 9, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(result.pages[0].printPackets, 3u);
}

// EBV values as sent on the wire, decoded in a blank-line run and in the dot statistics.
struct EbvCase {
    // The number that the bytes below must decode to; the test also derives the expected line
    // count from it.
    unsigned value;
    std::string bytes;
};

// GoogleTest calls this to show the parameter in its messages, in place of a dump of the object's
// bytes.
void PrintTo(const EbvCase &c, std::ostream *os) {
    *os << "EBV " << c.value;
}

class DecodeEbv : public ::testing::TestWithParam<EbvCase> {};

TEST_P(DecodeEbv, ValueFromItsBytes) {
    const EbvCase &c = GetParam();
    // The page head is written out packet by packet, because the dot statistics have to carry the
    // raw bytes of the case, once for each of their two values. A line width of 1 keeps the
    // longest run at 16384 bytes of bitmap.
    const std::string stream = Packet(0x20) + Packet(0x78, Bytes({0x20})) +
                               Packet(0x27, Bytes({1})) + Packet(0x25, c.bytes + c.bytes) +
                               Packet(0x22, c.bytes) + PageEnd();
    vexo::DecodeResult result = vexo::DecodeStream(stream);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.pages[0].maxSfDots, c.value);
    EXPECT_EQ(result.pages[0].maxLEDots, c.value);
    // A blank run is sent as its line count less one: the value 0 stands for one line and 16383
    // for 16384 lines.
    EXPECT_EQ(result.pages[0].lines, c.value + 1);
}

INSTANTIATE_TEST_SUITE_P(Values, DecodeEbv,
                         ::testing::Values(EbvCase{0, Bytes({0x00})}, EbvCase{191, Bytes({0xBF})},
                                           EbvCase{192, Bytes({0xC0, 0xC0})},
                                           EbvCase{255, Bytes({0xC0, 0xFF})},
                                           EbvCase{256, Bytes({0xC1, 0x00})},
                                           EbvCase{300, Bytes({0xC1, 0x2C})},
                                           EbvCase{16383, Bytes({0xFF, 0xFF})}));

// Packet lengths around the switch from one to two length bytes: a print line
// of repeat 0 and offset 0 whose span fills a line of (length - 2) bytes.
class DecodePacketLength : public ::testing::TestWithParam<unsigned> {};

TEST_P(DecodePacketLength, SpanFillsTheLine) {
    const unsigned length = GetParam();
    // The payload is one repeat byte, one offset byte and the span. Length 191 leaves a span of
    // 189 bytes, length 4091 one of 4089.
    const unsigned width = length - 2;
    std::string span;
    // 7 is odd, so any 256 bytes in a row are all different, and a span that is shifted or cut by
    // a byte cannot match by chance.
    for (unsigned i = 0; i < width; i++)
        span.push_back(char(i * 7 + 1));
    // 202 is 0xCA and becomes C0 CA; 4091 is 0xFFB and becomes CF FB. The high part stays within 6
    // bits as long as the length is below 16384.
    const std::string lengthBytes = length < 192
                                        ? Bytes({int(length)})
                                        : Bytes({int(0xC0 | (length >> 8)), int(length & 0xFF)});
    const std::string print =
        Bytes({0x1F, 0x21}) + lengthBytes + Bytes({0, 0}) + span + Bytes({0x88});
    vexo::DecodeResult result = vexo::DecodeStream(Page(width, print));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.pages[0].lines, 1u);
    EXPECT_EQ(std::string(result.pages[0].bitmap.begin(), result.pages[0].bitmap.end()), span);
}

// 191 is the last length that fits one byte and 192 the first that needs two. 4091 is the largest
// payload that the packet list accepts.
INSTANTIATE_TEST_SUITE_P(Lengths, DecodePacketLength, ::testing::Values(191u, 192u, 202u, 4091u));

TEST(DecodeRuns, RunsOf16384Lines) {
    // The longest runs one packet can carry: 1F 22 02 FF FF 88 and repeat 16383.
    const std::string stream =
        Page(48, Bytes({0x1F, 0x22, 0x02, 0xFF, 0xFF, 0x88}) + Print(47, Bytes({0x01}), 16384));
    vexo::DecodeResult result = vexo::DecodeStream(stream);
    ASSERT_TRUE(result.ok) << result.error;
    const vexo::DecodedPage &page = result.pages[0];
    EXPECT_EQ(page.lines, 32768u);
    EXPECT_EQ(page.blankPackets, 1u);
    EXPECT_EQ(page.printPackets, 1u);
    ASSERT_EQ(page.bitmap.size(), 32768u * 48u);
    EXPECT_FALSE(page.Dot(383, 16383));
    // Offset 47 is the last byte of the line and 01 its lowest bit, which makes dot 383 the only
    // one set.
    EXPECT_TRUE(page.Dot(383, 16384));
    EXPECT_TRUE(page.Dot(383, 32767));
    EXPECT_FALSE(page.Dot(382, 32767));
}

// 62 runs of 16384 lines are 1,015,808 blank lines. One byte per line keeps the bitmap near a
// megabyte, within the decoder's default limits.
TEST(DecodeRuns, PageOfAMillionLinesDecodes) {
    std::string body;
    for (int i = 0; i < 62; i++)
        body += Blank(16384);
    vexo::DecodeResult result = vexo::DecodeStream(Page(1, body + Print(0, Bytes({0x80}))));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.pages[0].lines, 62u * 16384u + 1u);
    // Lines count from 0, so the printed line after 62 * 16384 blank ones has exactly that index.
    EXPECT_TRUE(result.pages[0].Dot(0, 62 * 16384));
}

// A stream that must be refused: where, why, and how many pages came before.
struct BrokenCase {
    std::string name;
    std::string stream;
    // Position of the expected error, counted from the start of the whole stream and not from the
    // page.
    size_t offset;
    std::string message;  // part of the error text
    // Pages completed before the error stay in the result. Most cases break the first page and
    // leave this at 0.
    size_t pagesBefore = 0;
};

// Framing errors are reported at the byte that is wrong: the start, command, length or end byte.
// Errors in a packet's payload, order or place are reported at its first byte, and a page that
// never ends at the end of the stream. A change to where the decoder reports an error therefore
// shows up here even if it still refuses the stream.
std::vector<BrokenCase> BrokenCases() {
    // The fixed head is the packets 20, 78, 27 and 25 in that order, taking 4, 5, 5 and 6 bytes
    // here. The expected offsets rest on these sizes.
    const std::string head = PageHead(4);  // 20 bytes, lines of 4 bytes
    // A complete page, put before a fault to show that the fault does not take finished pages with
    // it.
    const std::string good = Page(4, Blank(1));
    const std::string start = Packet(0x20);  // 4 bytes
    const std::string mode = Packet(0x78, Bytes({0x20}));
    // Stops where the dot statistics are due, so the next packet starts at offset 14.
    const std::string upToWidth = start + mode + Packet(0x27, Ebv(4));  // 14 bytes
    // Offset of the first packet after the head. A setting with a one-byte payload takes five
    // bytes, so a second packet behind it starts at body + 5.
    const size_t body = head.size();
    // The table leans on a few rules. A length must fit in what is left of the stream: C0 C8
    // promises 200 bytes where three remain. Values have a top limit, 14 for darkness and 4 for
    // speed and gap type, and each case sends the first value above it. A gap length needs an
    // earlier gap type of 1 to 4 on the same page, so sending the type afterwards does not help.
    return {
        // Framing.
        {"wrong_start_byte", Bytes({0x1E, 0x20, 0x00, 0x88}), 0, "packet start 0x1F"},
        {"missing_end_byte", head + Bytes({0x1F, 0x22, 0x01, 0x00, 0x00}), body + 4,
         "packet end 0x88"},
        {"end_byte_cut_off", Bytes({0x1F, 0x20, 0x00}), 3, "end byte"},
        {"header_cut_off", Bytes({0x1F}), 1, "packet header"},
        {"length_cut_off", Bytes({0x1F, 0x20}), 2, "packet header"},
        {"length_past_end", head + Bytes({0x1F, 0x21, 0x05, 0x00, 0x00, 0x88}), body + 2,
         "runs past the end"},
        {"two_byte_length_past_end", head + Bytes({0x1F, 0x21, 0xC0, 0xC8, 0, 0, 0x88}), body + 2,
         "runs past the end"},
        {"two_byte_length_cut_off", Bytes({0x1F, 0x21, 0xC0}), 2, "two-byte"},
        {"unknown_command", head + Packet(0x99), body + 1, "unknown command 0x99"},
        {"unknown_command_first", Packet(0x00), 1, "unknown command 0x00"},
        {"trailing_garbage", good + Bytes({0x00, 0x00}), good.size(), "packet start", 1},
        // Packets outside a page.
        {"body_outside_page", Blank(1), 0, "outside a page"},
        {"body_after_page_end", good + Print(0, Bytes({1})), good.size(), "outside a page", 1},
        {"page_end_outside_page", PageEnd(), 0, "outside a page"},
        {"setting_outside_page", Packet(0x43, Bytes({8})), 0, "outside a page"},
        // Pages cut short.
        {"stream_ends_in_page_head", start + mode, 9, "ends inside the page"},
        {"stream_ends_in_page_body", good + head + Blank(3), good.size() + body + Blank(3).size(),
         "ends inside the page", 1},
        // Fixed page head out of order.
        {"mode_missing", start + Packet(0x27, Ebv(4)), 4, "where 0x78 belongs"},
        {"dot_stats_missing", upToWidth + Blank(1), 14, "where 0x25 belongs"},
        {"page_start_inside_page", head + start, body, "starts a page"},
        // Payloads of the wrong size or value.
        {"mode_wrong_byte", start + Packet(0x78, Bytes({0x21})), 4, "must be the byte 0x20"},
        {"mode_empty", start + Packet(0x78), 4, "too short"},
        {"mode_two_bytes", start + Packet(0x78, Bytes({0x20, 0x20})), 4, "too many"},
        {"page_start_with_payload", Packet(0x20, Bytes({0})), 0, "too many"},
        {"line_width_extra_byte", start + mode + Packet(0x27, Bytes({4, 0})), 9, "too many"},
        {"dot_stats_one_value", upToWidth + Packet(0x25, Ebv(3)), 14, "too short"},
        {"dot_stats_cut_ebv", upToWidth + Packet(0x25, Bytes({3, 0xC1})), 14, "too short"},
        {"blank_lines_empty", head + Packet(0x22), body, "too short"},
        {"blank_lines_extra_byte", head + Packet(0x22, Bytes({0, 0})), body, "too many"},
        {"print_line_cut_ebv", head + Packet(0x21, Bytes({0xC0})), body, "too short"},
        {"page_end_with_payload", head + Packet(0x28, Bytes({0})), body, "too many"},
        {"darkness_above_14", head + Packet(0x43, Bytes({15})), body, "above 14"},
        {"speed_above_4", head + Packet(0x44, Bytes({5})), body, "above 4"},
        {"gap_type_above_4", head + Packet(0x42, Bytes({5})), body, "above 4"},
        {"darkness_two_bytes", head + Packet(0x43, Bytes({8, 8})), body, "too many"},
        // Print lines wider than the page.
        {"span_past_line_width", head + Print(2, Bytes({1, 2, 3})), body, "exceeds the line width"},
        {"offset_past_line_width", head + Print(5, ""), body, "exceeds the line width"},
        {"span_on_zero_width", PageHead(0) + Print(0, Bytes({1})), PageHead(0).size(),
         "exceeds the line width"},
        // Optional settings out of order.
        {"settings_out_of_order", head + Packet(0x44, Bytes({2})) + Packet(0x43, Bytes({8})),
         body + 5, "out of order"},
        {"setting_repeated", head + Packet(0x43, Bytes({8})) + Packet(0x43, Bytes({8})), body + 5,
         "out of order"},
        {"setting_after_body", head + Blank(1) + Packet(0x43, Bytes({8})), body + 5,
         "out of order"},
        {"gap_length_without_gap_type", head + Packet(0x45, Ebv(24)), body, "gap type 1 to 4"},
        {"gap_length_after_gap_type_0", head + Packet(0x42, Bytes({0})) + Packet(0x45, Ebv(24)),
         body + 5, "gap type 1 to 4"},
        {"gap_length_before_gap_type", head + Packet(0x45, Ebv(24)) + Packet(0x42, Bytes({1})),
         body, "gap type 1 to 4"},
    };
}

// Shows a failing case by its name; the stream itself holds unprintable bytes.
void PrintTo(const BrokenCase &c, std::ostream *os) {
    *os << c.name;
}

class DecodeBroken : public ::testing::TestWithParam<BrokenCase> {};

// The offset is compared exactly but the text only in part, so messages may be reworded as long as
// the listed fragment stays.
TEST_P(DecodeBroken, RefusedAtItsOffset) {
    const BrokenCase &c = GetParam();
    vexo::DecodeResult result = vexo::DecodeStream(c.stream);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorOffset, c.offset) << result.error;
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
    // The page in which the error lies is not returned, not even in part.
    EXPECT_EQ(result.pages.size(), c.pagesBefore);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodeBroken, ::testing::ValuesIn(BrokenCases()),
                         [](const ::testing::TestParamInfo<BrokenCase> &info) {
                             // The case name becomes part of the test name, so it must be unique
                             // and hold only letters, digits and underscores.
                             return info.param.name;
                         });

// The cap covers all pages of a stream together. The first page uses 60 * 10 = 600 bytes, so 40
// more lines reach 1000 exactly and are accepted, while 41 would make 1010.
TEST(DecodeLimits, BitmapsAreCappedAcrossPages) {
    vexo::DecodeLimits limits;
    limits.maxBitmapBytes = 1000;
    const std::string first = Page(10, Blank(60));
    const std::string atCap = first + Page(10, Blank(40));
    // The limits are passed through the overload that takes a pointer and a size.
    auto decode = [&](const std::string &s) {
        return vexo::DecodeStream(reinterpret_cast<const unsigned char *>(s.data()), s.size(),
                                  limits);
    };
    EXPECT_TRUE(decode(atCap).ok);

    vexo::DecodeResult over = decode(first + Page(10, Blank(41)));
    EXPECT_FALSE(over.ok);
    // The error points at the blank run that would pass the cap, which is the first packet after
    // the second page's head.
    EXPECT_EQ(over.errorOffset, first.size() + PageHead(10).size());
    EXPECT_NE(over.error.find("1000 bytes"), std::string::npos) << over.error;
    EXPECT_EQ(over.pages.size(), 1u);
}

TEST(DecodeLimits, HostileLineCountIsRefusedWithoutMemory) {
    // Lines of width 0 cost no memory; the count alone must not wrap around.
    std::string body;
    // 2^30 / 16384 is 65536 full runs; one more takes the count past 2^30 lines. At 6 bytes a run
    // the stream stays below 400 KB.
    const unsigned packets = ((1u << 30) / 16384) + 1;
    for (unsigned i = 0; i < packets; i++)
        body += Blank(16384);
    const std::string stream = Page(0, body);
    vexo::DecodeResult result = vexo::DecodeStream(stream);
    EXPECT_FALSE(result.ok);
    // Counted back from the end: 4 bytes of page end, then the last blank run. The 65536 runs
    // before it, exactly 2^30 lines, are still accepted.
    EXPECT_EQ(result.errorOffset, stream.size() - 4 - Blank(16384).size());
    // With lines of width 0 the bitmap stays empty and its cap cannot be what stops the stream, so
    // the message has to speak of lines.
    EXPECT_NE(result.error.find("lines"), std::string::npos) << result.error;
}

}  // namespace
