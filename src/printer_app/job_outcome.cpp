/*
 * Sets the user's message first, then adds the reason, removing none.
 */
#include "job_outcome.h"

namespace vexoapp {

void SetJobOutcome(pappl_job_t *job, const JobText &message, pappl_jreason_t reason) {
    SetJobMessage(job, message);
    papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
}

}  // namespace vexoapp
