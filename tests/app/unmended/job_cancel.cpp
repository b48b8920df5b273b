// Without job_cancel.cpp: a job thread's start is checked, and claimed from no
// cancel.
#include "mend.h"

namespace vexoapp {

bool ClaimJobStart(pappl_job_t *job, bool (*toStart)(pappl_job_t *)) {
    return toStart(job);
}

void EndJobStart(pappl_job_t *) {}

}  // namespace vexoapp
