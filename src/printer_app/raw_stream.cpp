#include "raw_stream.h"

#include <string>

#include "commands.h"
#include "directory_device.h"
#include "document_file.h"
#include "pappl_guards.h"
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

bool PrintStream(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device) {
    std::string bytes;
    if (!ReadDocumentFile(papplJobGetFilename(job), &bytes))
        return Refuse(job, "the document cannot be read or is too large");
    const vexo::DecodeResult decoded = vexo::DecodeStream(bytes);
    if (!decoded.ok)
        return Refuse(job, decoded.error + " at byte " + std::to_string(decoded.errorOffset));
    if (decoded.pages.empty())
        return Refuse(job, "it holds no label");
    StartJobFile(device, papplJobGetName(job));
    std::string why;
    if (!WriteWhole(device, bytes.data(), bytes.size(), &why)) {
        DeviceFailed(job, why);
        return false;
    }
    DeviceWorks(papplJobGetPrinter(job));
    papplJobSetImpressions(job, int(decoded.pages.size()));
    papplJobSetImpressionsCompleted(job, int(decoded.pages.size()));
    return true;
}

}  // namespace vexoapp
