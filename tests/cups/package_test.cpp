// The driver as the Debian package installed it on this machine, in a private cupsd
// on 127.0.0.1 whose ServerBin and DataDir are the system's own: cups-driverd finds
// the PPD, a printer's device ID is matched to it, the installed filter prints the
// sample label, and Debian's PPD update on upgrade moves a queue to the new PPD.
//
// Not a ctest entry: tests/package/test-package.sh builds and installs the package,
// runs these (--gtest_filter=InstalledPackage.*) and purges it again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cups_harness.h"
#include "cups_server.h"
#include "raster_writer.h"

namespace vexocups {
namespace {

using namespace cupsd;

constexpr const char *kFilter = "/usr/lib/cups/filter/rastertovexo";
constexpr const char *kPpd = "/usr/share/ppd/vexo/vexojw47.ppd";
constexpr const char *kModel = "lsb/usr/vexo/vexojw47.ppd";
constexpr const char *kUpdater = "/usr/share/cups/ppd-updaters/printer-driver-vexo.ppd-updater";
// The cups package's maintainer script, which runs the driver packages' updaters.
constexpr const char *kCupsPostinst = "/var/lib/dpkg/info/cups.postinst";

class InstalledPackage : public testing::Test {
protected:
    void SetUp() override {
        struct stat st {};
        ASSERT_EQ(stat(kPpd, &st), 0)
            << kPpd << " is missing: install printer-driver-vexo (tests/package/test-package.sh)";
        ServerSetup setup;
        setup.systemFiles = true;
        server = std::make_unique<PrivateCupsd>(setup);
        ASSERT_TRUE(server->Running()) << server->StartError();
    }
    std::unique_ptr<PrivateCupsd> server;
};

TEST_F(InstalledPackage, ListedAndMatchedByItsDeviceId) {
    vexotest::ProcessResult models = server->Client("lpinfo", {"-m"});
    ExpectSuccess(models, "lpinfo -m");
    EXPECT_NE(models.out.find(std::string(kModel) + " " + NickName() + "\n"), std::string::npos)
        << models.out;
    EXPECT_EQ(DriversFor(*server, kDeviceId), std::string(kModel) + " " + NickName() + "\n");
}

TEST_F(InstalledPackage, PrintsTheSampleLabelWithTheInstalledFilter) {
    struct stat st {};
    ASSERT_EQ(stat(kFilter, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    std::vector<vexo::DecodedPage> pages =
        PrintThrough(*server, kModel, SamplePath("label.pdf"), {"-o", "Darkness=12"});
    ASSERT_EQ(pages.size(), 1u) << server->ErrorLog();
    EXPECT_EQ(pages[0].darkness, 12);
    EXPECT_EQ(pages[0].lineBytes, 48u);
    ExpectLabelAt(pages[0], SmallLabel(), 0);
    // The queue's PPD is the installed one, languages and all.
    std::string queuePpd = vexotest::ReadFile(server->Path("etc/ppd/jw47.ppd"));
    EXPECT_EQ(queuePpd, vexotest::ReadFile(kPpd));
    // cupsd ran the filter from the system's filter directory.
    EXPECT_NE(server->ErrorLog().find("/usr/lib/cups/filter/rastertovexo"), std::string::npos);
}

// A copy of the installed PPD as an older release of another printer would have
// written it: its make and model and version replaced.
std::string OlderPpd(const std::string &model, const std::string &version) {
    std::string ppd = vexotest::ReadFile(kPpd);
    auto replace = [&ppd](const std::string &from, const std::string &to) {
        for (size_t at = ppd.find(from); at != std::string::npos; at = ppd.find(from, at + 1)) {
            ppd.replace(at, from.size(), to);
        }
    };
    replace(NickName(), "Vexo " + model + ", rastertovexo " + version);
    replace(std::string("*FileVersion: \"") + VEXO_VERSION + "\"",
            "*FileVersion: \"" + version + "\"");
    return ppd;
}

// On an upgrade the cups package runs, for each driver package, its function
// ppd_updater with the package's ppd-updater file: queues whose make and model match
// one of the driver's models, the version aside, get that model's PPD. Here that
// function runs as the cups package ships it, pointed at the private cupsd.
TEST_F(InstalledPackage, UpgradeMovesAQueueOfThisPrinterToTheNewPpd) {
    std::string postinst = vexotest::ReadFile(kCupsPostinst);
    size_t begin = postinst.find("ppd_updater () {");
    size_t end = postinst.find("\n}\n", begin);
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos)
        << kCupsPostinst << " has no ppd_updater function";
    std::string function = postinst.substr(begin, end + 3 - begin);
    auto replaceAll = [&function](const std::string &from, const std::string &to) {
        size_t n = 0;
        for (size_t at = function.find(from); at != std::string::npos;
             at = function.find(from, at + to.size())) {
            function.replace(at, from.size(), to);
            n++;
        }
        return n;
    };
    ASSERT_GT(replaceAll("/run/cups/cups.sock", server->Address()), 0u);
    ASSERT_EQ(replaceAll("cd /etc/cups/ppd", "cd " + server->Path("etc/ppd")), 1u);

    TempDir dir;
    ASSERT_TRUE(vexotest::WriteFile(dir / "old.ppd", OlderPpd("JW47", "0.9.0")));
    ASSERT_TRUE(vexotest::WriteFile(dir / "other.ppd", OlderPpd("JW99", "0.9.0")));
    for (const auto &[queue, ppd] :
         {std::pair<std::string, std::string>{"jw47", "old.ppd"}, {"other", "other.ppd"}}) {
        ExpectSuccess(server->Client("lpadmin", {"-p", queue, "-E", "-v", "file:///dev/null", "-P",
                                                 dir / ppd}),
                      "lpadmin");
    }
    std::string script =
        "tempfiles=\n"
        "tmpfile0=" +
        (dir / "models") +
        "\n"
        "lpinfo -h " +
        server->Address() + " -m > \"$tmpfile0\" || exit 1\n" + function + "\n. " + kUpdater +
        "\n"
        "ppd_updater \"$DRIVER_REGEXP\" \"$GENNICKNAME_REGEXP\"\n";
    ASSERT_TRUE(vexotest::WriteFile(dir / "update.sh", script));
    vexotest::ProcessResult run = vexotest::RunProcess({Tool("sh"), dir / "update.sh"});
    ExpectSuccess(run, "the cups package's ppd_updater");
    EXPECT_NE(run.err.find("PPD for printer jw47 updated"), std::string::npos) << run.err;

    std::string updated = vexotest::ReadFile(server->Path("etc/ppd/jw47.ppd"));
    EXPECT_EQ(PpdValue(updated, "NickName"), NickName());
    EXPECT_EQ(PpdValue(updated, "FileVersion"), VEXO_VERSION);
    // Another model's queue keeps its PPD.
    std::string other = vexotest::ReadFile(server->Path("etc/ppd/other.ppd"));
    EXPECT_EQ(PpdValue(other, "NickName"), "Vexo JW99, rastertovexo 0.9.0");
}

}  // namespace
}  // namespace vexocups
