// A connection to the server read and written raw, for the tests that send a
// request in parts or read each answer's bytes off the socket as they come:
// to 127.0.0.1 over TCP, or to the command socket where root administers.
#ifndef VEXO_TEST_RAW_CONNECTION_H
#define VEXO_TEST_RAW_CONNECTION_H

#include <chrono>
#include <string>

namespace vexoapptest {

class RawConnection {
public:
    using Clock = std::chrono::steady_clock;

    explicit RawConnection(int port);                 // 127.0.0.1:port
    explicit RawConnection(const std::string &path);  // a Unix socket
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool Open() const { return m_fd >= 0; }
    // Sends all of bytes; false when the connection takes not all of them.
    bool Send(const std::string &bytes);

    // The next size bytes (taking those read ahead first); false with *why
    // set when the connection ends or stays silent until the deadline.
    bool Take(size_t size, Clock::time_point deadline, std::string *bytes, std::string *why);
    // The bytes up to and with the end of the HTTP header.
    bool TakeHeader(Clock::time_point deadline, std::string *header, std::string *why);
    // One HTTP answer: its header, and its body of Content-Length bytes; ""
    // when it came whole by the deadline, else what is wrong with it.
    std::string TakeAnswer(Clock::time_point deadline, std::string *header, std::string *body);

    void HangUp();

private:
    void Connect(const void *address, unsigned length);
    bool ReadMore(Clock::time_point deadline, std::string *why);

    int m_fd;
    std::string m_ahead;
};

// A Content-Length header's value, or -1 when the header has none.
long ContentLength(const std::string &header);

}  // namespace vexoapptest

#endif
