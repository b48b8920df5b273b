#include "command_socket.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "private_directory.h"
#include "texts.h"

namespace vexoapp {

namespace {

// A socket connected to path, or -1 with errno set.
int ConnectSocket(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The user that the process at the other end of a connected UNIX socket runs
// as (for a client, the server's as it listened); false with errno set when
// the kernel does not tell.
bool PeerUser(int fd, uid_t &uid) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    uid = peer.uid;
    return true;
}

// Says that the command line does not use the socket at path, and why; once
// in a run, as it connects more than once (to see that a server answers, then
// for PAPPL's requests).
void Refuse(const std::string &name, const std::string &path, const std::string &why) {
    static std::set<std::string> told;
    if (told.insert(path + "\n" + why).second)
        fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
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

std::vector<std::string> CommandSocketPaths(const std::string &name) {
    std::vector<std::string> paths = {CommandSocketPath(name, getuid())};
    if (getuid() != 0)
        paths.push_back(CommandSocketPath(name, 0));
    return paths;
}

bool TrustedServer(const std::string &name, const std::string &path, int fd) {
    uid_t server = 0;
    if (!PeerUser(fd, server)) {
        char why[1024];
        snprintf(why, sizeof(why),
                 CommandLineText("not using %s: cannot tell which user its server runs as: %s"),
                 path.c_str(), strerror(errno));
        Refuse(name, path, why);
        return false;
    }
    if (server == 0 || server == getuid())
        return true;
    char why[1024];
    snprintf(why, sizeof(why),
             CommandLineText("not using %s: its server runs as uid %u, neither root nor you"),
             path.c_str(), unsigned(server));
    Refuse(name, path, why);
    return false;
}

http_t *ConnectToServer(const std::string &name) {
    for (const std::string &path : CommandSocketPaths(name)) {
        // As PAPPL connects to its server (a UNIX socket has port 0): nothing
        // is sent before the server is checked.
        http_t *http = httpConnect2(path.c_str(), 0, nullptr, AF_UNSPEC,
                                    HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
        if (!http)
            continue;
        if (TrustedServer(name, path, httpGetFd(http)))
            return http;
        httpClose(http);
    }
    return nullptr;
}

void SayServerNotRunning(const std::string &name) {
    SayOnCommandLine(stderr, "%s: the server is not running", name.c_str());
}

bool CommandSocket::Answers() const {
    const int fd = ConnectSocket(m_link);
    if (fd < 0)
        return false;
    close(fd);
    return true;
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
    bool refused = false;
    for (const std::string &path : CommandSocketPaths(name)) {
        const int fd = ConnectSocket(path);
        if (fd < 0) {
            refused = refused || errno == EACCES;
            continue;
        }
        const bool trusted = TrustedServer(name, path, fd);
        close(fd);
        if (trusted)
            return true;
    }
    if (refused)
        SayOnCommandLine(stderr,
                         "%s: only root and the administrators' group give the server commands "
                         "here; print and read status through IPP instead, e.g. with "
                         "-u ipp://localhost:PORT/ipp/print/PRINTER",
                         name.c_str());
    else
        SayServerNotRunning(name);
    return false;
}

}  // namespace vexoapp
