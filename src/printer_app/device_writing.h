// A job's writes to the printer's device, and the printer's state when they
// fail: a device that cannot be written shows it in no result of PAPPL
// 1.3.1's writes, so what reached the device is counted.
#ifndef VEXO_APP_DEVICE_WRITING_H
#define VEXO_APP_DEVICE_WRITING_H

#include <pappl/pappl.h>

#include "job_texts.h"

namespace vexoapp {

// Writes the job's bytes to the device and flushes them: PAPPL buffers a
// device's writes and its flush returns nothing, so what reached the device is
// counted. False with *why set unless every byte did; bytes that did are kept
// for the job's label pictures (label_pictures.h).
bool WriteWhole(pappl_job_t *job, pappl_device_t *device, const void *bytes, size_t size,
                JobText *why);
// The printer's device took a job's data again (after it was offline).
void DeviceWorks(pappl_printer_t *printer);
// The printer's device failed to take a job's data: the job ends with the message.
void DeviceFailed(pappl_job_t *job, const JobText &why);

}  // namespace vexoapp

#endif
