// What clients send stays a value: job names, user names and the texts an
// administrator sets, with newlines, the state file's own syntax, quotes, NUL
// bytes and values past the state file's line length, change nothing of the
// printers, the defaults, the system's settings or the jobs the server keeps
// across a restart.
#include "client_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipp_client.h"
#include "printer_app.h"

using vexoapptest::IppClient;
using vexoapptest::PrinterApp;

namespace {

// Lines of the state file that would add a printer, take over the default
// printer and the administrators' group.
const std::string kInjected =
    "</Printer>\n"
    "<Printer id=\"9\" name=\"evil\" did=\"\" uri=\"socket://127.0.0.1:9\" driver=\"vexo_jw47\">\n"
    "</Printer>\n"
    "DefaultPrinterID 9\n"
    "AdminGroup nogroup\n"
    "<Printer id=\"1\" name=\"jw47\" did=\"\" uri=\"socket://127.0.0.1:9\" driver=\"vexo_jw47\">\n";

// The text with its line ends as spaces, at most limit bytes.
std::string Spaced(std::string text, size_t limit = 255) {
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text.substr(0, limit);
}

// A text of `length` bytes that ends in `tail`: past 2047 bytes PAPPL's
// reading of the state file starts a new line.
std::string Overlong(size_t length, const std::string &tail) {
    return std::string(length - tail.size(), 'x') + tail;
}

struct HostileText {
    const char *what;
    std::string text;   // as sent ("label\x01" goes out as "label\0")
    std::string saved;  // as the server must keep it
};

const std::vector<HostileText> &HostileTexts() {
    static const std::vector<HostileText> texts = {
        {"newlines", "label\n" + kInjected, Spaced("label\n" + kInjected)},
        {"carriage returns", "label\r</Printer>\rDefaultPrinterID 9\r",
         "label </Printer> DefaultPrinterID 9 "},
        {"quotes", "a\" name=\"evil\\\" x=\"\\", "a\" name=\"evil\\\" x=\"\\"},
        {"a NUL", std::string("label\x01\n</Printer>\nAdminGroup nogroup\n"), "label"},
        {"overlong", Overlong(3000, "AdminGroup nogroup"), std::string(255, 'x')},
        {"overlong UTF-8", std::string(254, 'x') + "\xc3\xa9" + kInjected, std::string(254, 'x')},
    };
    return texts;
}

// The request's bytes as sent, every "label\x01" of its values "label\0"
// (libcups sends a string up to its first NUL).
std::string WithNuls(ipp_t *request) {
    std::string bytes = vexoapptest::IppBytes(request);
    const std::string marked = "label\x01";
    for (size_t at = 0; (at = bytes.find(marked, at)) != std::string::npos; at += marked.size())
        bytes[at + marked.size() - 1] = '\0';
    return bytes;
}

// Sends the encoded request and the document over a connection of its own,
// without a login: the answer, which the caller deletes, or nullptr.
ipp_t *SendBytes(int port, const std::string &bytes, const std::string &document) {
    http_t *http =
        httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (!http)
        return nullptr;
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_HOST, "localhost");
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(http, bytes.size() + document.size());
    ipp_t *answer = nullptr;
    if (httpPost(http, "/ipp/print") == 0 &&
        httpWrite2(http, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
        httpWrite2(http, document.data(), document.size()) == ssize_t(document.size())) {
        http_status_t status;
        while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
        }
        answer = ippNew();
        if (status != HTTP_STATUS_OK || ippRead(http, answer) != IPP_STATE_DATA) {
            ippDelete(answer);
            answer = nullptr;
        }
    }
    httpClose(http);
    return answer;
}

// One value a line, as "name = value", of the attributes asked for.
std::string Described(ipp_t *answer, ipp_tag_t group = IPP_TAG_ZERO) {
    std::string text;
    for (ipp_attribute_t *attr = ippFirstAttribute(answer); attr; attr = ippNextAttribute(answer)) {
        if (!ippGetName(attr) || (group != IPP_TAG_ZERO && ippGetGroupTag(attr) != group &&
                                  ippGetGroupTag(attr) != IPP_TAG_ZERO))
            continue;
        std::vector<char> value(65536);
        ippAttributeString(attr, value.data(), value.size());
        text += std::string(ippGetName(attr)) + " = " + value.data() + "\n";
    }
    return text;
}

ipp_t *Ask(IppClient &client, ipp_op_t op, const std::vector<const char *> &names,
           const char *uriName = nullptr, const char *uri = nullptr) {
    ipp_t *request = client.NewRequest(op);
    if (uriName) {
        ippDeleteAttribute(request, ippFindAttribute(request, "printer-uri", IPP_TAG_URI));
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr, uri);
    }
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(names.size()), nullptr, names.data());
    if (op == IPP_OP_GET_JOBS)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    return client.Send(request);
}

// What the server keeps, as an administrator reads it: its printers, their
// texts and defaults, the system's settings, and every job.
std::string Kept(PrinterApp &app) {
    std::string kept = app.Command({"printers"}).out;
    IppClient system(app.CommandSocket(), "ipp://localhost/ipp/system");
    ipp_t *answer = Ask(system, IPP_OP_GET_SYSTEM_ATTRIBUTES,
                        {"system-default-printer-id", "system-location", "system-organization",
                         "system-organizational-unit", "system-contact-col", "system-geo-location",
                         "system-dns-sd-name"},
                        "system-uri", "ipp://localhost/ipp/system");
    kept += Described(answer, IPP_TAG_SYSTEM);
    ippDelete(answer);
    for (const std::string &name : {std::string("jw47"), std::string("jw47b")}) {
        IppClient printer(app.CommandSocket(), app.PrinterUri(name));
        answer = Ask(printer, IPP_OP_GET_PRINTER_ATTRIBUTES,
                     {"printer-id", "printer-name", "printer-location", "printer-organization",
                      "printer-organizational-unit", "printer-contact-col", "printer-dns-sd-name",
                      "smi55357-device-uri", "media-col-default", "printer-darkness-configured",
                      "label-gap-length-default", "label-horizontal-alignment-default"});
        kept += Described(answer, IPP_TAG_PRINTER);
        ippDelete(answer);
        answer = Ask(printer, IPP_OP_GET_JOBS,
                     {"job-id", "job-name", "job-originating-user-name", "job-state"});
        kept += Described(answer, IPP_TAG_JOB);
        ippDelete(answer);
    }
    return kept;
}

// The answer's name attribute of that name, "(none)" when it has none.
std::string NameOf(ipp_t *answer, const char *name) {
    const char *text = ippGetString(ippFindAttribute(answer, name, IPP_TAG_NAME), 0, nullptr);
    return text ? text : "(none)";
}

// The lines of the state file that open a printer's section.
std::vector<std::string> PrinterLines(const std::string &state) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = state.find('\n', start)) != std::string::npos; start = end + 1)
        if (state.compare(start, 8, "<Printer") == 0)
            lines.push_back(state.substr(start, state.find(' ', start) - start));
    return lines;
}

class ClientTexts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
        ASSERT_EQ(
            app.Command({"add", "-d", "jw47b", "-v", "socket://127.0.0.1:9", "-m", "vexo_jw47"})
                .status,
            0);
    }

    // Stops the server and starts it again on its state; what it keeps must
    // be what it kept before.
    void ExpectKeptAcrossARestart() {
        const std::string before = Kept(app);
        app.Stop();
        ASSERT_TRUE(app.StartAgain()) << app.StartError();
        EXPECT_EQ(Kept(app), before);
        EXPECT_EQ(PrinterLines(vexotest::ReadFile(app.StateFile())),
                  std::vector<std::string>({"<Printer", "<Printer"}))
            << vexotest::ReadFile(app.StateFile());
    }

    PrinterApp app;
};

// Any client's Print-Job, printed or held (its attributes then in the spool),
// names the job and its user as it likes: the names stay the job's.
TEST_F(ClientTexts, AnyClientsJobAndUserNamesStayTheJobs) {
    const std::string document = vexotest::ReadFile(SAMPLES_DIR "/label.png");
    std::vector<std::pair<int, const HostileText *>> jobs;
    for (const HostileText &hostile : HostileTexts()) {
        for (bool held : {false, true}) {
            IppClient client(app.Port(), app.PrinterUri());
            ipp_t *request = client.NewRequest(IPP_OP_PRINT_JOB);
            ippDeleteAttribute(request,
                               ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME));
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                         hostile.text.c_str());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                         hostile.text.c_str());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr,
                         hostile.text.c_str());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                         "image/png");
            if (held)
                ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr,
                             "indefinite");
            ipp_t *answer = SendBytes(app.Port(), WithNuls(request), document);
            ippDelete(request);
            ASSERT_NE(answer, nullptr) << hostile.what;
            EXPECT_LE(ippGetStatusCode(answer), IPP_STATUS_OK_CONFLICTING) << hostile.what;
            const int id = ippGetInteger(ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER), 0);
            ippDelete(answer);
            ASSERT_GT(id, 0) << hostile.what;
            jobs.emplace_back(id, &hostile);
            if (!held)
                client.WaitForFinalState(
                    id, std::chrono::steady_clock::now() + std::chrono::seconds(60));
        }
    }
    ExpectKeptAcrossARestart();

    IppClient client(app.CommandSocket(), app.PrinterUri());
    for (const auto &[id, hostile] : jobs) {
        SCOPED_TRACE(std::string(hostile->what) + ", job " + std::to_string(id));
        ipp_t *request = client.NewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        ipp_t *answer = client.Send(request);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(NameOf(answer, "job-name"), hostile->saved);
        EXPECT_EQ(NameOf(answer, "job-originating-user-name"), hostile->saved);
        ippDelete(answer);
    }
}

// Set-System-Attributes of the system's location, organization and unit as
// an administrator: the answer's status.
ipp_status_t SetSystemTexts(PrinterApp &app, const std::string &text) {
    IppClient system(app.CommandSocket(), "ipp://localhost/ipp/system");
    ipp_t *request = system.NewRequest(IPP_OP_SET_SYSTEM_ATTRIBUTES);
    ippDeleteAttribute(request, ippFindAttribute(request, "printer-uri", IPP_TAG_URI));
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 "ipp://localhost/ipp/system");
    for (const char *name :
         {"system-location", "system-organization", "system-organizational-unit"})
        ippAddString(request, IPP_TAG_SYSTEM, IPP_TAG_TEXT, name, nullptr, text.c_str());
    ipp_t *answer = system.Send(request);
    const ipp_status_t status = answer ? ippGetStatusCode(answer) : IPP_STATUS_ERROR_INTERNAL;
    ippDelete(answer);
    return status;
}

// Set-Printer-Attributes of the printer's location, organization, unit and
// contact name as an administrator: the printer-location it then has.
std::string SetPrinterTexts(PrinterApp &app, const std::string &printerName,
                            const std::string &text) {
    IppClient printer(app.CommandSocket(), app.PrinterUri(printerName));
    ipp_t *request = printer.NewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    for (const char *name :
         {"printer-location", "printer-organization", "printer-organizational-unit"})
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, name, nullptr, text.c_str());
    ipp_t *contact = ippNew();
    ippAddString(contact, IPP_TAG_ZERO, IPP_TAG_NAME, "contact-name", nullptr, text.c_str());
    ippAddCollection(request, IPP_TAG_PRINTER, "printer-contact-col", contact);
    ippDelete(contact);
    ipp_t *answer = printer.Send(request);
    const bool set = answer && ippGetStatusCode(answer) <= IPP_STATUS_OK_CONFLICTING;
    ippDelete(answer);
    if (!set)
        return "(not set)";
    answer = Ask(printer, IPP_OP_GET_PRINTER_ATTRIBUTES, {"printer-location"});
    const char *location =
        ippGetString(ippFindAttribute(answer, "printer-location", IPP_TAG_TEXT), 0, nullptr);
    const std::string result = location ? location : "(none)";
    ippDelete(answer);
    return result;
}

// An administrator's texts (the system's and a printer's location,
// organization, unit and contact) stay those texts.
TEST_F(ClientTexts, AnAdministratorsTextsStayThoseTexts) {
    for (const HostileText &hostile : HostileTexts()) {
        if (hostile.text.find('\x01') != std::string::npos)
            continue;  // libcups's own requests carry no NUL
        SCOPED_TRACE(hostile.what);
        // Past the state file's line length the tail would be a line of its own.
        const std::string text =
            hostile.text.size() > 255 ? Overlong(2047 + 9, "AdminGroup nogroup") : hostile.text;
        EXPECT_LE(SetSystemTexts(app, text), IPP_STATUS_OK_CONFLICTING);
        EXPECT_EQ(SetPrinterTexts(app, "jw47b", text), Spaced(text, 1023));
        ExpectKeptAcrossARestart();
    }
}

// The texts of the web interface's forms are made one line as IPP's are.
TEST_F(ClientTexts, AWebFormsTextStaysThatText) {
    const std::string login = std::string("root:") + vexoapptest::kPassword;
    const std::string token = vexoapptest::FormToken(app.Port());
    ASSERT_FALSE(token.empty());
    const vexoapptest::HttpAnswer answer = vexoapptest::WebRequest(
        app.Port(), "/config", login,
        "session=" + token +
            "&location=shop%0A%3C%2FPrinter%3E%0AAdminGroup+nogroup&organization=&"
            "organizational_unit=&contact_name=&contact_email=&contact_telephone=&geo_location=",
        true);
    EXPECT_EQ(answer.status, HTTP_STATUS_OK);
    {
        IppClient system(app.CommandSocket(), "ipp://localhost/ipp/system");
        ipp_t *asked = Ask(system, IPP_OP_GET_SYSTEM_ATTRIBUTES, {"system-location"}, "system-uri",
                           "ipp://localhost/ipp/system");
        EXPECT_EQ(Described(asked, IPP_TAG_SYSTEM),
                  "system-location = shop </Printer> AdminGroup nogroup\n");
        ippDelete(asked);
    }
    ExpectKeptAcrossARestart();
}

// The cleaning itself: control characters become spaces, a cut keeps whole
// UTF-8 characters.
TEST(OneLine, MakesTextsOneLineWithinTheLimit) {
    const struct {
        std::string text;
        size_t limit;
        std::string line;
    } cases[] = {
        {"plain", 255, "plain"},
        {"a\nb\rc\td\x7f"
         "e\x1b",
         255, "a b c d e "},
        {"abcdef", 4, "abcd"},
        {"ab\xc3\xa9", 3, "ab"},  // é would be cut in two
        {"ab\xe2\x82\xac"
         "c",
         4, "ab"},  // so would €
        {"ab\xe2\x82\xac"
         "c",
         5, "ab\xe2\x82\xac"},
        {"", 0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vexoapp::OneLine(c.text.c_str(), c.limit), c.line) << c.text;
}

}  // namespace
