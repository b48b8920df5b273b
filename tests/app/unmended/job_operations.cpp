// Without job_operations.cpp: PAPPL answers its job operations by itself.
#include "mend.h"
#include "mends.h"

namespace vexoapp {

void BeforeJobOperation(void (*)(pappl_client_t *)) {}

}  // namespace vexoapp
