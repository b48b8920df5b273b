// A JW47 on the network: a printer on a socket:// device gets the label over
// TCP, byte for byte what the filter writes. The "printer" is a listener of
// this test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "printer_app.h"
#include "printer_port.h"

using vexoapptest::PrinterApp;
using vexoapptest::PrinterPort;

namespace {

TEST(SocketDevice, ANetworkPrinterGetsTheFiltersBytes) {
    PrinterApp app({"LSAN_OPTIONS=suppressions=" VEXO_APP_TEST_DIR "/pappl-socket-device.supp"});
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    PrinterPort printer;
    ASSERT_NE(printer.Port(), 0);
    const vexotest::ProcessResult add =
        app.Command({"add", "-d", "jw47net", "-v",
                     "socket://127.0.0.1:" + std::to_string(printer.Port()), "-m", "vexo_jw47"});
    ASSERT_EQ(add.status, 0) << add.err;

    const vexotest::TestPage page = vexoapptest::AppPage(9);
    vexocups::TempDir dir;
    vexotest::WriteFile(dir / "label.pwg", vexotest::WriteRaster({page}, CUPS_RASTER_WRITE_PWG));
    vexoapptest::ExpectIppPass(
        app.Ipp("print-label.test", {"format=image/pwg-raster", "media=om_w136h85_48x30mm"},
                dir / "label.pwg", "jw47net"),
        "printing to the network printer");

    // The printer's defaults: darkness level 7, its own speed, 3 mm gaps.
    const std::string expected =
        vexoapptest::FilterOutput({vexoapptest::FilterPage(page, "w136h85", {7, 255, 1, 3, 0, 0})});
    EXPECT_EQ(printer.Received(), expected);
    EXPECT_FALSE(expected.empty());
}

}  // namespace
