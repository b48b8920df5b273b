// The filter's standard error in a real cupsd, which reads every line of it as a
// message and acts on those that begin with one of its keywords: no text of a job can
// begin such a line, however long the filter's lines grow, and the lines a back end
// writes to the same pipe while the filter logs all reach cupsd.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cups_harness.h"
#include "cups_server.h"
#include "raster_writer.h"
#include "test_text.h"

namespace vexocups {
namespace {

using namespace cupsd;
using vexotest::TestPage;

constexpr int kJobSeconds = 120;  // bounded wait; a sanitizer build is slow

// The scheduler commands a job's texts carry: each would change the queue's
// description, its state, markers or message, or its page count.
const char *const kCommands[] = {
    "PPD: DefaultDarkness=14 DefaultRotation=180",
    "STATE: +media-jam-error",
    "ATTR: marker-names=Pwned marker-levels=1",
    "INFO: Paper on fire, call 555-0100",
    "PAGE: 9 9",
};

// The printer's attributes as ipptool shows them.
std::string PrinterAttributes(PrivateCupsd &server) {
    vexotest::ProcessResult run = vexotest::RunProcess(
        {Tool("ipptool"), "-tv", "ipp://" + server.Address() + "/printers/jw47",
         "get-printer-attributes.test"});
    EXPECT_TRUE(run.exited && run.status == 0) << run.out << run.err;
    return run.out;
}

// What the job's texts would have changed: the queue's description, state reasons,
// markers and state message.
void ExpectQueueUnchanged(PrivateCupsd &server, const std::string &ppdBefore) {
    EXPECT_TRUE(vexotest::ReadFile(server.Path("etc/ppd/jw47.ppd")) == ppdBefore)
        << "the queue's PPD was rewritten";
    const std::string attributes = PrinterAttributes(server);
    EXPECT_TRUE(vexotest::Has(attributes, "printer-state-reasons (keyword) = none\n"))
        << attributes;
    EXPECT_FALSE(vexotest::Has(attributes, "marker-names")) << attributes;
    EXPECT_FALSE(vexotest::Has(attributes, "Paper on fire")) << attributes;
}

// Prints the file on jw47 and waits until the queue is empty.
void Print(PrivateCupsd &server, const std::string &file, std::vector<std::string> lpArgs = {}) {
    lpArgs.insert(lpArgs.begin(), {"-d", "jw47"});
    lpArgs.push_back(file);
    ExpectSuccess(server.Client("lp", lpArgs), "lp");
    EXPECT_TRUE(server.WaitForJobs("jw47", kJobSeconds)) << server.ErrorLog();
}

// The header's text members so that the header dump's cupsString line, which starts
// "cupsString '" and shows each member quoted and escaped (four bytes a control byte),
// shows text from byte at of the line on.
void PlaceInDumpLine(cups_page_header2_t &header, const std::string &text, size_t at) {
    const size_t separator = 3;  // "' '" between two members
    size_t pos = strlen("cupsString '");
    unsigned member = 0;
    memset(header.cupsString, 0, sizeof(header.cupsString));
    // Members that show `shown` bytes: control bytes, then plain ones.
    auto fill = [&](size_t shown) {
        char *m = header.cupsString[member++];
        const size_t controls = shown / 4;
        memset(m, '\x01', controls);
        memset(m + controls, 'a', shown % 4);
        pos += shown + separator;
    };
    while (at - pos >= 200 + separator + separator)
        fill(200);
    if (at - pos >= separator)
        fill(at - pos - separator);
    char *last = header.cupsString[member];
    memset(last, 'a', at - pos);
    memcpy(last + (at - pos), text.data(), text.size());
}

TEST(CupsdStatusPipe, HeaderTextsBeginNoLineAtAnyOffset) {
    PrivateCupsd server(WithBuildFilter());
    ASSERT_TRUE(server.Running()) << server.StartError();
    const std::string out = AddQueue(server, BuildPpd());
    const std::string ppdBefore = vexotest::ReadFile(server.Path("etc/ppd/jw47.ppd"));
    ASSERT_FALSE(ppdBefore.empty());

    // A page for each offset around the end of cupsd's line buffer (2047 bytes).
    std::vector<TestPage> pages;
    for (const char *command : kCommands) {
        for (size_t at = 2038; at < 2056; at++) {
            TestPage page = vexotest::Label(unsigned(at), 64, 40);
            PlaceInDumpLine(page.header, command, at);
            pages.push_back(page);
        }
    }
    const std::string raster = server.Path("texts.ras");
    ASSERT_TRUE(vexotest::WriteFile(raster, vexotest::WriteRaster(pages)));
    Print(server, raster);

    vexotest::ProcessResult printed;
    printed.out = vexotest::ReadFile(out);
    EXPECT_EQ(DecodeOutput(printed).pages.size(), pages.size());
    const std::string pageLog = vexotest::ReadFile(server.Path("log/page_log"));
    EXPECT_TRUE(vexotest::Has(pageLog, " total " + std::to_string(pages.size()) + " ")) << pageLog;
    ExpectQueueUnchanged(server, ppdBefore);
}

// Ten options p00 to p09 of about 2 KB in all, as lp -o sends them and cupsd passes
// them on in argv[5] ("name=value", one space apart): all A, or with text starting at
// byte at of them.
std::vector<std::string> LongOptions(const std::string &text = "", size_t at = 0) {
    const size_t valueBytes = 199, optionBytes = 4 + valueBytes + 1;
    std::vector<std::string> args;
    for (size_t i = 0; i < 10; i++) {
        std::string value(valueBytes, 'A');
        const size_t start = i * optionBytes + 4;
        if (!text.empty() && at >= start && at + text.size() <= start + valueBytes)
            value.replace(at - start, text.size(), text);
        args.insert(args.end(), {"-o", "p0" + std::to_string(i) + "=" + value});
    }
    return args;
}

TEST(CupsdStatusPipe, LongOptionsBeginNoLineAtAnyOffset) {
    PrivateCupsd server(WithBuildFilter());
    ASSERT_TRUE(server.Running()) << server.StartError();
    AddQueue(server, BuildPpd());
    const std::string ppdBefore = vexotest::ReadFile(server.Path("etc/ppd/jw47.ppd"));
    const std::string raster = server.Path("one.ras");
    ASSERT_TRUE(vexotest::WriteFile(raster, vexotest::WriteRaster({vexotest::Label(1, 64, 40)})));

    // Where the options start in the filter's line that logs them, as cupsd read it.
    Print(server, raster, LongOptions());
    const std::string log = server.ErrorLog();
    const size_t line = log.rfind("[rastertovexo.cpp::DebugArgv(", log.find("[INFO  ]: argv[5]="));
    const size_t options = log.find("p00=A", line);
    ASSERT_NE(options, std::string::npos) << log;
    ASSERT_EQ(log.find('\n', line), log.find('\n', options)) << "not one line";
    const size_t first = options - line;

    // Each job puts the command one byte further around the end of cupsd's line buffer.
    const std::string command = "PPD:DefaultDarkness=13";
    unsigned jobs = 1;
    for (size_t at = 2040; at < 2056; at++, jobs++)
        Print(server, raster, LongOptions(command, at - first));
    const std::string pageLog = vexotest::ReadFile(server.Path("log/page_log"));
    EXPECT_EQ(vexotest::Count(pageLog, " total 1 "), jobs) << pageLog;
    ExpectQueueUnchanged(server, ppdBefore);
}

TEST(CupsdStatusPipe, EveryLineOfTheBackendReachesTheScheduler) {
    ServerSetup setup;
    setup.filter = FilterPath();
    setup.backends = {{"vexostatus", VEXO_STATUS_BACKEND}};
    PrivateCupsd server(setup);
    ASSERT_TRUE(server.Running()) << server.StartError();
    ExpectSuccess(server.Client("lpadmin", {"-p", "jw47", "-E", "-v", "vexostatus://printer", "-P",
                                            BuildPpd()}),
                  "lpadmin");
    std::vector<TestPage> pages;
    for (unsigned seed = 0; seed < 20; seed++)
        pages.push_back(vexotest::Label(seed));
    const std::string raster = server.Path("labels.ras");
    ASSERT_TRUE(vexotest::WriteFile(raster, vexotest::WriteRaster(pages)));
    Print(server, raster);

    // The back end's last lines say how many levels it sent and that the labels ran out.
    const std::string attributes = PrinterAttributes(server);
    const std::string high = "marker-high-levels (integer) = ";
    const size_t at = attributes.find(high);
    ASSERT_NE(at, std::string::npos) << attributes;
    const unsigned levels = unsigned(std::stoul(attributes.substr(at + high.size())));
    EXPECT_GT(levels, 20u);  // it read the job in many small pieces
    EXPECT_TRUE(vexotest::Has(attributes, "media-empty-error")) << attributes;
    EXPECT_TRUE(vexotest::Has(attributes, "marker-levels (integer) = " + std::to_string(levels)))
        << attributes;
    // Every level line reached cupsd as a line of its own, each once.
    const std::string log = server.ErrorLog();
    for (unsigned level = 1; level <= levels; level++)
        EXPECT_EQ(
            vexotest::Count(log, "] [Job 1] ATTR: marker-levels=" + std::to_string(level) + "\n"),
            1u)
            << level;
    EXPECT_EQ(vexotest::Count(log, "] [Job 1] STATE: +media-empty-error\n"), 1u);
}

}  // namespace
}  // namespace vexocups
