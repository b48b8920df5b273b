#include "app_system.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "admin_auth.h"
#include "defaults_page.h"
#include "directory_device.h"
#include "driver.h"
#include "image_document.h"
#include "job_end_wait.h"
#include "job_senders.h"
#include "label_pictures.h"
#include "pappl_mends/mends.h"
#include "pdf_document.h"
#include "private_directory.h"
#include "raster_document.h"
#include "state_recovery.h"
#include "texts.h"

namespace vexoapp {

namespace {

// The state file's path, the spool and the administrators live as long as
// the system.
std::string g_stateFile;
std::string g_spool;
AdminPolicy g_policy;
// What the start-up found a kill had left, for the server's first second.
Recovery g_recovery;
// The jobs accepted since the last whole state.
JobJournal g_journal;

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

bool AddListeners(pappl_system_t *system, const std::string &name) {
    return papplSystemAddListeners(system, name == "*" ? nullptr : name.c_str());
}

// The finished jobs each printer's history keeps (PAPPL's own default).
constexpr int kKeptJobs = 100;

// The state is written aside and renamed over the state file, so that a kill at
// any moment leaves the last whole state, never a cut one. The documents of the
// jobs it writes as finished go only then (job_history.cpp): a job whose end is
// not saved yet is restored pending, and needs its document. The kept labels
// of the jobs the history dropped go with them, by name: a save's cost does not
// grow with the files in the spool.
void WriteState(pappl_system_t *system, const std::string &path) {
    const FinishedJobs finished = FinishedJobsNow(system);
    const size_t journaled = g_journal.Length();
    if (!ReplaceWhole(path, [&](const std::string &temp) {
            return papplSystemSaveState(system, temp.c_str());
        })) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the state in %s: %s", path.c_str(),
                 strerror(errno));
        return;
    }
    g_journal.Covered(journaled);
    ForgetLabelsOf(system, ReleaseSavedJobs(system, finished, kKeptJobs));
}

// The saves of the main loop and of the clients' threads, one at a time and
// shared: a save covers every change made before it began, so each caller
// waits for the end of the first save that begins after its call, and the
// callers that wait together share one.
class Saves {
public:
    void SaveCovering(pappl_system_t *system, const std::string &path) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const unsigned long needed = m_begun + 1;
        while (m_ended < needed) {
            if (m_saving) {
                m_ended_cv.wait(lock);
                continue;
            }
            m_saving = true;
            const unsigned long save = ++m_begun;
            lock.unlock();
            WriteState(system, path);
            lock.lock();
            m_saving = false;
            m_ended = save;
            m_ended_cv.notify_all();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended_cv;
    unsigned long m_begun = 0;  // saves begun, numbered from 1
    unsigned long m_ended = 0;  // the number of the last save ended
    bool m_saving = false;
};

Saves g_saves;

// The least time between two whole states the main loop writes.
constexpr std::chrono::seconds kMainLoopSavePause(1);

// PAPPL's save callback, run on its main loop's thread. The loop wakes at
// every new connection: the whole state, which holds the history, is written
// at most once a second, and else at a later wake (what a client is told of is
// saved before its answer; this saves job ends and the history).
bool SaveState(pappl_system_t *system, void *data) {
    static std::chrono::steady_clock::time_point last;
    const auto now = std::chrono::steady_clock::now();
    if (last != std::chrono::steady_clock::time_point() && now - last < kMainLoopSavePause) {
        SaveAtNextWake(system);
        return true;
    }
    last = now;
    g_saves.SaveCovering(system, *static_cast<const std::string *>(data));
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
// the state itself, and the label pictures of the jobs it holds.
void LoadState(pappl_system_t *system) {
    std::string error;
    if (!RecoverState(system, g_stateFile, g_spool, g_recovery, error))
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "The state is loaded as it is: %s", error.c_str());
    papplSystemLoadState(system, g_stateFile.c_str());
    FinishRecovery(system, g_recovery);
    ForgetDroppedLabels(system);
}

// The web interface's footer text, which also says when DNS-SD is off.
const char *FooterText(pappl_system_t *system) {
    if (DnsSdRunning())
        return "Vexo JW47 label printer application";
    papplLog(system, PAPPL_LOGLEVEL_WARN,
             "DNS-SD is off: avahi-daemon is not running. Printers are not advertised on the "
             "network and network printers are not discovered.");
    return "Vexo JW47 label printer application. DNS-SD is off (avahi-daemon was not running at "
           "start-up): the printers are not advertised on the network and Add Printer lists no "
           "network printers.";
}

// The text as a quoted string of a strings file.
std::string StringsQuoted(const std::string &text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return quoted + "\"";
}

// The footer, with the script that links each job to its labels
// (label_pictures.h). PAPPL looks the whole footer up as one text, so each
// language gets it whole: its footer text and its word for the links. After
// AddTexts, whose texts it looks up.
void SetFooter(pappl_system_t *system) {
    const char *text = FooterText(system);
    const std::string footer = FooterLinkingJobs(text, "Labels");
    for (unsigned i = 0; i < kAppStringsCount; i++) {
        pappl_loc_t *loc = papplSystemFindLoc(system, kAppStrings[i].language);
        if (!loc)
            continue;
        const std::string entry =
            StringsQuoted(footer) + " = " +
            StringsQuoted(
                FooterLinkingJobs(papplLocGetString(loc, text), papplLocGetString(loc, "Labels"))) +
            ";\n";
        AddLanguage(system, {kAppStrings[i].language, entry.c_str()});
    }
    papplSystemSetFooterHTML(system, footer.c_str());
}

// Bounds the printer's job history to its newest finished jobs, whose
// documents go once the state says they ended (job_history.cpp): PAPPL itself
// removes none, as every document is preserved.
void BoundJobHistory(pappl_printer_t *printer, void *) {
    papplPrinterSetMaxCompletedJobs(printer, kKeptJobs);
    papplPrinterSetMaxPreservedJobs(printer, INT_MAX);
}

// PAPPL's one event callback: the job's sender kept as it is created, the
// answers waiting for a job's end woken at it, a deleted printer's kept labels
// removed.
void SystemEvent(pappl_system_t *, pappl_printer_t *printer, pappl_job_t *job, pappl_event_t event,
                 void *) {
    KeepJobSender(job, event);
    WakeJobEndWaits(event);
    ForgetLabelsAtEvent(printer, event);
}

// A new printer: its web page behind an administrator's login, its page of
// defaults the application's own, its job history bounded, and its jobs'
// label pictures.
void PrinterCreated(pappl_printer_t *printer, void *data) {
    GuardPrinterPage(printer, data);
    AddDefaultsPage(printer);
    BoundJobHistory(printer, data);
    ServeLabelPictures(printer);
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
    g_saves.SaveCovering(system, g_stateFile);
}

namespace {

// A job accepted, as a client is about to be told: the journal keeps it
// until PAPPL's main loop writes the whole state (it counts the new job as a
// change), else the whole state is saved now.
void SaveNewJob(pappl_system_t *system, pappl_job_t *job) {
    std::string error;
    if (g_journal.Add(job, error))
        return;
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to journal the job: %s", error.c_str());
    SaveStateNow(system);
}

}  // namespace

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
    bool renderAhead = false;
    if (!ReadAdminPolicy(count, options, g_policy, error) ||
        !ReadRenderLimits(count, options, &renderLimits, &error) ||
        !ReadRenderAhead(count, options, &renderAhead, &error) ||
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
    AddTexts(system);
    SetFooter(system);
    papplSystemSetPrinterDrivers(system, 1, kDrivers, AutoAdd, PrinterCreated, DriverCallback,
                                 nullptr);
    papplSystemSetMIMECallback(system, DetectFormat, nullptr);
    AddUnknownFormatFilter(system);
    AddImageFilters(system);
    AddRasterFilters(system);
    AddPdfFilter(system, renderLimits, renderAhead);
    g_stateFile = state + "/" + kAppName + ".state";
    g_journal.SetStateFile(g_stateFile);
    LoadState(system);
    papplSystemSetSaveCallback(system, SaveState, &g_stateFile);
    papplSystemAddTimerCallback(system, 0, 1, WakeMainLoop, nullptr);
    SaveBeforeAcknowledging(system, SaveStateNow, SaveNewJob);
    papplSystemSetEventCallback(system, SystemEvent, nullptr);
    AnswerJobStatusAtItsEnd();
    return system;
}

}  // namespace vexoapp
