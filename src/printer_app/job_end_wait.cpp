#include "job_end_wait.h"

#include <condition_variable>
#include <mutex>

#include "pappl_mends/mends.h"

namespace vexoapp {

namespace {

std::mutex g_mutex;
std::condition_variable g_jobEnded;

bool Printing(pappl_job_t *job) {
    return papplJobGetState(job) == IPP_JSTATE_PROCESSING;
}

void AwaitJobEnd(pappl_client_t *client) {
    ipp_t *request = papplClientGetRequest(client);
    pappl_job_t *job = papplClientGetJob(client);
    if (!request || !job || ippGetOperation(request) != IPP_OP_GET_JOB_ATTRIBUTES || !Printing(job))
        return;
    std::unique_lock<std::mutex> lock(g_mutex);
    g_jobEnded.wait_for(lock, kJobEndWait, [job] { return !Printing(job); });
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
