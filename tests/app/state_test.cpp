// What the printer application keeps: its state file is replaced whole, so
// that a kill at any moment (here during a burst of setting changes) leaves
// every printer and default of the last saved state for the restart; and the
// printer's answer to Get-Printer-Attributes stays the same request after
// request.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "ipp_client.h"
#include "printer_app.h"
#include "raster_writer.h"
#include "wait.h"

using vexoapptest::IppClient;
using vexoapptest::PrinterApp;

namespace {

class State : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    }

    PrinterApp app;
};

// Waits until the state file names what it must (PAPPL saves from its main loop).
bool Saved(const PrinterApp &app, const std::string &text) {
    return vexotest::WaitUntil(
        [&] { return vexotest::ReadFile(app.StateFile()).find(text) != std::string::npos; },
        std::chrono::seconds(5));
}

TEST_F(State, AKillDuringABurstOfSettingChangesLeavesEveryPrinterAndDefault) {
    const vexotest::ProcessResult add =
        app.Command({"add", "-d", "jw47net", "-v", "socket://127.0.0.1:9", "-m", "vexo_jw47"});
    ASSERT_EQ(add.status, 0) << add.err;
    const std::string net = app.PrinterUri("jw47net");
    {
        IppClient client(app.CommandSocket(), net);  // defaults are an administrator's
        ASSERT_TRUE(client.SetDefault("printer-darkness-configured", 30));
        ASSERT_TRUE(client.SetDefault("label-gap-length-default", 5));
        ASSERT_TRUE(client.SetDefault("label-horizontal-alignment-default", "end"));
    }
    ASSERT_TRUE(Saved(app, "jw47net")) << vexotest::ReadFile(app.StateFile());

    std::mt19937 random(18);
    std::set<std::string> darknessSent = {"50"};  // jw47's own default
    for (unsigned round = 0; round < 6; round++) {
        // Two clients change jw47's darkness and gap as fast as they can.
        std::atomic<bool> stop{false};
        std::vector<std::thread> burst;
        // Client c sends the darkness 10 + c + 2k, k from 0 to 44: 10 to 99, in range.
        for (unsigned c = 0; c < 2; c++) {
            for (int k = 0; k < 45; k++)
                darknessSent.insert(std::to_string(10 + int(c) + 2 * k));
            burst.emplace_back([&, c] {
                IppClient client(app.CommandSocket(), app.PrinterUri("jw47"));
                for (int i = 0; !stop; i++) {
                    client.SetDefault("printer-darkness-configured", 10 + int(c) + 2 * (i % 45));
                    client.SetDefault("label-gap-length-default", i % 10);
                }
            });
        }
        // A moment of the clients' work, the case under test, at which the app dies.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1500));
        const bool restarted = app.KillAndRestart();
        stop = true;
        for (std::thread &client : burst)
            client.join();
        ASSERT_TRUE(restarted) << "round " << round << ": " << app.StartError();

        IppClient printer(app.Port(), app.PrinterUri("jw47")), other(app.Port(), net);
        EXPECT_TRUE(darknessSent.count(printer.PrinterAttribute("printer-darkness-configured")))
            << "round " << round << ": darkness "
            << printer.PrinterAttribute("printer-darkness-configured");
        EXPECT_EQ(other.PrinterAttribute("printer-darkness-configured"), "30") << "round " << round;
        EXPECT_EQ(other.PrinterAttribute("label-gap-length-default"), "5") << "round " << round;
        EXPECT_EQ(other.PrinterAttribute("label-horizontal-alignment-default"), "end");
        const vexotest::ProcessResult printers = app.Command({"printers"});
        EXPECT_NE(printers.out.find("jw47net"), std::string::npos) << printers.out;
        EXPECT_NE(printers.out.find("jw47\n"), std::string::npos) << printers.out;
    }
}

// The attributes of the answer that tell the time; everything else must stay.
void DropClockValues(ipp_t *answer) {
    for (const char *name : {"printer-current-time", "printer-up-time",
                             "printer-config-change-time", "printer-config-change-date-time",
                             "printer-state-change-time", "printer-state-change-date-time"})
        while (ipp_attribute_t *attr = ippFindAttribute(answer, name, IPP_TAG_ZERO))
            ippDeleteAttribute(answer, attr);
}

struct Answer {
    std::string bytes;
    std::string text;  // an attribute a line, to show what changed
};

Answer AnswerOf(IppClient &client) {
    Answer result;
    ipp_t *answer = client.PrinterAttributes();
    if (!answer)
        return result;
    DropClockValues(answer);
    ippSetRequestId(answer, 1);  // the header's count of the client's requests
    result.bytes = vexoapptest::IppBytes(answer);
    for (ipp_attribute_t *attr = ippFirstAttribute(answer); attr; attr = ippNextAttribute(answer)) {
        char value[4096];
        ippAttributeString(attr, value, sizeof(value));
        result.text += std::string(ippGetName(attr) ? ippGetName(attr) : "") + " = " + value + "\n";
    }
    ippDelete(answer);
    return result;
}

TEST_F(State, GetPrinterAttributesAnswersTheSameBytesEveryTime) {
    IppClient client(app.Port(), app.PrinterUri());
    const Answer first = AnswerOf(client);
    ASSERT_GT(first.bytes.size(), 1000u);
    for (int i = 0; i < 300; i++)
        ippDelete(client.PrinterAttributes());
    const Answer last = AnswerOf(client);
    EXPECT_EQ(last.bytes.size(), first.bytes.size());
    EXPECT_TRUE(last.bytes == first.bytes);
    EXPECT_EQ(last.text, first.text);
}

}  // namespace
