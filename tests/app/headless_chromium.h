// Headless Chromium for the web interface's tests, driven over its DevTools
// pipe: started by the test with a private profile directory, resolving no
// name and reaching nothing but 127.0.0.1, and stopped by its process id.
#ifndef VEXO_TEST_HEADLESS_CHROMIUM_H
#define VEXO_TEST_HEADLESS_CHROMIUM_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace vexoapptest {

class HeadlessChromium {
public:
    // Every request carries these headers ("Name: value"), such as
    // Accept-Language and Authorization.
    explicit HeadlessChromium(const std::vector<std::string> &headers = {});
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium &) = delete;
    HeadlessChromium &operator=(const HeadlessChromium &) = delete;

    // Why it could not start or answer, "" while it works.
    const std::string &Error() const { return m_error; }
    // Loads the page, waits for its load event (its images loaded or failed)
    // and returns the value of the JavaScript expression, a string; "" with
    // Error() set when anything failed.
    std::string Evaluate(const std::string &url, const std::string &expression);
    // The same for each expression in turn on one page: each but the last
    // follows a link or submits a form, and the next waits for the page it
    // leads to to load. The values, as far as all went well.
    std::vector<std::string> Evaluate(const std::string &url,
                                      const std::vector<std::string> &expressions);

private:
    bool Start();
    void Stop();
    // Sends a command (to the page's session when sessionId is set) and waits
    // for its answer; an error answer fails unless it may (then "").
    std::string Call(const std::string &method, const std::string &params,
                     const std::string &session = "", bool mayFail = false);
    // The next message, waiting at most until the deadline; "" on failure.
    std::string Read();
    // Whether a page the session has not evaluated on yet has loaded, looked
    // at until it has, and marks it as evaluated on. Looked at, not told by
    // Page.loadEventFired: a new target's about:blank fires one as the
    // navigation begins, a page's one may come while another call waits, and
    // an event left unread would stand for the next page's.
    bool WaitForNewPage(const std::string &session);
    bool Fail(const std::string &why);

    vexotest::TempDir m_profile{"chromium"};
    std::vector<std::string> m_headers;
    pid_t m_pid = -1;
    int m_toBrowser = -1, m_fromBrowser = -1;
    std::string m_buffer;  // bytes read past the last whole message
    int m_nextId = 1;
    std::string m_error;
};

// The text as a JSON string, quotes included.
std::string JsonQuote(const std::string &text);
// The value of the first "key": "string" in the JSON text, unescaped ("" when
// there is none).
std::string JsonString(const std::string &json, const std::string &key);

}  // namespace vexoapptest

#endif
