// The system object of the printer application: where it listens, keeps its
// state and spools, and who may administer it.
#ifndef VEXO_APP_SYSTEM_H
#define VEXO_APP_SYSTEM_H

#include <pappl/pappl.h>

#include <string>

namespace vexoapp {

constexpr const char *kAppName = "vexo-printer-app";

// Whether a listen name reaches this host only.
bool IsLoopbackName(const std::string &name);

// papplMainloop's system callback. Options (-o name=value):
//   listen-hostname  where to listen: "localhost" (default, the loopback interface), an
//                    address, or "*" for every address; anything that is not the
//                    loopback needs auth-service (remote administration only
//                    behind PAPPL's authentication)
//   server-port      the TCP port (default: the first free one from 8000 on)
//   state-directory  the state file and the spool (default: /var/lib/vexo-printer-app
//                    for root, else ~/.config/vexo-printer-app)
//   log-file, log-level, auth-service, admin-group
pappl_system_t *CreateSystem(int numOptions, cups_option_t *options, void *data);

}  // namespace vexoapp

#endif
