// PNG and JPEG jobs through the application's own image reading: the image
// placed on the label as print-scaling asks, fed row by row to the same
// raster callbacks as a client's raster pages, so that a picture's label is
// the filter's label of the same grey page. PAPPL's own PNG and JPEG filters
// are not used.
#ifndef VEXO_APP_IMAGE_DOCUMENT_H
#define VEXO_APP_IMAGE_DOCUMENT_H

#include <pappl/pappl.h>

#include <string>

#include "image_reading.h"

namespace vexoapp {

// Registers the reading of image/png and image/jpeg as the system's filters to
// the printer's format, which PAPPL prefers to its own filters to raster.
void AddImageFilters(pappl_system_t *system);

// The placement a job's print-scaling asks for (auto-fit as auto).
Scaling ScalingOf(pappl_scaling_t scaling);

// Prints the image in bytes as the job's document. A document that cannot be
// read sends nothing and aborts the job with a document-format-error and a
// message that says why, logged once.
bool PrintImage(pappl_job_t *job, pappl_device_t *device, ImageKind kind, const std::string &bytes);

}  // namespace vexoapp

#endif
