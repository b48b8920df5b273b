// A JW47 on the network: a printer on a socket:// device gets the label over
// TCP, byte for byte what the filter writes. The "printer" is a listener of
// this test's own on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "printer_app.h"

using vexoapptest::PrinterApp;

namespace {

// Accepts one connection on 127.0.0.1 and keeps what it receives until the
// sender closes it.
class PrinterPort {
public:
    PrinterPort() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            listen(m_listen, 1) == 0 &&
            getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
        m_reader = std::thread([this] { Receive(); });
    }
    ~PrinterPort() {
        shutdown(m_listen, SHUT_RDWR);
        if (m_reader.joinable())
            m_reader.join();
        close(m_listen);
    }
    int Port() const { return m_port; }
    // Everything one connection brought, once it has closed.
    std::string Received() {
        m_reader.join();
        return m_bytes;
    }

private:
    void Receive() {
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            m_bytes.append(buffer, size_t(n));
        close(fd);
    }

    int m_listen = -1;
    int m_port = 0;
    std::thread m_reader;
    std::string m_bytes;
};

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
