#include "job_senders.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "peer_account.h"

namespace vexoapp {

namespace {

// Jobs are kept for as many jobs as a printer's history holds, and more:
// older ones are gone from the history.
constexpr size_t kKeptJobs = 4096;

// What the request that created a job said of its sender: the peer account,
// when known, and the request's attributes-natural-language.
struct Sender {
    bool known = false;
    uid_t uid = 0;
    std::string language;
};

// The sender of the request this client thread is creating a job for. PAPPL
// serves each connection on a thread of its own, and creates the job, and
// sends its event, on that thread.
thread_local Sender t_sender;

// A job by its printer's id and its own, which counts per printer.
using JobKey = std::pair<int, int>;

JobKey KeyOf(pappl_job_t *job) {
    return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
}

std::mutex g_lock;
std::map<JobKey, Sender> g_senders;
std::deque<JobKey> g_order;  // the keys in the order the jobs came, for the bound

void Keep(const JobKey &key, const Sender &sender) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_senders[key] = sender;
    g_order.push_back(key);
    while (g_order.size() > kKeptJobs) {
        g_senders.erase(g_order.front());
        g_order.pop_front();
    }
}

}  // namespace

void KeepJobSender(pappl_job_t *job, pappl_event_t event) {
    if (!(event & PAPPL_EVENT_JOB_CREATED) || !job ||
        (!t_sender.known && t_sender.language.empty()))
        return;
    Keep(KeyOf(job), t_sender);
    t_sender = Sender();
}

void NoteJobSender(pappl_client_t *client) {
    t_sender.known = LoopbackPeerAccount(client, &t_sender.uid);
}

void NoteJobLanguage(pappl_client_t *client) {
    const char *language =
        ippGetString(ippFindAttribute(papplClientGetRequest(client), "attributes-natural-language",
                                      IPP_TAG_LANGUAGE),
                     0, nullptr);
    t_sender.language = language ? language : "";
}

bool SentBy(pappl_job_t *job, uid_t uid) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto sender = g_senders.find(KeyOf(job));
    return sender != g_senders.end() && sender->second.known && sender->second.uid == uid;
}

std::string JobLanguage(pappl_job_t *job) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto sender = g_senders.find(KeyOf(job));
    return sender != g_senders.end() && !sender->second.language.empty() ? sender->second.language
                                                                         : "en";
}

}  // namespace vexoapp
