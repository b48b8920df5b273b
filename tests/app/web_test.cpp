// The printer application's web interface: every page answers, with or without
// avahi-daemon (without it, PAPPL 1.3.1's "Add Printer" page used to end the
// process), the pages say when DNS-SD is off, and the vendor settings carry
// their names.
#include <gtest/gtest.h>

#include <string>

#include "app_system.h"
#include "ipp_client.h"
#include "printer_app.h"

namespace {

const std::string kRootLogin = std::string("root:") + vexoapptest::kPassword;

TEST(Web, EveryPageAnswersAndSaysWhetherDnsSdIsOff) {
    vexoapptest::PrinterApp app;
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    const bool dnsSd = vexoapp::DnsSdRunning();
    const char *before = "its start";
    for (const char *page :
         {"/", "/addprinter", "/config", "/security", "/logs", "/jw47", "/jw47/config",
          "/jw47/jobs", "/jw47/media", "/jw47/printing", "/addprinter", "/"}) {
        // Without a login an administrator's page asks for one (401); with root's
        // login every page answers.
        const int anonymous = vexoapptest::HttpGetStatus(app.Port(), page, 30);
        // No answer at all: did the page before end the server?
        ASSERT_FALSE(anonymous == 0 && app.WaitForExit(10))
            << "the server ended at " << before << "\n"
            << app.Log();
        EXPECT_TRUE(anonymous == 200 || anonymous == 401) << page << ": " << anonymous;
        std::string body;
        EXPECT_EQ(vexoapptest::HttpGetStatus(app.Port(), page, 30, &body, kRootLogin), 200) << page;
        EXPECT_EQ(body.find("DNS-SD is off") != std::string::npos, !dnsSd) << page;
        before = page;
    }
    std::string printing;
    vexoapptest::HttpGetStatus(app.Port(), "/jw47/printing", 30, &printing, kRootLogin);
    EXPECT_NE(printing.find("Gap Length (mm)"), std::string::npos);
    EXPECT_NE(printing.find("Horizontal Alignment"), std::string::npos);
    EXPECT_TRUE(app.Alive());
    if (!dnsSd) {
        EXPECT_NE(app.Log().find("DNS-SD is off: avahi-daemon is not running"), std::string::npos);
    }
}

}  // namespace
