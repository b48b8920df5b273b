// Renderers started ahead of the PDF jobs that need them. Ghostscript takes
// most of a PDF label's time to start, so a spare, started for the label of
// the last job and waiting with its interpreter ready and an empty document,
// serves the next job for that label; another is started after each use. A
// spare is a renderer as any other (render_process.h): unprivileged, with its
// limits, in a group of its own, given nothing of the document until the job
// has checked that it is a PDF; it dies with the spares' own thread, which
// lives as long as the application. Idle, a spare is one sleeping process of
// about 26 MiB resident (bench/pdf_path.sh).
#ifndef VEXO_APP_RENDERER_AHEAD_H
#define VEXO_APP_RENDERER_AHEAD_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render_process.h"

namespace vexoapp {

// A renderer and its descriptor 3: an empty file in memory that the job fills
// with the document (and seals) before it sends its first command.
struct AheadRenderer {
    AheadRenderer() = default;
    AheadRenderer(AheadRenderer &&other) noexcept { *this = std::move(other); }
    AheadRenderer &operator=(AheadRenderer &&other) noexcept {
        process.swap(other.process);
        std::swap(document, other.document);
        return *this;
    }

    std::unique_ptr<RenderProcess> process;
    int document = -1;
};

// Spares are started from now on, within the limits.
void StartRenderersAhead(const RenderLimits &limits);
// The spare started with these arguments (RendererArguments), if spares are
// started and one waits, still running; else none (no process).
AheadRenderer TakeRendererAhead(const std::vector<std::string> &args);
// A spare for these arguments is started, unless spares are not, or one waits.
void WantRendererAhead(const std::vector<std::string> &args);

}  // namespace vexoapp

#endif
