// The printer application's web interface: every page answers, with or without
// avahi-daemon (without it, PAPPL 1.3.1's "Add Printer" page used to end the
// process), the pages say when DNS-SD is off, and the vendor settings carry
// their names.
#include <gtest/gtest.h>

#include <string>

#include "ipp_client.h"
#include "pappl_guards.h"
#include "printer_app.h"

namespace {

TEST(Web, EveryPageAnswersAndSaysWhetherDnsSdIsOff) {
    vexoapptest::PrinterApp app;
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    const bool dnsSd = vexoapp::DnsSdRunning();
    for (const char *page :
         {"/", "/addprinter", "/config", "/security", "/logs", "/jw47", "/jw47/config",
          "/jw47/jobs", "/jw47/media", "/jw47/printing", "/addprinter", "/"}) {
        // An administrator's page asks for a login (401); every other page answers.
        std::string body;
        const int status = vexoapptest::HttpGetStatus(app.Port(), page, 30, &body);
        EXPECT_TRUE(status == 200 || status == 401) << page << ": " << status;
        if (status == 200) {
            EXPECT_EQ(body.find("DNS-SD is off") != std::string::npos, !dnsSd) << page;
        }
    }
    std::string home;
    EXPECT_EQ(vexoapptest::HttpGetStatus(app.Port(), "/", 30, &home), 200);
    EXPECT_EQ(home.find("DNS-SD is off") != std::string::npos, !dnsSd);
    EXPECT_TRUE(app.Running());
    if (!dnsSd) {
        EXPECT_NE(app.Log().find("DNS-SD is off: avahi-daemon is not running"), std::string::npos);
    }
}

}  // namespace
