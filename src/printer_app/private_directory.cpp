/*
 * Creates or takes over a directory, then checks its owner and sets mode and group through one
 * open descriptor, so that all of it concerns the same directory even if the path is renamed
 * meanwhile.
 */
#include "private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexoapp {

bool PrivateDirectory(const std::string &path, mode_t mode, gid_t group, std::string &error) {
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        error = "cannot make " + path + ": " + strerror(errno);
        return false;
    }
    // A link, or something other than a directory, fails to open here, after mkdir reported it as
    // existing.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        error = "cannot open " + path + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    // The owner is checked before anything is changed; fchmod then also restores mode bits the
    // umask took from mkdir.
    bool ok = info.st_uid == geteuid();
    if (!ok)
        error = path + " belongs to another user";
    else if (fchmod(fd, mode) != 0 ||
             (group != gid_t(-1) && info.st_gid != group && fchown(fd, uid_t(-1), group) != 0)) {
        error = "cannot restrict " + path + ": " + strerror(errno);
        ok = false;
    }
    close(fd);
    return ok;
}

}  // namespace vexoapp
