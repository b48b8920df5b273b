/*
 * Finds the account behind a local TCP connection by asking the kernel's socket diagnostics over
 * netlink. The two addresses of the connected descriptor are first brought into one form, then
 * tested for loopback, and then used as the key of a single lookup whose answer carries the
 * owner's uid. Each step runs only when the one before it succeeded, so a remote peer costs no
 * netlink query. Turning a uid into a user name is a separate step for the caller.
 */
#include "peer_account.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace vexoapp {

namespace {

// The two ends of a connection, in the family the kernel's table keeps them:
// an IPv4 peer reached through an IPv6 socket is looked up as IPv4.
struct Ends {
    int family = AF_UNSPEC;
    // An IPv4 address takes the first 4 bytes and the rest stay zero, which matters because the
    // lookup copies all 16.
    unsigned char peer[16] = {}, local[16] = {};
    uint16_t peerPort = 0, localPort = 0;  // network byte order
};

// One end of the connection into the lookup's form; false for a family other
// than IPv4 and IPv6.
bool ReadEnd(const sockaddr_storage &address, int *family, unsigned char *bytes, uint16_t *port) {
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        *family = AF_INET;
        memcpy(bytes, &v4.sin_addr, 4);
        *port = v4.sin_port;
        return true;
    }
    if (address.ss_family != AF_INET6)
        return false;
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
    *port = v6.sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        *family = AF_INET;
        memcpy(bytes, v6.sin6_addr.s6_addr + 12, 4);
    } else {
        *family = AF_INET6;
        memcpy(bytes, v6.sin6_addr.s6_addr, 16);
    }
    return true;
}

bool IsLoopback(const Ends &ends) {
    if (ends.family == AF_INET)
        return ends.peer[0] == 127;
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(ends.peer, kLoopback6, 16) == 0;
}

bool ConnectionEnds(int fd, Ends *ends) {
    sockaddr_storage peer{}, local{};
    socklen_t peerLength = sizeof(peer), localLength = sizeof(local);
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0)
        return false;
    int localFamily = AF_UNSPEC;
    // *ends may be half filled when this is false. Both ends must be of one family, as the request
    // has a single family field.
    return ReadEnd(peer, &ends->family, ends->peer, &ends->peerPort) &&
           ReadEnd(local, &localFamily, ends->local, &ends->localPort) &&
           localFamily == ends->family;
}

// The kernel's socket of the peer: the one whose source is the peer's end and
// whose destination is ours, looked up by that exact pair (not a dump).
bool PeerSocketOwner(const Ends &ends, uid_t *uid) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel answers for one socket, so a single recv is enough.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = uint8_t(ends.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_ESTABLISHED;
    // The peer's end is the source. With a peer on port 50000 and us on 8000, source 50000 and
    // destination 8000 name the peer's socket; the other way round would find our own and report
    // our own account.
    message.request.id.idiag_sport = ends.peerPort;
    message.request.id.idiag_dport = ends.localPort;
    memcpy(message.request.id.idiag_src, ends.peer, sizeof(ends.peer));
    memcpy(message.request.id.idiag_dst, ends.local, sizeof(ends.local));
    // No cookie is known from an earlier answer; any other value would have to match the socket's.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr *>(&kernel),
               sizeof(kernel)) == ssize_t(sizeof(message))) {
        std::vector<char> answer(8192);
        const ssize_t length = recv(fd, answer.data(), answer.size(), 0);
        const auto *reply = reinterpret_cast<const nlmsghdr *>(answer.data());
        // A failed lookup comes back as NLMSG_ERROR, so the type is tested before the payload is
        // read as a socket, and the length before its fields are used.
        if (length > 0 && NLMSG_OK(reply, size_t(length)) &&
            reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto *socketInfo = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
            // The kernel's lookup can fall back to a listening socket on the port, whose owner
            // need not be the peer, hence the test of state and ports.
            found = socketInfo->idiag_state == TCP_ESTABLISHED &&
                    socketInfo->id.idiag_sport == ends.peerPort &&
                    socketInfo->id.idiag_dport == ends.localPort;
            if (found)
                *uid = socketInfo->idiag_uid;
        }
    }
    close(fd);
    return found;
}

}  // namespace

// *uid is written only when the result is true.
bool LoopbackPeerAccount(int fd, uid_t *uid) {
    Ends ends;
    return ConnectionEnds(fd, &ends) && IsLoopback(ends) && PeerSocketOwner(ends, uid);
}

bool LoopbackPeerAccount(pappl_client_t *client, uid_t *uid) {
    return LoopbackPeerAccount(httpGetFd(papplClientGetHTTP(client)), uid);
}

std::string AccountName(uid_t uid) {
    passwd entry, *found = nullptr;
    std::vector<char> strings(16384);
    // An unknown uid returns 0 with `found` null, so both are tested. The name points into
    // `strings` and is copied into the result before that buffer goes.
    if (getpwuid_r(uid, &entry, strings.data(), strings.size(), &found) != 0 || !found)
        return "";
    return found->pw_name;
}

}  // namespace vexoapp
