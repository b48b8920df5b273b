// Which servers the command line talks to: a member of the administrators'
// group (here nobody, of the test server's group nogroup) reaches root's
// server, and one of their own, but sends nothing to a socket that another
// user made in their socket's place in the temporary directory.
#include "command_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "printer_app.h"

using vexoapptest::PrinterApp;
using vexotest::ProcessResult;

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
// A user of no one's: the one who plants a socket.
constexpr uid_t kOtherUser = 4242;

// A listener at a socket's path that anyone may connect to, run as a user of
// its own in a process of its own: it keeps what clients send it, the first bytes of each
// connection, after which it hangs up (a client sending a request would otherwise wait for its
// answer).
class Listener {
public:
    Listener(const std::string &path, uid_t uid) : m_path(path) {
        unlink(path.c_str());
        int stop[2], result[2];
        if (pipe2(stop, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(stop[1]);
            close(result[0]);
            _exit(Serve(uid, stop[0], result[1]));
        }
        close(stop[0]);
        close(result[1]);
        m_stop = stop[1];
        m_result = result[0];
        char ready = 0;
        m_listening = m_pid > 0 && read(m_result, &ready, 1) == 1;
    }
    ~Listener() {
        Received();
        unlink(m_path.c_str());
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    bool Listening() const { return m_listening; }

    // Stops it: what it was sent.
    std::string Received() {
        if (m_pid <= 0)
            return m_received;
        close(m_stop);
        char buffer[4096];
        ssize_t bytes;
        while ((bytes = read(m_result, buffer, sizeof(buffer))) > 0)
            m_received.append(buffer, size_t(bytes));
        close(m_result);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return m_received;
    }

private:
    // The child: listens as uid, says so on `result` with one byte, serves
    // until `stop` closes, then writes what it was sent to `result`.
    int Serve(uid_t uid, int stop, int result) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (setresgid(uid, uid, uid) != 0 || setgroups(0, nullptr) != 0 ||
            setresuid(uid, uid, uid) != 0)
            return 1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", m_path.c_str());
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        if (listener < 0 ||
            bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
            chmod(m_path.c_str(), 0777) != 0 || listen(listener, 16) != 0 ||
            write(result, "L", 1) != 1)
            return 1;
        std::string received;
        std::vector<pollfd> fds = {{stop, POLLIN, 0}, {listener, POLLIN, 0}};
        while (poll(fds.data(), fds.size(), -1) > 0 && !fds[0].revents) {
            if (fds[1].revents)
                fds.push_back({accept(listener, nullptr, nullptr), POLLIN, 0});
            for (size_t i = 2; i < fds.size(); i++) {
                if (!fds[i].revents)
                    continue;
                char buffer[65536];
                const ssize_t bytes = read(fds[i].fd, buffer, sizeof(buffer));
                if (bytes > 0)
                    received.append(buffer, size_t(bytes));
                close(fds[i].fd);
                fds.erase(fds.begin() + long(i--));
            }
        }
        return write(result, received.data(), received.size()) == ssize_t(received.size()) ? 0 : 1;
    }

    std::string m_path;
    pid_t m_pid = -1;
    int m_stop = -1, m_result = -1;
    bool m_listening = false;
    std::string m_received;
};

class CommandSocketTrust : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    }

    std::string Name() const { return fs::path(app.Program()).filename(); }
    // Where nobody's command line looks first.
    std::string NobodysSocket() const { return vexoapp::CommandSocketPath(Name(), kNobody); }

    // nobody may give root's server commands.
    PrinterApp app{{}, {"admin-group=nogroup"}};
};

TEST_F(CommandSocketTrust, ASocketOfAnotherUserIsSentNothing) {
    const struct {
        std::vector<std::string> command;
        const char *out;
    } cases[] = {
        {{"printers"}, "jw47\n"},
        {{"submit", "-d", "jw47", vexoapptest::ReadableByAll(SAMPLES_DIR "/label.png")},
         "jw47-1\n"},
    };
    for (const auto &c : cases) {
        Listener planted(NobodysSocket(), kOtherUser);
        ASSERT_TRUE(planted.Listening());
        const ProcessResult run = app.Command(c.command, "nobody");
        // The command goes to root's server, and says which socket it left alone.
        EXPECT_TRUE(run.exited && run.status == 0) << c.command[0] << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.command[0];
        EXPECT_EQ(run.err, Name() + ": not using " + NobodysSocket() + ": its server runs as uid " +
                               std::to_string(kOtherUser) + ", neither root nor you\n")
            << c.command[0];
        EXPECT_EQ(planted.Received(), "") << c.command[0];
    }
}

TEST_F(CommandSocketTrust, AServerOfTheUsersOwnIsUsed) {
    Listener own(NobodysSocket(), kNobody);
    ASSERT_TRUE(own.Listening());
    const ProcessResult run = app.Command({"printers"}, "nobody");
    const std::string received = own.Received();
    EXPECT_EQ(received.substr(0, received.find("\r\n")), "POST /ipp/system HTTP/1.1") << received;
    // Its server hung up: nothing is listed, and root's server is not asked.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

}  // namespace
