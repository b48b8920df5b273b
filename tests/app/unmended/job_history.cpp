// Without job_history.cpp: no save releases a job; PAPPL keeps its history and
// its documents as it does by itself.
#include "mend.h"
#include "mends.h"

extern "C" void _papplSystemConfigChanged(pappl_system_t *system);

namespace vexoapp {

void SaveAtNextWake(pappl_system_t *system) {
    _papplSystemConfigChanged(system);
}

FinishedJobs FinishedJobsNow(pappl_system_t *) {
    return {};
}

FinishedJobs ReleaseSavedJobs(pappl_system_t *, const FinishedJobs &, int) {
    return {};
}

}  // namespace vexoapp
