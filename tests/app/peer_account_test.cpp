// The account at the other end of a loopback connection, as the kernel's
// socket table names it: a process connecting as nobody is nobody, whatever
// it might say; a connection that is not TCP over loopback has no such
// account here.
#include "peer_account.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// How the connection is made: to 127.0.0.1, to ::1, or to 127.0.0.1 on an
// IPv6 socket (which sees its IPv4 peer as ::ffff:127.0.0.1).
enum class Loopback { kIPv4, kIPv6, kIPv4OnIPv6 };

// A listening socket on a free port of the loopback address, its address in
// *address; -1 when there is none.
int Listen(Loopback loopback, sockaddr_storage *address) {
    *address = {};
    if (loopback == Loopback::kIPv4) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        if (loopback == Loopback::kIPv4OnIPv6)
            inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6->sin6_addr);
    }
    const int fd = socket(address->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof(*address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(address), length) != 0 ||
        listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// The address a client connects to: for an IPv4 client of an IPv6 socket,
// 127.0.0.1 and the port.
sockaddr_storage ClientAddress(Loopback loopback, const sockaddr_storage &listening) {
    if (loopback != Loopback::kIPv4OnIPv6)
        return listening;
    sockaddr_storage address{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = reinterpret_cast<const sockaddr_in6 &>(listening).sin6_port;
    return address;
}

// A child that becomes the account uid, connects to the address and waits
// until the other end closes; its process id.
pid_t ConnectAs(uid_t uid, gid_t gid, const sockaddr_storage &address) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        _exit(2);
    const int fd = socket(address.ss_family, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        _exit(3);
    char byte;
    _exit(read(fd, &byte, 1) == 0 ? 0 : 4);
}

class PeerAccountOver : public ::testing::TestWithParam<Loopback> {};

TEST_P(PeerAccountOver, TheKernelNamesTheAccountAtTheOtherEnd) {
    if (geteuid() != 0)
        GTEST_SKIP() << "connecting as nobody needs root";
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t nobodyUid = nobody->pw_uid;
    const gid_t nobodyGid = nobody->pw_gid;
    sockaddr_storage listening;
    const int listener = Listen(GetParam(), &listening);
    if (listener < 0 && GetParam() != Loopback::kIPv4)
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    ASSERT_GE(listener, 0);
    const sockaddr_storage address = ClientAddress(GetParam(), listening);
    const pid_t child = ConnectAs(nobodyUid, nobodyGid, address);
    ASSERT_GT(child, 0);
    const int connection = accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    uid_t uid = 0;
    EXPECT_TRUE(vexoapp::LoopbackPeerAccount(connection, &uid));
    EXPECT_EQ(uid, nobodyUid);
    EXPECT_EQ(vexoapp::AccountName(uid), "nobody");
    close(connection);
    int status = -1;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The accepting end's own account is root's, when root connects.
    const int own = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(own, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    const int accepted = accept(listener, nullptr, nullptr);
    EXPECT_TRUE(vexoapp::LoopbackPeerAccount(accepted, &uid));
    EXPECT_EQ(uid, 0u);
    close(accepted);
    close(own);
    close(listener);
}

INSTANTIATE_TEST_SUITE_P(Loopback, PeerAccountOver,
                         ::testing::Values(Loopback::kIPv4, Loopback::kIPv6, Loopback::kIPv4OnIPv6),
                         [](const ::testing::TestParamInfo<Loopback> &info) {
                             return std::string(info.param == Loopback::kIPv4   ? "IPv4"
                                                : info.param == Loopback::kIPv6 ? "IPv6"
                                                                                : "IPv4OnIPv6");
                         });

TEST(PeerAccount, OnlyTcpOverLoopbackHasOne) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    uid_t uid = 12345;
    EXPECT_FALSE(vexoapp::LoopbackPeerAccount(pair[0], &uid));
    EXPECT_EQ(uid, 12345u);
    close(pair[0]);
    close(pair[1]);
    EXPECT_FALSE(vexoapp::LoopbackPeerAccount(-1, &uid));
}

}  // namespace
