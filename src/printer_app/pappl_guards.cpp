#include "pappl_guards.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_texts.h"
#include "command_socket.h"
#include "device_writing.h"
#include "driver.h"
#include "label_settings.h"
#include "printer_defaults.h"
#include "stop_signals.h"

// The functions below take the place of PAPPL's and avahi's own of the same
// name for libpappl (the program exports them, see CMakeLists.txt) and call
// those through the next definition in the link order.
extern "C" {
bool _papplClientProcessIPP(pappl_client_t *client);
void *_papplJobProcess(pappl_job_t *job);
void *_papplClientRun(pappl_client_t *client);
void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job);
void _papplJobSubmitFile(pappl_job_t *job, const char *filename);
void _papplJobCopyAttributesNoLock(pappl_job_t *job, pappl_client_t *client, cups_array_t *ra);
void _papplJobCopyStateNoLock(pappl_job_t *job, ipp_tag_t group_tag, ipp_t *ipp, cups_array_t *ra);
bool _papplPrinterSetAttributes(pappl_client_t *client, pappl_printer_t *printer);
void _papplPrinterProcessIPP(pappl_client_t *client);
void _papplPrinterCopyAttributesNoLock(pappl_printer_t *printer, pappl_client_t *client,
                                       cups_array_t *ra, const char *format);
http_t *_papplMainloopConnect(const char *base_name, bool auto_start);
}

namespace vexoapp {

namespace {

template <typename Function>
Function Next(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The turn of a printer's jobs: held from a job's start to its end.
std::mutex &PrinterTurn(pappl_printer_t *printer) {
    static std::mutex guard;
    static std::map<int, std::mutex> turns;
    std::lock_guard<std::mutex> lock(guard);
    return turns[papplPrinterGetID(printer)];
}

// A job thread's job is its to print only while it is still pending with its
// document spooled: otherwise another thread started it (or its client streams
// it, without a spool file).
bool StillToStart(pappl_job_t *job) {
    return papplJobGetState(job) == IPP_JSTATE_PENDING && papplJobGetFilename(job);
}

// The job a thread of PAPPL's prints, for the device it opens.
thread_local pappl_job_t *t_job = nullptr;

// Marks the thread's job for as long as the thread prints it.
class PrintingJob {
public:
    explicit PrintingJob(pappl_job_t *job) { t_job = job; }
    ~PrintingJob() { t_job = nullptr; }
};

// Marks a spooled job in the spool as printing for as long as its thread
// prints it (pPPPPPjJJJJJJJJJ-NAME.printing, beside its document): PAPPL saves
// no state as a job starts, so after a kill the state may still call it
// pending, and the start-up then knows that it may have printed in part.
class PrintingMark {
public:
    explicit PrintingMark(pappl_job_t *job) : m_job(job) {
        char path[1024];
        const int fd = papplJobOpenFile(job, path, sizeof(path), nullptr, "printing", "w");
        if (fd < 0)
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to mark the job as printing: %s",
                        strerror(errno));
        else
            close(fd);
    }
    ~PrintingMark() {
        char path[1024];
        papplJobOpenFile(m_job, path, sizeof(path), nullptr, "printing", "x");
    }
    PrintingMark(const PrintingMark &) = delete;
    PrintingMark &operator=(const PrintingMark &) = delete;

private:
    pappl_job_t *m_job;
};

// The last error a device opened on this thread reported.
thread_local std::string t_deviceError;

// The log of a job's device, which also keeps the error for the job.
void LogDeviceError(const char *message, void *system) {
    t_deviceError = message;
    papplLogDevice(message, system);
}

// libcups waits for a client's data in steps of the connection's timeout and
// asks between them whether to wait on: a wait for a document looks at its
// job this often, and gives up on a client silent as long as libcups's
// own wait would.
constexpr double kDocumentWaitSeconds = 0.25;
constexpr double kClientSilenceSeconds = 60;

// Whether to wait on for the document's data: not once its job is cancelled
// or the server is asked to stop, nor once its client has been silent too
// long.
bool Stopping(pappl_job_t *job) {
    return StopAsked(papplPrinterGetSystem(papplJobGetPrinter(job)));
}

int KeepWaitingForDocument(http_t *http, void *data) {
    pappl_job_t *job = static_cast<pappl_job_t *>(data);
    if (papplJobIsCanceled(job) || Stopping(job))
        return 0;
    return difftime(time(nullptr), httpGetActivity(http)) < kClientSilenceSeconds;
}

// Has libcups's waits for a document's data ask KeepWaitingForDocument while
// the thread spools it.
class DocumentStream {
public:
    DocumentStream(pappl_job_t *job, pappl_client_t *client) : m_http(papplClientGetHTTP(client)) {
        WatchForStop();
        httpSetTimeout(m_http, kDocumentWaitSeconds, KeepWaitingForDocument, job);
    }
    ~DocumentStream() {
        // The document is in: the client is waited for as long as libcups
        // waits by itself, for the answer to be taken and for its next request.
        httpSetTimeout(m_http, kClientSilenceSeconds, nullptr, nullptr);
    }
    DocumentStream(const DocumentStream &) = delete;
    DocumentStream &operator=(const DocumentStream &) = delete;

private:
    http_t *const m_http;
};

// The copies PAPPL 1.3.1 offers of every format but raster.
constexpr int kMostCopies = 999;

// Whether the job stays held once its document is in: held until a time or
// a release, or its printer holds new jobs. (Every job is held while its
// document arrives.)
bool StaysHeld(pappl_job_t *job) {
    return (papplJobGetReasons(job) & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED) ||
           papplPrinterIsHoldingNewJobs(papplJobGetPrinter(job));
}

bool WriteAll(int fd, const char *bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

// Copies the request's document to the file; false with errno set if it cannot
// be read to its end (the request's end) or written.
bool CopyDocument(pappl_client_t *client, pappl_job_t *job, int fd, size_t *total) {
    DocumentStream stream(job, client);
    char buffer[65536];
    ssize_t bytes;
    while ((bytes = httpRead2(papplClientGetHTTP(client), buffer, sizeof(buffer))) > 0) {
        if (!WriteAll(fd, buffer, size_t(bytes)))
            return false;
        *total += size_t(bytes);
    }
    if (bytes < 0 && errno == 0)
        errno = EIO;
    // libcups ends a read that its wait gave up on as it ends a document,
    // with the connection's error set: the request itself must have ended.
    http_t *http = papplClientGetHTTP(client);
    if (bytes == 0 && (httpGetState(http) == HTTP_STATE_POST_RECV || httpError(http) != 0)) {
        errno = ETIMEDOUT;
        return false;
    }
    return bytes == 0;
}

int CompareNames(void *a, void *b, void *) {
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// Answers with the job's attributes as PAPPL answers a new job, before the
// job is submitted (no job thread reads it meanwhile): one that will not stay
// held is answered as pending, as it will be.
void RespondWithJob(pappl_client_t *client, pappl_job_t *job, const char *message = nullptr) {
    if (message)
        papplClientRespondIPP(client, IPP_STATUS_OK, "%s", message);
    else
        papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
    cups_array_t *ra = cupsArrayNew(CompareNames, nullptr);
    for (const char *name :
         {"job-id", "job-state", "job-state-message", "job-state-reasons", "job-uri"})
        cupsArrayAdd(ra, const_cast<char *>(name));
    _papplJobCopyAttributesNoLock(job, client, ra);
    cupsArrayDelete(ra);
    if (StaysHeld(job) || papplJobIsCanceled(job))
        return;
    ipp_t *response = papplClientGetResponse(client);
    ipp_attribute_t *state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
    if (state)
        ippSetInteger(response, &state, 0, IPP_JSTATE_PENDING);
    ippDeleteAttribute(response, ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT));
}

// A document given up on before its request ended: PAPPL would read the rest
// before it answers, waiting for a client that sends no more as long as the
// connection's timeout. The connection takes no more data instead: the answer
// goes out at once, and the connection closes after it.
void TakeNoMoreOfTheRequest(pappl_client_t *client) {
    http_t *http = papplClientGetHTTP(client);
    if (httpGetState(http) == HTTP_STATE_POST_RECV)
        shutdown(httpGetFd(http), SHUT_RD);
}

// Spools the job's document and submits the job, which then prints in its
// turn (or when it is released); spooled raster through the application's
// filter of it. As the document arrives, a cancel, a stop or a client silent
// for a minute ends the wait for it (PAPPL 1.3.1's own copy waits a minute
// whatever happens). A job cancelled meanwhile is answered as it is; a
// document that cannot be spooled cancels its job.
void SpoolDocument(pappl_client_t *client, pappl_job_t *job) {
    char filename[1024];
    const int fd = papplJobOpenFile(job, filename, sizeof(filename), nullptr, nullptr, "w");
    if (fd < 0) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL, "Unable to create print file: %s",
                              strerror(errno));
        papplJobCancel(job);
        return;
    }
    errno = 0;
    size_t total = 0;
    bool spooled = CopyDocument(client, job, fd, &total);
    const int error = errno;
    spooled = close(fd) == 0 && spooled;
    if (papplJobIsCanceled(job)) {
        unlink(filename);
        TakeNoMoreOfTheRequest(client);
        RespondWithJob(client, job, "Job canceled while its document arrived.");
        return;
    }
    if (!spooled && Stopping(job)) {
        unlink(filename);
        TakeNoMoreOfTheRequest(client);
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                    "The server stops: the document did not arrive whole");
        papplJobSetMessage(job, "The server stopped before the document arrived whole.");
        papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
        papplJobCancel(job);
        RespondWithJob(client, job, "The server stopped before the document arrived whole.");
        return;
    }
    if (!spooled) {
        unlink(filename);
        papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL, "Unable to spool print file: %s",
                              strerror(error ? error : errno));
        papplJobCancel(job);
        return;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Received %lu bytes of document data.",
                (unsigned long)total);
    RespondWithJob(client, job);
    _papplJobSubmitFile(job, filename);
}

// The defaults the last change on this thread refused, by their IPP names, and
// the printer that refused them.
thread_local std::vector<std::string> t_unsupportedDefaults;
thread_local pappl_printer_t *t_refusingPrinter = nullptr;
// The defaults whose numbers the form of a printer's defaults, last read on
// this thread, gives wrong.
thread_local std::vector<std::string> t_unsupportedForm;

std::string Listed(const std::vector<std::string> &names) {
    std::string list;
    for (const std::string &name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

// Returns the request's attributes that name a refused default as unsupported.
void RespondUnsupported(pappl_client_t *client, const std::vector<std::string> &names) {
    ipp_t *request = papplClientGetRequest(client);
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr;
         attr = ippNextAttribute(request)) {
        const char *name = ippGetName(attr);
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || !name)
            continue;
        for (const std::string &refused : names)
            if (refused == name ||
                (refused == "media-col-default" && !strcmp(name, "media-default")))
                papplClientRespondIPPUnsupported(client, attr);
    }
}

// Whether the operation carries a new job's attributes.
bool CreatesAJob(ipp_op_t op) {
    return op == IPP_OP_PRINT_JOB || op == IPP_OP_PRINT_URI || op == IPP_OP_CREATE_JOB ||
           op == IPP_OP_VALIDATE_JOB;
}

// A new job's label settings that the printer does not offer: returned as
// unsupported and false when the client asks for fidelity (Validate-Job always
// does), else returned as ignored and left out of the job, as PAPPL does with
// the standard attributes.
bool TakeOfferedLabelSettings(pappl_client_t *client) {
    ipp_t *request = papplClientGetRequest(client);
    const ipp_op_t op = ippGetOperation(request);
    if (!CreatesAJob(op))
        return true;
    const bool exact =
        op == IPP_OP_VALIDATE_JOB ||
        ippGetBoolean(ippFindAttribute(request, "ipp-attribute-fidelity", IPP_TAG_BOOLEAN), 0);
    bool valid = true;
    for (const char *name : kVendorAttrs) {
        ipp_attribute_t *attr = ippFindAttribute(request, name, IPP_TAG_ZERO);
        if (!attr || ippGetGroupTag(attr) != IPP_TAG_JOB)
            continue;
        char value[256];
        ippAttributeString(attr, value, sizeof(value));
        if (ippGetCount(attr) == 1 && VendorValueSupported(name, value))
            continue;
        if (exact) {
            papplClientRespondIPPUnsupported(client, attr);
            valid = false;
            continue;
        }
        papplClientRespondIPP(client, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED,
                              "Ignoring unsupported %s value.", name);
        ipp_t *response = papplClientGetResponse(client);
        ipp_attribute_t *ignored = ippCopyAttribute(response, attr, 0);
        ippSetGroupTag(response, &ignored, IPP_TAG_UNSUPPORTED_GROUP);
        ippDeleteAttribute(request, attr);
    }
    return valid;
}

// A printer attribute of the request as text, or null.
const char *RequestText(ipp_t *request, const char *name) {
    ipp_attribute_t *attr = ippFindAttribute(request, name, IPP_TAG_ZERO);
    if (!attr || ippGetGroupTag(attr) != IPP_TAG_PRINTER)
        return nullptr;
    return ippGetString(attr, 0, nullptr);
}

// Sets the description texts of a Set-Printer-Attributes that PAPPL 1.3.1 has
// answered as set, which it handed to the geo-location instead (where only a
// "geo:" URI is taken): geoBefore is the geo-location before the request.
void SetDescriptionTexts(pappl_client_t *client, pappl_printer_t *printer,
                         const std::string &geoBefore) {
    ipp_t *request = papplClientGetRequest(client);
    const char *geo = RequestText(request, "printer-geo-location");
    const std::string wantedGeo = geo ? geo : geoBefore;
    char geoNow[1024] = "";
    papplPrinterGetGeoLocation(printer, geoNow, sizeof(geoNow));
    if (wantedGeo != geoNow)
        papplPrinterSetGeoLocation(printer, wantedGeo.empty() ? nullptr : wantedGeo.c_str());
    if (const char *location = RequestText(request, "printer-location"))
        papplPrinterSetLocation(printer, location);
    if (const char *organization = RequestText(request, "printer-organization"))
        papplPrinterSetOrganization(printer, organization);
    if (const char *unit = RequestText(request, "printer-organizational-unit"))
        papplPrinterSetOrganizationalUnit(printer, unit);
}

// The message's last attribute (null when it has none).
ipp_attribute_t *LastAttribute(ipp_t *ipp) {
    ipp_attribute_t *last = nullptr;
    for (ipp_attribute_t *attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp))
        last = attr;
    return last;
}

// The attribute of that name (and value tag, unless IPP_TAG_ZERO) after
// `before` (among all when null), or null.
ipp_attribute_t *FindAfter(ipp_t *ipp, ipp_attribute_t *before, const char *name,
                           ipp_tag_t tag = IPP_TAG_ZERO) {
    bool after = !before;
    for (ipp_attribute_t *attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp)) {
        if (after && ippGetName(attr) && !strcmp(ippGetName(attr), name) &&
            (tag == IPP_TAG_ZERO || ippGetValueTag(attr) == tag))
            return attr;
        after = after || attr == before;
    }
    return nullptr;
}

// Mends three of PAPPL 1.3.1's printer attributes: printer-up-time is 1 in
// the printer's first second (0 is out of its range); uri-security-supported
// has one value for each printer-uri-supported, in its order ("none" for ipp,
// "tls" for ipps; PAPPL always gives both, also for the one ipp URI of a
// loopback client); and copies-supported for PWG and Apple raster is what it
// is for every format (PAPPL says 1 for raster, which the application copies).
// The printer's attributes are those after `before` (in an answer to
// Get-Printers the printers before it come first); uri-security-supported's
// new copy goes at the end, which is still the printer's group.
void MendPrinterAttributes(ipp_t *response, ipp_attribute_t *before) {
    ipp_attribute_t *copies = FindAfter(response, before, "copies-supported", IPP_TAG_RANGE);
    int most = 0;
    if (copies && ippGetRange(copies, 0, &most) == 1 && most == 1)
        ippSetRange(response, &copies, 0, 1, kMostCopies);
    ipp_attribute_t *upTime = FindAfter(response, before, "printer-up-time", IPP_TAG_INTEGER);
    if (upTime && ippGetInteger(upTime, 0) < 1)
        ippSetInteger(response, &upTime, 0, 1);
    ipp_attribute_t *uris = FindAfter(response, before, "printer-uri-supported", IPP_TAG_URI);
    ipp_attribute_t *security = FindAfter(response, before, "uri-security-supported");
    if (!uris || !security || ippGetCount(uris) == ippGetCount(security))
        return;
    std::vector<const char *> values;
    for (int i = 0; i < ippGetCount(uris); i++)
        values.push_back(strncmp(ippGetString(uris, i, nullptr), "ipps:", 5) == 0 ? "tls" : "none");
    ippDeleteAttribute(response, security);
    ippAddStrings(response, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD),
                  "uri-security-supported", int(values.size()), nullptr, values.data());
}

// Gives printer-id the printer's number. PAPPL 1.3.1 writes the number that
// papplPrinterCreate is given into the printer's attributes before the system
// numbers the printer, so every printer added while the server runs says 0
// (until a restart reads its number from the state), and the command line's
// delete and default, which look the printer up by it, fail. The printer's
// attributes are those after `before`: in an answer to Get-Printers each
// printer before it has a printer-id too.
void MendPrinterId(pappl_printer_t *printer, ipp_t *response, ipp_attribute_t *before) {
    ipp_attribute_t *id = FindAfter(response, before, "printer-id", IPP_TAG_INTEGER);
    if (id)
        ippSetInteger(response, &id, 0, papplPrinterGetID(printer));
}

// libcups copies a collection value by reference, counting its users without
// a lock, and writes a collection through a cursor kept in the collection:
// answers that share the collections of a printer's or a job's attributes
// lose or repeat their members when two are written at once, and the count
// of users goes wrong. Every copy made from those attributes is made holding
// this, and the copies' collections are then made their own.
std::mutex g_sharedCollections;

void OwnCollections(ipp_t *ipp, ipp_attribute_t *before);

// A copy of the collection, its member collections copies too.
ipp_t *OwnCollection(ipp_t *shared) {
    ipp_t *own = ippNew();
    ippCopyAttributes(own, shared, 0, nullptr, nullptr);
    OwnCollections(own, nullptr);
    return own;
}

// Gives every collection value of the attributes after `before` (all when
// null) a copy of its own in place of the one it shares.
void OwnCollections(ipp_t *ipp, ipp_attribute_t *before) {
    bool after = !before;
    for (ipp_attribute_t *attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp)) {
        if (after && ippGetValueTag(attr) == IPP_TAG_BEGIN_COLLECTION)
            for (int i = 0; i < ippGetCount(attr); i++) {
                ipp_t *own = OwnCollection(ippGetCollection(attr, i));
                ippSetCollection(ipp, &attr, i, own);
                ippDelete(own);  // the attribute holds it
            }
        after = after || attr == before;
    }
}

// Runs copy, which adds attributes to ipp copied from shared ones, and gives
// the added attributes collections of their own.
template <typename Copy>
void CopyOwningCollections(ipp_t *ipp, Copy copy) {
    std::lock_guard<std::mutex> lock(g_sharedCollections);
    ipp_attribute_t *before = LastAttribute(ipp);
    copy();
    OwnCollections(ipp, before);
}

// Adds job-hold-until-specified to the job-state-reasons of the attributes
// after `before` (all when null), or gives them one.
void AddHoldReason(ipp_t *ipp, ipp_tag_t group, ipp_attribute_t *before) {
    ipp_attribute_t *reasons = FindAfter(ipp, before, "job-state-reasons");
    if (reasons)
        ippSetString(ipp, &reasons, ippGetCount(reasons), "job-hold-until-specified");
    else
        ippAddString(ipp, group, IPP_CONST_TAG(IPP_TAG_KEYWORD), "job-state-reasons", nullptr,
                     "job-hold-until-specified");
}

// Adds the settable defaults that PAPPL 1.3.1 takes but never answers with to
// the printer's attributes, those after `before`.
void AddSettableDefaults(pappl_printer_t *printer, ipp_t *response, ipp_attribute_t *before,
                         cups_array_t *ra) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    auto add = [&](const char *name, int value) {
        if ((!ra || cupsArrayFind(ra, const_cast<char *>(name))) &&
            !FindAfter(response, before, name))
            ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_INTEGER, name, value);
    };
    if (data.darkness_supported > 0)
        add("print-darkness-default", data.darkness_default);
    if (data.speed_supported[1] > 0)
        add("print-speed-default", data.speed_default);
}

// The threads serving a client, which PAPPL neither counts nor joins.
std::atomic<int> g_clientThreads{0};

// The save made before an answer that acknowledges a change.
struct AcknowledgedSave {
    pappl_system_t *system = nullptr;
    void (*save)(pappl_system_t *) = nullptr;
} g_acknowledgedSave;

// IPP operations that change nothing the state keeps (subscriptions are not
// kept).
bool Query(ipp_op_t op) {
    static const ipp_op_t queries[] = {IPP_OP_GET_PRINTER_ATTRIBUTES,
                                       IPP_OP_GET_JOBS,
                                       IPP_OP_GET_JOB_ATTRIBUTES,
                                       IPP_OP_VALIDATE_JOB,
                                       IPP_OP_VALIDATE_DOCUMENT,
                                       IPP_OP_GET_DOCUMENTS,
                                       IPP_OP_GET_DOCUMENT_ATTRIBUTES,
                                       IPP_OP_GET_SYSTEM_ATTRIBUTES,
                                       IPP_OP_GET_PRINTERS,
                                       IPP_OP_CUPS_GET_PRINTERS,
                                       IPP_OP_CUPS_GET_DEFAULT,
                                       IPP_OP_IDENTIFY_PRINTER,
                                       IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS,
                                       IPP_OP_CREATE_JOB_SUBSCRIPTIONS,
                                       IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES,
                                       IPP_OP_GET_SUBSCRIPTIONS,
                                       IPP_OP_RENEW_SUBSCRIPTION,
                                       IPP_OP_CANCEL_SUBSCRIPTION,
                                       IPP_OP_GET_NOTIFICATIONS};
    for (ipp_op_t query : queries)
        if (op == query)
            return true;
    return false;
}

// Whether the answer about to go out tells the client of a change: the final
// answer to a POST (IPP or a web form) that is not an IPP query.
bool AcknowledgesAChange(pappl_client_t *client, http_status_t code) {
    if (code == HTTP_STATUS_CONTINUE || papplClientGetMethod(client) != HTTP_STATE_POST)
        return false;
    ipp_t *request = papplClientGetRequest(client);
    return !request || !Query(ippGetOperation(request));
}

}  // namespace

ipp_t *OwnCopy(const std::function<ipp_t *()> &copy) {
    std::lock_guard<std::mutex> lock(g_sharedCollections);
    ipp_t *attrs = copy();
    OwnCollections(attrs, nullptr);
    return attrs;
}

bool WaitForClientThreads(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (g_clientThreads > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_clientThreads == 0;
}

void SaveBeforeAcknowledging(pappl_system_t *system, void (*save)(pappl_system_t *)) {
    g_acknowledgedSave = {system, save};
}

}  // namespace vexoapp

using vexoapp::Next;

// PAPPL's job thread.
// A client's thread, counted while it runs.
void *_papplClientRun(pappl_client_t *client) {
    static const auto next = Next<void *(*)(pappl_client_t *)>("_papplClientRun");
    vexoapp::g_clientThreads++;
    void *result = next(client);
    vexoapp::g_clientThreads--;
    return result;
}

// Every IPP request, before PAPPL logs, checks or keeps any of it: its
// strings are made one line each, within their length limits.
bool _papplClientProcessIPP(pappl_client_t *client) {
    static const auto next = Next<decltype(&_papplClientProcessIPP)>(__func__);
    vexoapp::KeepTextsInTheirValues(papplClientGetRequest(client));
    return next(client);
}

// Every HTTP answer, IPP's among them (client.c; _papplClientProcessIPP sends
// its answer through it once the operation is done, holding no lock). One that
// acknowledges a change goes out once the state is saved.
bool papplClientRespond(pappl_client_t *client, http_status_t code, const char *coding,
                        const char *type, time_t lastModified, size_t length) {
    static const auto next = Next<decltype(&papplClientRespond)>(__func__);
    const vexoapp::AcknowledgedSave &save = vexoapp::g_acknowledgedSave;
    if (save.save && vexoapp::AcknowledgesAChange(client, code))
        save.save(save.system);
    return next(client, code, coding, type, lastModified, length);
}

void *_papplJobProcess(pappl_job_t *job) {
    static const auto next = Next<void *(*)(pappl_job_t *)>("_papplJobProcess");
    std::lock_guard<std::mutex> turn(vexoapp::PrinterTurn(papplJobGetPrinter(job)));
    if (!vexoapp::StillToStart(job)) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Started already: this second start is refused.");
        return nullptr;
    }
    if (vexoapp::StopAsked(papplPrinterGetSystem(papplJobGetPrinter(job)))) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO,
                    "Not started: the server stops; it prints at the next start.");
        return nullptr;
    }
    vexoapp::PrintingJob printing(job);
    vexoapp::PrintingMark mark(job);
    return next(job);
}

// A job's document as it arrives, spooled whatever its format: a job prints
// only once its document is whole, so that no client, however slowly it
// sends, holds the printer from the jobs of others. (PAPPL 1.3.1 prints PWG
// and Apple raster on an idle printer as it arrives, for as long as its client
// takes.)
void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job) {
    vexoapp::SpoolDocument(client, job);
}

// A job's state in an answer or an event. PAPPL 1.3.1 writes its reasons up
// to warnings-detected only: a job held until a time or a release lacks
// job-hold-until-specified, and when that is its one reason, job-state-reasons
// is left out.
void _papplJobCopyStateNoLock(pappl_job_t *job, ipp_tag_t group_tag, ipp_t *ipp, cups_array_t *ra) {
    static const auto next = Next<decltype(&_papplJobCopyStateNoLock)>(__func__);
    ipp_attribute_t *before = vexoapp::LastAttribute(ipp);
    next(job, group_tag, ipp, ra);
    if ((papplJobGetReasons(job) & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED) &&
        (!ra || cupsArrayFind(ra, const_cast<char *>("job-state-reasons"))))
        vexoapp::AddHoldReason(ipp, group_tag, before);
}

// A printer's IPP operations: a new job's label settings, which PAPPL 1.3.1
// passes to the job unchecked, are checked first.
void _papplPrinterProcessIPP(pappl_client_t *client) {
    static const auto next = Next<decltype(&_papplPrinterProcessIPP)>(__func__);
    if (vexoapp::TakeOfferedLabelSettings(client))
        next(client);
}

// Set-Printer-Attributes (and Create-Printer): the defaults refused are
// returned as unsupported attributes, and the description texts are set.
bool _papplPrinterSetAttributes(pappl_client_t *client, pappl_printer_t *printer) {
    static const auto next =
        Next<bool (*)(pappl_client_t *, pappl_printer_t *)>("_papplPrinterSetAttributes");
    char geo[1024] = "";
    papplPrinterGetGeoLocation(printer, geo, sizeof(geo));
    vexoapp::t_unsupportedDefaults.clear();
    const bool set = next(client, printer);
    if (set)
        vexoapp::SetDescriptionTexts(client, printer, geo);
    else
        vexoapp::RespondUnsupported(client, vexoapp::t_unsupportedDefaults);
    return set;
}

// IPP and the web interface set a printer's defaults here (the state file is
// loaded without it): defaults the printer does not offer are refused whole.
bool papplPrinterSetDriverDefaults(pappl_printer_t *printer, pappl_pr_driver_data_t *data,
                                   int num_vendor, cups_option_t *vendor) {
    static const auto next = Next<decltype(&papplPrinterSetDriverDefaults)>(__func__);
    if (!printer || !data)
        return false;
    pappl_pr_driver_data_t current;
    papplPrinterGetDriverData(printer, &current);
    // The web form's numbers come first, in the order of its page.
    vexoapp::t_unsupportedDefaults = vexoapp::t_unsupportedForm;
    vexoapp::t_unsupportedForm.clear();
    for (const std::string &name : vexoapp::UnsupportedDefaults(current, *data, num_vendor, vendor))
        vexoapp::t_unsupportedDefaults.push_back(name);
    vexoapp::t_refusingPrinter = printer;
    if (vexoapp::t_unsupportedDefaults.empty())
        return next(printer, data, num_vendor, vendor);
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Defaults not changed, not supported: %s",
                    vexoapp::Listed(vexoapp::t_unsupportedDefaults).c_str());
    return false;
}

// The web interface's forms, their values made one line each as a request's
// are. PAPPL 1.3.1 puts a number of the printer's defaults' form that it
// cannot take (orientation, darkness, speed) back to a fixed value in silence,
// before the defaults are checked: the numbers are checked here, and the
// defaults refused with them.
int papplClientGetForm(pappl_client_t *client, cups_option_t **form) {
    static const auto next = Next<decltype(&papplClientGetForm)>(__func__);
    const int count = next(client, form);
    vexoapp::KeepTextsInTheirValues(count, form);
    const std::string uri = papplClientGetURI(client) ? papplClientGetURI(client) : "";
    const std::string page = "/printing";
    const bool defaultsPage =
        uri.size() > page.size() && uri.compare(uri.size() - page.size(), page.size(), page) == 0;
    vexoapp::t_unsupportedForm.clear();
    if (defaultsPage && count > 0)
        vexoapp::t_unsupportedForm = vexoapp::UnsupportedFormNumbers(count, *form);
    return count;
}

// The web interface's banner when defaults were not saved, which PAPPL's own
// localization makes "Bad printer defaults." whatever was wrong: it names the
// settings. (A localization loaded by the application cannot replace it: the
// first text loaded for a key is kept.)
const char *papplClientGetLocString(pappl_client_t *client, const char *s) {
    static const auto next = Next<decltype(&papplClientGetLocString)>(__func__);
    thread_local std::string message;
    if (!s || strcmp(s, "Bad printer defaults.") != 0 || vexoapp::t_unsupportedDefaults.empty())
        return next(client, s);
    ipp_t *attrs = vexoapp::DriverAttributes(vexoapp::t_refusingPrinter);
    message = vexoapp::NotSavedMessage(vexoapp::t_unsupportedDefaults, attrs,
                                       [&](const char *key) { return next(client, key); });
    ippDelete(attrs);
    return message.c_str();
}

// The printer's attributes for Get-Printer-Attributes (and Get-Printers):
// "all" among other names means every attribute, the settable defaults PAPPL
// leaves out are added, and the printer's id, the URIs' security, the up-time
// and the copies of raster mended. The answer's collections are its own
// (PAPPL 1.3.1 shares those of the printer, printer-ipp.c,
// _papplPrinterCopyAttributesNoLock).
void _papplPrinterCopyAttributesNoLock(pappl_printer_t *printer, pappl_client_t *client,
                                       cups_array_t *ra, const char *format) {
    static const auto next = Next<decltype(&_papplPrinterCopyAttributesNoLock)>(__func__);
    ipp_t *request = papplClientGetRequest(client);
    cups_array_t *every = vexoapp::AllAmongOthers(request) ? vexoapp::EveryName(request) : nullptr;
    ipp_t *response = papplClientGetResponse(client);
    ipp_attribute_t *before = vexoapp::LastAttribute(response);
    vexoapp::CopyOwningCollections(response,
                                   [&] { next(printer, client, every ? every : ra, format); });
    vexoapp::AddSettableDefaults(printer, response, before, every ? every : ra);
    vexoapp::MendPrinterId(printer, response, before);
    vexoapp::MendPrinterAttributes(response, before);
    cupsArrayDelete(every);
}

// The command line's connection to its server, in place of PAPPL 1.3.1's
// (_papplMainloopConnect in pappl/mainloop-support.c): that one takes
// whatever answers on the user's socket in the temporary directory, which any
// local user may have made, and starts a private server when none answers
// (auto_start). Here only a server that runs as root or as the user is used
// (ConnectToServer), and none is ever started.
http_t *_papplMainloopConnect(const char *base_name, bool auto_start) {
    http_t *http = vexoapp::ConnectToServer(base_name);
    // Without auto_start (status, shutdown) PAPPL says so itself.
    if (!http && auto_start)
        vexoapp::SayServerNotRunning(base_name);
    return http;
}

// A job's attributes in an answer, whose collections (media-col) are its own:
// PAPPL 1.3.1 shares those of the job (job-ipp.c, _papplJobCopyAttributesNoLock).
void _papplJobCopyAttributesNoLock(pappl_job_t *job, pappl_client_t *client, cups_array_t *ra) {
    static const auto next = Next<decltype(&_papplJobCopyAttributesNoLock)>(__func__);
    vexoapp::CopyOwningCollections(papplClientGetResponse(client), [&] { next(job, client, ra); });
}

// The device of a job (and of the web interface's status). A job's open that
// fails ends the job: PAPPL holds its printer's lock here and tries again after
// five seconds, so the job is cancelled from a thread of its own, once the lock
// is free, and the next try sees it. The device logs its errors as PAPPL's do,
// and keeps them for the message.
pappl_device_t *papplDeviceOpen(const char *uri, const char *name, pappl_deverror_cb_t errorCb,
                                void *errorData) {
    static const auto next = Next<decltype(&papplDeviceOpen)>(__func__);
    if (errorCb != papplLogDevice)
        return next(uri, name, errorCb, errorData);
    vexoapp::t_deviceError.clear();
    pappl_device_t *device = next(uri, name, vexoapp::LogDeviceError, errorData);
    if (device || !vexoapp::t_job)
        return device;
    pappl_job_t *job = vexoapp::t_job;
    std::string why = vexoapp::t_deviceError;
    if (why.empty())
        why = "its device cannot be opened";
    std::thread([job, why] {
        vexoapp::DeviceFailed(job, why);
        papplJobCancel(job);
    }).detach();
    return nullptr;
}

// PAPPL browses (the "Add Printer" page, a dnssd: device) on the client it
// made once, which is none while avahi-daemon is not running.
AvahiServiceBrowser *avahi_service_browser_new(AvahiClient *client, AvahiIfIndex interface,
                                               AvahiProtocol protocol, const char *type,
                                               const char *domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback,
                                               void *userdata) {
    static const auto next = Next<decltype(&avahi_service_browser_new)>(__func__);
    if (!client)
        return nullptr;
    return next(client, interface, protocol, type, domain, flags, callback, userdata);
}

AvahiRecordBrowser *avahi_record_browser_new(AvahiClient *client, AvahiIfIndex interface,
                                             AvahiProtocol protocol, const char *name,
                                             uint16_t clazz, uint16_t type, AvahiLookupFlags flags,
                                             AvahiRecordBrowserCallback callback, void *userdata) {
    static const auto next = Next<decltype(&avahi_record_browser_new)>(__func__);
    if (!client)
        return nullptr;
    return next(client, interface, protocol, name, clazz, type, flags, callback, userdata);
}
