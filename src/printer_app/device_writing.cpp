/*
 * Sends a job's bytes to the device, judges success by the device's byte counter, and sets or
 * clears the printer's offline reason.
 */
#include "device_writing.h"

#include <cerrno>
#include <cstring>

#include "job_outcome.h"
#include "label_pictures.h"

namespace vexoapp {

bool WriteWhole(pappl_job_t *job, pappl_device_t *device, const void *bytes, size_t size,
                JobText *why) {
    pappl_devmetrics_t before, after;
    papplDeviceGetMetrics(device, &before);
    // Cleared so that an older error is not given as the reason below.
    errno = 0;
    const bool taken = papplDeviceWrite(device, bytes, size) >= 0;
    if (taken)
        papplDeviceFlush(device);
    papplDeviceGetMetrics(device, &after);
    // Earlier writes must be flushed already: 10 bytes still buffered would make 100 count as 110
    // and fail.
    if (taken && after.write_bytes - before.write_bytes == size) {
        KeepLabels(job, bytes, size);
        return true;
    }
    *why = errno ? ErrnoText(errno) : JobText("the device took no more data");
    return false;
}

void DeviceWorks(pappl_printer_t *printer) {
    // Other reasons stay as they are.
    if (papplPrinterGetReasons(printer) & PAPPL_PREASON_OFFLINE)
        papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
}

void DeviceFailed(pappl_job_t *job, const JobText &why) {
    VEXO_TELL_JOB(job, PAPPL_LOGLEVEL_ERROR, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                  JobText("The label printer cannot be reached (%s); the job ends here.", {why}),
                  "The printer's device failed: %s", why.English().c_str());
    // Stays set until DeviceWorks removes it.
    papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
}

}  // namespace vexoapp
