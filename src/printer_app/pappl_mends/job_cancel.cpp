// A cancel as a job starts. PAPPL 1.3.1 (job.c, papplJobCancel; printer.c,
// papplPrinterCancelAllJobs) ends a pending job at once: canceled, its
// document removed and its file name freed. A job thread that has found the
// job pending (job-process.c, _papplJobProcess, started by
// _papplPrinterCheckJobs; the job start's check, job_start.cpp) and not yet
// taken its printer's lock then marks it processing all the same (start_job)
// and prints a document that is gone: the job ends aborted, its document
// unread (for a raster one, "The spooled document cannot be read: Bad
// address").
//
// Mend: a job thread's check that its job is still to start and its claim of
// the start are one step against the cancels of that printer
// (ClaimJobStart, mend.h); a cancel of a job whose start is claimed waits
// until PAPPL has marked it processing (or its thread has ended), and PAPPL's
// cancel then stops it as it stops a job that prints, at its next label, with
// its document there to the end: it ends canceled. PAPPL sends the
// application no word of that mark, so the waiting cancel looks again within
// microseconds; the mark comes as soon as the thread has the printer's lock.
//
// Tests: vexo_app_tests Cancels/StartCancel.* (a test's build of the application that
// holds a job's thread between its claim and PAPPL's start: tests/app/start_pause.cpp).
//
// Proof: ctest app.WithoutMend.job_cancel.* runs
// Cancels/StartCancel.APendingJobCancelledAsItsThreadStartsItEndsCanceledWithItsDocument/CancelJob
// on that build without this file (tests/app/CMakeLists.txt), where it fails: the job ends
// aborted.
//
// Delete when PAPPL marks only a pending job processing as it starts it: not so up to 1.4.11.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "mend.h"

namespace vexoapp {

namespace {

// The jobs of a printer whose threads have claimed their start, until the
// threads end, and the lock that the claims and the cancels take in turn.
struct PrinterStarts {
    std::mutex lock;
    std::condition_variable ended;
    std::set<pappl_job_t *> claimed;
};

PrinterStarts &StartsOf(pappl_printer_t *printer) {
    static std::mutex guard;
    static std::map<int, PrinterStarts> starts;
    std::lock_guard<std::mutex> lock(guard);
    return starts[papplPrinterGetID(printer)];
}

// A claimed job (the one named, or any when null) that PAPPL has not yet
// marked processing; null when there is none.
pappl_job_t *StartingJob(const PrinterStarts &starts, pappl_job_t *only) {
    for (pappl_job_t *job : starts.claimed)
        if ((!only || job == only) && papplJobGetState(job) == IPP_JSTATE_PENDING)
            return job;
    return nullptr;
}

// Waits, holding `held` but while it looks, until no such job is starting.
void WaitForStarts(PrinterStarts &starts, std::unique_lock<std::mutex> &held, pappl_job_t *only) {
    pappl_job_t *told = nullptr;
    while (pappl_job_t *job = StartingJob(starts, only)) {
        if (job != told)
            papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                        "Canceled while its thread starts it: the cancel waits for the start.");
        told = job;
        // Looked at again within microseconds: the start takes microseconds
        // once its thread goes on, and a one-label job may end within a
        // millisecond of it, before a cancel that slept that long.
        starts.ended.wait_for(held, std::chrono::microseconds(20));
    }
}

}  // namespace

bool ClaimJobStart(pappl_job_t *job, bool (*toStart)(pappl_job_t *)) {
    PrinterStarts &starts = StartsOf(papplJobGetPrinter(job));
    std::lock_guard<std::mutex> lock(starts.lock);
    if (!toStart(job))
        return false;
    starts.claimed.insert(job);
    return true;
}

void EndJobStart(pappl_job_t *job) {
    PrinterStarts &starts = StartsOf(papplJobGetPrinter(job));
    std::lock_guard<std::mutex> lock(starts.lock);
    starts.claimed.erase(job);
    starts.ended.notify_all();
}

}  // namespace vexoapp

// Cancel-Job, Cancel-Current-Job, the web interface's cancel of a job, and the
// application's own.
void papplJobCancel(pappl_job_t *job) {
    static const auto next = vexoapp::Next<decltype(&papplJobCancel)>(__func__);
    if (!job)
        return next(job);
    vexoapp::PrinterStarts &starts = vexoapp::StartsOf(papplJobGetPrinter(job));
    std::unique_lock<std::mutex> held(starts.lock);
    vexoapp::WaitForStarts(starts, held, job);
    next(job);
}

// Cancel-Jobs, Cancel-My-Jobs and the web interface's cancel of all jobs.
void papplPrinterCancelAllJobs(pappl_printer_t *printer) {
    static const auto next = vexoapp::Next<decltype(&papplPrinterCancelAllJobs)>(__func__);
    vexoapp::PrinterStarts &starts = vexoapp::StartsOf(printer);
    std::unique_lock<std::mutex> held(starts.lock);
    vexoapp::WaitForStarts(starts, held, nullptr);
    next(printer);
}
