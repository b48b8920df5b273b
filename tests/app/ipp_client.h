// An IPP client of the printer application's own, through libcups, for tests
// that send many requests at once: each object is one connection to 127.0.0.1.
#ifndef VEXO_TEST_IPP_CLIENT_H
#define VEXO_TEST_IPP_CLIENT_H

#include <cups/cups.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vexoapptest {

class IppClient {
public:
    IppClient(int port, const std::string &printerUri);
    // The same over the application's command socket (its path), where root
    // administers: setting defaults, cancelling.
    IppClient(const std::string &socket, const std::string &printerUri);
    ~IppClient();
    IppClient(const IppClient &) = delete;
    IppClient &operator=(const IppClient &) = delete;

    // Print-Job of the file as format, named jobName, in the colour mode. The
    // job's id, or 0 with *status saying why not.
    int Print(const std::string &file, const std::string &format, const std::string &jobName,
              ipp_status_t *status, const char *colorMode = "monochrome");
    // The same for a document sent as a client makes it: in chunks, without a
    // length. Each part goes out whole, then after(its index) is called (a
    // pause, or a wait for what the test does meanwhile); the request ends
    // after the last part.
    // With a length, the request says the document has that many bytes
    // (which the parts may not reach) instead of coming in chunks.
    int PrintInParts(const std::vector<std::string> &parts,
                     const std::function<void(size_t)> &after, const std::string &format,
                     const std::string &jobName, ipp_status_t *status,
                     size_t length = CUPS_LENGTH_VARIABLE);
    bool Cancel(int jobId);
    // The id of the printer's job of that name not yet completed (0: none).
    int JobNamed(const std::string &jobName);
    // The job's state (0 when it cannot be asked), its message in *message.
    ipp_jstate_t JobState(int jobId, std::string *message = nullptr);
    // The job's state once it is final (cancelled, aborted or completed), or
    // the last one seen at the deadline; its message in *message.
    ipp_jstate_t WaitForFinalState(int jobId, std::chrono::steady_clock::time_point deadline,
                                   std::string *message = nullptr);
    // Get-Printer-Attributes for every attribute: the answer, which the caller
    // deletes, or nullptr.
    ipp_t *PrinterAttributes();
    // One printer attribute's value as text ("" when it is not there).
    std::string PrinterAttribute(const char *name);
    // Set-Printer-Attributes of one integer or keyword default.
    bool SetDefault(const char *name, int value);
    bool SetDefault(const char *name, const char *keyword);

    // A request of the operation for the printer, from the user "tester".
    ipp_t *NewRequest(ipp_op_t op) const;
    // Sends the request (deleting it), with the file as its document unless
    // null: the answer, which the caller deletes, or nullptr.
    ipp_t *Send(ipp_t *request, const char *file = nullptr);

private:
    ipp_t *NewPrintRequest(const std::string &format, const std::string &jobName,
                           const char *colorMode) const;
    bool SendStatusOnly(ipp_t *request);

    http_t *m_http = nullptr;
    std::string m_uri;
    std::string m_resource;
};

struct HttpAnswer {
    http_status_t status = HTTP_STATUS_ERROR;
    std::string authenticate;  // WWW-Authenticate
    std::string body;
};

// One request over 127.0.0.1, with a login "user:password" unless empty; a
// POST carries `form` (application/x-www-form-urlencoded).
HttpAnswer WebRequest(int port, const std::string &resource, const std::string &login = "",
                      const std::string &form = "", bool post = false);
// The form token of jw47's page, which every page's forms carry.
std::string FormToken(int port);

// The encoded bytes of an IPP message.
std::string IppBytes(ipp_t *ipp);

// The status of an HTTP GET of path, 0 when it did not answer within the seconds.
int HttpGetStatus(int port, const std::string &path, int seconds, std::string *body = nullptr,
                  const std::string &login = "");

}  // namespace vexoapptest

#endif
