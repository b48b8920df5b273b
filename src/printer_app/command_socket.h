// The server's command socket, where PAPPL's command line (add, printers,
// submit ...) finds the server of a program name: NAME.sock in /run for root,
// NAMEuid.sock in the temporary directory for anyone else.
//
// PAPPL 1.3.1 takes every client of that socket for an administrator and
// makes the socket srwxrwxrwx. So the socket proper, NAME/socket, is made in a
// directory that only its owner and the administrators' group may enter
// (0750), before it listens, and NAME.sock is a symbolic link to it: a local
// user outside the group is refused at connect().
#ifndef VEXO_APP_COMMAND_SOCKET_H
#define VEXO_APP_COMMAND_SOCKET_H

#include <pappl/pappl.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vexoapp {

// Where the command line of this name and user looks for its server.
std::string CommandSocketPath(const std::string &name, uid_t uid);

class CommandSocket {
public:
    explicit CommandSocket(const std::string &name);

    // Whether a server answers on it already.
    bool Answers() const;
    // Adds the listener (before papplSystemRun) in the directory of `group`,
    // and the link to it; false with the reason in `error`.
    bool Listen(pappl_system_t *system, gid_t group, std::string &error);
    // At the server's end: the socket, and the link and directory it made.
    void Remove();
    const std::string &Path() const { return m_link; }

private:
    std::string m_link;       // NAME.sock
    std::string m_directory;  // NAME
    std::string m_socket;     // NAME/socket
    std::string m_target;     // the link's relative target
};

// Where the command line of this name looks for its server, in order: the
// user's own socket, then root's.
std::vector<std::string> CommandSocketPaths(const std::string &name);

// Whether the command line may talk to the server at the other end of fd, a
// socket connected to path: only a server that runs as root or as this user
// itself. Anyone may make a socket in the temporary directory under the
// user's socket's name, to be sent the user's documents and commands. A
// server refused is named on standard error, once in a run.
bool TrustedServer(const std::string &name, const std::string &path, int fd);

// The command line's connection to its server: to the first socket of
// CommandSocketPaths where a trusted server answers, or null.
http_t *ConnectToServer(const std::string &name);

// "NAME: the server is not running" on standard error.
void SayServerNotRunning(const std::string &name);

// For a subcommand that talks to the server: whether a trusted one answers on
// a command socket this user may use (its own or root's); otherwise says why
// not on standard error. The command line never starts a server of its own.
bool ServerAnswers(const std::string &name);

}  // namespace vexoapp

#endif
