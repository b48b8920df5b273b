// vexo-printer-app: an IPP Everywhere printer for the JW47. The server runs
// through RunServer, status and devices through the application's own code
// (subcommands.h); the other subcommands (add, printers, submit, shutdown and
// the rest) are PAPPL's main loop, given only when a server answers.
#include <libgen.h>
#include <pappl/pappl.h>

#include <cstdio>
#include <string>

#include "app_system.h"
#include "command_line.h"
#include "command_socket.h"
#include "driver.h"
#include "library_binding.h"
#include "server.h"
#include "subcommands.h"
#include "texts.h"

#if defined(__SANITIZE_ADDRESS__)
// Under the leak checker: papplMainloop keeps the command line's options to its
// end without freeing them (libcups's cupsAddOption), PAPPL 1.3.1 does not
// free the footer, the location, geo-location, organization and unit when it
// deletes the system (system.c, papplSystemDelete; Set-System-Attributes
// copies the last two itself, system-ipp.c, _papplSystemProcessIPP), and
// loses the UUID it reads from a saved state; none is a leak of ours.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:cupsAddOption\nleak:papplSystemSetFooterHTML\nleak:papplSystemSetUUID\n"
           "leak:papplSystemSetLocation\nleak:papplSystemSetGeoLocation\n"
           "leak:papplSystemSetOrganization\nleak:_papplSystemProcessIPP\n";
}
#endif

int main(int argc, char *argv[]) {
    vexoapp::CommandLine line;
    vexoapp::ParseCommandLine(argc, argv, line);
    std::string program = argv[0];
    const std::string name = basename(&program[0]);
    std::string unmended;
    if (!vexoapp::ProgramOffersItsMends(unmended) || !vexoapp::MendsReachPappl(unmended)) {
        fprintf(stderr, "%s: refusing to run: %s\n", name.c_str(), unmended.c_str());
        return 1;
    }
    if (!line.help && line.subcommand == "server") {
        if (!line.valid) {
            vexoapp::SayOnCommandLine(stderr, "%s: server takes -o NAME=VALUE options only",
                                      name.c_str());
            return 1;
        }
        return vexoapp::RunServer(name, VEXO_VERSION, line.count, line.options);
    }
    if (!line.help && line.valid && line.subcommand == "devices")
        return vexoapp::ShowDevices(name);
    if (line.NeedsServer() && !vexoapp::ServerAnswers(name))
        return 1;
    if (!line.help && line.valid && line.subcommand == "status")
        return vexoapp::ShowStatus(name, line);
    return papplMainloop(argc, argv, VEXO_VERSION, nullptr, 1, vexoapp::kDrivers, vexoapp::AutoAdd,
                         vexoapp::DriverCallback, nullptr, nullptr, vexoapp::CreateSystem, nullptr,
                         nullptr);
}
