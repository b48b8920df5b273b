// What the application makes of its command line before PAPPL's main loop
// runs: the subcommand, the server's options, and whether it needs a running
// server (and so is stopped with "the server is not running" when none answers).
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row is parsed on its own and compared field by field; the EXPECT checks don't stop at a
// mismatch, so one run reports every row that differs.
TEST(CommandLine, SubcommandOptionsAndWhetherTheServerIsNeeded) {
    const struct {
        std::vector<std::string> args;
        const char *subcommand;
        // Counts single name=value settings, not -o flags: the one argument "a=1 b=2" makes 2, as
        // do two separate -o arguments.
        int options;
        bool valid, help, needsServer;
    } cases[] = {
        {{"server", "-o", "server-port=8000", "-o", "log-level=info"},
         "server",
         2,
         true,
         false,
         false},
        {{"-o", "a=1 b=2", "server"}, "server", 2, true, false, false},
        {{"-d", "server", "status"}, "status", 0, true, false, true},  // -d takes "server"
        {{"label.png"}, "submit", 0, true, false, true},
        {{"submit", "-u", "ipp://localhost:8000/ipp/print/jw47", "label.png"},
         "submit",
         0,
         true,
         false,
         false},
        {{"add", "-d", "jw47", "-v", "usb://Vexo/JW47", "-m", "vexo_jw47"},
         "add",
         0,
         true,
         false,
         true},
        {{"cancel", "-a", "-d", "jw47"}, "cancel", 0, true, false, true},
        {{"drivers"}, "drivers", 0, true, false, false},
        {{"devices"}, "devices", 0, true, false, false},
        {{"server", "--help"}, "server", 0, true, true, false},
        {{"server", "-x"}, "server", 0, false, false, false},
        {{"server", "-o"}, "server", 0, false, false, false},
        {{"server", "--listen"}, "server", 0, false, false, false},
    };
    for (const auto &c : cases) {
        // The first entry stands for the program name, as in main's argv, so a row's own arguments
        // start at index 1.
        std::vector<char *> argv = {const_cast<char *>("vexo-printer-app")};
        // Taken by reference because argv keeps pointers into the table's strings; a copy would
        // die each turn and leave them dangling.
        for (const std::string &arg : c.args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        vexoapp::CommandLine line;
        vexoapp::ParseCommandLine(int(argv.size()), argv.data(), line);
        const std::string what = testing::PrintToString(c.args);
        // Checked for invalid rows too: "server -x" must still report "server" as its subcommand.
        EXPECT_EQ(line.subcommand, c.subcommand) << what;
        EXPECT_EQ(line.valid, c.valid) << what;
        EXPECT_EQ(line.help, c.help) << what;
        EXPECT_EQ(line.NeedsServer(), c.needsServer) << what;
        // A rejected command line makes no promise about its option count, so those rows' 0 is
        // never compared.
        if (c.valid) {
            EXPECT_EQ(line.count, c.options) << what;
        }
    }
}

}  // namespace
