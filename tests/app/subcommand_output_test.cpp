// What the command line's status and devices subcommands print: the status
// line word for word, against the state and its date that the server answers
// over IPP, and the devices without avahi-daemon.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "ipp_client.h"
#include "printer_app.h"

using vexoapptest::IppClient;
using vexoapptest::PrinterApp;
using vexotest::ProcessResult;

namespace {

// "Running, STATE since DATE" as the date of prefix-state-change-date-time in
// the answer reads.
std::string RunningSince(ipp_t *answer, const std::string &prefix, const std::string &state) {
    ipp_attribute_t *date =
        ippFindAttribute(answer, (prefix + "-state-change-date-time").c_str(), IPP_TAG_DATE);
    char text[256];
    return "Running, " + state + " since " +
           httpGetDateString2(ippDateToTime(ippGetDate(date, 0)), text, sizeof(text));
}

std::string PrinterSince(PrinterApp &app, const std::string &state) {
    IppClient client(app.Port(), app.PrinterUri("jw47"));
    ipp_t *answer = client.PrinterAttributes();
    const std::string since = RunningSince(answer, "printer", state);
    ippDelete(answer);
    return since;
}

std::string SystemSince(PrinterApp &app) {
    IppClient client(app.Port(), "ipp://127.0.0.1:" + std::to_string(app.Port()) + "/ipp/system");
    ipp_t *request = ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 "ipp://localhost/ipp/system");
    ipp_t *answer = client.Send(request);
    const std::string since = RunningSince(answer, "system", "idle");
    ippDelete(answer);
    return since;
}

// The system, a printer by name and by URI, idle and then paused: each status
// line is the state, its date and its reasons, apart.
TEST(AppStatus, SaysTheStateSinceWhenAndItsReasons) {
    PrinterApp app;
    ASSERT_TRUE(app.Running()) << app.StartError();
    const std::string idle = PrinterSince(app, "idle") + ".\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } idleCases[] = {
        {{"status"}, SystemSince(app) + ".\n"},
        {{"status", "-d", "jw47"}, idle},
        {{"status", "-u", app.PrinterUri("jw47")}, idle},
    };
    for (const auto &c : idleCases) {
        const ProcessResult status = app.Command(c.args);
        EXPECT_TRUE(status.exited && status.status == 0) << c.args.back() << ": " << status.err;
        EXPECT_EQ(status.out, c.out) << c.args.back();
        EXPECT_EQ(status.err, "") << c.args.back();
    }

    ASSERT_EQ(app.Command({"pause", "-d", "jw47"}).status, 0);
    const ProcessResult paused = app.Command({"status", "-d", "jw47"});
    EXPECT_TRUE(paused.exited && paused.status == 0) << paused.err;
    EXPECT_EQ(paused.out, PrinterSince(app, "stopped") + "; paused.\n");
}

TEST(AppStatus, APrinterThatIsNotThereIsAnError) {
    PrinterApp app;
    ASSERT_TRUE(app.Running()) << app.StartError();
    const ProcessResult status = app.Command({"status", "-d", "nosuch"});
    EXPECT_TRUE(status.exited && status.status == 1);
    EXPECT_EQ(status.out, "");
    EXPECT_EQ(status.err, app.Program().substr(app.Program().rfind('/') + 1) +
                              ": cannot read the status: printer-uri "
                              "ipp://localhost/ipp/print/nosuch not found.\n");
}

// Without avahi-daemon (its bus is made unreachable for the command), the
// devices the other back ends find are listed, one URI a line, and standard
// error says that DNS-SD discovery is off; the command succeeds.
TEST(AppDevices, WithoutAvahiListsTheOthersAndSaysDiscoveryIsOff) {
    const ProcessResult devices =
        vexotest::RunProcess({VEXO_APP_PATH, "devices"}, "",
                             {"AVAHI_CLIENT_DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus",
                              "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    EXPECT_TRUE(devices.exited && devices.status == 0) << devices.err;
    EXPECT_EQ(devices.err,
              "vexo-printer-app: network discovery by DNS-SD is off: avahi-daemon is not "
              "running, so the network printers it would find are not listed\n");
    size_t start = 0;
    while (start < devices.out.size()) {
        const size_t end = devices.out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << devices.out;
        const std::string uri = devices.out.substr(start, end - start);
        char scheme[32], user[256], host[256], resource[1024];
        int port = 0;
        EXPECT_GE(
            httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof(scheme), user,
                            sizeof(user), host, sizeof(host), &port, resource, sizeof(resource)),
            HTTP_URI_STATUS_OK)
            << uri;
        start = end + 1;
    }
}

}  // namespace
