// The driver in a real, private cupsd on 127.0.0.1: a queue with a file: device,
// jobs sent with lp, the printed stream decoded, the filter's log read back; and the
// staged install as cups-driverd offers it.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cups_harness.h"
#include "cups_server.h"
#include "raster_writer.h"
#include "test_text.h"

namespace vexocups {
namespace {

using namespace cupsd;

// The lines of text that contain what.
std::vector<std::string> LinesWith(const std::string &text, const std::string &what) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(what) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// "[Job 1] [rastertovexo.cpp::main(NN)] [INFO  ]: ...", as cupsd logs the filter's line.
bool IsMainInfoLine(const std::string &line) {
    const std::string head = "[Job 1] [rastertovexo.cpp::main(", tail = ")] [INFO  ]: ";
    size_t at = line.find(head);
    if (at == std::string::npos) {
        return false;
    }
    size_t digits = line.find_first_not_of("0123456789", at + head.size());
    return digits != std::string::npos && digits > at + head.size() &&
           line.compare(digits, tail.size(), tail) == 0;
}

// lp -n 2: the upstream filters make the two copies (cupsManualCopies), our filter
// prints each as a label, and CUPS counts both pages from the filter's PAGE: lines.
TEST(Cupsd, PrintsTwoLabelsAtDarkness10) {
    PrivateCupsd server(WithBuildFilter());
    ASSERT_TRUE(server.Running()) << server.StartError();
    std::vector<vexo::DecodedPage> pages =
        PrintThrough(server, BuildPpd(), SamplePath("label.pdf"), {"-n", "2", "-o", "Darkness=10"});
    ASSERT_EQ(pages.size(), 2u) << server.ErrorLog();
    for (const vexo::DecodedPage &page : pages) {
        EXPECT_EQ(page.darkness, 10);
        EXPECT_EQ(page.speed, -1);
        EXPECT_EQ(page.lineBytes, 48u);
        ExpectLabelAt(page, SmallLabel(), 0);
    }
    std::string log = server.ErrorLog();
    // The filter's own diagnostics reach the log at debug level only, one per line,
    // in the filter's own form.
    std::vector<std::string> own = LinesWith(log, ".cpp::");
    EXPECT_FALSE(own.empty()) << log;
    for (const std::string &line : own) {
        EXPECT_EQ(line.rfind("D [", 0), 0u) << line;
    }
    EXPECT_TRUE(std::any_of(own.begin(), own.end(), IsMainInfoLine))
        << "no \"[Job 1] [rastertovexo.cpp::main(NN)] [INFO  ]: \" line in the error log";
    // Each page's status line reached CUPS as a line of its own, and the job's page
    // count (the page log's total) is made from them.
    EXPECT_EQ(vexotest::Count(log, "[Job 1] PAGE: 1 1\n"), 1u) << log;
    EXPECT_EQ(vexotest::Count(log, "[Job 1] PAGE: 2 1\n"), 1u);
    std::string pageLog = vexotest::ReadFile(server.Path("log/page_log"));
    EXPECT_NE(pageLog.find(" total 2 "), std::string::npos) << pageLog;
}

// Presets the CUPS way: the queue's own default (lpadmin -o) applies where nothing
// overrides it, and an instance of the queue (lpoptions -p jw47/small) carries a
// smaller label and another darkness. The instance lives in the user's lpoptions file
// (~/.cups/lpoptions) or the system's (root's, from CUPS 2.4.3 on), here under the
// private directory (HOME, CUPS_SERVERROOT), so neither of this machine's is touched.
TEST(Cupsd, QueueDefaultAndInstanceCarryTheirSettings) {
    PrivateCupsd server(WithBuildFilter());
    ASSERT_TRUE(server.Running()) << server.StartError();
    std::string out = AddQueue(server, BuildPpd());
    ExpectSuccess(server.Client("lpadmin", {"-p", "jw47", "-o", "Darkness=10"}), "lpadmin -o");

    std::vector<vexo::DecodedPage> pages =
        PrintOn(server, "jw47", out, SamplePath("label.pdf"), {});
    ASSERT_EQ(pages.size(), 1u) << server.ErrorLog();
    EXPECT_EQ(pages[0].darkness, 10);
    EXPECT_EQ(pages[0].lineBytes, 48u);  // the PPD's default label, 48 mm
    ExpectLabelAt(pages[0], SmallLabel(), 0);

    const std::vector<std::string> clientEnv = {"HOME=" + server.Path("home"),
                                                "CUPS_SERVERROOT=" + server.Path("etc")};
    ExpectSuccess(
        server.Client("lpoptions", {"-p", "jw47/small", "-o", "media=w113h85", "-o", "Darkness=8"},
                      clientEnv),
        "lpoptions");
    // Root's instances are kept in root's own file (~/.cups/lpoptions) up to CUPS
    // 2.4.2 (Debian 12), in the server's (CUPS_SERVERROOT) from 2.4.3 on (Debian 13).
#if CUPS_VERSION_MAJOR * 10000 + CUPS_VERSION_MINOR * 100 + CUPS_VERSION_PATCH >= 20403
    const std::string keeper = "etc/lpoptions", other = "home/.cups/lpoptions";
#else
    const std::string keeper = "home/.cups/lpoptions", other = "etc/lpoptions";
#endif
    std::string lpoptions = vexotest::ReadFile(server.Path(keeper));
    EXPECT_NE(lpoptions.find("Dest jw47/small "), std::string::npos) << keeper << ":\n"
                                                                     << lpoptions;
    EXPECT_EQ(vexotest::ReadFile(server.Path(other)).find("jw47/small"), std::string::npos)
        << other;
    pages = PrintOn(server, "jw47/small", out, SamplePath("label.pdf"), {}, clientEnv);
    ASSERT_EQ(pages.size(), 1u) << server.ErrorLog();
    EXPECT_EQ(pages[0].darkness, 8);
    EXPECT_EQ(pages[0].lineBytes, 40u);       // 40 mm: 320 dots
    EXPECT_EQ(pages[0].lines, MmToDots(30));  // 30 mm long, its blank end under 8 mm
}

// cmake --install into a staging root: the filter root-owned and writable by root
// only, the PPD, the preview tool and the manual pages in place; then cups-driverd lists the model
// and a queue made from that listing prints with the installed filter.
TEST(Install, StagedDriverIsListedAndPrints) {
    TempDir stage;
    vexotest::ProcessResult install = vexotest::RunProcess(
        {VEXO_CMAKE_COMMAND, "--install", VEXO_BUILD_DIR}, "", {"DESTDIR=" + stage.Path()});
    ExpectSuccess(install, "cmake --install");
    std::string root = stage.Path() + VEXO_INSTALL_PREFIX;
    std::string filter = root + "/" VEXO_INSTALL_FILTER_DIR "/rastertovexo";
    std::string ppdDir = root + "/" VEXO_INSTALL_PPD_DIR;
    struct stat st {};
    ASSERT_EQ(stat(filter.c_str(), &st), 0) << filter << "\n" << install.out;
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((ppdDir + "/vexojw47.ppd").c_str(), &st), 0) << install.out;
    EXPECT_EQ(st.st_mode & 0022, 0u);
    EXPECT_EQ(stat((root + "/" VEXO_INSTALL_BIN_DIR "/vexo-preview").c_str(), &st), 0)
        << install.out;
    // The manual pages, with this release's version in their title lines.
    for (const char *page : {"/man1/vexo-preview.1", "/man8/rastertovexo.8"}) {
        std::string text = vexotest::ReadFile(root + "/" VEXO_INSTALL_MAN_DIR + page);
        EXPECT_NE(text.find(std::string("\"rastertovexo ") + VEXO_VERSION + "\""),
                  std::string::npos)
            << page << "\n"
            << install.out;
    }

    ServerSetup setup;
    setup.filter = filter;
    setup.modelDir = ppdDir;
    PrivateCupsd server(setup);
    ASSERT_TRUE(server.Running()) << server.StartError();
    vexotest::ProcessResult models = server.Client("lpinfo", {"-m"});
    ExpectSuccess(models, "lpinfo -m");
    EXPECT_NE(models.out.find("vexo/vexojw47.ppd " + NickName() + "\n"), std::string::npos)
        << models.out;
    // A printer that reports its device ID is offered this driver and no other PPD
    // (cupsd always adds its own "everywhere" model, which is for IPP printers); a
    // printer of another make is not offered it.
    EXPECT_EQ(DriversFor(server, kDeviceId), "vexo/vexojw47.ppd " + NickName() + "\n");
    EXPECT_EQ(DriversFor(server, "MFG:Vexo;MDL:JW99;CMD:VXL;"), "");
    EXPECT_EQ(DriversFor(server, "MFG:Other;MDL:JW47;CMD:VXL;"), "");
    std::vector<vexo::DecodedPage> pages = PrintThrough(
        server, "vexo/vexojw47.ppd", SamplePath("label.png"), {"-o", "Speed=1", "-o", "GapType=1"});
    ASSERT_EQ(pages.size(), 1u) << server.ErrorLog();
    EXPECT_EQ(pages[0].speed, 1);
    EXPECT_EQ(pages[0].gapType, 1);
    EXPECT_EQ(pages[0].gapDots, 24);
    ExpectLabelAt(pages[0], SmallLabel(), 0);
}

}  // namespace
}  // namespace vexocups
