// Without job_start.cpp: no thread is known to print a job.
#include "mend.h"

namespace vexoapp {

pappl_job_t *PrintingJobOfThisThread() {
    return nullptr;
}

void RemovePrintingMark(pappl_job_t *) {}

}  // namespace vexoapp
