// What papplMainloop will make of a command line, read before it runs: the
// app runs the server itself, and checks for a running server before a
// subcommand that needs one, so that PAPPL never starts one of its own.
#ifndef VEXO_APP_COMMAND_LINE_H
#define VEXO_APP_COMMAND_LINE_H

#include <cups/cups.h>

#include <string>

namespace vexoapp {

struct CommandLine {
    CommandLine() = default;
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;
    ~CommandLine() { cupsFreeOptions(count, options); }

    std::string subcommand = "submit";  // PAPPL's default
    int count = 0;                      // the -o options
    cups_option_t *options = nullptr;
    std::string printerName;  // -d
    std::string printerUri;   // -u: the subcommand talks IPP to that printer
    bool help = false;        // --help or --version: PAPPL answers, nothing runs
    bool valid = true;        // false: an option PAPPL reports as wrong

    // Whether the subcommand talks to the local server through its socket.
    bool NeedsServer() const;
};

void ParseCommandLine(int argc, char *argv[], CommandLine &line);

}  // namespace vexoapp

#endif
