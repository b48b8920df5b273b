// Job start. PAPPL 1.3.1 (job.c, _papplPrinterCheckJobs; job-process.c,
// _papplJobProcess) starts a pending job's thread from every
// check of the queue (a submission, the end of a job), and the job stays
// pending until that thread has taken the printer: two checks close together
// start one job twice, and jobs of one printer then share, open and close its
// one device under each other. It also starts the next pending job after each
// one while the server stops (stop_signals.h).
//
// Mend: _papplJobProcess takes PAPPL's job threads in turn per printer, and a
// thread whose job is no longer pending when its turn comes, or no longer
// there, is refused (the job was started already, or cancelled meanwhile, and
// may have left the history) and the queue looked at again,
// so that the jobs behind it start; no job is started once a stop is asked
// for. The check and the thread's claim of the start are one step against a
// cancel of the job (job_cancel.cpp). While a thread prints, its job is marked
// for the device it opens (device_open.cpp); from its start until a save says
// it ended, it is marked in the spool for the start after a kill
// (state_recovery.h). PAPPL neither counts nor joins its job threads, and one may
// still be ending its job when PAPPL's loop ends: each counts as a thread using the system while it
// runs (SystemThread, system_threads.h), so that the server deletes no system
// under it (server.cpp).
//
// Tests: vexo_app_tests Clients/Traffic.* (jobs printed twice or into each
// other's device files), Crash.AStopWithJobsWaitingEndsAtOnceAndTheyWaitForTheNextStart,
// Crash.AJobPrintingAtAKillIsAbortedWithItsReasonAPendingOnePrintsAHeldOneWaits.
//
// Proof: ctest app.WithoutMend.job_start.* runs
// Clients/Traffic.EveryJobEndsAndEveryCompletedLabelIsTheOneItsDocumentMakesAlone/5ClientsCancelEvery2
// on the application built without this file (tests/app/CMakeLists.txt), where it fails: a job's
// device file is not its label, a job is aborted or never ends, or the server fails; a race,
// given twenty runs to show.
//
// Delete when PAPPL starts each job once and none while it stops: not so up
// to 1.3.4.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "mend.h"
#include "stop_signals.h"
#include "system_threads.h"

namespace vexoapp {

namespace {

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

// Marks a spooled job in the spool as printing once its thread starts it
// (pPPPPPjJJJJJJJJJ-NAME.printing, beside its document), until a save says it
// ended (RemovePrintingMark): PAPPL saves no state as a job starts or ends, so
// after a kill the state may still call it pending, and the start-up then
// knows that it may have printed, in part or whole.
void MarkPrinting(pappl_job_t *job) {
    char path[1024];
    const int fd = papplJobOpenFile(job, path, sizeof(path), nullptr, "printing", "w");
    if (fd < 0)
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to mark the job as printing: %s",
                    strerror(errno));
    else
        close(fd);
}

// Ends the thread's claim of its job's start as the thread ends.
class StartClaim {
public:
    explicit StartClaim(pappl_job_t *job) : m_job(job) {}
    ~StartClaim() { EndJobStart(m_job); }
    StartClaim(const StartClaim &) = delete;
    StartClaim &operator=(const StartClaim &) = delete;

private:
    pappl_job_t *m_job;
};

}  // namespace

// A test's build defines its own (mend.h).
__attribute__((weak)) void PauseBeforeTheStart(pappl_job_t *) {}

void RemovePrintingMark(pappl_job_t *job) {
    char path[1024];
    papplJobOpenFile(job, path, sizeof(path), nullptr, "printing", "x");
}

pappl_job_t *PrintingJobOfThisThread() {
    return t_job;
}

}  // namespace vexoapp

// PAPPL's job thread.
void *_papplJobProcess(pappl_job_t *job) {
    static const auto next = vexoapp::Next<void *(*)(pappl_job_t *)>("_papplJobProcess");
    vexoapp::SystemThread counted;
    pappl_printer_t *printer = papplJobGetPrinter(job);
    const int id = papplJobGetID(job);
    std::lock_guard<std::mutex> turn(vexoapp::PrinterTurn(printer));
    // A thread started again for a job that another one printed may wait its
    // turn for longer than the job stays in the history: the job is found
    // again. One gone from the history ended before the jobs that pushed it out.
    job = papplPrinterFindJob(printer, id);
    if (!job)
        return nullptr;
    if (vexoapp::StopAsked(papplPrinterGetSystem(printer)) && vexoapp::StillToStart(job)) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO,
                    "Not started: the server stops; it prints at the next start.");
        return nullptr;
    }
    if (!vexoapp::ClaimJobStart(job, vexoapp::StillToStart)) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Started already: this second start is refused.");
        // PAPPL started this thread, not another, for the first pending job
        // of that check: one cancelled before any thread started it would
        // leave the rest pending until the next job arrives or ends, and the
        // queue is looked at again. The end of a job another thread printed
        // looks at it itself: looking again here too would start a thread for
        // each thread refused, as many as wait, while jobs keep coming.
        if (!papplJobGetTimeProcessed(job) && !vexoapp::StopAsked(papplPrinterGetSystem(printer)))
            _papplPrinterCheckJobs(printer);
        return nullptr;
    }
    vexoapp::StartClaim claim(job);
    vexoapp::PauseBeforeTheStart(job);
    vexoapp::PrintingJob printing(job);
    vexoapp::MarkPrinting(job);
    return next(job);
}
