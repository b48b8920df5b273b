// The application's strings files of the source tree (src/printer_app/strings),
// as the tests read them: one "key" = "text"; a line.
#ifndef VEXO_APP_TESTS_STRINGS_FILES_H
#define VEXO_APP_TESTS_STRINGS_FILES_H

#include <map>
#include <string>

namespace vexoapptest {

using Strings = std::map<std::string, std::string>;

// The strings file of that name ("de.strings", "pappl/pt.strings"), its
// escapes undone.
Strings ReadStrings(const std::string &name);

// The application's texts of the language, with PAPPL's where the
// application brings them.
Strings TextsOf(const std::string &language);

}  // namespace vexoapptest

#endif
