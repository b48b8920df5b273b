// Whether the PAPPL the application runs on calls the functions the
// application mends through its dynamic symbols. The mends take the place of
// PAPPL's own functions of the same name, which works only while libpappl
// looks each one up when it calls it (a relocation against the name): a
// library linked with -Bsymbolic(-functions), LTO or hidden visibility calls
// its own copies directly, and the mends would silently never run. Such a
// library, or one without a function the application hands on to, is refused
// at start.
#ifndef VEXO_APP_LIBRARY_BINDING_H
#define VEXO_APP_LIBRARY_BINDING_H

#include <string>
#include <vector>

namespace vexoapp {

// The names among `names` that no dynamic relocation of the ELF shared
// library at `path` refers to: calls to them inside the library do not go
// through their symbols. False with `error` set when the file cannot be read
// as such a library.
bool UnboundNames(const std::string &path, const std::vector<std::string> &names,
                  std::vector<std::string> &unbound, std::string &error);

// The names among `names` that the ELF file at `path` does not define as
// functions in its dynamic symbol table. False with `error` set when the file
// cannot be read as such a file.
bool UnexportedNames(const std::string &path, const std::vector<std::string> &names,
                     std::vector<std::string> &unexported, std::string &error);

// The check of the program itself: it defines and exports every mended
// function. False with `error` saying which it does not.
bool ProgramOffersItsMends(std::string &error);

// The check of the PAPPL this process runs on, for every mended function:
// false with `error` saying what is wrong and with which library.
bool MendsReachPappl(std::string &error);

}  // namespace vexoapp

#endif
