// Without save_before_answer.cpp: the state is saved only as PAPPL 1.3.1 saves
// it, from its main loop.
#include "mends.h"

namespace vexoapp {

// No answer saves a job, whose settings are then never copied.
ipp_t *CopyJobSettings(pappl_job_t *) {
    return nullptr;
}

void SaveBeforeAcknowledging(pappl_system_t *, void (*)(pappl_system_t *),
                             void (*)(pappl_system_t *, pappl_job_t *)) {}

}  // namespace vexoapp
