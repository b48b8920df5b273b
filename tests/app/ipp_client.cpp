/*
 * Talks to a printer application on this machine, over IPP and plain HTTP, through libcups. An
 * IppClient holds one connection for its lifetime: its methods build a request with NewRequest,
 * add their attributes, pass it to Send and read the answer. PrintInParts goes around Send to
 * write the document piece by piece. Calls on one object share its connection, so requests meant
 * to run at the same time need an object each. The free functions for web pages use a connection
 * of their own for each call.
 */
#include "ipp_client.h"

#include <thread>

#include "wait.h"

namespace vexoapptest {

namespace {

http_t *Connect(int port, int seconds) {
    return httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                        seconds * 1000, nullptr);
}

// The callback through which ippWriteIO hands over the bytes in IppBytes. It must return the count
// it took; a smaller one would end the writing as failed.
ssize_t WriteToString(void *context, ipp_uchar_t *bytes, size_t length) {
    static_cast<std::string *>(context)->append(reinterpret_cast<char *>(bytes), length);
    return ssize_t(length);
}

}  // namespace

// Port 0 makes the other constructor set only m_uri and m_resource and leave m_http null; the
// connection to the socket is then opened here.
IppClient::IppClient(const std::string &socket, const std::string &printerUri)
    : IppClient(0, printerUri) {
    if (m_http)
        httpClose(m_http);
    m_http = httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000,
                          nullptr);
    if (m_http)
        httpSetTimeout(m_http, 60, nullptr, nullptr);
}

IppClient::IppClient(int port, const std::string &printerUri)
    : m_http(port ? Connect(port, 30) : nullptr), m_uri(printerUri) {
    // The HTTP path is the printer URI from "/ipp/" on, so a URI ending in /ipp/print/x posts to
    // /ipp/print/x; one without that part falls back to /ipp/print.
    const size_t path = printerUri.find("/ipp/");
    m_resource = path == std::string::npos ? "/ipp/print" : printerUri.substr(path);
    if (m_http)
        httpSetTimeout(m_http, 60, nullptr, nullptr);
}

IppClient::~IppClient() {
    if (m_http)
        httpClose(m_http);
}

ipp_t *IppClient::NewRequest(ipp_op_t op) const {
    ipp_t *request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "tester");
    return request;
}

// Takes ownership of the request on every path: cupsDoRequest and cupsDoFileRequest delete it, and
// without a connection it is deleted here. The caller must not touch it afterwards.
ipp_t *IppClient::Send(ipp_t *request, const char *file) {
    if (!m_http) {
        ippDelete(request);
        return nullptr;
    }
    return file ? cupsDoFileRequest(m_http, request, m_resource.c_str(), file)
                : cupsDoRequest(m_http, request, m_resource.c_str());
}

bool IppClient::SendStatusOnly(ipp_t *request) {
    ipp_t *response = Send(request);
    // The successful codes run up to IPP_STATUS_OK_CONFLICTING and include the one for ignored or
    // substituted attributes, so true does not mean that everything was taken as asked.
    const bool ok = response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
    ippDelete(response);
    return ok;
}

ipp_t *IppClient::NewPrintRequest(const std::string &format, const std::string &jobName,
                                  const char *colorMode) const {
    ipp_t *request = NewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format.c_str());
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "om_w136h85_48x30mm");
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, colorMode);
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, "one-sided");
    return request;
}

namespace {

// The job id a Print-Job answer gives (0 with *status saying why not); the
// answer is deleted.
int JobIdOf(ipp_t *response, ipp_status_t *status) {
    *status = response ? ippGetStatusCode(response) : cupsLastError();
    // Without an answer the id is 0 whatever cupsLastError says; ippGetInteger also returns 0 when
    // job-id is missing.
    const int id = response && *status <= IPP_STATUS_OK_CONFLICTING
                       ? ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0)
                       : 0;
    ippDelete(response);
    return id;
}

}  // namespace

int IppClient::Print(const std::string &file, const std::string &format, const std::string &jobName,
                     ipp_status_t *status, const char *colorMode) {
    return JobIdOf(Send(NewPrintRequest(format, jobName, colorMode), file.c_str()), status);
}

int IppClient::PrintInParts(const std::vector<std::string> &parts,
                            const std::function<void(size_t)> &after, const std::string &format,
                            const std::string &jobName, ipp_status_t *status, size_t length) {
    ipp_t *request = NewPrintRequest(format, jobName, "monochrome");
    ipp_t *response = nullptr;
    if (m_http &&
        cupsSendRequest(m_http, request, m_resource.c_str(), length) == HTTP_STATUS_CONTINUE) {
        for (size_t i = 0; i < parts.size(); i++) {
            // The flush pushes the part out of libcups's buffer before after(i) runs; without it a
            // short part could wait there and the printer would see no pause. A failed write skips
            // after(i), but the answer is still read, as it may say why.
            if (cupsWriteRequestData(m_http, parts[i].data(), parts[i].size()) !=
                    HTTP_STATUS_CONTINUE ||
                httpFlushWrite(m_http) < 0)
                break;
            after(i);
        }
        response = cupsGetResponse(m_http, m_resource.c_str());
    }
    // cupsSendRequest, unlike cupsDoRequest, leaves the request to its caller.
    ippDelete(request);
    return JobIdOf(response, status);
}

bool IppClient::Cancel(int jobId) {
    ipp_t *request = NewRequest(IPP_OP_CANCEL_JOB);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    return SendStatusOnly(request);
}

ipp_jstate_t IppClient::JobState(int jobId, std::string *message) {
    ipp_t *request = NewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ipp_t *response = Send(request);
    // No answer, or one without job-state, gives 0, below every real state: the libcups getters
    // take null and return 0 or null.
    const ipp_jstate_t state =
        ipp_jstate_t(ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0));
    if (message) {
        // The text belongs to the response, so it is copied before ippDelete.
        const char *text =
            ippGetString(ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT), 0, nullptr);
        *message = text ? text : "";
    }
    ippDelete(response);
    return state;
}

int IppClient::JobNamed(const std::string &jobName) {
    // Get-Jobs without which-jobs lists the jobs not yet completed. The first group with the
    // wanted name and an id decides.
    ipp_t *request = NewRequest(IPP_OP_GET_JOBS);
    const char *wanted[] = {"job-id", "job-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    ipp_t *response = Send(request);
    // Each job's attributes come in a group of their own, in any order.
    int id = 0, found = 0;
    bool named = false;
    // The null after the last attribute runs through the loop once more as the end of the last
    // group, which has no separator behind it; otherwise the last job would be missed.
    for (ipp_attribute_t *attr = ippFirstAttribute(response);; attr = ippNextAttribute(response)) {
        const char *name = attr ? ippGetName(attr) : nullptr;
        if (!name) {  // the end of a group
            if (named && id)
                found = id;
            if (!attr || found)
                break;
            // Cleared between groups, or one job's name could be paired with the next one's id.
            id = 0;
            named = false;
        } else if (!strcmp(name, "job-id")) {
            id = ippGetInteger(attr, 0);
        } else if (!strcmp(name, "job-name")) {
            named = jobName == ippGetString(attr, 0, nullptr);
        }
    }
    ippDelete(response);
    return found;
}

// The final states are the highest numbers, so one comparison finds them. A query that fails gives
// 0, which is not final, and the polling goes on.
ipp_jstate_t IppClient::WaitForFinalState(int jobId, std::chrono::steady_clock::time_point deadline,
                                          std::string *message) {
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    vexotest::WaitUntil(
        [&] {
            state = JobState(jobId, message);
            return state >= IPP_JSTATE_CANCELED;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                              std::chrono::steady_clock::now()),
        std::chrono::milliseconds(50));
    return state;
}

ipp_t *IppClient::PrinterAttributes() {
    ipp_t *response = Send(NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
    if (response && ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
        ippDelete(response);
        return nullptr;
    }
    return response;
}

// IPP_TAG_ZERO matches a value of any type. The text is cut to the 1023 characters that fit.
std::string IppClient::PrinterAttribute(const char *name) {
    ipp_t *response = PrinterAttributes();
    char text[1024] = "";
    if (ipp_attribute_t *attr = ippFindAttribute(response, name, IPP_TAG_ZERO))
        ippAttributeString(attr, text, sizeof(text));
    ippDelete(response);
    return text;
}

bool IppClient::SetDefault(const char *name, int value) {
    ipp_t *request = NewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, name, value);
    return SendStatusOnly(request);
}

bool IppClient::SetDefault(const char *name, const char *keyword) {
    ipp_t *request = NewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, nullptr, keyword);
    return SendStatusOnly(request);
}

// One request over 127.0.0.1, with a login "user:password" unless empty; a
// POST carries `form` (application/x-www-form-urlencoded).
HttpAnswer WebRequest(int port, const std::string &resource, const std::string &login,
                      const std::string &form, bool post) {
    HttpAnswer answer;
    http_t *http =
        httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (!http)
        return answer;
    httpClearFields(http);
    if (!login.empty()) {
        // Base64 turns 3 bytes into 4 characters: 512 bytes hold a login of up to 381 bytes, as
        // 508 characters and the closing null.
        char encoded[512];
        httpEncode64_2(encoded, sizeof(encoded), login.c_str(), int(login.size()));
        httpSetField(http, HTTP_FIELD_AUTHORIZATION, (std::string("Basic ") + encoded).c_str());
    }
    bool sent;
    if (post) {
        httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/x-www-form-urlencoded");
        // The length must be set before httpPost, which sends the header fields.
        httpSetLength(http, form.size());
        sent = httpPost(http, resource.c_str()) == 0 &&
               httpWrite2(http, form.c_str(), form.size()) == ssize_t(form.size());
    } else {
        sent = httpGet(http, resource.c_str()) == 0;
    }
    if (sent) {
        // httpUpdate returns HTTP_STATUS_CONTINUE until the answer's header is complete, so the
        // empty loop waits for the final status; the fields and the body can be read only after
        // it.
        while ((answer.status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
        }
        answer.authenticate = httpGetField(http, HTTP_FIELD_WWW_AUTHENTICATE);
        char buffer[8192];
        for (ssize_t n; (n = httpRead2(http, buffer, sizeof(buffer))) > 0;)
            answer.body.append(buffer, size_t(n));
    }
    httpClose(http);
    return answer;
}

// The form token of the printer's page, which every page's forms carry.
std::string FormToken(int port) {
    const std::string page = WebRequest(port, "/jw47/").body;
    const std::string marker = "name=\"session\" value=\"";
    const size_t start = page.find(marker);
    if (start == std::string::npos)
        return "";
    const size_t value = start + marker.size();
    return page.substr(value, page.find('"', value) - value);
}

std::string IppBytes(ipp_t *ipp) {
    std::string bytes;
    // Sets the message back to its start: one that has been sent or read counts as finished, and
    // ippWriteIO would write nothing.
    ippSetState(ipp, IPP_STATE_IDLE);
    ippWriteIO(&bytes, WriteToString, 1, nullptr, ipp);
    return bytes;
}

int HttpGetStatus(int port, const std::string &path, int seconds, std::string *body,
                  const std::string &login) {
    // The seconds limit the connecting here and then, separately, each wait for data, so the call
    // as a whole can take longer.
    http_t *http = Connect(port, seconds);
    if (!http)
        return 0;
    httpSetTimeout(http, seconds, nullptr, nullptr);
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_HOST, "localhost");
    if (!login.empty()) {  // "user:password", as HTTP Basic
        char encoded[512];
        httpEncode64_2(encoded, sizeof(encoded), login.c_str(), int(login.size()));
        httpSetField(http, HTTP_FIELD_AUTHORIZATION, (std::string("Basic ") + encoded).c_str());
    }
    http_status_t status = HTTP_STATUS_ERROR;
    if (httpGet(http, path.c_str()) == 0) {
        while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
        }
        char buffer[8192];
        for (ssize_t n; (n = httpRead2(http, buffer, sizeof buffer)) > 0;)
            if (body)
                body->append(buffer, size_t(n));
    }
    httpClose(http);
    return status == HTTP_STATUS_ERROR ? 0 : int(status);
}

}  // namespace vexoapptest
