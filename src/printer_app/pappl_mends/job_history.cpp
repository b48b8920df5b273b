// The job history. PAPPL 1.3.1 drops a printer's finished jobs beyond the
// newest ones it keeps (papplPrinterSetMaxCompletedJobs) only once they ended
// more than a minute ago (job.c, _papplPrinterCleanJobsNoLock): under steady
// traffic it keeps every job of the last minute, and its memory and every
// save of the state (which writes each job kept) grow with the jobs printed.
// It also removes a finished job's document when the job ends, when a later
// one ends (beyond the preserved jobs) or when the job is dropped
// (_papplJobDelete), whether or not the state that says the job finished is
// saved yet: a kill in between restores a pending job whose document is gone.
//
// Mend: no PAPPL function is replaced. Every printer preserves every document
// (BoundJobHistory, app_system.cpp), so that PAPPL removes none of a job it
// keeps, and after each save the application releases the jobs that save
// wrote as finished (ReleaseSavedJobs, mends.h): their documents are removed,
// and those beyond the newest kept are marked as ended a minute ago, which
// PAPPL's own clean pass then drops, and
// the state is saved again without them. The jobs' fields are reached as PAPPL
// 1.3.1 lays them out (job-private.h).
//
// Tests: vexo_app_tests Crash.KillsUnderJobsAndSettingChangesLoseNothingAcknowledged,
// Crash.TheHistoryKeepsTheNewestFinishedJobsWithoutTheirDocumentsAcrossAKill.
//
// Proof: ctest app.WithoutMend.job_history.* runs the second on the application built without
// this file (tests/app/CMakeLists.txt), where it fails: the history keeps every job of the last
// minute, and their documents.
//
// Delete when PAPPL bounds its history by count and removes a document only
// once the job's end is saved: not so up to 1.3.4.
#include <pthread.h>

#include <ctime>

#include "mend.h"
#include "mends.h"

extern "C" {
void _papplJobRemoveFile(pappl_job_t *job);
void _papplSystemConfigChanged(pappl_system_t *system);
}

namespace vexoapp {

namespace {

// Holds a job's lock for writing, as PAPPL does to change it.
class JobWriting {
public:
    explicit JobWriting(pappl_job_t *job) : m_lock(JobLock(job)) { pthread_rwlock_wrlock(m_lock); }
    ~JobWriting() { pthread_rwlock_unlock(m_lock); }
    JobWriting(const JobWriting &) = delete;
    JobWriting &operator=(const JobWriting &) = delete;

private:
    pthread_rwlock_t *const m_lock;
};

void NoteFinished(pappl_job_t *job, void *data) {
    static_cast<std::set<int> *>(data)->insert(papplJobGetID(job));
}

void NotePrinter(pappl_printer_t *printer, void *data) {
    std::set<int> &jobs = (*static_cast<FinishedJobs *>(data))[papplPrinterGetID(printer)];
    papplPrinterIterateCompletedJobs(printer, NoteFinished, &jobs, 1, 0);
}

// One printer's release: its finished jobs, newest first, with the printer's
// lock held for reading (papplPrinterIterateCompletedJobs), so that no clean
// pass drops one meanwhile.
struct Release {
    const std::set<int> *saved;
    int keep;
    std::set<int> *dropped;
    int index = 0;
};

void ReleaseJob(pappl_job_t *job, void *data) {
    Release &release = *static_cast<Release *>(data);
    const bool beyond = release.index++ >= release.keep;
    if (!release.saved->count(papplJobGetID(job)))
        return;
    JobWriting writing(job);
    if (papplJobGetFilename(job)) {
        _papplJobRemoveFile(job);
        RemovePrintingMark(job);
    }
    if (beyond) {
        reinterpret_cast<JobHead *>(job)->completed = time(nullptr) - 61;
        release.dropped->insert(papplJobGetID(job));
    }
}

}  // namespace

void SaveAtNextWake(pappl_system_t *system) {
    _papplSystemConfigChanged(system);
}

FinishedJobs FinishedJobsNow(pappl_system_t *system) {
    FinishedJobs finished;
    papplSystemIteratePrinters(system, NotePrinter, &finished);
    return finished;
}

FinishedJobs ReleaseSavedJobs(pappl_system_t *system, const FinishedJobs &saved, int keep) {
    FinishedJobs dropped;
    for (const auto &[id, jobs] : saved) {
        pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, id, nullptr);
        if (!printer || jobs.empty())
            continue;
        Release release{&jobs, keep, &dropped[id]};
        papplPrinterIterateCompletedJobs(printer, ReleaseJob, &release, 1, 0);
        if (release.dropped->empty())
            dropped.erase(id);
    }
    if (dropped.empty())
        return dropped;
    papplSystemCleanJobs(system);
    // PAPPL counts no drop as a change: the main loop saves the history
    // without them, as a restart would otherwise show them again.
    SaveAtNextWake(system);
    return dropped;
}

}  // namespace vexoapp
