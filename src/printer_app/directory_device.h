// Which device URIs a printer may have. file: devices are never offered: they
// would let whoever adds a printer write where the server can. For tests the
// server offers one directory (-o device-directory=DIR) as the device
// directory://DIR, which writes each job to a new file of its own in DIR,
// job-NNNNNN-NAME.prn, numbered in order and named after the job.
#ifndef VEXO_APP_DIRECTORY_DEVICE_H
#define VEXO_APP_DIRECTORY_DEVICE_H

#include <pappl/pappl.h>

#include <string>

namespace vexoapp {

constexpr const char *kDirectoryScheme = "directory";

// Opens DIR (an absolute path, not a symbolic link) and offers directory://DIR
// besides PAPPL's own schemes; false with the reason in `error`.
bool OfferDirectoryDevice(const std::string &dir, std::string &error);

// Begins the job's own file for a job that starts on the printer's open
// device: PAPPL 1.3.1 closes a device between two jobs only when it is a
// file: device or no job waits, so a device directory's next bytes may belong
// to the next job. Nothing for any other device.
void StartJobFile(pappl_device_t *device, const char *jobName);

// Whether a printer may print to the device URI; false with the reason in `error`.
bool DeviceAllowed(const char *uri, std::string &error);

}  // namespace vexoapp

#endif
