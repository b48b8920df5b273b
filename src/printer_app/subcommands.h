// The subcommands the application answers itself instead of PAPPL's main loop.
//
// status: PAPPL 1.3.1 writes the state's reasons straight after the date
// ("... 00:33:35 GMToffline."); here they follow a semicolon.
//
// devices: PAPPL 1.3.1 lists network printers through avahi-daemon only, and
// without it says no more than "Unable to create service browser."; here the
// other devices are listed and the command says plainly that DNS-SD discovery
// is off.
#ifndef VEXO_APP_SUBCOMMANDS_H
#define VEXO_APP_SUBCOMMANDS_H

#include <cups/cups.h>

#include <string>

#include "command_line.h"

namespace vexoapp {

// The status line of a Get-Printer-Attributes ("printer") or
// Get-System-Attributes ("system") answer: "Running, idle since DATE." or
// "Running, stopped since DATE; REASON, REASON." (without " since DATE" when
// the answer has no date, as a system without printers).
std::string StatusLine(ipp_t *response, const std::string &prefix);

// The local server's status, a printer's of it (-d), or a printer's at a URI
// (-u); exit status 1 with the reason on standard error when it is not read.
int ShowStatus(const std::string &name, const CommandLine &line);

// The device URIs the back ends find, one a line; DNS-SD's only while
// avahi-daemon runs, and when it does not standard error says so. Exit status
// 1 when a back end reports an error.
int ShowDevices(const std::string &name);

// The resource of the local printer called `printer`, as the server names it
// (/ipp/print/NAME, with characters a path cannot hold as single underscores).
std::string PrinterResource(const std::string &printer);

}  // namespace vexoapp

#endif
