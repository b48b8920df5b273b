// The server's stop while a client's request is still arriving: the system
// the client's thread serves it with is not deleted under it. A client that
// ends its request within the stop's wait is answered, and the change it was
// told of is there at the next start; one still sending at the end of the wait
// keeps the system, which the process then ends with, saying so.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ipp_client.h"
#include "printer_app.h"
#include "wait.h"

using vexoapptest::PrinterApp;

namespace {

// Whether an HTTP answer is whole: its header and as many bytes as its
// Content-Length says.
bool Whole(const std::string &answer) {
    const size_t body = answer.find("\r\n\r\n");
    const size_t length = answer.find("Content-Length: ");
    return body != std::string::npos && length != std::string::npos && length < body &&
           answer.size() - body - 4 >= std::stoul(answer.substr(length + 16));
}

// A connection to the server's command socket, where root administers,
// written to by hand: a request can go out in parts.
class RawConnection {
public:
    explicit RawConnection(const std::string &path) : m_fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection() {
        if (m_fd >= 0)
            close(m_fd);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool Connected() const { return m_fd >= 0; }
    bool Send(const std::string &bytes) {
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // The server's answer (its header, and its body of Content-Length bytes),
    // read for at most that long; what came when it does not come whole.
    std::string Answer(std::chrono::seconds limit) {
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (!Whole(answer) && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{m_fd, POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0)
                continue;
            const ssize_t bytes = read(m_fd, buffer, sizeof(buffer));
            if (bytes <= 0)
                break;
            answer.append(buffer, size_t(bytes));
        }
        return answer;
    }
    void HangUp() {
        close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// A Set-Printer-Attributes of printer-location as an HTTP request: its
// header and IPP message.
std::string SetLocationRequest(const PrinterApp &app, const std::string &location) {
    ipp_t *ipp = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 app.PrinterUri().c_str());
    ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, location.c_str());
    const std::string body = vexoapptest::IppBytes(ipp);
    ippDelete(ipp);
    return "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Whether the log says that PAPPL's loop has ended, within 10 s.
bool LoopEnded(const PrinterApp &app) {
    return vexotest::WaitUntil(
        [&] { return app.Log().find("Shutting down system.") != std::string::npos; },
        std::chrono::seconds(10));
}

// The IPP status of an HTTP answer that carries an IPP message.
int IppStatusOf(const std::string &answer) {
    const size_t body = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos ||
        answer.size() < body + 8)
        return -1;
    return (static_cast<unsigned char>(answer[body + 6]) << 8) |
           static_cast<unsigned char>(answer[body + 7]);
}

TEST(Stop, AClientThatEndsItsRequestWithinTheWaitIsAnsweredAndItsChangeKept) {
    PrinterApp app;
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    const std::string request = SetLocationRequest(app, "after the stop");
    const size_t half = request.size() - 8;  // all but the end of its IPP message
    RawConnection client(app.CommandSocket());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(request.substr(0, half)));
    kill(app.Pid(), SIGTERM);
    ASSERT_TRUE(LoopEnded(app)) << app.Log();
    ASSERT_TRUE(client.Send(request.substr(half)));
    EXPECT_EQ(IppStatusOf(client.Answer(std::chrono::seconds(10))), IPP_STATUS_OK) << app.Log();
    client.HangUp();
    ASSERT_TRUE(app.WaitForExit(10)) << app.Log();
    EXPECT_EQ(app.Log().find("still use the system"), std::string::npos) << app.Log();
    ASSERT_TRUE(app.StartAgain()) << app.StartError();
    vexoapptest::IppClient check(app.Port(), app.PrinterUri());
    EXPECT_EQ(check.PrinterAttribute("printer-location"), "after the stop");
}

TEST(Stop, AClientStillSendingAtTheEndOfTheWaitKeepsTheSystemToTheProcessEnd) {
    PrinterApp app;
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    const std::string request = SetLocationRequest(app, "never set");
    const size_t start = request.size() - 16;
    RawConnection client(app.CommandSocket());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(request.substr(0, start)));
    kill(app.Pid(), SIGTERM);
    ASSERT_TRUE(LoopEnded(app)) << app.Log();
    // A byte every 2 s, well within libcups's wait for the next one: the
    // client's thread reads its request on past the stop's wait of 10 s.
    bool exited = false;
    for (size_t at = start; at + 1 < request.size() && !exited; at++)
        exited = !client.Send(request.substr(at, 1)) || app.WaitForExit(2);
    EXPECT_TRUE(exited || app.WaitForExit(2)) << app.Log();
    EXPECT_NE(app.Log().find("Stopping: 1 thread(s) still use the system, which is kept to the "
                             "process's end."),
              std::string::npos)
        << app.Log();
}

}  // namespace
