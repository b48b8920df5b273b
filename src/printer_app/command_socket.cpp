/*
 * Puts the server's socket in a restricted directory, publishes it through a symbolic link, and
 * finds running servers by connecting to such paths. Listen prepares the directory, then the
 * listener, and only then a new link, so a fresh link never points at a socket still to be made.
 * Only an accepted connection counts as an answer, so a socket file left by a dead server does
 * not.
 */
#include "command_socket.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "private_directory.h"

namespace vexoapp {

namespace {

// 0 when a server accepts a connection there, else the errno of connect().
int Connect(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, since the terminating zero copied below
    // must fit.
    if (path.size() >= sizeof(address.sun_path))
        return ENAMETOOLONG;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int result =
        connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 ? 0 : errno;
    close(fd);
    return result;
}

std::string ReadLink(const std::string &path) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof(target));
    // readlink() adds no terminating zero, so the length bounds the string. A missing path or one
    // that is not a link gives an empty string, which never equals m_target.
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

}  // namespace

std::string CommandSocketPath(const std::string &name, uid_t uid) {
    if (uid == 0)
        return "/run/" + name + ".sock";
    return std::string(papplGetTempDir()) + "/" + name + std::to_string(uid) + ".sock";
}

// Each member builds on those before it, so their declaration order matters. The 5 characters cut
// off are ".sock": for root and the name demo, /run/demo.sock gives /run/demo, /run/demo/socket
// and the target demo/socket.
CommandSocket::CommandSocket(const std::string &name)
    : m_link(CommandSocketPath(name, getuid())),
      m_directory(m_link.substr(0, m_link.size() - 5)),
      m_socket(m_directory + "/socket"),
      m_target(m_directory.substr(m_directory.rfind('/') + 1) + "/socket") {}

bool CommandSocket::Answers() const {
    return Connect(m_link) == 0;
}

bool CommandSocket::Listen(pappl_system_t *system, gid_t group, std::string &error) {
    if (!PrivateDirectory(m_directory, 0750, group, error))
        return false;
    if (!papplSystemAddListeners(system, m_socket.c_str())) {
        error = "cannot listen on " + m_socket;
        return false;
    }
    // A link that is in place already (a service's, made at boot) is kept;
    // another is replaced at once, never left missing.
    if (ReadLink(m_link) == m_target)
        return true;
    // symlink() fails on an existing path, while rename() replaces one in a single step, hence the
    // second name. A leftover of that name is cleared first.
    const std::string fresh = m_link + ".new";
    unlink(fresh.c_str());
    if (symlink(m_target.c_str(), fresh.c_str()) != 0 ||
        rename(fresh.c_str(), m_link.c_str()) != 0) {
        error = "cannot link " + m_link + " to " + m_socket + ": " + strerror(errno);
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

void CommandSocket::Remove() {
    unlink(m_socket.c_str());
    // A link that points elsewhere is left alone. The socket goes before the directory because
    // rmdir() removes only an empty one.
    if (ReadLink(m_link) == m_target)
        unlink(m_link.c_str());
    rmdir(m_directory.c_str());
}

bool ServerAnswers(const std::string &name) {
    std::vector<std::string> paths = {CommandSocketPath(name, getuid())};
    if (getuid() != 0)
        paths.push_back(CommandSocketPath(name, 0));
    bool refused = false;
    for (const std::string &path : paths) {
        const int result = Connect(path);
        if (result == 0)
            return true;
        // A refusal is remembered but does not end the search, since the next path may still
        // answer; it only chooses the message.
        refused = refused || result == EACCES;
    }
    if (refused)
        fprintf(stderr,
                "%s: only root and the administrators' group give the server commands here; "
                "print and read status through IPP instead, e.g. with "
                "-u ipp://localhost:PORT/ipp/print/PRINTER\n",
                name.c_str());
    else
        fprintf(stderr, "%s: the server is not running\n", name.c_str());
    return false;
}

}  // namespace vexoapp
