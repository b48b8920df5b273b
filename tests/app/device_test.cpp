// A device that cannot be opened or written: the job ends with a message that
// says why, the printer's state says "offline", and the queue prints the next
// job as soon as the device works again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ipp_client.h"
#include "printer_app.h"
#include "raster_writer.h"

using Clock = std::chrono::steady_clock;
using vexoapptest::IppClient;

namespace {

// How long a job at a failing device may take to end: PAPPL tries a device
// again every five seconds.
constexpr auto kEndsWithin = std::chrono::seconds(15);

ipp_jstate_t WaitFinal(IppClient &client, int id, std::string *message) {
    const Clock::time_point deadline = Clock::now() + kEndsWithin;
    ipp_jstate_t state = client.JobState(id, message);
    while (state < IPP_JSTATE_CANCELED && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state = client.JobState(id, message);
    }
    return state;
}

class Device : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
        label = vexoapptest::AppPage(11);
        vexotest::WriteFile(dir / "label.pwg",
                            vexotest::WriteRaster({label}, CUPS_RASTER_WRITE_PWG));
    }

    // Prints the label to the printer; its job's final state and message.
    ipp_jstate_t Print(const std::string &printer, const std::string &name, std::string *message) {
        IppClient client(app.Port(), app.PrinterUri(printer));
        ipp_status_t status;
        const int id = client.Print(dir / "label.pwg", "image/pwg-raster", name, &status);
        EXPECT_NE(id, 0) << ippErrorString(status);
        return WaitFinal(client, id, message);
    }

    std::string Reasons(const std::string &printer) {
        return IppClient(app.Port(), app.PrinterUri(printer))
            .PrinterAttribute("printer-state-reasons");
    }

    vexoapptest::PrinterApp app;
    vexocups::TempDir dir;
    vexotest::TestPage label;
};

// The file device names its file after the job: a name longer than a file name
// may be cannot be opened.
TEST_F(Device, ADeviceThatCannotBeOpenedEndsTheJobAndTheNextJobPrints) {
    std::string message;
    const ipp_jstate_t state = Print("jw47", std::string(255, 'x'), &message);
    EXPECT_GE(state, IPP_JSTATE_CANCELED) << app.Log();
    EXPECT_NE(message.find("The label printer cannot be reached (Unable to create"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("File name too long"), std::string::npos) << message;
    EXPECT_NE(Reasons("jw47").find("offline"), std::string::npos) << Reasons("jw47");

    EXPECT_EQ(Print("jw47", "next", &message), IPP_JSTATE_COMPLETED) << message;
    EXPECT_EQ(vexotest::ReadFile(app.DeviceFile("next")),
              vexoapptest::FilterOutput(
                  {vexoapptest::FilterPage(label, "w136h85", {7, 255, 1, 3, 0, 0})}));
    EXPECT_EQ(Reasons("jw47").find("offline"), std::string::npos) << Reasons("jw47");
}

// /dev/full opens and takes no byte.
TEST_F(Device, ADeviceThatCannotBeWrittenAbortsTheJobWithWhy) {
    const vexotest::ProcessResult add =
        app.Command({"add", "-d", "full", "-v", "file:///dev/full", "-m", "vexo_jw47"});
    ASSERT_EQ(add.status, 0) << add.err;
    std::string message;
    EXPECT_EQ(Print("full", "full", &message), IPP_JSTATE_ABORTED) << app.Log();
    EXPECT_NE(message.find("The label printer cannot be reached"), std::string::npos) << message;
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
    EXPECT_NE(Reasons("full").find("offline"), std::string::npos) << Reasons("full");
    // The other printer prints on.
    EXPECT_EQ(Print("jw47", "other", &message), IPP_JSTATE_COMPLETED) << message;
}

}  // namespace
