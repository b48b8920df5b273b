// What the mends share: each mended function takes the place of PAPPL's (or
// avahi's) own of the same name for libpappl, which calls it through its
// dynamic symbol (the program exports the names of VEXO_MENDED_FUNCTIONS,
// src/printer_app/CMakeLists.txt), and calls that one through the next
// definition in the link order. PAPPL's private functions the mends take the
// place of, or call, are declared here as PAPPL 1.3.1 defines them.
#ifndef VEXO_APP_PAPPL_MENDS_MEND_H
#define VEXO_APP_PAPPL_MENDS_MEND_H

#include <dlfcn.h>
#include <pappl/pappl.h>
#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>

extern "C" {
bool _papplClientProcessIPP(pappl_client_t *client);
void *_papplJobProcess(pappl_job_t *job);
pappl_client_t *_papplClientCreate(pappl_system_t *system, int sock);
void _papplClientDelete(pappl_client_t *client);
void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job);
void _papplJobSubmitFile(pappl_job_t *job, const char *filename);
void _papplJobCopyAttributesNoLock(pappl_job_t *job, pappl_client_t *client, cups_array_t *ra);
void _papplJobCopyStateNoLock(pappl_job_t *job, ipp_tag_t group_tag, ipp_t *ipp, cups_array_t *ra);
bool _papplPrinterSetAttributes(pappl_client_t *client, pappl_printer_t *printer);
void _papplPrinterProcessIPP(pappl_client_t *client);
void _papplPrinterCopyAttributesNoLock(pappl_printer_t *printer, pappl_client_t *client,
                                       cups_array_t *ra, const char *format);
http_t *_papplMainloopConnect(const char *base_name, bool auto_start);
void _papplPrinterCheckJobs(pappl_printer_t *printer);
void _papplJobProcessIPP(pappl_client_t *client);
void _papplLocPrintf(FILE *fp, const char *message, ...);
}

namespace vexoapp {

// The function of that name that the mend of it takes the place of.
template <typename Function>
Function Next(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// PAPPL 1.3.1's lock of a job, which its functions named ...NoLock leave to
// their callers: the first member of its job (job-private.h, struct
// _pappl_job_s), which no public function takes.
inline pthread_rwlock_t *JobLock(pappl_job_t *job) {
    return reinterpret_cast<pthread_rwlock_t *>(job);
}

// PAPPL 1.3.1's job (struct _pappl_job_s) up to its own attributes, as the
// mends reach the fields no public function sets or hands over.
struct JobHead {
    pthread_rwlock_t rwlock;
    pappl_system_t *system;
    pappl_printer_t *printer;
    int job_id;
    const char *name, *username, *format;
    ipp_jstate_t state;
    pappl_jreason_t state_reasons;
    bool is_canceled;
    char *message;
    pappl_loglevel_t msglevel;
    time_t created, processing, completed, hold_until;
    int impressions, impcompleted;
    ipp_t *attrs;
};

// Holds a job's lock for reading, as PAPPL's own callers of
// _papplJobCopyAttributesNoLock do while they copy a job into an answer.
class JobReading {
public:
    explicit JobReading(pappl_job_t *job) : m_lock(JobLock(job)) { pthread_rwlock_rdlock(m_lock); }
    ~JobReading() { pthread_rwlock_unlock(m_lock); }
    JobReading(const JobReading &) = delete;
    JobReading &operator=(const JobReading &) = delete;

private:
    pthread_rwlock_t *const m_lock;
};

// The message's last attribute (null when it has none).
inline ipp_attribute_t *LastAttribute(ipp_t *ipp) {
    ipp_attribute_t *last = nullptr;
    for (ipp_attribute_t *attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp))
        last = attr;
    return last;
}

// The attribute of that name (and value tag, unless IPP_TAG_ZERO) after
// `before` (among all when null), or null.
inline ipp_attribute_t *FindAfter(ipp_t *ipp, ipp_attribute_t *before, const char *name,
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

// The job this thread of PAPPL's prints (job_start.cpp), for the device it
// opens (device_open.cpp); null on any other thread.
pappl_job_t *PrintingJobOfThisThread();

// A job thread's claim of its job's start (job_start.cpp) against the cancels
// (job_cancel.cpp): true, and the job claimed, when toStart(job) says it is
// still to start, asked as one step with the claim; the claim lasts until
// EndJobStart, as the thread ends.
bool ClaimJobStart(pappl_job_t *job, bool (*toStart)(pappl_job_t *));
void EndJobStart(pappl_job_t *job);

// Where a test's build of the program holds a job's thread between the claim of
// its start and PAPPL's start of it (tests/app/start_pause.cpp); the
// program's own goes straight on (job_start.cpp).
void PauseBeforeTheStart(pappl_job_t *job);

// Removes the job's mark of printing (job_start.cpp), which stays after the job
// until a save says it ended (job_history.cpp).
void RemovePrintingMark(pappl_job_t *job);

// Runs copy, which adds attributes to ipp copied from shared ones, and gives
// the added attributes collections of their own (shared_collections.cpp).
void CopyOwningCollections(ipp_t *ipp, const std::function<void()> &copy);

// Sets the description texts of a Set-Printer-Attributes that PAPPL 1.3.1 has
// answered as set (description_texts.cpp): geoBefore is the geo-location
// before the request.
void SetDescriptionTexts(pappl_client_t *client, pappl_printer_t *printer,
                         const std::string &geoBefore);

}  // namespace vexoapp

#endif
