#include "app_system.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "admin_auth.h"
#include "defaults_page.h"
#include "directory_device.h"
#include "driver.h"
#include "image_document.h"
#include "pappl_mends/mends.h"
#include "pdf_document.h"
#include "private_directory.h"
#include "raster_document.h"
#include "state_recovery.h"

namespace vexoapp {

namespace {

// The state file's path, the spool and the administrators live as long as
// the system.
std::string g_stateFile;
std::string g_spool;
AdminPolicy g_policy;
// What the start-up found a kill had left, for the server's first second.
Recovery g_recovery;

std::string Option(const char *name, int count, cups_option_t *options, const char *fallback) {
    const char *value = cupsGetOption(name, count, options);
    return value ? value : fallback ? fallback : "";
}

std::string DefaultStateDirectory() {
    if (getuid() == 0)
        return std::string("/var/lib/") + kAppName;
    const char *config = getenv("XDG_CONFIG_HOME");
    if (config && *config)
        return std::string(config) + "/" + kAppName;
    const char *home = getenv("HOME");
    return std::string(home ? home : papplGetTempDir()) + "/.config/" + kAppName;
}

// The directories above `path`, as a user's ~/.config may still lack them.
bool MakeParents(const std::string &path, std::string &error) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make " + part + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

// The state directory and the spool in it, the server's alone: the jobs'
// files, the test page and PAPPL's own files go there.
bool MakeStateDirectories(const std::string &state, std::string &error) {
    return MakeParents(state, error) && PrivateDirectory(state, 0700, gid_t(-1), error) &&
           PrivateDirectory(g_spool, 0700, gid_t(-1), error);
}

pappl_loglevel_t LogLevel(const std::string &name) {
    static const struct {
        const char *name;
        pappl_loglevel_t level;
    } levels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL},
                  {"error", PAPPL_LOGLEVEL_ERROR},
                  {"warn", PAPPL_LOGLEVEL_WARN},
                  {"info", PAPPL_LOGLEVEL_INFO},
                  {"debug", PAPPL_LOGLEVEL_DEBUG}};
    for (const auto &entry : levels)
        if (name == entry.name)
            return entry.level;
    return PAPPL_LOGLEVEL_WARN;
}

// The names the web interface shows for the vendor attributes and their values.
const char kEnglishStrings[] =
    "\"label-gap-length\" = \"Gap Length (mm)\";\n"
    "\"label-horizontal-alignment\" = \"Horizontal Alignment\";\n"
    "\"label-horizontal-alignment.start\" = \"Start (left edge)\";\n"
    "\"label-horizontal-alignment.center\" = \"Centre\";\n"
    "\"label-horizontal-alignment.end\" = \"End (right edge)\";\n"
    "\"label-darkness-source\" = \"Darkness From\";\n"
    "\"label-darkness-source.configured\" = \"Print Darkness above\";\n"
    "\"label-darkness-source.printer\" = \"The printer's own setting\";\n";

bool AddListeners(pappl_system_t *system, const std::string &name) {
    return papplSystemAddListeners(system, name == "*" ? nullptr : name.c_str());
}

// The web interface's names for the vendor attributes. PAPPL 1.3.1 appends
// printer-strings-languages-supported to the printer's own attributes on every
// Get-Printer-Attributes while a strings resource names a language (under a
// read lock, so also racing every other reader): the localization is loaded
// from the resource and the resource dropped again, which the web interface
// does not need.
void AddWebStrings(pappl_system_t *system) {
    papplSystemAddStringsData(system, "/en.strings", "en", kEnglishStrings);
    papplSystemRemoveResource(system, "/en.strings");
}

// The saves of the main loop and of the clients' threads, one at a time: each
// writes the same file aside.
std::mutex g_saving;

// The state is written aside and renamed over the state file, so that a kill at
// any moment leaves the last whole state, never a cut one.
void WriteState(pappl_system_t *system, const std::string &path) {
    std::lock_guard<std::mutex> alone(g_saving);
    if (!ReplaceWhole(path, [&](const std::string &temp) {
            return papplSystemSaveState(system, temp.c_str());
        }))
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the state in %s: %s", path.c_str(),
                 strerror(errno));
}

// PAPPL's save callback, run on its main loop's thread.
bool SaveState(pappl_system_t *system, void *data) {
    WriteState(system, *static_cast<const std::string *>(data));
    return true;
}

// How often the memory that finished jobs held goes back to the system.
constexpr int kTrimSeconds = 30;

// PAPPL's main loop sees a stop asked for over IPP (the shutdown command)
// only when it wakes, which with nothing else to do is every 30 s: it is woken
// every second. It also gives back the memory of the jobs dropped from the
// history (PAPPL frees them a minute after they end, and the C library keeps
// what was freed for later).
bool WakeMainLoop(pappl_system_t *, void *) {
    static int ticks = 0;
    if (++ticks % kTrimSeconds == 0)
        malloc_trim(0);
    return true;  // keep the timer
}

// The start-up pass over what a kill may have left (state_recovery.h), then
// the state itself.
void LoadState(pappl_system_t *system) {
    std::string error;
    if (!RecoverState(system, g_stateFile, g_spool, g_recovery, error))
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "The state is loaded as it is: %s", error.c_str());
    papplSystemLoadState(system, g_stateFile.c_str());
    FinishRecovery(system, g_recovery);
}

// The web interface's footer, which also says when DNS-SD is off.
void SetFooter(pappl_system_t *system) {
    if (DnsSdRunning()) {
        papplSystemSetFooterHTML(system, "Vexo JW47 label printer application");
        return;
    }
    papplLog(system, PAPPL_LOGLEVEL_WARN,
             "DNS-SD is off: avahi-daemon is not running. Printers are not advertised on the "
             "network and network printers are not discovered.");
    papplSystemSetFooterHTML(system,
                             "Vexo JW47 label printer application. DNS-SD is off (avahi-daemon "
                             "was not running at start-up): the printers are not advertised on "
                             "the network and Add Printer lists no network printers.");
}

// Bounds the printer's job history. PAPPL 1.3.1 drops a printer's completed
// jobs, beyond the last 100, only in a pass that stops at the newest job when
// that ended less than a minute ago: under steady traffic it keeps every job
// ever printed. The pass it makes at every job's end when jobs are preserved
// walks the whole history, so every printer preserves one (the newest job's
// document stays in the spool until the next job ends), and its history holds
// the last 100 jobs and those of the last minute.
void BoundJobHistory(pappl_printer_t *printer, void *) {
    papplPrinterSetMaxPreservedJobs(printer, 1);
}

// A new printer: its web page behind an administrator's login, its page of
// defaults the application's own, and its job history bounded.
void PrinterCreated(pappl_printer_t *printer, void *data) {
    GuardPrinterPage(printer, data);
    AddDefaultsPage(printer);
    BoundJobHistory(printer, data);
}

}  // namespace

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

// Also a change a client is about to be told of: the state is on disk first,
// saved in the client's thread.
void SaveStateNow(pappl_system_t *system) {
    WriteState(system, g_stateFile);
}

const std::string &SpoolDirectory() {
    return g_spool;
}

const AdminPolicy &ServerAdminPolicy() {
    return g_policy;
}

pappl_system_t *CreateSystem(int count, cups_option_t *options, void *) {
    const std::string listen = Option("listen-hostname", count, options, "localhost");
    const std::string state =
        Option("state-directory", count, options, DefaultStateDirectory().c_str());
    g_spool = state + "/spool";
    std::string error;
    const char *deviceDirectory = cupsGetOption("device-directory", count, options);
    RenderLimits renderLimits;
    if (!ReadAdminPolicy(count, options, g_policy, error) ||
        !ReadRenderLimits(count, options, &renderLimits, &error) ||
        !MakeStateDirectories(state, error) ||
        (deviceDirectory && !OfferDirectoryDevice(deviceDirectory, error))) {
        fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
        return nullptr;
    }
    const std::string logFile = Option("log-file", count, options, (state + "/app.log").c_str());
    const int port = atoi(Option("server-port", count, options, "0").c_str());
    const pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                      PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY;
    pappl_system_t *system = papplSystemCreate(
        soptions, "Vexo Printer App", port, "_print", g_spool.c_str(), logFile.c_str(),
        LogLevel(Option("log-level", count, options, "warn")), nullptr, false);
    if (!system)
        return nullptr;
    ApplyAdminPolicy(system, g_policy);
    if (!AddListeners(system, listen)) {
        fprintf(stderr, "%s: cannot listen on %s\n", kAppName, listen.c_str());
        papplSystemDelete(system);
        return nullptr;
    }
    SetFooter(system);
    AddWebStrings(system);
    papplSystemSetPrinterDrivers(system, 1, kDrivers, AutoAdd, PrinterCreated, DriverCallback,
                                 nullptr);
    papplSystemSetMIMECallback(system, DetectFormat, nullptr);
    AddUnknownFormatFilter(system);
    AddImageFilters(system);
    AddRasterFilters(system);
    AddPdfFilter(system, renderLimits);
    g_stateFile = state + "/" + kAppName + ".state";
    LoadState(system);
    papplSystemSetSaveCallback(system, SaveState, &g_stateFile);
    papplSystemAddTimerCallback(system, 0, 1, WakeMainLoop, nullptr);
    SaveBeforeAcknowledging(system, SaveStateNow);
    return system;
}

}  // namespace vexoapp
