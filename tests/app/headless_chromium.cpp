/*
 * Runs Chromium as a child process and exchanges JSON messages with it over two pipes, each
 * message ended by a NUL byte. Evaluate opens a new target, attaches a session, sets the headers
 * and navigates, then alternates between waiting for a loaded page and running one expression.
 * Call sends a numbered command and reads until the answer with that number comes, so one command
 * is under way at a time. The first failure stays in m_error and makes later calls return at once,
 * so a sequence of commands can run on without a check after each.
 */
#include "headless_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "wait.h"

namespace vexoapptest {

namespace {

// Counted anew for each message in Read and for each page in WaitForNewPage, not for a whole
// Evaluate.
constexpr int kAnswerSeconds = 60;
constexpr int kStopSeconds = 10;

// Chromium's switches: no sandbox (the tests run as root), no first-run work,
// no traffic of its own, and every host name but 127.0.0.1 unresolved.
std::vector<std::string> Arguments(const std::string &profile) {
    // The pipe switch makes Chromium use descriptors 3 and 4, which Start puts in place. The first
    // entry is the program's own name, as argv expects.
    return {"chromium",
            "--headless=new",
            "--remote-debugging-pipe",
            "--user-data-dir=" + profile,
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-extensions",
            "--disable-default-apps",
            "--disable-domain-reliability",
            "--disable-features=Translate,OptimizationHints,MediaRouter",
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
            "--proxy-server=direct://",
            "--force-device-scale-factor=1",
            "about:blank"};
}

// Writes a code point as one to four bytes: the lead byte holds the length and the top bits, each
// further byte six bits. 0x20AC takes the third branch and becomes E2 82 AC.
void AppendUtf8(std::string &out, unsigned code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Gives 0 when fewer than four characters are left.
unsigned Hex4(const std::string &text, size_t at) {
    return at + 4 <= text.size() ? unsigned(strtoul(text.substr(at, 4).c_str(), nullptr, 16)) : 0;
}

// The JSON string whose opening quote is at `at`, unescaped.
std::string Unescape(const std::string &json, size_t at) {
    std::string out;
    // Ends at the first quote that is not part of an escape, as an escape's second character is
    // consumed inside the loop. Text without a closing quote gives what was read up to its end.
    for (size_t i = at + 1; i < json.size() && json[i] != '"'; i++) {
        if (json[i] != '\\' || i + 1 >= json.size()) {
            out += json[i];
            continue;
        }
        const char c = json[++i];
        switch (c) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                unsigned code = Hex4(json, i + 1);
                // Leaves i on the last hex digit, since the loop's own step moves past it.
                i += 4;
                if (code >= 0xD800 && code < 0xDC00 && json.compare(i + 1, 2, "\\u") == 0) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (Hex4(json, i + 3) - 0xDC00);
                    i += 6;
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                out += c;
        }
    }
    return out;
}

// The digits after the first such key, kept as text for Call to compare with the number it sent. A
// missing key or a value that starts with no digit gives "", which matches no command.
std::string Number(const std::string &json, const std::string &key) {
    const std::string name = "\"" + key + "\":";
    const size_t at = json.find(name);
    if (at == std::string::npos)
        return "";
    size_t end = at + name.size();
    while (end < json.size() && (isdigit(static_cast<unsigned char>(json[end]))))
        end++;
    return json.substr(at + name.size(), end - at - name.size());
}

}  // namespace

std::string JsonQuote(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\u%04x", unsigned(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The searched text includes the value's opening quote, so a key whose value is no string is
// passed over. Its last character is the quote that Unescape starts from.
std::string JsonString(const std::string &json, const std::string &key) {
    const std::string name = "\"" + key + "\":\"";
    const size_t at = json.find(name);
    return at == std::string::npos ? "" : Unescape(json, at + name.size() - 1);
}

HeadlessChromium::HeadlessChromium(const std::vector<std::string> &headers) : m_headers(headers) {
    Start();
}

// Each step is skipped if Start did not get that far. A failed fork leaves m_pid at -1, which must
// not reach kill, where it means every process that may be signalled.
HeadlessChromium::~HeadlessChromium() {
    if (m_toBrowser >= 0)
        close(m_toBrowser);
    if (m_fromBrowser >= 0)
        close(m_fromBrowser);
    if (m_pid > 0)
        Stop();
}

// Ends the browser by its process id: asked to first, then killed if it has
// not ended within kStopSeconds (its pidfd says when it ends).
void HeadlessChromium::Stop() {
    // Opened before the signal is sent. The child is not reaped until waitpid below, so its id
    // cannot pass to another process meanwhile.
    const int ended = int(syscall(SYS_pidfd_open, m_pid, 0));
    kill(m_pid, SIGTERM);
    pollfd wait = {ended, POLLIN, 0};
    // Without a pidfd there is nothing to wait on with a limit, so the kill follows at once.
    if (ended < 0 || poll(&wait, 1, kStopSeconds * 1000) != 1)
        kill(m_pid, SIGKILL);
    if (ended >= 0)
        close(ended);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// Keeps the first reason, as later ones may only be its consequences. Returns false so that a
// caller can return its result directly.
bool HeadlessChromium::Fail(const std::string &why) {
    if (m_error.empty())
        m_error = why;
    return false;
}

// The browser reads commands from its descriptor 3 and writes to 4.
bool HeadlessChromium::Start() {
    int commands[2], answers[2];
    if (m_profile.Path().empty() || pipe2(commands, O_CLOEXEC) != 0)
        return Fail("no pipe");
    if (pipe2(answers, O_CLOEXEC) != 0) {
        close(commands[0]);
        close(commands[1]);
        return Fail("no pipe");
    }
    const std::vector<std::string> args = Arguments(m_profile.Path());
    // Holds pointers into args, which must outlive the exec. It is built before the fork, so the
    // child has nothing to allocate.
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        // Above 4 first, so that neither dup2 finds its descriptor in place
        // (and close-on-exec).
        const int in = fcntl(commands[0], F_DUPFD, 10), out = fcntl(answers[1], F_DUPFD, 10);
        // dup2 leaves close-on-exec off on the new descriptor, so 3 and 4 stay open across execvp.
        dup2(in, 3);
        dup2(out, 4);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp("chromium", argv.data());
        _exit(127);
    }
    // With the parent's own copy of the answers' write end open, read would not report the end of
    // the pipe once the browser is gone.
    close(commands[0]);
    close(answers[1]);
    m_toBrowser = commands[1];
    m_fromBrowser = answers[0];
    if (m_pid < 0)
        return Fail("cannot start chromium");
    return true;
}

std::string HeadlessChromium::Read() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
    for (;;) {
        // One read may bring several messages or part of one, so the buffer is searched before the
        // pipe is waited on.
        const size_t end = m_buffer.find('\0');
        if (end != std::string::npos) {
            std::string message = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return message;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Waits just for the time left, so a message that arrives in pieces does not extend its
        // deadline.
        pollfd wait = {m_fromBrowser, POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, int(left.count())) <= 0) {
            Fail("chromium did not answer in time");
            return "";
        }
        char bytes[65536];
        const ssize_t got = read(m_fromBrowser, bytes, sizeof(bytes));
        if (got <= 0) {
            Fail("chromium ended");
            return "";
        }
        m_buffer.append(bytes, size_t(got));
    }
}

std::string HeadlessChromium::Call(const std::string &method, const std::string &params,
                                   const std::string &session, bool mayFail) {
    if (!m_error.empty())
        return "";
    const std::string id = std::to_string(m_nextId++);
    std::string message = "{\"id\":" + id + ",\"method\":\"" + method + "\",\"params\":" + params;
    if (!session.empty())
        message += ",\"sessionId\":" + JsonQuote(session);
    message += "}";
    // Added as a character so that message.size() counts it.
    message += '\0';
    if (write(m_toBrowser, message.data(), message.size()) != ssize_t(message.size())) {
        Fail("cannot write to chromium");
        return "";
    }
    for (;;) {
        std::string answer = Read();
        if (answer.empty())
            return "";
        // Drops events, which answer no command, and answers to other commands.
        if (Number(answer, "id") != id)
            continue;
        if (answer.find("\"error\":") != std::string::npos) {
            // An error that is allowed leaves m_error empty, so the next Call still goes out.
            if (!mayFail)
                Fail(method + ": " + answer);
            return "";
        }
        return answer;
    }
}

bool HeadlessChromium::WaitForNewPage(const std::string &session) {
    // The mark sits on window, which a navigation replaces. Without it, the page being left, still
    // complete, would be taken for the next one.
    const std::string loaded =
        "document.readyState === 'complete' && location.href !== 'about:blank' && "
        "!window.vexoEvaluated ? 'yes' : 'no'";
    const bool ready = vexotest::WaitUntil(
        [&] {
            const std::string answer =
                Call("Runtime.evaluate",
                     "{\"expression\":" + JsonQuote(loaded) + ",\"returnByValue\":true}", session,
                     true);  // the page's context may end as it navigates
            // A broken browser ends the wait too; the return value below then tells it from a
            // loaded page.
            return !m_error.empty() || JsonString(answer, "value") == "yes";
        },
        std::chrono::seconds(kAnswerSeconds));
    if (!ready)
        return Fail("the page did not load");
    Call("Runtime.evaluate", "{\"expression\":\"window.vexoEvaluated = true\"}", session);
    return m_error.empty();
}

std::string HeadlessChromium::Evaluate(const std::string &url, const std::string &expression) {
    const std::vector<std::string> values = Evaluate(url, std::vector<std::string>{expression});
    return values.empty() ? "" : values[0];
}

std::vector<std::string> HeadlessChromium::Evaluate(const std::string &url,
                                                    const std::vector<std::string> &expressions) {
    // The target starts blank so that the headers are set on its session before the first request
    // for the url.
    const std::string target =
        JsonString(Call("Target.createTarget", "{\"url\":\"about:blank\"}"), "targetId");
    const std::string session = JsonString(
        Call("Target.attachToTarget", "{\"targetId\":" + JsonQuote(target) + ",\"flatten\":true}"),
        "sessionId");
    // Also catches a failure in either call above, whose "" comes through JsonString as "". Fail
    // then keeps the earlier reason.
    if (session.empty()) {
        Fail("no page session");
        return {};
    }
    std::string headers;
    for (const std::string &header : m_headers) {
        // Needs the form "Name: value" with one space, as the value is taken from two characters
        // past the colon.
        const size_t colon = header.find(':');
        headers += (headers.empty() ? "" : ",") + JsonQuote(header.substr(0, colon)) + ":" +
                   JsonQuote(header.substr(colon + 2));
    }
    Call("Network.enable", "{}", session);
    Call("Network.setExtraHTTPHeaders", "{\"headers\":{" + headers + "}}", session);
    Call("Page.enable", "{}", session);
    Call("Page.navigate", "{\"url\":" + JsonQuote(url) + "}", session);
    std::vector<std::string> values;
    for (const std::string &expression : expressions) {
        if (!m_error.empty() || !WaitForNewPage(session))
            break;
        const std::string answer =
            Call("Runtime.evaluate",
                 "{\"expression\":" + JsonQuote(expression) + ",\"returnByValue\":true}", session);
        // A failed call gives "", which must not be stored as if the expression had returned an
        // empty string.
        if (!m_error.empty())
            break;
        values.push_back(JsonString(answer, "value"));
    }
    // Does nothing once m_error is set; the page then lasts until the browser is stopped.
    Call("Target.closeTarget", "{\"targetId\":" + JsonQuote(target) + "}");
    return values;
}

}  // namespace vexoapptest
