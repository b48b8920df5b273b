// Who is at the other end of a client's connection, as the kernel knows it:
// the local account that owns the peer's socket of a TCP connection over the
// loopback interface. Unlike requesting-user-name, which any client fills in
// as it likes, a process cannot make a socket that the kernel counts as
// another account's.
#ifndef VEXO_APP_PEER_ACCOUNT_H
#define VEXO_APP_PEER_ACCOUNT_H

#include <pappl/pappl.h>
#include <sys/types.h>

#include <string>

namespace vexoapp {

// The account of the client's peer; false when the connection does not come
// over loopback (the peer's account is then not known here) or the kernel's
// socket table has no established socket of that address and port.
bool LoopbackPeerAccount(pappl_client_t *client, uid_t *uid);
// The same for a connected socket.
bool LoopbackPeerAccount(int fd, uid_t *uid);

// The account's user name ("" when it has none).
std::string AccountName(uid_t uid);

}  // namespace vexoapp

#endif
