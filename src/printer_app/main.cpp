// vexo-printer-app: an IPP Everywhere printer for the JW47, on PAPPL's main
// loop (server, add, printers, submit, status, shutdown and the rest).
#include <pappl/pappl.h>

#include "app_system.h"
#include "driver.h"

int main(int argc, char *argv[]) {
    return papplMainloop(argc, argv, VEXO_VERSION, nullptr, 1, vexoapp::kDrivers, vexoapp::AutoAdd,
                         vexoapp::DriverCallback, nullptr, nullptr, vexoapp::CreateSystem, nullptr,
                         nullptr);
}
