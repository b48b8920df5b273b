/*
 * Reads argv once into a CommandLine: the subcommand, the -o options and the printer given by -d
 * or -u. Nothing is printed or run here; a wrong option only clears valid, and NeedsServer answers
 * from what was recorded.
 */
#include "command_line.h"

#include <cstring>

namespace vexoapp {

namespace {

const char *const kSubcommands[] = {
    "add",     "autoadd", "cancel",   "default", "delete", "devices",  "drivers", "jobs",  "modify",
    "options", "pause",   "printers", "resume",  "server", "shutdown", "status",  "submit"};

bool IsSubcommand(const char *word) {
    for (const char *name : kSubcommands)
        if (strcmp(word, name) == 0)
            return true;
    return false;
}

}  // namespace

bool CommandLine::NeedsServer() const {
    return !help && valid && printerUri.empty() && subcommand != "server" &&
           subcommand != "drivers" && subcommand != "devices";
}

// PAPPL's letters: -a alone; -d -h -j -m -n -o -t -u -v with a value each.
void ParseCommandLine(int argc, char *argv[], CommandLine &line) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--") == 0) {
            // The argument after -- is skipped, so a file called status is not taken for a
            // subcommand.
            i++;  // a file name follows
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "--version") == 0) {
            line.help = true;
        } else if (strncmp(arg, "--", 2) == 0) {
            line.valid = false;
        } else if (arg[0] == '-' && arg[1]) {
            for (const char *letter = arg + 1; *letter; letter++) {
                if (*letter == 'a')
                    continue;
                // Letters may share one dash, and each that takes a value uses up the next
                // argument: -dn NAME 2 gives NAME to d and 2 to n. Values that are not kept are
                // stepped over too, or they could pass for a subcommand.
                if (!strchr("dhjmnotuv", *letter) || ++i >= argc) {
                    line.valid = false;
                    return;
                }
                if (*letter == 'o')
                    line.count = cupsParseOptions(argv[i], line.count, &line.options);
                if (*letter == 'd')
                    line.printerName = argv[i];
                if (*letter == 'u')
                    line.printerUri = argv[i];
            }
        } else if (IsSubcommand(arg)) {
            line.subcommand = arg;
        }
    }
}

}  // namespace vexoapp
