// The server subcommand, run by the app itself rather than papplMainloop: the
// command socket is made where only administrators reach it (command_socket.h).
#ifndef VEXO_APP_SERVER_H
#define VEXO_APP_SERVER_H

#include <cups/cups.h>

#include <string>

namespace vexoapp {

// Runs the server of this program name until it is shut down; the exit status.
int RunServer(const std::string &name, const char *version, int count, cups_option_t *options);

}  // namespace vexoapp

#endif
