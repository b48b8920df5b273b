// A device that cannot be opened or written: the job ends with a message that
// says why, the printer's state says "offline", and the queue prints the next
// job as soon as the device works again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "ipp_client.h"
#include "printer_app.h"
#include "printer_port.h"
#include "raster_writer.h"

using Clock = std::chrono::steady_clock;
using vexoapptest::IppClient;

namespace {

// How long a job at a failing device may take to end: PAPPL tries a device
// again every five seconds.
constexpr auto kEndsWithin = std::chrono::seconds(15);

class Device : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
        label = vexoapptest::AppPage(11);
        vexotest::WriteFile(dir / "label.pwg",
                            vexotest::WriteRaster({label}, CUPS_RASTER_WRITE_PWG));
    }

    // Prints the label (or the file, of the format) to the printer; its job's
    // final state and message.
    ipp_jstate_t Print(const std::string &printer, const std::string &name, std::string *message,
                       const std::string &file = "", const char *format = "image/pwg-raster") {
        IppClient client(app.Port(), app.PrinterUri(printer));
        ipp_status_t status;
        const int id = client.Print(file.empty() ? dir / "label.pwg" : file, format, name, &status);
        EXPECT_NE(id, 0) << ippErrorString(status);
        return client.WaitForFinalState(id, Clock::now() + kEndsWithin, message);
    }

    std::string Reasons(const std::string &printer) {
        return IppClient(app.Port(), app.PrinterUri(printer))
            .PrinterAttribute("printer-state-reasons");
    }

    // PAPPL's socket device leaks the host name it copies (its own, named).
    vexoapptest::PrinterApp app{
        {"LSAN_OPTIONS=suppressions=" VEXO_APP_TEST_DIR "/pappl-socket-device.supp"}};
    vexocups::TempDir dir;
    vexotest::TestPage label;
};

// A network printer that is off: its port takes no connection. Once it is
// on, the next job prints.
TEST_F(Device, ADeviceThatCannotBeOpenedEndsTheJobAndTheNextJobPrints) {
    int port = 0;
    close(vexoapptest::ListenOnLoopback(1, &port));  // a port nobody listens on
    ASSERT_NE(port, 0);
    const std::string uri = "socket://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(app.Command({"add", "-d", "off", "-v", uri, "-m", "vexo_jw47"}).status, 0);
    std::string message;
    const ipp_jstate_t state = Print("off", "first", &message);
    EXPECT_GE(state, IPP_JSTATE_CANCELED) << app.Log();
    EXPECT_EQ(message.rfind("The label printer cannot be reached (", 0), 0u) << message;
    EXPECT_NE(Reasons("off").find("offline"), std::string::npos) << Reasons("off");

    vexoapptest::PrinterPort printer(0, port);
    EXPECT_EQ(Print("off", "next", &message), IPP_JSTATE_COMPLETED) << message;
    EXPECT_EQ(printer.Received(), vexoapptest::FilterOutput({vexoapptest::FilterPage(
                                      label, "w136h85", {7, 255, 1, 3, 0, 0})}));
    EXPECT_EQ(Reasons("off").find("offline"), std::string::npos) << Reasons("off");
}

// A job name longer than a file name may be: the device directory's file
// takes its first 200 bytes, and the job prints.
TEST_F(Device, ALongJobNamePrintsToTheDeviceDirectory) {
    std::string message;
    const std::string name = std::string(150, 'x') + std::string(150, 'y');
    EXPECT_EQ(Print("jw47", name, &message), IPP_JSTATE_COMPLETED) << message;
    EXPECT_EQ(vexotest::ReadFile(app.DeviceFile(name.substr(0, 200))),
              vexoapptest::FilterOutput(
                  {vexoapptest::FilterPage(label, "w136h85", {7, 255, 1, 3, 0, 0})}));
}

// A network printer that takes the connection and drops it at once (a reset):
// the device opens and takes no label.
class DroppingPrinter {
public:
    DroppingPrinter() : m_listen(vexoapptest::ListenOnLoopback(8, &m_port)) {
        m_dropper = std::thread([this] {
            for (int fd; (fd = accept(m_listen, nullptr, nullptr)) >= 0;) {
                const linger reset = {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                close(fd);
            }
        });
    }
    ~DroppingPrinter() {
        shutdown(m_listen, SHUT_RDWR);
        m_dropper.join();
        close(m_listen);
    }
    int Port() const { return m_port; }

private:
    int m_port = 0;  // before m_listen, whose making sets it
    int m_listen = -1;
    std::thread m_dropper;
};

TEST_F(Device, ADeviceThatCannotBeWrittenAbortsTheJobWithWhy) {
    DroppingPrinter dropping;
    const vexotest::ProcessResult add =
        app.Command({"add", "-d", "dropping", "-v",
                     "socket://127.0.0.1:" + std::to_string(dropping.Port()), "-m", "vexo_jw47"});
    ASSERT_EQ(add.status, 0) << add.err;
    // Twenty labels, converted one after the other: the reset has come before the
    // last of them is written, however fast the first ones go out. As PWG
    // raster, and as a PDF whose rendering the failed device ends.
    std::vector<vexotest::TestPage> labels;
    for (unsigned i = 0; i < 20; i++)
        labels.push_back(vexoapptest::AppPage(100 + i));
    vexotest::WriteFile(dir / "labels.pwg", vexotest::WriteRaster(labels, CUPS_RASTER_WRITE_PWG));
    const vexotest::ProcessResult pdf = vexotest::RunProcess(
        {vexocups::Tool("gs"), "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o",
         dir / "labels.pdf", "-c",
         "1 1 20 { <</PageSize [136 85]>> setpagedevice 10 10 moveto 5 mul 40 rlineto stroke "
         "showpage } for"});
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    chmod((dir / "labels.pdf").c_str(), 0644);
    for (const auto &[file, format] :
         {std::pair<std::string, const char *>{dir / "labels.pwg", "image/pwg-raster"},
          {dir / "labels.pdf", "application/pdf"}}) {
        SCOPED_TRACE(format);
        std::string message;
        const ipp_jstate_t state = Print("dropping", "dropping", &message, file, format);
        EXPECT_GE(state, IPP_JSTATE_CANCELED) << app.Log();
        EXPECT_NE(message.find("The label printer cannot be reached"), std::string::npos)
            << message;
        EXPECT_NE(Reasons("dropping").find("offline"), std::string::npos) << Reasons("dropping");
    }
    std::string message;
    // The other printer prints on.
    EXPECT_EQ(Print("jw47", "other", &message), IPP_JSTATE_COMPLETED) << message;
}

}  // namespace
