// PDF jobs: each page rendered by an untrusted renderer (pdf_rendering.h)
// onto the label and fed row by row to the driver's raster callbacks, as a
// client's raster pages are. A document that cannot be rendered, or whose
// rendering passes a limit, ends its job with a message that says why; a
// cancel ends the renderer at once.
#ifndef VEXO_APP_PDF_DOCUMENT_H
#define VEXO_APP_PDF_DOCUMENT_H

#include <pappl/pappl.h>

#include <string>

#include "render_process.h"

namespace vexoapp {

// The limits from the server options render-time-limit (seconds of processor
// time, twice that of waiting) and render-memory-limit (MiB), by default 60 s
// and 512 MiB. False with *error a sentence for a value that is no positive
// number.
bool ReadRenderLimits(int count, cups_option_t *options, RenderLimits *limits, std::string *error);

// The server option render-ahead: yes to start renderers ahead of the jobs
// (renderer_ahead.h), no (the default) to start each when its job needs it.
// False with *error a sentence for another value.
bool ReadRenderAhead(int count, cups_option_t *options, bool *ahead, std::string *error);

// Registers the rendering of application/pdf, within the limits, as the
// system's filter to the printer's format; with `ahead` renderers are started
// ahead of the jobs.
void AddPdfFilter(pappl_system_t *system, const RenderLimits &limits, bool ahead);

}  // namespace vexoapp

#endif
