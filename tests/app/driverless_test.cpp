// The driverless path end to end: a private cupsd makes an IPP Everywhere queue
// for the printer application (lpadmin -m everywhere, no driver of ours), and a
// PDF label printed there goes through CUPS's own chain into the app, which
// writes the label to its device with the app's label settings.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cups_server.h"
#include "grey_image.h"
#include "printer_app.h"
#include "vexo_stream.h"

using vexoapptest::Dots;
using vexoapptest::PrinterApp;
using vexocups::PrivateCupsd;

namespace {

// The app's device once a label has reached it after the `before` files it held
// (bounded wait; the app's job completes after CUPS's).
std::string WaitForDevice(const PrinterApp &app, size_t before) {
    for (int i = 0; i < 1200; i++) {
        const std::vector<std::string> files = app.DeviceFiles();
        if (files.size() > before && vexo::DecodeStream(files.back()).ok && !files.back().empty())
            return files.back();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

// cupsd makes an IPP Everywhere queue's printer description after lpadmin has
// returned, from the printer's attributes; until then the queue has no options and
// would send a document as it is. Waits until the queue offers its media.
bool WaitForDriverlessQueue(PrivateCupsd &server) {
    for (int i = 0; i < 600; i++) {
        if (server.Client("lpoptions", {"-p", "jw47", "-l"}).out.find("PageSize") !=
            std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The app, and a private cupsd with the driverless queue jw47 for it. The label
// settings are the app's printer defaults: CUPS's driverless queue forwards the
// media, not the printer's own options.
class Driverless : public ::testing::Test {
protected:
    Driverless() : server(WithSystemFiles()) {}

    static vexocups::ServerSetup WithSystemFiles() {
        vexocups::ServerSetup setup;
        setup.systemFiles = true;
        return setup;
    }

    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
        ASSERT_TRUE(server.Running()) << server.StartError();
        vexoapptest::ExpectIppPass(app.AdminIpp("set-defaults.test", {"darkness=100", "speed=5080",
                                                                      "gap=5", "alignment=start"}),
                                   "the app's printer defaults");
        vexocups::cupsd::ExpectSuccess(
            server.Client("lpadmin",
                          {"-p", "jw47", "-E", "-m", "everywhere", "-v", app.PrinterUri()}),
            "lpadmin -m everywhere");
        ASSERT_TRUE(WaitForDriverlessQueue(server)) << server.ErrorLog();
    }

    // Prints a file on the 48 x 30 mm label through the queue; the device's stream.
    std::string PrintLabel(const std::string &file) {
        const size_t before = app.DeviceFiles().size();
        vexocups::cupsd::ExpectSuccess(
            server.Client("lp", {"-d", "jw47", "-o", "media=om_w136h85_48x30mm", file}), "lp");
        EXPECT_TRUE(server.WaitForJobs("jw47", 120)) << server.ErrorLog();
        return WaitForDevice(app, before);
    }

    PrinterApp app;
    PrivateCupsd server;
    vexocups::TempDir files;
};

TEST_F(Driverless, CupsPrintsAPdfLabelThroughTheAppWithoutADriver) {
    const std::string device = PrintLabel(VEXO_SAMPLES_DIR "/label.pdf");
    const vexo::DecodeResult decoded = vexo::DecodeStream(device);
    ASSERT_TRUE(decoded.ok) << decoded.error << "\n" << server.ErrorLog() << app.Log();
    ASSERT_EQ(decoded.pages.size(), 1u) << app.Log();
    const vexo::DecodedPage &label = decoded.pages[0];
    // Darkest (14), 2 inches/sec (speed 1), labels with 5 mm (40-dot) gaps; a
    // 48 mm line of 48 bytes.
    EXPECT_EQ(label.lineBytes, 48u);
    EXPECT_EQ(label.darkness, 14);
    EXPECT_EQ(label.speed, 1);
    EXPECT_EQ(label.gapType, 1);
    EXPECT_EQ(label.gapDots, 40);
    EXPECT_GT(label.lines, 100u);
    EXPECT_LE(label.lines, 240u);
    EXPECT_GT(Dots(label), 1000u);
}

// Barcodes as design tools export them (PNG at 300 dpi, crisp and anti-aliased,
// 0.33 mm modules) printed from CUPS without a driver: each one scans on the label
// the app printed, made in the app's default colour mode.
TEST_F(Driverless, BarcodesPrintedFromCupsScan) {
    struct Case {
        const char *name;
        int symbology;  // zint's number
        const char *data, *reads;
    };
    const Case cases[] = {{"code128", 20, "12345678", "12345678"},
                          {"qr", 58, "VEXO JW47", "VEXO JW47"}};
    for (const Case &code : cases) {
        const vexocups::Symbol symbol = vexocups::ZintSymbol(code.symbology, code.data);
        ASSERT_GT(symbol.columns, 0u) << code.name;
        const vexocups::GreyImage crisp = vexocups::DrawSymbol(symbol, 0.33, 15, 48, 30, 300);
        for (bool blurred : {false, true}) {
            const std::string name = std::string(code.name) + (blurred ? "-aa" : "-crisp");
            const std::string source = files / (name + ".png");
            ASSERT_TRUE(vexocups::WriteGreyPng(blurred ? vexocups::GaussianBlur(crisp, 0.7) : crisp,
                                               source));
            ASSERT_NE(vexocups::ReadBarcodes(source).find(code.reads), std::string::npos) << source;
            const std::string device = PrintLabel(source);
            EXPECT_NE(vexocups::ReadLabelBarcodes(device, files / name).find(code.reads),
                      std::string::npos)
                << name << " does not scan on the label\n"
                << app.Log();
        }
    }
}

}  // namespace
