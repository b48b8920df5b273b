// The log's messages as the application formats them for PAPPL: numbers
// whole (PAPPL 1.3.1's own formatting loses their last digit on glibc 2.41),
// string arguments escaped as PAPPL escapes them, the message's own text as
// it stands.
#include "pappl_mends/log_text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

namespace {

std::string Text(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = vexoapp::LogText(format, ap);
    va_end(ap);
    return text;
}

TEST(LogText, NumbersAreWholeAndStringArgumentsEscaped) {
    EXPECT_EQ(Text("Page %u ends after %u of its %u rows", 1u, 75u, 239u),
              "Page 1 ends after 75 of its 239 rows");
    EXPECT_EQ(Text("IPP/%d.%d request-id=%d, status-code=%s", 2, 0, 13, "successful-ok"),
              "IPP/2.0 request-id=13, status-code=successful-ok");
    EXPECT_EQ(Text("Saving system state to '%s'.", "/tmp/a'b"),
              "Saving system state to '/tmp/a\\'b'.");
    EXPECT_EQ(Text("[%s]", "line\nnext\t\"q\"\\ \x01\x7f\r"),
              "[line\\nnext\\t\\\"q\\\"\\\\ \\001\\177\\r]");
    EXPECT_EQ(Text("%5.1f%% %ld %lu %x %c|%-4d|%*d|%03u", 2.5, -5L, 7UL, 255u, 'Z', 3, 4, 42, 7u),
              "  2.5% -5 7 ff Z|3   |  42|007");
    EXPECT_EQ(Text("%s and %s", static_cast<const char *>(nullptr), "x"), "(null) and x");
    EXPECT_EQ(Text("ends in %"), "ends in %");
    EXPECT_EQ(Text(""), "");
}

}  // namespace
