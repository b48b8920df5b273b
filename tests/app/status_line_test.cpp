// The status subcommand's line, from the answers the server gives, and the
// resource it asks a printer of the local server at.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subcommands.h"

namespace {

// An answer with prefix-state, prefix-state-change-date-time (unless 0) and
// prefix-state-reasons.
ipp_t *Answer(const std::string &prefix, int state, time_t since,
              const std::vector<const char *> &reasons) {
    ipp_t *answer = ippNew();
    ippAddInteger(answer, IPP_TAG_PRINTER, IPP_TAG_ENUM, (prefix + "-state").c_str(), state);
    if (since)
        ippAddDate(answer, IPP_TAG_PRINTER, (prefix + "-state-change-date-time").c_str(),
                   ippTimeToDate(since));
    ippAddStrings(answer, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (prefix + "-state-reasons").c_str(),
                  int(reasons.size()), nullptr, reasons.data());
    return answer;
}

TEST(StatusLine, SaysTheStateSinceWhenAndTheReasonsApart) {
    const time_t since = 1798677215;  // Thu, 31 Dec 2026 00:33:35 GMT
    const struct {
        const char *prefix;
        int state;
        time_t since;
        std::vector<const char *> reasons;
        const char *line;
    } cases[] = {
        {"system",
         IPP_PSTATE_IDLE,
         since,
         {"none"},
         "Running, idle since Thu, 31 Dec 2026 00:33:35 GMT."},
        {"system",
         IPP_PSTATE_IDLE,
         since,
         {"offline"},
         "Running, idle since Thu, 31 Dec 2026 00:33:35 GMT; offline."},
        {"printer",
         IPP_PSTATE_STOPPED,
         since,
         {"offline", "paused"},
         "Running, stopped since Thu, 31 Dec 2026 00:33:35 GMT; offline, paused."},
        {"printer",
         IPP_PSTATE_PROCESSING,
         since,
         {"none", "media-low"},
         "Running, processing jobs since Thu, 31 Dec 2026 00:33:35 GMT; media-low."},
        {"system", IPP_PSTATE_IDLE, 0, {"none"}, "Running, idle."},
    };
    for (const auto &c : cases) {
        ipp_t *answer = Answer(c.prefix, c.state, c.since, c.reasons);
        EXPECT_EQ(vexoapp::StatusLine(answer, c.prefix), c.line);
        ippDelete(answer);
    }
}

TEST(StatusLine, ThePrinterIsAskedWhereTheServerNamesIt) {
    const struct {
        const char *name, *resource;
    } cases[] = {
        {"jw47", "/ipp/print/jw47"},
        {"JW47 at the desk", "/ipp/print/JW47_at_the_desk"},
        {"a/b?c#d", "/ipp/print/a_b_c_d"},
        {"two  spaces\tand \"quotes\"", "/ipp/print/two_spaces_and_quotes"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vexoapp::PrinterResource(c.name), c.resource) << c.name;
}

}  // namespace
