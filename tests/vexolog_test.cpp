// The log line writer gives, byte for byte, what the C library's formatter
// gives for the same format, except that the texts it is given show their
// control bytes as "\xHH"; and it hands its lines to the stream at the same
// points as the stream's own writes.
#include "vexolog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "memory_log.h"

namespace {

using vexotest::MemoryLog;

template <typename... Args>
void ExpectLikePrintf(const char *format, Args... args) {
    char expected[4096];
    int n = snprintf(expected, sizeof(expected), "[f.cpp::fn(12)] [INFO  ]: ");
    n += snprintf(expected + n, sizeof(expected) - size_t(n), format, args...);
    snprintf(expected + n, sizeof(expected) - size_t(n), "\n");
    MemoryLog log;
    VexoLogSite site = {"f.cpp", "fn", 12, "INFO  "};
    VexoLogWrite(log.Log(), site, false, format, args...);
    EXPECT_EQ(log.Text(), expected) << format;
}

const char kPrefix[] = "[f.cpp::fn(12)] [INFO  ]: ";

// The message the writer gives for the format, without the line's prefix and
// the newline that ends it.
template <typename... Args>
std::string Message(const char *format, Args... args) {
    MemoryLog log;
    VexoLogSite site = {"f.cpp", "fn", 12, "INFO  "};
    VexoLogWrite(log.Log(), site, false, format, args...);
    const std::string text = log.Text();
    EXPECT_EQ(text.compare(0, strlen(kPrefix), kPrefix), 0) << text;
    EXPECT_EQ(text.back(), '\n') << text;
    return text.substr(strlen(kPrefix), text.size() - strlen(kPrefix) - 1);
}

// "\x" and two lowercase hex digits.
std::string Escaped(unsigned char c) {
    char text[5];
    snprintf(text, sizeof(text), "\\x%02x", c);
    return text;
}

bool IsControlByte(unsigned c) {
    return c <= 0x1F || c == 0x7F;
}

}  // namespace

#pragma GCC diagnostic ignored "-Wformat-security"

TEST(LogWriter, MatchesPrintf) {
    ExpectLikePrintf("plain text, no conversion");
    ExpectLikePrintf("%d %d %d", 0, -1, 2147483647);
    ExpectLikePrintf("%d", int(-2147483647 - 1));
    ExpectLikePrintf("%u %u", 0u, 4294967295u);
    ExpectLikePrintf("[expect: %ud, actual: %ud]", 48u, 0u);
    ExpectLikePrintf("%6d|%6d|%6d", 5, -12345, 1234567);
    ExpectLikePrintf("%2d.%02d%%", 7, 5);
    ExpectLikePrintf("%2d.%02d%%", -3, -7);
    ExpectLikePrintf("%ld %ld", 9223372036854775807L, -42L);
    ExpectLikePrintf("%c%c", 'C', 'F');
    ExpectLikePrintf("'%s' '%s'", "text", "");
    ExpectLikePrintf("'%.3s' '%.*s'", "abcdef", 2, "xyz");
    ExpectLikePrintf("%f %f %f %f", 1.0, 0.0, -2.0, 283.46);
    ExpectLikePrintf("%f %f", 1e300, 0.1 + 0.2);
    int local = 0;
    ExpectLikePrintf("%p", static_cast<void *>(&local));
}

TEST(LogWriter, OtherConversionsMatchPrintf) {
    // Flags, lengths and conversions outside the log's usual ones are handed
    // to the C library one at a time; texts stay with the writer.
    ExpectLikePrintf("[%-8s][%8s][%-3c][%3c]", "left", "right", 'l', 'r');
    ExpectLikePrintf("[%05s][%.2s][%*s][%-*s]", "ab", "cdef", 6, "gh", 6, "ij");
    ExpectLikePrintf("[%.*s][%.*s]", -1, "negative precision", 0, "none");
    ExpectLikePrintf("%x %X %o %#x %08x", 255u, 48879u, 8u, 255u, 3054u);
    ExpectLikePrintf("%+d % d %.3d %-6d| %*d %-*d|", 5, 7, 4, -12, 5, 3, -4, 9);
    ExpectLikePrintf("%lld %llu %hd %hhu %zu %jd %td", -9000000000LL, 18000000000ULL, short(-3),
                     (unsigned char)(200), size_t(77), intmax_t(-5), ptrdiff_t(12));
    ExpectLikePrintf("%lx %lu %lo", 0xdeadbeefUL, 4000000000UL, 511UL);
    ExpectLikePrintf("%6.2f %.0f %e %E %g %G %10.3e", 3.14159, 2.5, 12345.678, 0.00012, 1e-7, 1e20,
                     -6.02e23);
    ExpectLikePrintf("%a %Lf %Lg", 1.0, 2.5L, 1e100L);
    ExpectLikePrintf("%8.3f|%-8.1f|%+f|%08.2f", 1.5, -2.25, 3.0, -1.5);
    int local = 0;
    ExpectLikePrintf("%20p|%-20p|", static_cast<void *>(&local), static_cast<void *>(&local));
    ExpectLikePrintf("%lc%ls", wint_t('w'), L"ide");
    const char *volatile none = nullptr;
    ExpectLikePrintf("[%s][%.8s][%.3s][%10s]", none, none, none, none);
}

TEST(LogWriter, RepeatedLineIsWrittenEachTime) {
    MemoryLog log;
    VexoLogSite site = {"j.cpp", "On", 7, "INFO  "};
    VexoLogValues<unsigned, unsigned> values;
    for (unsigned lines : {1u, 1u, 3u, 1u, 1u})
        VexoLogAt(log.Log(), site, values, "On(%u, %u)", 48u, lines);
    EXPECT_EQ(log.Text(),
              "[j.cpp::On(7)] [INFO  ]: On(48, 1)\n[j.cpp::On(7)] [INFO  ]: On(48, 1)\n"
              "[j.cpp::On(7)] [INFO  ]: On(48, 3)\n[j.cpp::On(7)] [INFO  ]: On(48, 1)\n"
              "[j.cpp::On(7)] [INFO  ]: On(48, 1)\n");
}

TEST(LogWriter, LinesWithTextAreFormattedEveryTime) {
    // A text may change behind the same pointer: such lines are never reused.
    MemoryLog log;
    VexoLogSite site = {"d.cpp", "dump", 3, "INFO  "};
    VexoLogValues<const char *> values;
    char name[8] = "first";
    VexoLogAt(log.Log(), site, values, "%s", static_cast<const char *>(name));
    memcpy(name, "second", 7);
    VexoLogAt(log.Log(), site, values, "%s", static_cast<const char *>(name));
    EXPECT_EQ(log.Text(), "[d.cpp::dump(3)] [INFO  ]: first\n[d.cpp::dump(3)] [INFO  ]: second\n");
}

// Bytes of a cut line before its mark: the line, mark and newline make a log line.
constexpr size_t kCutAt = kVexoLogLineBytes - 1 - (sizeof(kVexoLogCutMark) - 1);

TEST(LogWriter, LongLineIsCutAndMarked) {
    // A long line is never split: what does not fit is dropped, so that
    // nothing of the text can begin a line of its own.
    const std::string a2045(2045, 'a');
    const std::string cut = std::string(kCutAt, 'a') + kVexoLogCutMark + "\n";
    struct Case {
        const char *name;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"longest whole line", a2045, a2045 + "\n"},
        {"one byte more", a2045 + "a", cut},
        {"far longer", std::string(20000, 'a'), cut},
        {"a character across the cut", std::string(kCutAt - 1, 'a') + "\xc3\xa9" + a2045,
         std::string(kCutAt - 1, 'a') + kVexoLogCutMark + "\n"},
        {"a character of three bytes", std::string(kCutAt - 2, 'a') + "\xe2\x82\xac" + a2045,
         std::string(kCutAt - 2, 'a') + kVexoLogCutMark + "\n"},
        {"an escape's backslash last", std::string(kCutAt - 1, 'a') + "\n" + a2045,
         std::string(kCutAt - 1, 'a') + kVexoLogCutMark + "\n"},
        {"an escape's x last", std::string(kCutAt - 2, 'a') + "\n" + a2045,
         std::string(kCutAt - 2, 'a') + kVexoLogCutMark + "\n"},
        {"an escape's first digit last", std::string(kCutAt - 3, 'a') + "\n" + a2045,
         std::string(kCutAt - 3, 'a') + kVexoLogCutMark + "\n"},
        {"an escape whole before the cut", std::string(kCutAt - 4, 'a') + "\n" + a2045,
         std::string(kCutAt - 4, 'a') + "\\x0a" + kVexoLogCutMark + "\n"},
    };
    for (const Case &c : cases) {
        MemoryLog log;
        VexoLogStatus(log.Log(), "%s", c.text.c_str());
        EXPECT_EQ(log.Text(), c.written) << c.name;
    }
}

TEST(LogWriter, NoTextBeginsALineWhereverItFalls) {
    // A keyword at every offset around the longest line, in the message of a
    // log line (after its prefix) and of a status line; the format's own
    // line that follows keeps its place.
    for (size_t before = 1990; before < 2100; before++) {
        const std::string text = std::string(before, 'x') + "PPD: DefaultDarkness=14";
        MemoryLog log;
        VexoLogSite site = {"f.cpp", "fn", 1, "WARN  "};
        VexoLogWrite(log.Log(), site, false, "%s\nnext %d", text.c_str(), 5);
        VexoLogStatus(log.Log(), "%s\nPAGE: 1 1", text.c_str());
        const std::string written = log.Text();
        size_t lines = 0;
        for (size_t at = 0; at < written.size(); lines++) {
            const size_t end = written.find('\n', at);
            ASSERT_NE(end, std::string::npos) << before;
            const std::string line = written.substr(at, end - at);
            EXPECT_LE(line.size() + 1, kVexoLogLineBytes) << before;
            EXPECT_TRUE(line.rfind("[f.cpp::fn(1)] [WARN  ]: xx", 0) == 0 || line == "next 5" ||
                        line.rfind("xx", 0) == 0 || line == "PAGE: 1 1")
                << before << ": " << line.substr(0, 40);
            at = end + 1;
        }
        EXPECT_EQ(lines, 4u) << before;
    }
}

TEST(LogWriter, TextsShowControlBytesEscaped) {
    struct Case {
        const char *text;
        const char *shown;
    };
    const Case cases[] = {
        {"\n", "\\x0a"},
        {"\r", "\\x0d"},
        {"\t", "\\x09"},
        {"\x01", "\\x01"},
        {"\x1b[2J", "\\x1b[2J"},
        {"\x1f", "\\x1f"},
        {"\x7f", "\\x7f"},
        {"\x80\xff", "\x80\xff"},
        {"\xc3\xa9tiquette", "\xc3\xa9tiquette"},
        {"C:\\labels\\x0a", "C:\\labels\\x0a"},  // backslashes stay as they are
        {"\nPPD: DefaultDarkness=14\r\nSTATE: +media-jam-error\n",
         "\\x0aPPD: DefaultDarkness=14\\x0d\\x0aSTATE: +media-jam-error\\x0a"},
        {"48 x 30 mm, roll #2 (white) ~ 100%", "48 x 30 mm, roll #2 (white) ~ 100%"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Message("[%s]", c.text), std::string("[") + c.shown + "]") << c.shown;
}

TEST(LogWriter, EveryByteValueOfATextAndACharacter) {
    EXPECT_EQ(Message("a%cz", 0), "a\\x00z");  // a NUL would hide the end of the line
    for (unsigned c = 1; c < 256; c++) {
        const std::string byte(1, char(c));
        const std::string shown = IsControlByte(c) ? Escaped((unsigned char)c) : byte;
        EXPECT_EQ(Message("a%sz", byte.c_str()), "a" + shown + "z") << c;
        EXPECT_EQ(Message("a%cz", int(c)), "a" + shown + "z") << c;
        EXPECT_EQ(shown.size(), IsControlByte(c) ? 4u : 1u) << c;
    }
}

TEST(LogWriter, ControlBytesAreFoundAnywhereInALongText) {
    // Texts are searched several bytes at a time: every byte value at every
    // place of a word, among neighbours on either side of the control range.
    MemoryLog log;
    VexoLogSite site = {"f.cpp", "fn", 12, "INFO  "};
    std::string expected;
    for (char around : {'a', ' ', '~', '\x80', '\xff'}) {
        for (size_t at = 0; at < 24; at++) {
            for (unsigned c = 1; c < 256; c++) {
                std::string text(24, around);
                text[at] = char(c);
                VexoLogWrite(log.Log(), site, false, "%s|", text.c_str());
                expected += kPrefix + text.substr(0, at) +
                            (IsControlByte(c) ? Escaped((unsigned char)c) : text.substr(at, 1)) +
                            text.substr(at + 1) + "|\n";
            }
        }
    }
    EXPECT_TRUE(log.Text() == expected);
}

TEST(LogWriter, PrecisionCountsTheBytesRead) {
    EXPECT_EQ(Message("%.3s|", "\n\n\nabc"), "\\x0a\\x0a\\x0a|");
    EXPECT_EQ(Message("%.*s|", 2, "\r\nPAGE: 9 9"), "\\x0d\\x0a|");
    EXPECT_EQ(Message("%.5s|", "ab\x7f"), "ab\\x7f|");

    // A header's text member may fill its 64 bytes with no NUL: only they are read.
    struct {
        char member[64];
        char after[8];
    } header;
    memset(header.member, '\n', sizeof(header.member));
    memcpy(header.after, "INFO: x", 8);
    std::string shown;
    for (int i = 0; i < 64; i++)
        shown += "\\x0a";
    EXPECT_EQ(Message("'%.64s'", header.member), "'" + shown + "'");
}

TEST(LogWriter, WidthPadsTheEscapedText) {
    EXPECT_EQ(Message("[%8s]", "a\nb"), "[  a\\x0ab]");
    EXPECT_EQ(Message("[%-8s]", "a\nb"), "[a\\x0ab  ]");
    EXPECT_EQ(Message("[%3s]", "\n"), "[\\x0a]");
    EXPECT_EQ(Message("[%*.2s]", 6, "\t\tx"), "[\\x09\\x09]");
    EXPECT_EQ(Message("[%5c][%-6c]", '\n', '\r'), "[ \\x0a][\\x0d  ]");
}

TEST(LogWriter, TheFormatsOwnBytesStay) {
    // The header dump's newlines are the filter's own, and a message's
    // trailing one ends its last line.
    EXPECT_EQ(Message("MediaClass '%.64s'\nMediaColor '%.64s'\n", "x\ny", "z"),
              "MediaClass 'x\\x0ay'\nMediaColor 'z'");
    EXPECT_EQ(Message("PAGE: %d %d\n", 3, 1), "PAGE: 3 1");
    EXPECT_EQ(Message("two\n\n"), "two\n");
    EXPECT_EQ(Message("\t%s\t", "\t"), "\t\\x09\t");
}

TEST(LogWriter, LinesAfterALongTextKeepTheirBytes) {
    // A text longer than a line's buffer before escaping, and one only after
    // it: the text is formatted again whole, its line cut, and the format's
    // later lines come out as they are.
    std::string longText, longShown;
    for (int i = 0; i < 400; i++) {
        longText += std::string(49, 'x') + "\n";
        longShown += std::string(49, 'x') + "\\x0a";
    }
    const std::string newlines(5000, '\n');
    std::string newlinesShown;
    for (size_t i = 0; i < newlines.size(); i++)
        newlinesShown += "\\x0a";

    struct Case {
        const char *name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"long text", longText, longShown},
        {"long once escaped", newlines, newlinesShown},
    };
    const std::string prefix = "[f.cpp::fn(1)] [WARN  ]: ";
    for (const Case &c : cases) {
        MemoryLog log;
        VexoLogSite site = {"f.cpp", "fn", 1, "WARN  "};
        VexoLogWrite(log.Log(), site, true, "%s|%d\n%s|%f\n%-20002d|\nend", c.text.c_str(), 5,
                     "end\r\n", 2.5, -7);
        const std::string first = prefix + c.shown;
        const size_t escape = first.rfind('\\', kCutAt - 1);
        const size_t keep = escape + 4 > kCutAt ? escape : kCutAt;  // no escape cut in two
        EXPECT_EQ(log.Text(), first.substr(0, keep) + kVexoLogCutMark +
                                  "\nend\\x0d\\x0a|2.500000\n-7" + std::string(kCutAt - 2, ' ') +
                                  kVexoLogCutMark + "\nend\n")
            << c.name;
        EXPECT_FALSE(site.kept) << c.name;
    }
}

TEST(LogWriter, UnlessSameWritesTheKeptLineByteForByte) {
    MemoryLog log;
    VexoLogSite site = {"d.cpp", "DebugPrintHeader", 5, "INFO  "};
    char member[64];
    memset(member, 'm', sizeof(member));
    memcpy(member, "\nPAGE: 9 9\n", 11);
    const std::string line =
        "[d.cpp::DebugPrintHeader(5)] [INFO  ]: MediaType '\\x0aPAGE: 9 9\\x0a" +
        std::string(53, 'm') + "'\ncupsInteger 3\n";
    VexoLogUnlessSame(log.Log(), site, false, "MediaType '%.64s'\ncupsInteger %d\n",
                      static_cast<const char *>(member), 3);
    EXPECT_TRUE(site.kept);
    VexoLogUnlessSame(log.Log(), site, true, "MediaType '%.64s'\ncupsInteger %d\n",
                      static_cast<const char *>(member), 3);
    EXPECT_EQ(log.Text(), line + line);
}

// The sizes of the writes a stream's file receives, and their bytes.
struct Writes {
    std::vector<size_t> sizes;
    std::string bytes;

    static ssize_t Write(void *cookie, const char *data, size_t size) {
        Writes *writes = static_cast<Writes *>(cookie);
        writes->sizes.push_back(size);
        writes->bytes.append(data, size);
        return ssize_t(size);
    }
};

// Twenty pages of a job's log through a stream on file: each write that
// reaches the file (collected by finish, once the file is closed) is at most
// a pipe's atomic size and ends at a line's end, and together they are the log.
// A pipe keeps a write of up to PIPE_BUF bytes whole: a line another process
// writes to it then starts a line of its own.
void CheckWritesEndAtLineEnds(FILE *file, const std::function<Writes()> &finish) {
    ASSERT_NE(file, nullptr);
    setvbuf(file, nullptr, _IONBF, 0);  // as standard error is
    std::string expected;
    {
        VexoLog log(file);
        VexoLogSite kept = {"j.cpp", "OnImagePrint", 318, "INFO  "};
        VexoLogSite text = {"r.cpp", "main", 9, "INFO  "};
        VexoLogValues<unsigned, unsigned> values;
        for (unsigned page = 1; page <= 20; page++) {
            for (unsigned line = 0; line < 240; line++) {
                VexoLogAt(log, kept, values, "OnImagePrint(%u, %u)", 48u, line % 3);
                expected += "[j.cpp::OnImagePrint(318)] [INFO  ]: OnImagePrint(48, " +
                            std::to_string(line % 3) + ")\n";
            }
            const std::string name(page * 97, 'q');
            VexoLogWrite(log, text, false, "page %u: %s", page, name.c_str());
            const std::string line =
                "[r.cpp::main(9)] [INFO  ]: page " + std::to_string(page) + ": " + name;
            expected += line.size() + 1 <= kVexoLogLineBytes
                            ? line + "\n"
                            : line.substr(0, kCutAt) + kVexoLogCutMark + "\n";
            VexoLogStatus(log, "PAGE: %u 1", page);
            expected += "PAGE: " + std::to_string(page) + " 1\n";
        }
    }  // the last lines are handed over as the stream ends
    fclose(file);
    const Writes writes = finish();
    EXPECT_TRUE(writes.bytes == expected);
    size_t at = 0;
    for (size_t size : writes.sizes) {
        EXPECT_LE(size, kVexoLogWriteBytes);
        at += size;
        EXPECT_EQ(writes.bytes[at - 1], '\n') << "a write ends inside a line at byte " << at;
    }
    EXPECT_GT(writes.sizes.size(), 20u);  // handed over as the staging filled, not once at the end
}

TEST(LogWriter, EveryWriteEndsAtALineEndWithinAPipesAtomicSize) {
    Writes writes;
    cookie_io_functions_t io = {nullptr, Writes::Write, nullptr, nullptr};
    CheckWritesEndAtLineEnds(fopencookie(&writes, "w", io), [&] { return writes; });
}

// A stream with a descriptor, as standard error is, is written through the
// descriptor: a socket of records keeps each write's bounds for the reader.
TEST(LogWriter, EveryWriteToADescriptorEndsAtALineEndWithinAPipesAtomicSize) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    Writes writes;
    std::thread reader([&writes, fd = ends[0]] {
        char record[1 << 16];
        for (ssize_t n; (n = recv(fd, record, sizeof(record), 0)) > 0;)
            Writes::Write(&writes, record, size_t(n));
        close(fd);
    });
    CheckWritesEndAtLineEnds(fdopen(ends[1], "w"), [&] {
        reader.join();
        return writes;
    });
}

TEST(LogWriter, StagedLinesStayWithTheirStream) {
    // Lines staged for one stream never reach another, whatever becomes of
    // the first stream's file and wherever the next one is opened.
    MemoryLog first;
    VexoLogSite site = {"f.cpp", "fn", 1, "INFO  "};
    VexoLogWrite(first.Log(), site, false, "for the first %d", 1);
    std::string second;
    {
        MemoryLog other;
        VexoLogWrite(other.Log(), site, false, "for the second %d", 2);
        second = other.Text();
    }
    MemoryLog third;  // may reuse the second's memory
    VexoLogWrite(third.Log(), site, false, "for the third %d", 3);
    EXPECT_EQ(first.Text(), "[f.cpp::fn(1)] [INFO  ]: for the first 1\n");
    EXPECT_EQ(second, "[f.cpp::fn(1)] [INFO  ]: for the second 2\n");
    EXPECT_EQ(third.Text(), "[f.cpp::fn(1)] [INFO  ]: for the third 3\n");
}
