// Document spooling. PAPPL 1.3.1 (job-ipp.c, _papplJobCopyDocumentData) prints
// a PWG or Apple raster document on an idle printer as it arrives, for as long
// as its client takes to send it: a client sending a byte now and then holds
// the printer from everyone else's jobs. A held job's raster it prints at once
// all the same, and one that arrives while another job prints it refuses as
// busy. Its own copy of other documents waits a minute for a silent client
// whatever happens, also after a cancel.
//
// Mend: every document is spooled by the application, its wait for a silent
// client ended by a cancel or a stop (asked for over IPP, or by SIGTERM or
// SIGINT), and a job prints once its document is whole, raster through the
// application's reading of it (raster_document.h). The answer copies the
// job's attributes holding the job's lock for reading, as PAPPL's own copy
// does (JobReading, mend.h).
//
// Tests: vexo_app_unit_tests JobLock.IsTheLockPapplHoldsWhileItChangesAJob,
// vexo_app_tests App.AClientSendingSlowlyHoldsNoOneElsesJob,
// App.ACancelEndsAJobWhoseClientIsSilent, App.AHeldRasterJobPrintsWhenReleased,
// App.ARasterJobSentWhileAnotherPrintsWaitsItsTurn,
// AppStop.AClientSilentInsideAPageDoesNotHoldTheServer.
//
// Proof: ctest app.WithoutMend.document_spooling.* runs
// App.ARasterJobSentWhileAnotherPrintsWaitsItsTurn and App.AClientSendingSlowlyHoldsNoOneElsesJob
// on the application built without this file (tests/app/CMakeLists.txt), where it fails: the second
// raster job is refused as busy; the other job waits for the slow one.
//
// Delete when PAPPL spools raster documents and ends its wait for a document at
// a cancel or a stop: not so up to 1.3.4.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "job_texts.h"
#include "mend.h"
#include "stop_signals.h"

namespace vexoapp {

namespace {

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
// job is submitted, copied under the job's lock as PAPPL copies them (a
// cancel may change the job meanwhile): one that will not stay held is
// answered as pending, as it will be.
void RespondWithJob(pappl_client_t *client, pappl_job_t *job, const char *message = nullptr) {
    if (message)
        papplClientRespondIPP(client, IPP_STATUS_OK, "%s", message);
    else
        papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
    cups_array_t *ra = cupsArrayNew(CompareNames, nullptr);
    for (const char *name :
         {"job-id", "job-state", "job-state-message", "job-state-reasons", "job-uri"})
        cupsArrayAdd(ra, const_cast<char *>(name));
    {
        JobReading reading(job);  // the job thread may change the job meanwhile
        _papplJobCopyAttributesNoLock(job, client, ra);
    }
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
        SetJobMessage(job, JobText("The server stopped before the document arrived whole."));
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

}  // namespace

}  // namespace vexoapp

// A job's document as it arrives, spooled whatever its format: a job prints
// only once its document is whole, so that no client, however slowly it
// sends, holds the printer from the jobs of others. (PAPPL 1.3.1 prints PWG
// and Apple raster on an idle printer as it arrives, for as long as its client
// takes.)
void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job) {
    vexoapp::SpoolDocument(client, job);
}
