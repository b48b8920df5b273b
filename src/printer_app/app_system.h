// The system object of the printer application: where it listens, keeps its
// state and spools, and who may administer it.
#ifndef VEXO_APP_SYSTEM_H
#define VEXO_APP_SYSTEM_H

#include <pappl/pappl.h>

#include <string>

#include "admin_auth.h"

namespace vexoapp {

constexpr const char *kAppName = "vexo-printer-app";

// papplMainloop's system callback. Options (-o name=value):
//   listen-hostname  where to listen: "localhost" (default, the loopback interface), an
//                    address, or "*" for every address
//   server-port      the TCP port (default: the first free one from 8000 on); taken,
//                    the server does not start
//   state-directory  the state file and the spool (default: /var/lib/vexo-printer-app
//                    for root, else ~/.config/vexo-printer-app)
//   auth-service     the PAM service of administrators' logins (default: vexo-printer-app)
//   admin-group      the administrators' group besides root (default: lpadmin)
//   device-directory for tests: offers directory://DIR (directory_device.h)
//   log-file, log-level
pappl_system_t *CreateSystem(int numOptions, cups_option_t *options, void *data);

// Saves the state of the system created last, now.
void SaveStateNow(pappl_system_t *system);

// The spool directory and the administrators of the system created last.
const std::string &SpoolDirectory();
const AdminPolicy &ServerAdminPolicy();

// Whether avahi-daemon answers: DNS-SD advertising and network discovery work.
bool DnsSdRunning();

}  // namespace vexoapp

#endif
