// The packet list: framing, EBV, page boundaries, splicing and the checksum.
#include "package.h"

#include <gtest/gtest.h>

#include "jobproc_fixture.h"

using vexotest::Bytes;

// Builds packet lists through the append calls and compares the resulting bytes, page counts and
// byte counts with values worked out by hand. This helper walks the pages from the head and joins
// the used part of each, so a test sees one continuous stream wherever the page breaks fall. A
// packet is 1F, a command, a length of one or two bytes, the payload and 88. Other tests read the
// pages directly, to check where a block lands and which list owns a page after a handover.
static std::string Stream(const CPackageList &list) {
    std::string s;
    for (const CPackagePage *p = list.GetHead(); p; p = list.GetNext(p))
        s.append(reinterpret_cast<const char *>(p->m_data), p->m_nUsed);
    return s;
}

TEST(PackageList, FramingExamples) {
    CPackageList list;
    ASSERT_TRUE(list.AppendEmpty(0x20));
    ASSERT_TRUE(list.AppendByte(0x78, 0x20));
    // 300 is 0x12C: the high part 0x01 joined with 0xC0 gives C1 and the low byte is 2C, so the
    // payload is two bytes long. The word after it goes out high byte first.
    ASSERT_TRUE(list.AppendEBV(0x22, 300));
    ASSERT_TRUE(list.AppendWord(0x30, 0x1234));
    EXPECT_EQ(Stream(list), Bytes({0x1F, 0x20, 0x00, 0x88, 0x1F, 0x78, 0x01, 0x20, 0x88, 0x1F, 0x22,
                                   0x02, 0xC1, 0x2C, 0x88, 0x1F, 0x30, 0x02, 0x12, 0x34, 0x88}));
    // Frames of 4, 5, 6 and 6 bytes: four bytes of framing each, plus payloads of 0, 1, 2 and 2.
    EXPECT_EQ(list.GetBytes(), 21u);
    EXPECT_EQ(list.GetPages(), 1u);
}

// Values up to 191 take one byte. From 192 on, a first byte of C0 or more marks the two-byte form,
// which leaves 14 bits for the value and so a maximum of 16383.
TEST(PackageList, EbvValues) {
    struct {
        uint32_t value;
        std::string bytes;
    } cases[] = {
        {0, Bytes({0x00})},
        {191, Bytes({0xBF})},
        {192, Bytes({0xC0, 0xC0})},
        {255, Bytes({0xC0, 0xFF})},
        {256, Bytes({0xC1, 0x00})},
        {300, Bytes({0xC1, 0x2C})},
        {16383, Bytes({0xFF, 0xFF})},
        // No EBV form: clamped to the largest value, never wrapped.
        {16384, Bytes({0xFF, 0xFF})},
        {70000, Bytes({0xFF, 0xFF})},
    };
    for (const auto &c : cases) {
        unsigned char out[2];
        uint32_t n = CPackageList::PutEBV(out, c.value);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), c.bytes) << c.value;
    }
}

TEST(PackageList, LengthFieldSwitchesToTwoBytesAt192) {
    std::string payload(200, '\x5A');
    for (uint32_t length : {191u, 192u, 200u}) {
        CPackageList list;
        ASSERT_TRUE(list.AppendPackage(0x21, payload.data(), length));
        std::string s = Stream(list);
        // 1F, the command and 88 make three bytes, and the length field adds one or two: 191 gives
        // 195 bytes in all, 192 gives 197.
        ASSERT_EQ(s.size(), length + (length <= 191 ? 4 : 5));
        if (length <= 191) {
            EXPECT_EQ(uint8_t(s[2]), length);
        } else {
            // 192 and 200 both fit in eight bits, so the first length byte carries only the C0
            // mark and the second holds the whole length.
            EXPECT_EQ(uint8_t(s[2]), 0xC0);
            EXPECT_EQ(uint8_t(s[3]), length);
        }
        EXPECT_EQ(uint8_t(s.back()), 0x88);
    }
}

TEST(PackageList, LargestPacketFillsOnePage) {
    std::string payload(CPackageList::kMaxPayload + 1, '\x11');

    CPackageList empty;
    ASSERT_TRUE(empty.AppendPackage(0x21, payload.data(), CPackageList::kMaxPayload));
    EXPECT_EQ(empty.GetPages(), 1u);
    // The payload plus five bytes of framing fills the page exactly, so the payload limit is 4091,
    // or 0xFFB. Its high part 0x0F with the C0 mark gives the CF checked below.
    EXPECT_EQ(empty.GetBytes(), 4096u);
    EXPECT_EQ(uint8_t(Stream(empty)[2]), 0xCF);

    CPackageList used;
    ASSERT_TRUE(used.AppendEmpty(0x20));
    ASSERT_TRUE(used.AppendPackage(0x21, payload.data(), CPackageList::kMaxPayload));
    EXPECT_EQ(used.GetPages(), 2u);
    // The first page has 4092 bytes left, too few for a 4096-byte packet. A packet is not split,
    // so it moves whole to a new page and the rest of the first stays unused.
    EXPECT_EQ(used.GetHead()->m_nUsed, 4u);

    // One byte more is refused and leaves the list as it was.
    EXPECT_FALSE(used.AppendPackage(0x21, payload.data(), CPackageList::kMaxPayload + 1));
    EXPECT_EQ(used.GetBytes(), 4100u);
    EXPECT_EQ(used.GetPages(), 2u);
    // Two parts whose sum is too large, including sums that would wrap 32 bits.
    EXPECT_FALSE(used.AppendPackage(0x21, payload.data(), 3000, payload.data(), 1092));
    // 10 + 0xFFFFFFFF wraps to 9 in 32 bits and would pass a check of the plain sum. The second
    // part is null, so the refusal has to come before any copying.
    EXPECT_FALSE(used.AppendPackage(0x21, payload.data(), 10, nullptr, 0xFFFFFFFFu));
    EXPECT_EQ(used.GetBytes(), 4100u);
    EXPECT_EQ(used.Append(nullptr, 4097), nullptr);
}

TEST(PackageList, BlockGoesToTailPageOnlyWhenItFits) {
    CPackageList list;
    ASSERT_NE(list.Append(nullptr, 4000), nullptr);
    ASSERT_NE(list.Append(nullptr, 96), nullptr);
    EXPECT_EQ(list.GetPages(), 1u);
    EXPECT_EQ(list.GetHead()->m_nUsed, 4096u);

    CPackageList other;
    ASSERT_NE(other.Append(nullptr, 4000), nullptr);
    ASSERT_NE(other.Append(nullptr, 97), nullptr);
    // 4000 + 97 is one byte more than a page holds, so the block opens a second page and the first
    // keeps its 4000 used bytes.
    EXPECT_EQ(other.GetPages(), 2u);
    EXPECT_EQ(other.GetHead()->m_nUsed, 4000u);

    // A zero-length block on an empty list still opens the first page.
    CPackageList zero;
    EXPECT_NE(zero.Append(nullptr, 0), nullptr);
    EXPECT_EQ(zero.GetPages(), 1u);
    EXPECT_EQ(zero.GetBytes(), 0u);
}

TEST(PackageList, TwoPartPacketJoinsParts) {
    std::string a(100, 'a'), b(100, 'b');
    CPackageList list;
    ASSERT_TRUE(list.AppendPackage(0x21, a.data(), 100, b.data(), 100));
    std::string s = Stream(list);
    EXPECT_EQ(s.substr(0, 4), Bytes({0x1F, 0x21, 0xC0, 0xC8}));
    EXPECT_EQ(s.substr(4, 200), a + b);
    // Four header bytes and 200 payload bytes come first, which puts the end byte at index 204.
    EXPECT_EQ(uint8_t(s[204]), 0x88);
}

// Each packet takes 3005 bytes, so two never share a page and every packet adds one page. The tag
// fills the payload and shows later which list a page came from.
static void FillPages(CPackageList &list, char tag, int pages) {
    std::string payload(3000, tag);
    for (int i = 0; i < pages; i++)
        list.AppendPackage(0x21, payload.data(), 3000);
}

TEST(PackageList, HandoverToFrontAndBack) {
    CPackageList source, target;
    FillPages(source, 's', 2);
    FillPages(target, 't', 1);
    const CPackagePage *targetTail = target.GetHead();
    source.HandoverTo(target, true);
    EXPECT_EQ(source.GetHead(), nullptr);
    EXPECT_EQ(source.GetPages(), 0u);
    ASSERT_EQ(target.GetPages(), 3u);
    const CPackagePage *p = target.GetHead();
    // Index 4 is the first payload byte, after 1F, the command and a two-byte length.
    EXPECT_EQ(p->m_data[4], 's');
    p = target.GetNext(p);
    EXPECT_EQ(p->m_data[4], 's');
    p = target.GetNext(p);
    EXPECT_EQ(p, targetTail);
    // The target's tail is still its own page: a new packet goes after it.
    ASSERT_TRUE(target.AppendEmpty(0x28));
    EXPECT_EQ(targetTail->m_nUsed, 3005u + 4u);

    CPackageList back, empty;
    FillPages(back, 'b', 2);
    const CPackagePage *head = back.GetHead();
    back.HandoverTo(empty, false);
    // The same page pointer turns up in the other list: pages are moved, not copied.
    EXPECT_EQ(empty.GetHead(), head);
    EXPECT_EQ(empty.GetPages(), 2u);
    CPackageList nothing;
    nothing.HandoverTo(empty, false);
    EXPECT_EQ(empty.GetPages(), 2u);
}

TEST(PackageList, EmptyListAndClean) {
    CPackageList list;
    EXPECT_EQ(list.GetBytes(), 0u);
    EXPECT_EQ(list.GetPages(), 0u);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetNext(nullptr), nullptr);
    FillPages(list, 'x', 3);
    list.Clean();
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_TRUE(list.AppendEmpty(0x20));
    EXPECT_EQ(list.GetBytes(), 4u);
}

// The expected values are the inverted low byte of the byte sum: 61 + 62 + 63 = 126 hex, low byte
// 26, inverted D9. With no bytes the sum is 0, which gives FF.
TEST(PackageList, Checksum) {
    const unsigned char abc[] = {0x61, 0x62, 0x63};
    const unsigned char ff[] = {0xFF};
    EXPECT_EQ(CPackageList::CalcCRC(abc, 3), 0xD9);
    EXPECT_EQ(CPackageList::CalcCRC(ff, 1), 0x00);
    EXPECT_EQ(CPackageList::CalcCRC(nullptr, 0), 0xFF);
}
