// Without save_before_answer.cpp: the state is saved only as PAPPL 1.3.1 saves
// it, from its main loop.
#include "mends.h"

namespace vexoapp {

void SaveBeforeAcknowledging(pappl_system_t *, void (*)(pappl_system_t *)) {}

}  // namespace vexoapp
