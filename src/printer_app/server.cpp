#include "server.h"

#include <pappl/pappl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "app_system.h"
#include "command_socket.h"
#include "pappl_mends/mends.h"
#include "stop_signals.h"

namespace vexoapp {

namespace {

void SetVersion(pappl_system_t *system, const std::string &name, const char *version) {
    pappl_version_t entry;
    memset(&entry, 0, sizeof(entry));
    snprintf(entry.name, sizeof(entry.name), "%s", name.c_str());
    snprintf(entry.sversion, sizeof(entry.sversion), "%s", version);
    sscanf(version, "%hu.%hu.%hu.%hu", entry.version + 0, entry.version + 1, entry.version + 2,
           entry.version + 3);
    papplSystemSetVersions(system, 1, &entry);
}

void CountWork(pappl_printer_t *printer, void *data) {
    auto *work = static_cast<std::pair<int, int> *>(data);
    work->first += papplPrinterGetState(printer) == IPP_PSTATE_PROCESSING;
    work->second += papplPrinterGetNumberOfActiveJobs(printer);
}

// PAPPL ends a stop only once no job is left to print, held ones included, or
// a minute after it was asked for; no job starts once a stop is asked for
// (stop_signals.h). So once no job prints and some still wait, the server
// ends here: the state saved (the waiting jobs print at the next start), the
// answers of its last clients given, the command socket removed.
bool EndAStopOnceNoJobPrints(pappl_system_t *system, void *data) {
    std::pair<int, int> work{0, 0};  // printers printing, jobs waiting
    WatchStopSignals();
    if (!StopAsked(system))
        return true;
    papplSystemIteratePrinters(system, CountWork, &work);
    if (work.first > 0 || work.second == 0)
        return true;  // a job prints, or PAPPL's loop ends by itself
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Stopping: %d job(s) wait for the next start.",
             work.second);
    SaveStateNow(system);
    WaitForClientThreads(std::chrono::seconds(2));
    static_cast<CommandSocket *>(data)->Remove();
    _exit(0);
}

}  // namespace

int RunServer(const std::string &name, const char *version, int count, cups_option_t *options) {
    // papplMainloop's command line starts a private server when it finds
    // none; where the system's server is meant to run, that is never wanted.
    if (cupsGetOption("private-server", count, options)) {
        SayServerNotRunning(name);
        return 1;
    }
    HoldStopSignals();
    CommandSocket socket(name);
    if (socket.Answers()) {
        fprintf(stderr, "%s: a server is running on %s already\n", name.c_str(),
                socket.Path().c_str());
        return 1;
    }
    pappl_system_t *system = CreateSystem(count, options, nullptr);
    if (!system) {
        fprintf(stderr, "%s: Failed to create a system.\n", name.c_str());
        return 1;
    }
    SetVersion(system, name, version);
    std::string error;
    if (!socket.Listen(system, ServerAdminPolicy().gid, error)) {
        // Nothing is removed: the directory may not be this server's.
        fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        papplSystemDelete(system);
        return 1;
    }
    papplSystemAddTimerCallback(system, 0, 1, EndAStopOnceNoJobPrints, &socket);
    papplSystemRun(system);
    WaitForClientThreads(std::chrono::seconds(10));
    papplSystemDelete(system);
    socket.Remove();
    return 0;
}

}  // namespace vexoapp
