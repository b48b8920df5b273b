// The command line's connection. PAPPL 1.3.1's (mainloop-support.c,
// _papplMainloopConnect) takes whatever answers on the user's socket in the
// temporary directory, which any local user may have made, and starts a
// private server when none answers (auto_start).
//
// Mend: only a server that runs as root or as the user is used
// (ConnectToServer, command_socket.h), and none is ever started.
//
// Tests: vexo_app_tests CommandSocketTrust.ASocketOfAnotherUserIsSentNothing,
// CommandSocketTrust.AServerOfTheUsersOwnIsUsed, AppCommandLine.StartsNoServerOfItsOwn.
//
// Proof: ctest app.WithoutMend.command_line_connection.* runs
// CommandSocketTrust.ASocketOfAnotherUserIsSentNothing on the application built without this file
// (tests/app/CMakeLists.txt), where it fails: another user's socket is sent the command.
//
// Delete when PAPPL checks who listens on the socket and the application has
// no use for a private server's start: not so up to 1.3.4.
#include "command_socket.h"
#include "mend.h"

// The command line's connection to its server, in place of PAPPL 1.3.1's.
http_t *_papplMainloopConnect(const char *base_name, bool auto_start) {
    http_t *http = vexoapp::ConnectToServer(base_name);
    // Without auto_start (status, shutdown) PAPPL says so itself.
    if (!http && auto_start)
        vexoapp::SayServerNotRunning(base_name);
    return http;
}
