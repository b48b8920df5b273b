// A client that starts a job and then falls silent inside its document, for
// tests of what the application does meanwhile (a cancel, a stop).
#ifndef VEXO_TEST_SILENT_CLIENT_H
#define VEXO_TEST_SILENT_CLIENT_H

#include <cups/cups.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "ipp_client.h"
#include "printer_app.h"
#include "wait.h"

namespace vexoapptest {

// It sends the first part of a document in chunks (with a length, the request
// says the document has that many bytes instead), then nothing until it is
// released (at the latest after 60 s), then ends its request and takes the
// answer.
class SilentClient {
public:
    SilentClient(const PrinterApp &app, const std::string &part, const std::string &format,
                 const std::string &jobName, size_t length = CUPS_LENGTH_VARIABLE)
        : m_thread([this, &app, part, format, jobName, length] {
              const auto silent = [this](size_t) { m_released.wait_for(std::chrono::seconds(60)); };
              ipp_status_t status;
              m_answered = IppClient(app.Port(), app.PrinterUri())
                               .PrintInParts({part}, silent, format, jobName, &status, length);
          }) {}
    ~SilentClient() { Release(); }
    SilentClient(const SilentClient &) = delete;
    SilentClient &operator=(const SilentClient &) = delete;

    // Releases the client: the job id its answer gives (0 for none).
    int Release() {
        if (m_thread.joinable()) {
            m_release.set_value();
            m_thread.join();
        }
        return m_answered;
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    int m_answered = 0;
    std::thread m_thread;
};

// Whether the job is held, as every job is while its document arrives,
// within 20 s.
inline bool BecomesHeld(IppClient &client, int id) {
    return vexotest::WaitUntil([&] { return client.JobState(id) == IPP_JSTATE_HELD; },
                               std::chrono::seconds(20));
}

}  // namespace vexoapptest

#endif
