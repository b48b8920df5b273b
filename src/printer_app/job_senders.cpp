#include "job_senders.h"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "peer_account.h"

namespace vexoapp {

namespace {

// Jobs are kept for as many jobs as a printer's history holds, and more:
// older ones are gone from the history.
constexpr size_t kKeptJobs = 4096;

// The peer account of the request this client thread is creating a job for.
// PAPPL serves each connection on a thread of its own, and creates the job,
// and sends its event, on that thread.
struct PendingSender {
    bool known = false;
    uid_t uid = 0;
};
thread_local PendingSender t_sender;

// A job by its printer's id and its own, which counts per printer.
using JobKey = std::pair<int, int>;

JobKey KeyOf(pappl_job_t *job) {
    return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
}

std::mutex g_lock;
std::map<JobKey, uid_t> g_senders;
std::deque<JobKey> g_order;  // the keys in the order the jobs came, for the bound

void Keep(const JobKey &key, uid_t uid) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_senders[key] = uid;
    g_order.push_back(key);
    while (g_order.size() > kKeptJobs) {
        g_senders.erase(g_order.front());
        g_order.pop_front();
    }
}

}  // namespace

void KeepJobSender(pappl_job_t *job, pappl_event_t event) {
    if (!(event & PAPPL_EVENT_JOB_CREATED) || !job || !t_sender.known)
        return;
    Keep(KeyOf(job), t_sender.uid);
    t_sender.known = false;
}

void NoteJobSender(pappl_client_t *client) {
    t_sender.known = LoopbackPeerAccount(client, &t_sender.uid);
}

bool SentBy(pappl_job_t *job, uid_t uid) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto sender = g_senders.find(KeyOf(job));
    return sender != g_senders.end() && sender->second == uid;
}

}  // namespace vexoapp
