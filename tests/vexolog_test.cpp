// The log line writer gives, byte for byte, what the C library's formatter
// gives for the same format.
#include "vexolog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    ExpectLikePrintf("%s", "a line\nwith its own newline\n");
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
