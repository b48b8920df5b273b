// The log line writer gives, byte for byte, what the C library's formatter
// gives for the same format, except that the texts it is given show their
// control bytes as "\xHH"; and it hands its lines to the stream at the same
// points as the stream's own writes.
#include "vexolog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

class Captured {
public:
    Captured() : m_stream(open_memstream(&m_buffer, &m_size)) {}
    ~Captured() {
        fclose(m_stream);
        free(m_buffer);
    }
    FILE *Stream() { return m_stream; }
    std::string Text() {
        VexoLogSync(m_stream);
        fflush(m_stream);
        return std::string(m_buffer, m_size);
    }

private:
    char *m_buffer = nullptr;
    size_t m_size = 0;
    FILE *m_stream;
};

template <typename... Args>
void ExpectLikePrintf(const char *format, Args... args) {
    char expected[4096];
    int n = snprintf(expected, sizeof(expected), "\n[f.cpp::fn(12)] [INFO  ]: ");
    snprintf(expected + n, sizeof(expected) - size_t(n), format, args...);
    Captured log;
    VexoLogSite site = {"f.cpp", "fn", 12, "INFO  "};
    VexoLogWrite(log.Stream(), site, false, format, args...);
    EXPECT_EQ(log.Text(), expected) << format;
}

const char kPrefix[] = "\n[f.cpp::fn(12)] [INFO  ]: ";

// The message the writer gives for the format, without the line's prefix.
template <typename... Args>
std::string Message(const char *format, Args... args) {
    Captured log;
    VexoLogSite site = {"f.cpp", "fn", 12, "INFO  "};
    VexoLogWrite(log.Stream(), site, false, format, args...);
    const std::string text = log.Text();
    EXPECT_EQ(text.compare(0, strlen(kPrefix), kPrefix), 0) << text;
    return text.substr(strlen(kPrefix));
}

// "\x" and two lowercase hex digits.
std::string Escaped(unsigned char c) {
    char text[5];
    snprintf(text, sizeof(text), "\\x%02x", c);
    return text;
}

bool IsControlByte(unsigned c) {
    return (c >= 0x01 && c <= 0x1F) || c == 0x7F;
}

off_t FileSize(FILE *stream) {
    struct stat st;
    return fstat(fileno(stream), &st) == 0 ? st.st_size : -1;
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
    Captured log;
    VexoLogSite site = {"j.cpp", "On", 7, "INFO  "};
    VexoLogValues<unsigned, unsigned> values;
    for (unsigned lines : {1u, 1u, 3u, 1u, 1u})
        VexoLogAt(log.Stream(), site, values, "On(%u, %u)", 48u, lines);
    EXPECT_EQ(log.Text(),
              "\n[j.cpp::On(7)] [INFO  ]: On(48, 1)\n[j.cpp::On(7)] [INFO  ]: On(48, 1)"
              "\n[j.cpp::On(7)] [INFO  ]: On(48, 3)\n[j.cpp::On(7)] [INFO  ]: On(48, 1)"
              "\n[j.cpp::On(7)] [INFO  ]: On(48, 1)");
}

TEST(LogWriter, LinesWithTextAreFormattedEveryTime) {
    // A text may change behind the same pointer: such lines are never reused.
    Captured log;
    VexoLogSite site = {"d.cpp", "dump", 3, "INFO  "};
    VexoLogValues<const char *> values;
    char name[8] = "first";
    VexoLogAt(log.Stream(), site, values, "%s", static_cast<const char *>(name));
    memcpy(name, "second", 7);
    VexoLogAt(log.Stream(), site, values, "%s", static_cast<const char *>(name));
    EXPECT_EQ(log.Text(), "\n[d.cpp::dump(3)] [INFO  ]: first\n[d.cpp::dump(3)] [INFO  ]: second");
}

TEST(LogWriter, LongLineFallsBackWhole) {
    std::string longText(20000, 'x');
    Captured log;
    VexoLogSite site = {"f.cpp", "fn", 1, "WARN  "};
    VexoLogWrite(log.Stream(), site, true, "%s|%d", longText.c_str(), 5);
    EXPECT_EQ(log.Text(), "\n[f.cpp::fn(1)] [WARN  ]: " + longText + "|5");
    EXPECT_FALSE(site.kept);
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
    Captured log;
    VexoLogSite site = {"f.cpp", "fn", 12, "INFO  "};
    std::string expected;
    for (char around : {'a', ' ', '~', '\x80', '\xff'}) {
        for (size_t at = 0; at < 24; at++) {
            for (unsigned c = 1; c < 256; c++) {
                std::string text(24, around);
                text[at] = char(c);
                VexoLogWrite(log.Stream(), site, false, "%s|", text.c_str());
                expected += kPrefix + text.substr(0, at) +
                            (IsControlByte(c) ? Escaped((unsigned char)c) : text.substr(at, 1)) +
                            text.substr(at + 1) + "|";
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
    // The header dump's newlines and a message's trailing one are the
    // filter's own, as are control bytes written by a number conversion.
    EXPECT_EQ(Message("MediaClass '%.64s'\nMediaColor '%.64s'\n", "x\ny", "z"),
              "MediaClass 'x\\x0ay'\nMediaColor 'z'\n");
    EXPECT_EQ(Message("PAGE: %d %d\n", 3, 1), "PAGE: 3 1\n");
    EXPECT_EQ(Message("\t%s\t", "\t"), "\t\\x09\t");
}

TEST(LogWriter, TooLongLineIsEscapedWhole) {
    // Longer than a line's buffer before escaping, and only after it.
    std::string longText, longShown;
    for (int i = 0; i < 400; i++) {
        longText += std::string(49, 'x') + "\n";
        longShown += std::string(49, 'x') + "\\x0a";
    }
    const std::string newlines(5000, '\n');
    std::string newlinesShown;
    for (size_t i = 0; i < newlines.size(); i++)
        newlinesShown += "\\x0a";
    const std::string numbers = std::string(20000, ' ') + "-7";

    struct Case {
        const char *name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"long text", longText, longShown},
        {"long once escaped", newlines, newlinesShown},
    };
    for (const Case &c : cases) {
        Captured log;
        VexoLogSite site = {"f.cpp", "fn", 1, "WARN  "};
        VexoLogWrite(log.Stream(), site, true, "%s|%d|%s|%f|%-20002d|", c.text.c_str(), 5,
                     "end\r\n", 2.5, -7);
        const std::string text = log.Text();
        EXPECT_EQ(text, "\n[f.cpp::fn(1)] [WARN  ]: " + c.shown + "|5|end\\x0d\\x0a|2.500000|-7" +
                            std::string(20000, ' ') + "|")
            << c.name;
        EXPECT_EQ(text.find_first_of("\r\n", 1), std::string::npos) << c.name;
        EXPECT_FALSE(site.kept) << c.name;
    }
    EXPECT_EQ(Message("%20002d", -7), numbers);
}

TEST(LogWriter, UnlessSameWritesTheKeptLineByteForByte) {
    Captured log;
    VexoLogSite site = {"d.cpp", "DebugPrintHeader", 5, "INFO  "};
    char member[64];
    memset(member, 'm', sizeof(member));
    memcpy(member, "\nPAGE: 9 9\n", 11);
    const std::string line =
        "\n[d.cpp::DebugPrintHeader(5)] [INFO  ]: MediaType '\\x0aPAGE: 9 9\\x0a" +
        std::string(53, 'm') + "'\ncupsInteger 3\n";
    VexoLogUnlessSame(log.Stream(), site, false, "MediaType '%.64s'\ncupsInteger %d\n",
                      static_cast<const char *>(member), 3);
    EXPECT_TRUE(site.kept);
    VexoLogUnlessSame(log.Stream(), site, true, "MediaType '%.64s'\ncupsInteger %d\n",
                      static_cast<const char *>(member), 3);
    EXPECT_EQ(log.Text(), line + line);
}

TEST(LogWriter, LinesReachTheFileWhenTheStreamsOwnWritesWould) {
    // Two streams buffered as the filter buffers standard error: one written
    // by the writer, the other with the same bytes by fwrite. Once the writer
    // has handed its lines over (as anyone writing to the stream directly does
    // first), the files have grown at the same moments, and a direct fprintf
    // and fflush between lines keep their place.
    static char bufferA[1 << 16], bufferB[1 << 16];
    FILE *a = tmpfile();
    FILE *b = tmpfile();
    ASSERT_TRUE(a && b);
    setvbuf(a, bufferA, _IOFBF, sizeof(bufferA));
    setvbuf(b, bufferB, _IOFBF, sizeof(bufferB));
    VexoLogSite text = {"r.cpp", "main", 9, "INFO  "};
    VexoLogSite kept = {"j.cpp", "OnImagePrint", 318, "INFO  "};
    VexoLogValues<unsigned, unsigned> values;
    const std::string keptLine = "\n[j.cpp::OnImagePrint(318)] [INFO  ]: OnImagePrint(48, 1)";
    std::string long3000(3000, 'q');
    unsigned grew = 0;
    for (unsigned page = 1; page <= 40; page++) {
        const off_t start = FileSize(a);
        for (unsigned line = 0; line < 240; line++) {
            VexoLogAt(a, kept, values, "OnImagePrint(%u, %u)", 48u, 1u);
            fwrite(keptLine.data(), 1, keptLine.size(), b);
        }
        VexoLogWrite(a, text, false, "page %u: %s", page, long3000.c_str());
        fprintf(b, "\n[r.cpp::main(9)] [INFO  ]: page %u: %s", page, long3000.c_str());
        VexoLogSync(a);
        ASSERT_EQ(FileSize(a), FileSize(b)) << page;
        grew += FileSize(a) != start;
        fprintf(a, "\nPAGE: %u 1\n", page);
        fprintf(b, "\nPAGE: %u 1\n", page);
        if (page % 4 == 0) {
            fflush(a);
            fflush(b);
        }
        ASSERT_EQ(FileSize(a), FileSize(b)) << page;
    }
    EXPECT_GE(grew, 5u);  // the buffer filled between flushes, not only at them
    VexoLogSync(a);
    fflush(a);
    fflush(b);
    const off_t size = FileSize(a);
    ASSERT_EQ(size, FileSize(b));
    std::string contentA(size_t(size), 0), contentB(size_t(size), 0);
    rewind(a);
    rewind(b);
    ASSERT_EQ(fread(contentA.data(), 1, contentA.size(), a), contentA.size());
    ASSERT_EQ(fread(contentB.data(), 1, contentB.size(), b), contentB.size());
    EXPECT_TRUE(contentA == contentB);
    fclose(a);
    fclose(b);
}
