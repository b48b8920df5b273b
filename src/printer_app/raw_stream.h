// Documents in the printer's own command stream: checked by the stream decoder
// and sent to the printer as they are, or refused whole.
#ifndef VEXO_APP_RAW_STREAM_H
#define VEXO_APP_RAW_STREAM_H

#include <pappl/pappl.h>

#include <cstddef>

namespace vexoapp {

// True when the bytes begin as every stream of the printer does: a page start packet.
bool IsStreamStart(const unsigned char *bytes, size_t size);

// The printfile callback: the job's document decoded first; a stream the
// decoder refuses (or one without a label) sends nothing and aborts the job
// with a document-format-error and a message that says where it broke.
bool PrintStream(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

}  // namespace vexoapp

#endif
