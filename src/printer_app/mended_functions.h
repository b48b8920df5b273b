// The functions of PAPPL 1.3.1 (and of avahi, which it calls) that the
// program defines in their place (pappl_mends/) and exports: the build makes
// the list from the one in src/printer_app/CMakeLists.txt, for each program
// its own.
#ifndef VEXO_APP_MENDED_FUNCTIONS_H
#define VEXO_APP_MENDED_FUNCTIONS_H

#include <cstddef>

namespace vexoapp {

extern const char *const kMendedFunctions[];
extern const size_t kMendedFunctionCount;

}  // namespace vexoapp

#endif
