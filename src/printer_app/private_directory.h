// Directories the server keeps to itself: its state, spool and command socket.
#ifndef VEXO_APP_PRIVATE_DIRECTORY_H
#define VEXO_APP_PRIVATE_DIRECTORY_H

#include <sys/types.h>

#include <string>

namespace vexoapp {

// Makes `path` (its parent must exist) or takes the one there if it is a real
// directory of this user, then gives it `mode` and, unless it is -1, `group`.
// False with the reason in `error`: another user's directory, or a link to
// one, is never taken.
bool PrivateDirectory(const std::string &path, mode_t mode, gid_t group, std::string &error);

}  // namespace vexoapp

#endif
