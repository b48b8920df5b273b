#include "renderer_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vexoapp {

namespace {

// The spares' state, shared by the job threads and the spares' thread.
struct Spares {
    RenderLimits limits;
    std::mutex mutex;
    std::condition_variable wanted;
    std::vector<std::string> wantedArgs;  // empty: none wanted
    std::vector<std::string> spareArgs;
    AheadRenderer spare;
};

// Never freed: the spares' thread waits on it until the application ends.
Spares *g_spares = nullptr;

void Discard(AheadRenderer &renderer) {
    renderer.process.reset();  // its commands end: it exits
    if (renderer.document >= 0)
        close(renderer.document);
    renderer.document = -1;
}

AheadRenderer StartSpare(const std::vector<std::string> &args, const RenderLimits &limits) {
    AheadRenderer renderer;
    renderer.document = memfd_create("pdf-document", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (renderer.document < 0)
        return renderer;
    renderer.process = std::make_unique<RenderProcess>();
    JobText error;
    if (!renderer.process->Start(args, renderer.document, limits, &error,
                                 RenderProcess::Commands::kPiped))
        Discard(renderer);  // the job that would take it starts its own and says why
    return renderer;
}

// The spares' thread: the renderers it starts die with it, that is with the
// application, never with the job that wanted them.
void StartSpares(Spares *spares) {
    std::unique_lock<std::mutex> lock(spares->mutex);
    for (;;) {
        spares->wanted.wait(lock, [spares] { return !spares->wantedArgs.empty(); });
        std::vector<std::string> args;
        args.swap(spares->wantedArgs);
        if (spares->spare.process && spares->spareArgs == args)
            continue;
        AheadRenderer old = std::move(spares->spare);
        lock.unlock();
        Discard(old);
        AheadRenderer fresh = StartSpare(args, spares->limits);
        lock.lock();
        spares->spare = std::move(fresh);
        spares->spareArgs = args;
    }
}

}  // namespace

void StartRenderersAhead(const RenderLimits &limits) {
    if (g_spares)
        return;
    g_spares = new Spares;
    g_spares->limits = limits;
    std::thread(StartSpares, g_spares).detach();
}

AheadRenderer TakeRendererAhead(const std::vector<std::string> &args) {
    AheadRenderer taken;
    if (!g_spares)
        return taken;
    {
        std::lock_guard<std::mutex> lock(g_spares->mutex);
        if (g_spares->spare.process && g_spares->spareArgs == args)
            taken = std::move(g_spares->spare);
    }
    if (taken.process && !taken.process->Running())
        Discard(taken);
    return taken;
}

void WantRendererAhead(const std::vector<std::string> &args) {
    if (!g_spares)
        return;
    {
        std::lock_guard<std::mutex> lock(g_spares->mutex);
        g_spares->wantedArgs = args;
    }
    g_spares->wanted.notify_one();
}

}  // namespace vexoapp
