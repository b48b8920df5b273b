// Which device URIs a printer may have. file: devices are never offered: they
// would let whoever adds a printer write where the server can. For tests the
// server offers one directory (-o device-directory=DIR) as the device
// directory://DIR, which writes each job to a new file of its own in DIR.
#ifndef VEXO_APP_DIRECTORY_DEVICE_H
#define VEXO_APP_DIRECTORY_DEVICE_H

#include <string>

namespace vexoapp {

constexpr const char *kDirectoryScheme = "directory";

// Opens DIR (an absolute path, not a symbolic link) and offers directory://DIR
// besides PAPPL's own schemes; false with the reason in `error`.
bool OfferDirectoryDevice(const std::string &dir, std::string &error);

// Whether a printer may print to the device URI; false with the reason in `error`.
bool DeviceAllowed(const char *uri, std::string &error);

}  // namespace vexoapp

#endif
