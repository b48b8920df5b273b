#include "raw_stream.h"

#include <string>
#include <vector>

#include "commands.h"
#include "device_writing.h"
#include "directory_device.h"
#include "document_file.h"
#include "job_outcome.h"
#include "label_job.h"
#include "label_pictures.h"
#include "vexo_stream.h"

namespace vexoapp {

namespace {

bool Refuse(pappl_job_t *job, const JobText &why) {
    VEXO_TELL_JOB(job, PAPPL_LOGLEVEL_ERROR, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                  JobText("Not a label stream for this printer: %s", {why}),
                  "Label stream refused: %s", why.English().c_str());
    return false;
}

// One copy of the stream, a label at a time: a cancel stops it between two
// labels, the label going out sent whole. False once the device failed.
bool WriteCopy(pappl_job_t *job, pappl_device_t *device, const std::string &bytes,
               const std::vector<vexo::DecodedPage> &pages) {
    size_t from = 0;
    for (size_t page = 0; page < pages.size() && !papplJobIsCanceled(job); page++) {
        // The last label takes whatever follows it in the stream.
        const size_t to =
            page + 1 == pages.size() ? bytes.size() : pages[page].offset + pages[page].bytes;
        JobText why;
        if (!WriteWhole(job, device, bytes.data() + from, to - from, &why)) {
            DeviceFailed(job, why);
            return false;
        }
        papplJobSetImpressionsCompleted(job, 1);
        from = to;
    }
    return true;
}

}  // namespace

bool IsStreamStart(const unsigned char *bytes, size_t size) {
    // The size is tested first, so a document of 0 or 1 bytes is not read past its end.
    return size >= 2 && bytes[0] == vexo_commands::kPacketStart &&
           bytes[1] == vexo_commands::kPageStart;
}

bool PrintStream(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    std::string bytes;
    if (!ReadDocumentFile(papplJobGetFilename(job), &bytes))
        return Refuse(job, "the document cannot be read or is too large");
    const vexo::DecodeResult decoded = vexo::DecodeStream(bytes);
    if (!decoded.ok)
        return Refuse(job, JobText("%s at byte %s", {JobText::Value(decoded.error),
                                                     JobText::Number(decoded.errorOffset)}));
    if (decoded.pages.empty())
        return Refuse(job, "it holds no label");
    StartJobFile(device, papplJobGetName(job));
    StartKeepingLabels(job);
    // Copies are the whole stream again: collated, as the stream is one whole.
    const int pages = int(decoded.pages.size());
    const unsigned copies = JobCopies(*options);
    papplJobSetImpressions(job, pages);
    for (unsigned copy = 0; copy < copies && !papplJobIsCanceled(job); copy++)
        if (!WriteCopy(job, device, bytes, decoded.pages))
            return false;
    DeviceWorks(papplJobGetPrinter(job));
    return true;
}

}  // namespace vexoapp
