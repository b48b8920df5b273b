#include "job_end_wait.h"

#include <condition_variable>
#include <mutex>

#include "pappl_mends/mends.h"

namespace vexoapp {

namespace {

std::mutex g_mutex;
std::condition_variable g_jobEnded;

// A printing job, or one just sent that is the printer's next (its only
// active job, on a printer not stopped), whose thread starts it now.
bool AboutToEnd(pappl_job_t *job) {
    pappl_printer_t *printer = papplJobGetPrinter(job);
    switch (papplJobGetState(job)) {
        case IPP_JSTATE_PROCESSING:
            return true;
        case IPP_JSTATE_PENDING:
            return papplPrinterGetState(printer) != IPP_PSTATE_STOPPED &&
                   papplPrinterGetNumberOfActiveJobs(printer) == 1;
        default:
            return false;
    }
}

bool Ended(pappl_job_t *job) {
    return papplJobGetState(job) >= IPP_JSTATE_CANCELED;
}

void AwaitJobEnd(pappl_client_t *client) {
    ipp_t *request = papplClientGetRequest(client);
    pappl_job_t *job = papplClientGetJob(client);
    if (!request || !job || ippGetOperation(request) != IPP_OP_GET_JOB_ATTRIBUTES ||
        !AboutToEnd(job))
        return;
    std::unique_lock<std::mutex> lock(g_mutex);
    g_jobEnded.wait_for(lock, kJobEndWait, [job] { return Ended(job); });
}

}  // namespace

void AnswerJobStatusAtItsEnd() {
    BeforeJobOperation(AwaitJobEnd);
}

// The mutex orders the wake-up after a waiter's look at the job's state.
void WakeJobEndWaits(pappl_event_t event) {
    if (!(event & PAPPL_EVENT_JOB_COMPLETED))
        return;
    { std::lock_guard<std::mutex> ordered(g_mutex); }
    g_jobEnded.notify_all();
}

}  // namespace vexoapp
