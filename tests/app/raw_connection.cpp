/*
 * Reads HTTP answers off a stream socket through one buffer, m_ahead, which ReadMore fills with
 * whatever has arrived and Take empties from the front. TakeAnswer takes the header first, because
 * its Content-Length says how many bytes of body to take next. Bytes beyond an answer stay in the
 * buffer for the next call, so answers must be taken in the order they come.
 */
#include "raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace vexoapptest {

RawConnection::RawConnection(int port) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connect(&address, sizeof(address));
}

RawConnection::RawConnection(const std::string &path) : m_fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    Connect(&address, sizeof(address));
}

// A socket that cannot connect is closed: the connection is not open.
void RawConnection::Connect(const void *address, unsigned length) {
    if (m_fd >= 0 && connect(m_fd, static_cast<const sockaddr *>(address), length) != 0)
        HangUp();
}

RawConnection::~RawConnection() {
    HangUp();
}

void RawConnection::HangUp() {
    if (m_fd >= 0)
        close(m_fd);
    // With -1 here a second call does nothing, so the destructor after a HangUp cannot close a
    // descriptor number that has since been reused.
    m_fd = -1;
}

bool RawConnection::Send(const std::string &bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        // May take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer into
        // an error instead of a SIGPIPE that would end the test program.
        const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool RawConnection::Take(size_t size, Clock::time_point deadline, std::string *bytes,
                         std::string *why) {
    // On failure the bytes read so far stay in m_ahead.
    while (m_ahead.size() < size)
        if (!ReadMore(deadline, why))
            return false;
    bytes->assign(m_ahead, 0, size);
    m_ahead.erase(0, size);
    return true;
}

bool RawConnection::TakeHeader(Clock::time_point deadline, std::string *header, std::string *why) {
    size_t end;
    while ((end = m_ahead.find("\r\n\r\n")) == std::string::npos)
        if (!ReadMore(deadline, why))
            return false;
    // The 4 is the blank line's own length: found at 40, it makes a header of 44 bytes, all
    // buffered already.
    return Take(end + 4, deadline, header, why);
}

std::string RawConnection::TakeAnswer(Clock::time_point deadline, std::string *header,
                                      std::string *body) {
    std::string why;
    if (!TakeHeader(deadline, header, &why))
        return "header: " + why;
    const long length = ContentLength(*header);
    if (length < 0)
        return "no Content-Length";
    if (!Take(size_t(length), deadline, body, &why))
        return "body of Content-Length " + std::to_string(length) + ": " + why;
    return "";
}

bool RawConnection::ReadMore(Clock::time_point deadline, std::string *why) {
    // Worked out anew for each read, so the deadline bounds the whole answer; a negative timeout
    // would make poll wait forever.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{m_fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0) {
        *why = "nothing within the bound (" + std::to_string(m_ahead.size()) + " bytes)";
        return false;
    }
    char buffer[65536];
    const ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
        *why = "the connection ended (" + std::to_string(m_ahead.size()) + " bytes)";
        return false;
    }
    m_ahead.append(buffer, size_t(n));
    return true;
}

long ContentLength(const std::string &header) {
    // The leading line break keeps a name that merely ends in content-length from matching.
    const std::string name = "\r\ncontent-length:";
    std::string lower = header;
    for (char &c : lower)
        c = char(tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find(name);
    return at == std::string::npos ? -1 : strtol(header.c_str() + at + name.size(), nullptr, 10);
}

}  // namespace vexoapptest
