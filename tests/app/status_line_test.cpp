// The status subcommand's line, from the answers the server gives, and the
// resource it asks a printer of the local server at.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdlib>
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
    // A since of 0 leaves the attribute out instead of dating it 1970, which gives the case of an
    // answer without a date.
    if (since)
        ippAddDate(answer, IPP_TAG_PRINTER, (prefix + "-state-change-date-time").c_str(),
                   ippTimeToDate(since));
    // libcups adds no attribute of zero values, so reasons must hold at least one keyword, "none"
    // when there is nothing to tell.
    ippAddStrings(answer, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (prefix + "-state-reasons").c_str(),
                  int(reasons.size()), nullptr, reasons.data());
    // The caller owns the message and frees it with ippDelete.
    return answer;
}

TEST(StatusLine, SaysTheStateSinceWhenAndTheReasonsApart) {
    const time_t since = 1798677215;  // Thu, 31 Dec 2026 00:33:35 GMT
    // The keyword "none" is left out of the line, alone or beside another: {"none", "media-low"}
    // ends in "; media-low." and {"none"} in a bare full stop.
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

// In the command line's language (LANG, with LC_ALL and LC_MESSAGES unset):
// the sentence and the state translated, the date as HTTP writes it and the
// reasons as IPP's keywords.
TEST(StatusLine, SpeaksTheCommandLinesLanguage) {
    const time_t since = 1798677215;  // Thu, 31 Dec 2026 00:33:35 GMT
    // The parts change places between languages, so whole sentences are compared: Japanese and
    // Chinese put the date before the state. The stopped line has a date and two reasons, the idle
    // one neither.
    const struct {
        const char *lang, *stopped, *idle;
    } cases[] = {
        {"de_DE.UTF-8", "Läuft, angehalten seit Thu, 31 Dec 2026 00:33:35 GMT; offline, paused.",
         "Läuft, bereit."},
        {"fr_FR.UTF-8",
         "En cours d'exécution, arrêté depuis Thu, 31 Dec 2026 00:33:35 GMT ; offline, paused.",
         "En cours d'exécution, inactif."},
        {"ja_JP.UTF-8", "動作中、Thu, 31 Dec 2026 00:33:35 GMT から停止中。offline, paused。",
         "動作中、待機中。"},
        {"pt_BR.UTF-8", "Em execução, parado desde Thu, 31 Dec 2026 00:33:35 GMT; offline, paused.",
         "Em execução, ocioso."},
        {"zh_CN.UTF-8", "正在运行，自 Thu, 31 Dec 2026 00:33:35 GMT 起已停止；offline, paused。",
         "正在运行，空闲。"},
        {"C", "Running, stopped since Thu, 31 Dec 2026 00:33:35 GMT; offline, paused.",
         "Running, idle."},
    };
    const char *saved = getenv("LANG");
    // A copy, as setenv below may invalidate the string getenv points to; after that, saved only
    // tells an unset LANG from an empty one.
    const std::string lang = saved ? saved : "";
    // Both outrank LANG in the choice of the message language, so either one left set would hide
    // the language of the rows.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    for (const auto &c : cases) {
        // StatusLine has to find the language anew at each call; one kept from the first row would
        // fail the second.
        setenv("LANG", c.lang, 1);
        ipp_t *stopped = Answer("printer", IPP_PSTATE_STOPPED, since, {"offline", "paused"});
        ipp_t *idle = Answer("system", IPP_PSTATE_IDLE, 0, {"none"});
        EXPECT_EQ(vexoapp::StatusLine(stopped, "printer"), c.stopped) << c.lang;
        EXPECT_EQ(vexoapp::StatusLine(idle, "system"), c.idle) << c.lang;
        ippDelete(stopped);
        ippDelete(idle);
    }
    // Tests that run later in this process find LANG as it was, unset included.
    if (saved)
        setenv("LANG", lang.c_str(), 1);
    else
        unsetenv("LANG");
}

TEST(StatusLine, ThePrinterIsAskedWhereTheServerNamesIt) {
    // Space, tab, quote, '/', '?' and '#' become an underscore, a run of them just one, and a
    // quote at the end leaves nothing: the space and quote before "quotes" make one underscore
    // together. Letters keep their case.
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
