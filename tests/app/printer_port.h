// A JW47 on the network for a test: a listener of the test's own on
// 127.0.0.1 that a socket:// device of the printer application sends to.
#ifndef VEXO_TEST_PRINTER_PORT_H
#define VEXO_TEST_PRINTER_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vexoapptest {

// A socket listening on port *port of 127.0.0.1, a free one when it is 0 (-1
// when none); the port in *port. With a receive buffer, its connections keep
// about that many bytes that were not read yet, as a printer's small buffer.
inline int ListenOnLoopback(int backlog, int *port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(*port));
    socklen_t len = sizeof addr;
    *port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        listen(fd, backlog) == 0 && getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        *port = ntohs(addr.sin_port);
    return fd;
}

// Accepts one connection on 127.0.0.1 (on a free port, or the one given) and
// keeps what it receives until the sender closes it; with a pause, it reads a
// block at a time with that pause between, as slowly as a printer that takes
// its time (a 4 KiB block each 100 ms: 40 KB/s, a 384-dot head at 4 in/s),
// and with a receive buffer it holds little more than it has read.
class PrinterPort {
public:
    static constexpr size_t kBlock = 4096;

    explicit PrinterPort(int pauseMilliseconds = 0, int port = 0, int receiveBuffer = 0)
        : m_port(port),
          m_listen(ListenOnLoopback(1, &m_port, receiveBuffer)),
          m_pause(pauseMilliseconds) {
        m_reader = std::thread([this] { Receive(); });
    }
    ~PrinterPort() {
        shutdown(m_listen, SHUT_RDWR);
        if (m_reader.joinable())
            m_reader.join();
        close(m_listen);
    }
    int Port() const { return m_port; }
    // The bytes that have reached the printer so far: those it read and those
    // its connection holds for it.
    size_t Arrived() const {
        int waiting = 0;
        const int fd = m_connection;
        if (fd < 0 || ioctl(fd, FIONREAD, &waiting) != 0)
            waiting = 0;
        return m_read + size_t(waiting);
    }
    // Everything one connection brought, once it has closed.
    std::string Received() {
        m_reader.join();
        return m_bytes;
    }

private:
    void Receive() {
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        m_connection = fd;
        char buffer[kBlock];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            m_bytes.append(buffer, size_t(n));
            m_read += size_t(n);
            if (m_pause > 0)  // a slow printer: the pace under test
                std::this_thread::sleep_for(std::chrono::milliseconds(m_pause));
        }
        m_connection = -1;
        close(fd);
    }

    int m_port;  // before m_listen, whose making sets it
    int m_listen = -1;
    int m_pause;
    std::atomic<int> m_connection{-1};
    std::atomic<size_t> m_read{0};
    std::thread m_reader;
    std::string m_bytes;
};

}  // namespace vexoapptest

#endif
