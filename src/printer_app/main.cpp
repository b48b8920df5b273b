// vexo-printer-app: an IPP Everywhere printer for the JW47, on PAPPL's main
// loop (server, add, printers, submit, status, shutdown and the rest).
#include <pappl/pappl.h>

#include "app_system.h"
#include "driver.h"

#if defined(__SANITIZE_ADDRESS__)
// Under the leak checker: papplMainloop keeps the command line's options to its
// end without freeing them (libcups's cupsAddOption), PAPPL 1.3.1 does not
// free the footer when it deletes the system, and loses the UUID it reads from
// a saved state; none is a leak of ours.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:cupsAddOption\nleak:papplSystemSetFooterHTML\nleak:papplSystemSetUUID\n";
}
#endif

int main(int argc, char *argv[]) {
    return papplMainloop(argc, argv, VEXO_VERSION, nullptr, 1, vexoapp::kDrivers, vexoapp::AutoAdd,
                         vexoapp::DriverCallback, nullptr, nullptr, vexoapp::CreateSystem, nullptr,
                         nullptr);
}
