// The whole log of a few rich jobs, compared with a fixture that was checked line by
// line: every log line keeps its bytes, its function field included, whatever function
// the code writes it from. Only source line numbers may change; they are masked.
// Run with VEXO_UPDATE_FIXTURES=1 to rewrite the fixture, then read its diff.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "raster_writer.h"
#include "wait.h"

using namespace vexotest;

namespace {

const std::string kFixture = VEXO_FIXTURES_DIR "/rich-jobs.log";

std::vector<std::string> Args() {
    return {VEXO_FILTER_PATH, "42", "user", "label job", "1", "Darkness=8"};
}

// A small label with settings: dots at its corners and a bar, blank rows at its end.
TestPage Small(unsigned rotation, const char *sizeName = "w136h85", unsigned height = 40) {
    TestPage page = MakePage(64, height, 203, sizeName);
    for (unsigned x = 0; x < 64; x++)
        page.SetPixel(x, 3);
    page.SetPixel(0, 0);
    page.SetPixel(63, 0);
    page.SetPixel(5, 20);
    unsigned settings[8] = {5, 2, 1, 3, rotation, 1, 0, 128};
    for (unsigned i = 0; i < 8; i++)
        page.header.cupsInteger[i] = settings[i];
    return page;
}

// Masks the source line numbers and where the filter was built (argv[0]).
std::string MaskLineNumbers(std::string log) {
    static const std::regex site(R"(\[([A-Za-z_]+\.cpp)::([A-Za-z_]+)\(\d+\)\])");
    const std::string filter = VEXO_FILTER_PATH;
    for (size_t at; (at = log.find(filter)) != std::string::npos;)
        log.replace(at, filter.size(), "rastertovexo");
    return std::regex_replace(log, site, "[$1::$2(N)]");
}

std::string Job(const std::string &name, const std::string &log) {
    return "=== " + name + " ===\n" + MaskLineNumbers(log);
}

// Page 1 whole, then page 2's header and half its lines; the cancel comes while the
// filter waits for the rest. Page 2 has fewer than 100 lines, so what it logs does not
// depend on how much of it the filter had read.
std::string CancelledJobLog() {
    const std::string one = WriteRaster({Small(0)});
    const std::string two = WriteRaster({Small(0), Small(0)});
    const size_t secondHeader = one.size();
    ChildProcess child(Args());
    child.Write(two.substr(0, secondHeader + 1796 + 8 * 20));
    EXPECT_TRUE(vexotest::WaitUntil(
        [&] { return child.ErrorSoFar().find("\nPAGE: 1 1\n") != std::string::npos; },
        std::chrono::seconds(10)));
    // The filter has read what it was given and waits for the rest of page 2.
    EXPECT_TRUE(vexotest::WaitUntilWaitingForInput(child.Pid(), std::chrono::seconds(10)));
    child.Signal(SIGTERM);
    return child.Wait().err;
}

std::string RichJobsLog() {
    std::string all;
    for (unsigned rotation = 0; rotation < 4; rotation++)
        all += Job("rotation " + std::to_string(rotation),
                   RunProcess(Args(), WriteRaster({Small(rotation)})).err);

    all +=
        Job("custom page, twice", RunProcess(Args(), WriteRaster({Small(0, "Custom.100x50", 120),
                                                                  Small(0, "Custom.100x50", 120)}))
                                      .err);

    const std::string whole = WriteRaster({Small(0)});
    all += Job("truncated page", RunProcess(Args(), whole.substr(0, whole.size() - 8 * 30)).err);

    TestPage deep = MakePage(32, 8);
    deep.header.cupsBitsPerPixel = deep.header.cupsBitsPerColor = 8;
    deep.header.cupsBytesPerLine = 32;
    deep.pixels.assign(32 * 8, 0x80);
    all += Job("refused page", RunProcess(Args(), WriteRaster({Small(0), deep, Small(0)})).err);

    all += Job("cancel", CancelledJobLog());
    return all;
}

TEST(LogFixture, RichJobsLogAsChecked) {
    const std::string log = RichJobsLog();
    if (getenv("VEXO_UPDATE_FIXTURES")) {
        ASSERT_TRUE(WriteFile(kFixture, log));
        GTEST_SKIP() << "fixture rewritten: " << kFixture;
    }
    const std::string expected = ReadFile(kFixture);
    ASSERT_FALSE(expected.empty()) << kFixture;
    if (log == expected)
        return;
    // The first line that differs, with its neighbours.
    size_t at = 0;
    while (at < log.size() && at < expected.size() && log[at] == expected[at])
        at++;
    const size_t from = expected.rfind('\n', at > 0 ? at - 1 : 0);
    const size_t start = from == std::string::npos ? 0 : from;
    ADD_FAILURE() << "log differs from " << kFixture << " at byte " << at << "\nexpected:\n"
                  << expected.substr(start, 300) << "\nactual:\n"
                  << log.substr(start, 300);
}

// In the job's language only the messages to the user change: every log line
// keeps its English bytes.
TEST(LogFixture, InTheJobsLanguageOnlyTheUserMessagesChange) {
    std::string expected = ReadFile(kFixture);
    ASSERT_FALSE(expected.empty()) << kFixture;
    const struct {
        const char *english, *german;
    } messages[] = {
        {"WARNING: Page 1 is incomplete: its print data ended after 10 of 40 lines, the rest of "
         "the label is blank.\n",
         "WARNING: Seite 1 ist unvollständig: ihre Druckdaten endeten nach 10 von 40 Zeilen, der "
         "Rest des Etiketts bleibt leer.\n"},
        {"ERROR: Page 2 was not printed: it is not one bit per pixel.\n",
         "ERROR: Seite 2 wurde nicht gedruckt: sie hat nicht ein Bit pro Pixel.\n"},
        {"WARNING: The job was cancelled: no further labels are printed.\n",
         "WARNING: Der Auftrag wurde abgebrochen: es werden keine weiteren Etiketten gedruckt.\n"},
    };
    for (const auto &m : messages) {
        const size_t at = expected.find(m.english);
        ASSERT_NE(at, std::string::npos) << m.english;
        expected.replace(at, strlen(m.english), m.german);
    }
    const char *saved = getenv("LANG");
    const std::string savedLang = saved ? saved : "";
    setenv("LANG", "de_DE.UTF-8", 1);  // as cupsd sets it for a job in German
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    const std::string log = RichJobsLog();
    saved ? setenv("LANG", savedLang.c_str(), 1) : unsetenv("LANG");
    EXPECT_TRUE(log == expected) << "the German job's log differs from the fixture beyond its "
                                    "three messages";
}

}  // namespace
