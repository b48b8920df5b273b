// Without replacing_texts.cpp: the application's strings added as PAPPL 1.3.1
// takes them, for the keys it has no text of its own for.
#include <string>

#include "mend.h"
#include "mends.h"

namespace vexoapp {

void ReplacingStrings(pappl_system_t *system, const char *language, const char *data) {
    const std::string path = std::string("/") + language + ".strings";
    papplSystemAddStringsData(system, path.c_str(), language, data);
    papplSystemRemoveResource(system, path.c_str());
}

}  // namespace vexoapp
