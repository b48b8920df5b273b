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
#include "printer_app.h"
#include "vexo_stream.h"

using vexoapptest::Dots;
using vexoapptest::PrinterApp;
using vexocups::PrivateCupsd;

namespace {

// The app's device once a label has reached it (bounded wait; the app's job
// completes after CUPS's).
std::string WaitForDevice(const PrinterApp &app) {
    for (int i = 0; i < 1200; i++) {
        const std::vector<std::string> files = app.DeviceFiles();
        if (!files.empty() && vexo::DecodeStream(files.back()).ok && !files.back().empty())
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

TEST(Driverless, CupsPrintsAPdfLabelThroughTheAppWithoutADriver) {
    PrinterApp app;
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    vexocups::ServerSetup setup;
    setup.systemFiles = true;
    PrivateCupsd server(setup);
    ASSERT_TRUE(server.Running()) << server.StartError();

    // The label settings are the app's printer defaults: CUPS's driverless queue
    // forwards the media, not the printer's own options.
    vexoapptest::ExpectIppPass(
        app.Ipp("set-defaults.test", {"darkness=100", "speed=5080", "gap=5", "alignment=start"}),
        "the app's printer defaults");
    vexocups::cupsd::ExpectSuccess(
        server.Client("lpadmin", {"-p", "jw47", "-E", "-m", "everywhere", "-v", app.PrinterUri()}),
        "lpadmin -m everywhere");
    ASSERT_TRUE(WaitForDriverlessQueue(server)) << server.ErrorLog();
    vexocups::cupsd::ExpectSuccess(
        server.Client(
            "lp", {"-d", "jw47", "-o", "media=om_w136h85_48x30mm", VEXO_SAMPLES_DIR "/label.pdf"}),
        "lp");
    EXPECT_TRUE(server.WaitForJobs("jw47", 120)) << server.ErrorLog();

    const std::string device = WaitForDevice(app);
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

}  // namespace
