// The printer command set: page header, body packets, trailer and spooling.
#include <gtest/gtest.h>

#include "jobproc_fixture.h"

using vexotest::Bytes;
using vexotest::CaptureJobProc;
using vexotest::LogCapture;

namespace {

// A job whose page header settings are set directly.
struct Settings {
    // 255 lies beyond the bounds of darkness (14), speed (4) and gap type (4), so a default
    // Settings sends none of their packets and a case sees just what its own fields cause. A gap
    // type that is not sent sends no gap length either.
    uint32_t darkness = 255, speed = 255, gapType = 255, gapLength = 0;
};

// Sends one page without print lines and returns the bytes spooled. The width of 384 dots becomes
// the 48 (0x30) in the 0x27 packet that SettingsPackets expects, so the two must change together.
std::string PageWith(const Settings &s, unsigned dpi = 203) {
    LogCapture log;
    CaptureJobProc job;
    job.Start(dpi);
    job.m_jobInfo.nDarkness = s.darkness;
    job.m_jobInfo.nSpeed = s.speed;
    job.m_jobInfo.nGapType = s.gapType;
    job.m_jobInfo.nGapLength = s.gapLength;
    job.StartPage(0);
    job.m_nPageWidth = 384;
    job.SendPage();
    return job.spooled;
}

// The settings packets between 0x25 and the trailer of an empty page.
std::string SettingsPackets(const Settings &s, unsigned dpi = 203) {
    std::string page = PageWith(s, dpi);
    const std::string head = Bytes({0x1F, 0x20, 0x00, 0x88, 0x1F, 0x78, 0x01, 0x20, 0x88, 0x1F,
                                    0x27, 0x01, 0x30, 0x88, 0x1F, 0x25, 0x02, 0x00, 0x00, 0x88});
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning a string cannot do.
    EXPECT_EQ(page.substr(0, head.size()), head);
    EXPECT_EQ(page.substr(page.size() - 4), Bytes({0x1F, 0x28, 0x00, 0x88}));
    return page.substr(head.size(), page.size() - head.size() - 4);
}

}  // namespace

// A packet is 0x1F, a command, a payload length, the payload and 0x88. Counts of lines travel as
// one less: Blank(10) gives 0x09, and the print line repeated twice gives 0x01, followed by its
// offset 5 and its three bytes.
TEST(CommandSet, TwelvePacketPage) {
    LogCapture log;
    CaptureJobProc job;
    job.Start();
    job.m_jobInfo.nDarkness = 8;
    job.m_jobInfo.nSpeed = 2;
    job.m_jobInfo.nGapType = 1;
    job.m_jobInfo.nGapLength = 3;
    job.StartPage(0);
    job.m_nPageWidth = 384;
    job.Blank(10);
    job.Line({0xAA, 0xBB, 0xCC}, 5, 48, 2);
    job.Blank(5);
    // The dot figures of the example, as the statistics would leave them.
    job.m_nMaxSfDots = 200;
    job.m_nMaxLEDots = 150;
    ASSERT_TRUE(job.EndPage(0));
    // In the 0x25 packet 200 takes two bytes (0xC0 0xC8) and 150 one (0x96), hence its length of
    // 3. The 3 mm gap is 24 dots (0x18) at 203 dpi.
    EXPECT_EQ(job.spooled,
              Bytes({0x1F, 0x20, 0x00, 0x88, 0x1F, 0x78, 0x01, 0x20, 0x88, 0x1F, 0x27, 0x01, 0x30,
                     0x88, 0x1F, 0x25, 0x03, 0xC0, 0xC8, 0x96, 0x88, 0x1F, 0x43, 0x01, 0x08, 0x88,
                     0x1F, 0x44, 0x01, 0x02, 0x88, 0x1F, 0x42, 0x01, 0x01, 0x88, 0x1F, 0x45, 0x01,
                     0x18, 0x88, 0x1F, 0x22, 0x01, 0x09, 0x88, 0x1F, 0x21, 0x05, 0x01, 0x05, 0xAA,
                     0xBB, 0xCC, 0x88, 0x1F, 0x22, 0x01, 0x04, 0x88, 0x1F, 0x28, 0x00, 0x88}));
}

// Each bound is tried at its last accepted value and the one after. Gap type 0 is sent without a
// gap length even when one is set, while type 4 sends a length of 0.
TEST(CommandSet, SettingsBounds) {
    struct {
        Settings s;
        std::string packets;
    } cases[] = {
        {{14, 255, 255, 0}, Bytes({0x1F, 0x43, 0x01, 0x0E, 0x88})},
        {{15, 255, 255, 0}, ""},
        {{255, 4, 255, 0}, Bytes({0x1F, 0x44, 0x01, 0x04, 0x88})},
        {{255, 5, 255, 0}, ""},
        {{255, 255, 0, 3}, Bytes({0x1F, 0x42, 0x01, 0x00, 0x88})},
        {{255, 255, 5, 3}, ""},
        {{255, 255, 1, 3}, Bytes({0x1F, 0x42, 0x01, 0x01, 0x88, 0x1F, 0x45, 0x01, 0x18, 0x88})},
        {{255, 255, 4, 0}, Bytes({0x1F, 0x42, 0x01, 0x04, 0x88, 0x1F, 0x45, 0x01, 0x00, 0x88})},
        // The bound is on the millimetres: 16383 mm passes and is clamped to the
        // largest dot count; 16384 mm sends no gap length.
        {{255, 255, 1, 16383},
         Bytes({0x1F, 0x42, 0x01, 0x01, 0x88, 0x1F, 0x45, 0x02, 0xFF, 0xFF, 0x88})},
        {{255, 255, 1, 16384}, Bytes({0x1F, 0x42, 0x01, 0x01, 0x88})},
        // 2100 mm is 16783 dots at 203 dpi: more than the count can carry.
        {{255, 255, 2, 2100},
         Bytes({0x1F, 0x42, 0x01, 0x02, 0x88, 0x1F, 0x45, 0x02, 0xFF, 0xFF, 0x88})},
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SettingsPackets(c.s), c.packets)
            << c.s.darkness << " " << c.s.speed << " " << c.s.gapType << " " << c.s.gapLength;
}

TEST(CommandSet, MillimetresToDots) {
    CaptureJobProc job;
    // Dots are mm * dpi / 25.4 to the nearest whole: 3 mm is 23.98 at 203 dpi, so 24, and 35.43 at
    // 300 dpi, so 35. A negative length gives 0.
    struct {
        unsigned dpi;
        float mm;
        unsigned dots;
    } cases[] = {
        {203, 3, 24}, {300, 3, 35},
        {600, 2, 47}, {203, 0, 0},
        {203, -5, 0}, {4294967295u, 16383, 4294967295u},  // saturates instead of wrapping
    };
    for (const auto &c : cases) {
        job.Start(c.dpi);
        EXPECT_EQ(job.MmToPix(c.mm), c.dots) << c.dpi << " " << c.mm;
    }
}

TEST(CommandSet, LineWidthAndDotFigures) {
    // The width is sent in bytes, rounded up: 1 dot gives 1, 200 dots give 25 (0x19). A dot figure
    // up to 191 takes one byte; from 192 it takes two, high byte first, with the top two bits set.
    struct {
        unsigned width, maxSf, maxLE;
        std::string packets;
    } cases[] = {
        {384, 0, 0, Bytes({0x1F, 0x27, 0x01, 0x30, 0x88, 0x1F, 0x25, 0x02, 0x00, 0x00, 0x88})},
        {1, 191, 0, Bytes({0x1F, 0x27, 0x01, 0x01, 0x88, 0x1F, 0x25, 0x02, 0xBF, 0x00, 0x88})},
        {200, 192, 192,
         Bytes({0x1F, 0x27, 0x01, 0x19, 0x88, 0x1F, 0x25, 0x04, 0xC0, 0xC0, 0xC0, 0xC0, 0x88})},
    };
    for (const auto &c : cases) {
        LogCapture log;
        CaptureJobProc job;
        job.Start(4);  // no statistics: the figures stay as set
        job.StartPage(0);
        job.m_nPageWidth = c.width;
        job.m_nMaxSfDots = c.maxSf;
        job.m_nMaxLEDots = c.maxLE;
        job.SendPage();
        // The first 9 bytes are the 0x20 packet (4) and the 0x78 packet (5), the same for every
        // page; the width packet follows them.
        EXPECT_EQ(job.spooled.substr(9, c.packets.size()), c.packets) << c.width;
    }
}

// PushLine and PushPrint take the count already reduced by one, so 0 is a valid argument. 16383 is
// the largest value two bytes can carry and comes out as 0xFF 0xFF.
TEST(CommandSet, BodyPackets) {
    LogCapture log;
    CaptureJobProc job;
    job.Start();
    job.StartPage(0);
    ASSERT_TRUE(job.PushLine(0));
    ASSERT_TRUE(job.PushLine(16383));
    const unsigned char three[] = {1, 2, 3};
    ASSERT_TRUE(job.PushPrint(200, three, 3, 0));
    std::string line(48, '\x42');
    ASSERT_TRUE(job.PushPrint(0, reinterpret_cast<const unsigned char *>(line.data()), 48, 191));

    // The length byte covers count, offset and data: 1 + 2 + 3 = 6 for the offset 200, which needs
    // two bytes, and 1 + 1 + 48 = 50 (0x32) for the full line.
    std::string expected =
        Bytes({0x1F, 0x22, 0x01, 0x00, 0x88, 0x1F, 0x22, 0x02, 0xFF, 0xFF, 0x88, 0x1F, 0x21,
               0x06, 0x00, 0xC0, 0xC8, 1,    2,    3,    0x88, 0x1F, 0x21, 0x32, 0xBF, 0x00}) +
        line + Bytes({0x88});
    // Nothing has been sent yet, so the packets are read from the list itself. Their 75 bytes fit
    // in its first page, which holds no header at this point.
    const CPackagePage *page = job.m_packages.GetHead();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(page->m_data), page->m_nUsed), expected);
}

// Copies are repeated only while the total is at most one page; with two pages each is written
// once. Zero copies still write one.
TEST(CommandSet, CopiesRule) {
    struct {
        uint16_t copies;
        uint32_t totalPages;
        int written;
    } cases[] = {{3, 1, 3}, {3, 2, 1}, {0, 0, 1}, {1, 0, 1}, {2, 0, 2}};
    for (const auto &c : cases) {
        LogCapture log;
        CaptureJobProc job;
        job.Start();
        job.StartPage(0);
        job.m_wCopies = c.copies;
        job.m_wTotalPages = c.totalPages;
        job.Line({0x18});
        job.SendPage();
        EXPECT_EQ(job.spoolCalls, c.written) << c.copies << "/" << c.totalPages;
        EXPECT_EQ(log.Count("Copies: " + std::to_string(c.written) + " Bytes:"), 1u);
        // Every copy is the same bytes, so the total must divide evenly by their number.
        EXPECT_EQ(job.spooled.size() % size_t(c.written), 0u);
    }
}

TEST(CommandSet, PageNeedingTwoListPagesIsWrittenInWholePackets) {
    LogCapture log;
    CaptureJobProc job;
    job.Start(203, "Custom");
    job.StartPage(0);
    job.m_nPageWidth = 384;
    // Alternating lines defeat the run encoder: every line is a packet of 54 bytes.
    std::vector<unsigned char> a(48, 0xF0), b(48, 0x0F);
    for (int i = 0; i < 100; i++)
        job.OnImagePrint((i % 2 ? b : a).data(), 48, 1);
    job.SendPage();
    ASSERT_EQ(job.chunks.size(), 3u);  // the header's list page, then two of the body
    // No data byte here is 0x1F or 0x88, so a packet cut in two between list pages would show at a
    // chunk's end or at the next one's start.
    for (const std::string &chunk : job.chunks) {
        EXPECT_EQ(uint8_t(chunk.front()), 0x1F);
        EXPECT_EQ(uint8_t(chunk.back()), 0x88);
    }
    // A packet is 3 bytes of head, count, offset, 48 data bytes and the end byte. The other 25
    // lines and the trailer go to the last chunk.
    EXPECT_EQ(job.chunks[1].size(), 75u * 54u);  // 75 whole packets of 54 bytes
}

namespace {

// A spool that keeps each copy and is cancelled after a given number of them.
class CopySpool : public command_set::CPageSpool {
public:
    explicit CopySpool(int cancelAfter) : m_cancelAfter(cancelAfter) {}
    std::vector<std::string> copies;
    // Counted apart from copies, so that a missing or extra OnCopyWritten call shows.
    int told = 0;

    bool WriteToSpool(CPackageList const &list) override {
        std::string copy;
        for (const CPackagePage *page = list.GetHead(); page; page = list.GetNext(page))
            copy.append(reinterpret_cast<const char *>(page->m_data), page->m_nUsed);
        copies.push_back(copy);
        return true;
    }
    // Derived from the copies held: with a limit of 2 it turns true after the second write, before
    // a third.
    bool Cancelled() const override { return int(copies.size()) >= m_cancelAfter; }
    void OnCopyWritten() override { told++; }

private:
    int m_cancelAfter;
};

}  // namespace

// The command set alone, on a packet list, log and spool of the test's own: a
// page of one print line, its header from the figures handed over, written
// once per copy until the spool is cancelled.
TEST(CommandSet, WritesThePageItIsHandedToTheSpoolItIsHanded) {
    vexotest::MemoryLog log;
    CPackageList page;
    const unsigned char span[2] = {0x81, 0x7E};
    ASSERT_TRUE(command_set::PushPrint(page, 3, span, 2, 4));
    ASSERT_TRUE(command_set::PushLine(page, 200));
    // In order: width 64 dots (8 bytes), dot figures 9 and 7, darkness 3, speed 255 (no packet),
    // gap type 1, gap length 2 mm (16 dots) and 203 dpi.
    const command_set::tagPAGE_HEADER header = {64, 9, 7, 3, 255, 1, 2, 203};
    // The body is already in the list; this call puts the header ahead of it and the trailer
    // behind.
    ASSERT_TRUE(command_set::PushPageEnd(&log.Log(), 5, page, header));
    const std::string expected =
        Bytes({0x1F, 0x20, 0x00, 0x88, 0x1F, 0x78, 0x01, 0x20, 0x88, 0x1F, 0x27, 0x01, 0x08, 0x88,
               0x1F, 0x25, 0x02, 9,    7,    0x88, 0x1F, 0x43, 0x01, 3,    0x88, 0x1F, 0x42, 0x01,
               1,    0x88, 0x1F, 0x45, 0x01, 16,   0x88, 0x1F, 0x21, 0x04, 4,    3,    0x81, 0x7E,
               0x88, 0x1F, 0x22, 0x02, 0xC0, 0xC8, 0x88, 0x1F, 0x28, 0x00, 0x88});

    CopySpool spool(2);
    // Three copies are asked for and two written, yet the call returns true: a cancelled spool is
    // no failure. The log line names the three asked for and the bytes of a single copy.
    ASSERT_TRUE(command_set::WritePageData(&log.Log(), 5, page, 3, spool));
    EXPECT_EQ(spool.copies, std::vector<std::string>(2, expected));
    EXPECT_EQ(spool.told, 2);
    EXPECT_EQ(vexotest::Count(log.Text(), "PushPageEnd(5)"), 1u);
    EXPECT_EQ(vexotest::Count(log.Text(), "WritePageData(5) Copies: 3 Bytes: " +
                                              std::to_string(expected.size())),
              1u);
}
