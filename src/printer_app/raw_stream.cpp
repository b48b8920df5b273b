#include "raw_stream.h"

#include <string>

#include "commands.h"
#include "device_writing.h"
#include "directory_device.h"
#include "document_file.h"
#include "label_job.h"
#include "label_pictures.h"
#include "vexo_stream.h"

namespace vexoapp {

namespace {

bool Refuse(pappl_job_t *job, const std::string &why) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Label stream refused: %s", why.c_str());
    papplJobSetMessage(job, "Not a label stream for this printer: %s", why.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return false;
}

}  // namespace

bool IsStreamStart(const unsigned char *bytes, size_t size) {
    return size >= 2 && bytes[0] == vexo_commands::kPacketStart &&
           bytes[1] == vexo_commands::kPageStart;
}

bool PrintStream(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    std::string bytes;
    if (!ReadDocumentFile(papplJobGetFilename(job), &bytes))
        return Refuse(job, "the document cannot be read or is too large");
    const vexo::DecodeResult decoded = vexo::DecodeStream(bytes);
    if (!decoded.ok)
        return Refuse(job, decoded.error + " at byte " + std::to_string(decoded.errorOffset));
    if (decoded.pages.empty())
        return Refuse(job, "it holds no label");
    StartJobFile(device, papplJobGetName(job));
    StartKeepingLabels(job);
    // Copies are the whole stream again: collated, as the stream is one whole.
    const int pages = int(decoded.pages.size());
    const unsigned copies = JobCopies(*options);
    papplJobSetImpressions(job, pages);
    for (unsigned copy = 0; copy < copies && !papplJobIsCanceled(job); copy++) {
        std::string why;
        if (!WriteWhole(job, device, bytes.data(), bytes.size(), &why)) {
            DeviceFailed(job, why);
            return false;
        }
        papplJobSetImpressionsCompleted(job, pages);
    }
    DeviceWorks(papplJobGetPrinter(job));
    return true;
}

}  // namespace vexoapp
