// The server's stop while a client's request is still arriving: the system
// the client's thread serves it with is not deleted under it. A client that
// ends its request within the stop's wait is answered, and the change it was
// told of is there at the next start; one still sending at the end of the wait
// keeps the system, which the process then ends with, saying so.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "ipp_client.h"
#include "printer_app.h"
#include "raw_connection.h"
#include "wait.h"

using vexoapptest::PrinterApp;
using vexoapptest::RawConnection;

namespace {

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

// The IPP status of the connection's next answer, which carries an IPP
// message, within 10 s; -1 for none.
int IppStatusOf(RawConnection &client) {
    std::string header, body;
    const std::string fault =
        client.TakeAnswer(RawConnection::Clock::now() + std::chrono::seconds(10), &header, &body);
    if (!fault.empty() || header.rfind("HTTP/1.1 200", 0) != 0 || body.size() < 4)
        return -1;
    return (static_cast<unsigned char>(body[2]) << 8) | static_cast<unsigned char>(body[3]);
}

TEST(Stop, AClientThatEndsItsRequestWithinTheWaitIsAnsweredAndItsChangeKept) {
    PrinterApp app;
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    const std::string request = SetLocationRequest(app, "after the stop");
    const size_t half = request.size() - 8;  // all but the end of its IPP message
    RawConnection client(app.CommandSocket());
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Send(request.substr(0, half)));
    kill(app.Pid(), SIGTERM);
    ASSERT_TRUE(LoopEnded(app)) << app.Log();
    ASSERT_TRUE(client.Send(request.substr(half)));
    EXPECT_EQ(IppStatusOf(client), IPP_STATUS_OK) << app.Log();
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
    ASSERT_TRUE(client.Open());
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
