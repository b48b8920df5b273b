// The printer application's one driver, "Vexo JW47": what the printer offers
// over IPP, its callbacks, and the match of a plugged-in printer.
#ifndef VEXO_APP_DRIVER_H
#define VEXO_APP_DRIVER_H

#include <pappl/pappl.h>

namespace vexoapp {

constexpr const char *kDriverName = "vexo_jw47";
constexpr const char *kMakeAndModel = "Vexo JW47";
constexpr const char *kDeviceId = "MFG:Vexo;MDL:JW47;CMD:VXL;";
// The printer's own command stream, printed as it is once the decoder accepts it.
constexpr const char *kStreamFormat = "application/vnd.vexo";

extern pappl_pr_driver_t kDrivers[1];

bool DriverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri,
                    const char *deviceId, pappl_pr_driver_data_t *data, ipp_t **attrs,
                    void *cbData);
const char *AutoAdd(const char *deviceInfo, const char *deviceUri, const char *deviceId,
                    void *data);
// A document that starts as the printer's stream does is one.
const char *DetectFormat(const unsigned char *header, size_t size, void *data);
// Ends the jobs of a document whose format could not be told, saying so.
void AddUnknownFormatFilter(pappl_system_t *system);

// A copy of the printer's driver attributes, which the caller deletes, whose
// collections are its own: PAPPL 1.3.1's copy shares the printer's
// (printer-driver.c, papplPrinterGetDriverAttributes), which other threads
// write into answers at the same time.
ipp_t *DriverAttributes(pappl_printer_t *printer);

}  // namespace vexoapp

#endif
