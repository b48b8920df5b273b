// A printer's port for the benchmarks: a TCP listener on 127.0.0.1 that takes
// one connection after another and notes when each read arrived, so that a
// benchmark can wait for the last byte of a number of labels whether the
// server sent them over one connection or one each.
#ifndef VEXO_BENCH_SINK_H
#define VEXO_BENCH_SINK_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace vexobench {

using Clock = std::chrono::steady_clock;

class Sink {
public:
    explicit Sink(int port) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        m_listening = bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                      listen(m_listen, 16) == 0;
        if (!m_listening)
            fprintf(stderr, "cannot listen on port %d\n", port);
        m_thread = std::thread([this] { Accept(); });
    }
    ~Sink() {
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    bool Listening() const { return m_listening; }
    size_t Connections() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ends.size();
    }
    uint64_t Bytes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    // When connection `index` (from 0) closed, waiting for it up to two
    // minutes; the time point 0 when it did not.
    Clock::time_point End(size_t index) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::minutes(2), [&] { return m_ends.size() > index; });
        return m_ends.size() > index ? m_ends[index] : Clock::time_point();
    }
    // When the byte numbered `total` (from 1, over all connections) arrived,
    // waiting for it up to two minutes; the time point 0 when it did not.
    Clock::time_point Reached(uint64_t total) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::minutes(2), [&] { return m_bytes >= total; });
        return m_bytes >= total ? m_reached : Clock::time_point();
    }

private:
    void Accept() {
        for (int fd; (fd = accept(m_listen, nullptr, nullptr)) >= 0;) {
            char buffer[65536];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bytes += uint64_t(n);
                m_reached = Clock::now();
                m_cv.notify_all();
            }
            close(fd);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ends.push_back(m_reached);
            m_cv.notify_all();
        }
    }

    int m_listen = -1;
    bool m_listening = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Clock::time_point> m_ends;  // the last read of each connection
    uint64_t m_bytes = 0;
    Clock::time_point m_reached;  // the last read
};

}  // namespace vexobench

#endif
