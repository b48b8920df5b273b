#include "server.h"

#include <pappl/pappl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "app_system.h"
#include "command_socket.h"
#include "stop_signals.h"
#include "system_threads.h"
#include "texts.h"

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

// How long the end of a stop waits for the threads still using the system (a
// client's answer being written, a job ending) before it deletes the system,
// and before it ends the process from PAPPL's loop, which deletes nothing: a
// client that keeps its connection open keeps its thread up to 30 s.
constexpr std::chrono::seconds kDeleteLimit{10};
constexpr std::chrono::seconds kExitLimit{2};

// The end of a stop: once no thread uses the system any more (or after
// limit), the state is saved a last time and the command socket removed.
// PAPPL saves once as its loop ends, and a client or job thread may still
// change the state after that; a change acknowledged to a client was saved
// before its answer went out, and this save takes the rest. The threads
// still running, which the system must outlive.
int FinishStop(pappl_system_t *system, CommandSocket &socket, std::chrono::seconds limit) {
    const int running = WaitForSystemThreads(limit);
    SaveStateNow(system);
    socket.Remove();
    if (running > 0)
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "Stopping: %d thread(s) still use the system, which is kept to the "
                 "process's end.",
                 running);
    return running;
}

// The stop that ends the process from PAPPL's loop, and its thread.
struct EndingStop {
    CommandSocket *socket;
    std::thread finishing;
};

// PAPPL ends a stop only once no job is left to print, held ones included, or
// a minute after it was asked for; no job starts once a stop is asked for
// (stop_signals.h). So once no job prints and some still wait, the server
// ends here: its last clients' answers given, the state saved (the waiting
// jobs print at the next start), the command socket removed. That is done
// from a thread of its own, as PAPPL runs this timer holding the system's
// lock, which a client thread takes as it ends: the loop goes on meanwhile.
bool EndAStopOnceNoJobPrints(pappl_system_t *system, void *data) {
    auto *stop = static_cast<EndingStop *>(data);
    std::pair<int, int> work{0, 0};  // printers printing, jobs waiting
    WatchStopSignals();
    if (!StopAsked(system) || stop->finishing.joinable())
        return true;
    papplSystemIteratePrinters(system, CountWork, &work);
    if (work.first > 0 || work.second == 0)
        return true;  // a job prints, or PAPPL's loop ends by itself
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Stopping: %d job(s) wait for the next start.",
             work.second);
    stop->finishing = std::thread([system, stop] {
        FinishStop(system, *stop->socket, kExitLimit);
        _exit(0);
    });
    return true;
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
        SayOnCommandLine(stderr, "%s: a server is running on %s already", name.c_str(),
                         socket.Path().c_str());
        return 1;
    }
    pappl_system_t *system = CreateSystem(count, options, nullptr);
    if (!system) {
        SayOnCommandLine(stderr, "%s: Failed to create a system.", name.c_str());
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
    EndingStop stop{&socket, {}};
    papplSystemAddTimerCallback(system, 0, 1, EndAStopOnceNoJobPrints, &stop);
    papplSystemRun(system);
    if (stop.finishing.joinable())
        stop.finishing.join();  // it ends the process
    // With threads left, the system is not deleted under them, nor is anything
    // of the application's they use: the process ends at once.
    if (FinishStop(system, socket, kDeleteLimit) > 0)
        _exit(0);
    papplSystemDelete(system);
    return 0;
}

}  // namespace vexoapp
