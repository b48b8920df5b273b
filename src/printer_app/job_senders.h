// Which local account sent each job: the account at the other end of the
// connection that created it (peer_account.h), kept while the server runs. A
// CUPS queue's jobs are sent and cancelled by its back end, which runs as the
// scheduler's account, not as the user who printed; this lets that account
// act on the jobs it sent, and on no other. Kept with it: the job's
// language, the attributes-natural-language of the request that created it,
// which its messages speak (job_texts.h), as IPP has a job's texts.
#ifndef VEXO_APP_JOB_SENDERS_H
#define VEXO_APP_JOB_SENDERS_H

#include <pappl/pappl.h>
#include <sys/types.h>

#include <string>

namespace vexoapp {

// Called as a request that creates a job (Print-Job, Create-Job) is
// authorized: remembers, for this client's thread, the account of its peer
// for the job the request creates.
void NoteJobSender(pappl_client_t *client);

// Called as a request that creates a job is authorized: remembers, for this
// client's thread, the request's attributes-natural-language as the job's.
void NoteJobLanguage(pappl_client_t *client);

// Keeps the account and language for a job just created (PAPPL's job event,
// the system's events, app_system.cpp).
void KeepJobSender(pappl_job_t *job, pappl_event_t event);

// Whether the job was sent over a connection whose peer was that account.
bool SentBy(pappl_job_t *job, uid_t uid);

// The job's language ("de", "pt-BR"): "en" for a job whose request named none,
// or that is no longer kept.
std::string JobLanguage(pappl_job_t *job);

}  // namespace vexoapp

#endif
