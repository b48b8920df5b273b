/*
 * Turns a PNG or JPEG job into one printed label page. PAPPL calls PrintImageFile with the kind
 * given at registration; it loads the file and hands the bytes to PrintImage, which decodes them,
 * places the image on a page of the job's size and sends that through StartJob, PrintLabel and
 * EndJob. Failures before StartJob go through Refuse, so the device has been sent no label data by
 * then.
 */
#include "image_document.h"

#include <vector>

#include "document_file.h"
#include "driver.h"
#include "job_outcome.h"
#include "label_job.h"

namespace vexoapp {

namespace {

// The filters' data: the kind of image each reads.
ImageKind g_pngKind = ImageKind::kPng;
ImageKind g_jpegKind = ImageKind::kJpeg;

const char *KindName(ImageKind kind) {
    return kind == ImageKind::kPng ? "PNG" : "JPEG";
}

// Returns false in every case, so a caller can refuse and fail in one statement. The log takes the
// English text, the user's message the job's language.
bool Refuse(pappl_job_t *job, ImageKind kind, const JobText &why) {
    VEXO_TELL_JOB(job, PAPPL_LOGLEVEL_ERROR, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                  JobText("The document cannot be printed: %s.", {why}), "%s document refused: %s",
                  KindName(kind), why.English().c_str());
    return false;
}

// The label through the raster callbacks, which make its copies. PAPPL sets
// up 8-bit grey pages (the only raster type the driver offers), whose pixels
// are the luminance the page holds.
bool PrintLabel(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                const std::vector<uint8_t> &page) {
    const unsigned width = options->header.cupsWidth, height = options->header.cupsHeight;
    papplJobSetImpressions(job, 1);
    if (!StartPage(job, options, device, 1))
        return false;
    // Rows are packed without padding: at a width of 800 dots, row 2 starts at byte 1600. A failed
    // row stops the loop, but EndPage still runs.
    for (unsigned y = 0; y < height; y++)
        if (!WriteLine(job, options, device, y, page.data() + size_t(width) * y))
            break;
    if (!EndPage(job, options, device, 1))
        return false;
    papplJobSetImpressionsCompleted(job, 1);  // once it has reached the printer
    return true;
}

bool PrintImageFile(pappl_job_t *job, pappl_device_t *device, void *data) {
    const ImageKind kind = *static_cast<const ImageKind *>(data);
    std::string bytes;
    if (!ReadDocumentFile(papplJobGetFilename(job), &bytes))
        return Refuse(job, kind, "the document cannot be read or is too large");
    return PrintImage(job, device, kind, bytes);
}

}  // namespace

Scaling ScalingOf(pappl_scaling_t scaling) {
    switch (scaling) {
        case PAPPL_SCALING_FILL:
            return Scaling::kFill;
        case PAPPL_SCALING_FIT:
            return Scaling::kFit;
        case PAPPL_SCALING_NONE:
            return Scaling::kNone;
        default:  // auto, auto-fit
            return Scaling::kAuto;
    }
}

void AddImageFilters(pappl_system_t *system) {
    // PAPPL hands this pointer back at each job, so it must point to something that outlives the
    // call.
    papplSystemAddMIMEFilter(system, "image/png", kStreamFormat, PrintImageFile, &g_pngKind);
    papplSystemAddMIMEFilter(system, "image/jpeg", kStreamFormat, PrintImageFile, &g_jpegKind);
}

bool PrintImage(pappl_job_t *job, pappl_device_t *device, ImageKind kind,
                const std::string &bytes) {
    GreyImage image;
    JobText why;
    if (!ReadImage(kind, bytes, &image, &why))
        return Refuse(job, kind, why);
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 1, false);
    if (!options)
        return Refuse(job, kind, "there is not enough memory to print it");
    // The page takes its size from the same header that PrintLabel counts rows by, so the two must
    // not diverge.
    const std::vector<uint8_t> page =
        PlaceImage(image, options->header.cupsWidth, options->header.cupsHeight,
                   unsigned(options->printer_resolution[0]), ScalingOf(options->print_scaling));
    bool ok = StartJob(job, options, device);
    if (ok) {
        ok = PrintLabel(job, options, device, page);
        // EndJob stands left of && so that it runs even after a failed label.
        ok = EndJob(job, options, device) && ok;
    }
    papplJobDeletePrintOptions(options);
    return ok;
}

}  // namespace vexoapp
