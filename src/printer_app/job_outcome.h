// How a job is told of its outcome where the application ends it or warns of
// it: a line in its log, the message its user reads (in the job's language,
// job_texts.h), and the reason added to its state. Every document reader and
// the device's writing tell it here.
#ifndef VEXO_APP_JOB_OUTCOME_H
#define VEXO_APP_JOB_OUTCOME_H

#include <pappl/pappl.h>

#include "job_texts.h"

namespace vexoapp {

// Sets the job's message and adds reason to its state.
void SetJobOutcome(pappl_job_t *job, const JobText &message, pappl_jreason_t reason);

}  // namespace vexoapp

// Tells the job its outcome: the log line at level, written from the printf
// format and arguments that follow as papplLogJob takes them (its string
// arguments escaped, the format's own text as it stands), then the message
// and the reason. A macro, as the log line's format stays a literal that the
// compiler checks.
#define VEXO_TELL_JOB(job, level, reason, message, ...) \
    do {                                                \
        papplLogJob(job, level, __VA_ARGS__);           \
        vexoapp::SetJobOutcome(job, message, reason);   \
    } while (0)

#endif
