#include "server.h"

#include <pappl/pappl.h>

#include <cstdio>
#include <cstring>

#include "app_system.h"
#include "command_socket.h"
#include "pappl_guards.h"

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

}  // namespace

int RunServer(const std::string &name, const char *version, int count, cups_option_t *options) {
    // papplMainloop's command line starts a private server when it finds
    // none; where the system's server is meant to run, that is never wanted.
    if (cupsGetOption("private-server", count, options)) {
        SayServerNotRunning(name);
        return 1;
    }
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
    papplSystemRun(system);
    WaitForClientThreads(std::chrono::seconds(10));
    papplSystemDelete(system);
    socket.Remove();
    return 0;
}

}  // namespace vexoapp
