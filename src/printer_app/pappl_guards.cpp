#include "pappl_guards.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <shared_mutex>

// The functions below take the place of PAPPL's and avahi's own of the same
// name for libpappl (the program exports them, see CMakeLists.txt) and call
// those through the next definition in the link order.
extern "C" {
void *_papplJobProcess(pappl_job_t *job);
void _papplJobProcessRaster(pappl_job_t *job, pappl_client_t *client);
void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job);
}

namespace vexoapp {

namespace {

template <typename Function>
Function Next(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The turn of a printer's jobs: held from a job's start to its end.
std::mutex &PrinterTurn(pappl_printer_t *printer) {
    static std::mutex guard;
    static std::map<int, std::mutex> turns;
    std::lock_guard<std::mutex> lock(guard);
    return turns[papplPrinterGetID(printer)];
}

// A job thread's job is its to print only while it is still pending with its
// document spooled: otherwise another thread started it (or its client streams
// it, without a spool file).
bool StillToStart(pappl_job_t *job) {
    return papplJobGetState(job) == IPP_JSTATE_PENDING && papplJobGetFilename(job);
}

// Shared by the documents arriving, taken alone to save the state.
std::shared_mutex g_documents;

}  // namespace

bool WhileNoDocumentArrives(const std::function<void()> &work) {
    std::unique_lock<std::shared_mutex> alone(g_documents, std::try_to_lock);
    if (!alone)
        return false;
    work();
    return true;
}

bool DnsSdRunning() {
    AvahiSimplePoll *poll = avahi_simple_poll_new();
    if (!poll)
        return false;
    int error = 0;
    AvahiClient *client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0),
                                           nullptr, nullptr, &error);
    if (client)
        avahi_client_free(client);
    avahi_simple_poll_free(poll);
    return client != nullptr;
}

}  // namespace vexoapp

using vexoapp::Next;

// PAPPL's job thread.
void *_papplJobProcess(pappl_job_t *job) {
    static const auto next = Next<void *(*)(pappl_job_t *)>("_papplJobProcess");
    std::lock_guard<std::mutex> turn(vexoapp::PrinterTurn(papplJobGetPrinter(job)));
    if (!vexoapp::StillToStart(job)) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Started already: this second start is refused.");
        return nullptr;
    }
    return next(job);
}

// A PWG or Apple raster job printed as its client sends it.
void _papplJobProcessRaster(pappl_job_t *job, pappl_client_t *client) {
    static const auto next =
        Next<void (*)(pappl_job_t *, pappl_client_t *)>("_papplJobProcessRaster");
    std::lock_guard<std::mutex> turn(vexoapp::PrinterTurn(papplJobGetPrinter(job)));
    next(job, client);
}

// A job's document as it arrives (spooled, or printed as it comes for raster).
void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job) {
    static const auto next =
        Next<void (*)(pappl_client_t *, pappl_job_t *)>("_papplJobCopyDocumentData");
    std::shared_lock<std::shared_mutex> arriving(vexoapp::g_documents);
    next(client, job);
}

// PAPPL browses (the "Add Printer" page, a dnssd: device) on the client it
// made once, which is none while avahi-daemon is not running.
AvahiServiceBrowser *avahi_service_browser_new(AvahiClient *client, AvahiIfIndex interface,
                                               AvahiProtocol protocol, const char *type,
                                               const char *domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback,
                                               void *userdata) {
    static const auto next = Next<decltype(&avahi_service_browser_new)>(__func__);
    if (!client)
        return nullptr;
    return next(client, interface, protocol, type, domain, flags, callback, userdata);
}

AvahiRecordBrowser *avahi_record_browser_new(AvahiClient *client, AvahiIfIndex interface,
                                             AvahiProtocol protocol, const char *name,
                                             uint16_t clazz, uint16_t type, AvahiLookupFlags flags,
                                             AvahiRecordBrowserCallback callback, void *userdata) {
    static const auto next = Next<decltype(&avahi_record_browser_new)>(__func__);
    if (!client)
        return nullptr;
    return next(client, interface, protocol, name, clazz, type, flags, callback, userdata);
}
