// An application's texts in place of PAPPL's. PAPPL 1.3.1 (loc.c,
// loc_load_resource) keeps the first text loaded for a key, and papplSystemCreate
// loads its own localizations first (_papplLocLoadAll): strings added with
// papplSystemAddStringsData add keys but never replace a text of PAPPL's, though
// its documentation says an application's resource replaces the standard one.
//
// Mend: ReplacingStrings loads the application's strings of a language twice,
// into the language's localization (keys PAPPL lacks, a language PAPPL lacks)
// and into one of their own, and papplLocGetString looks a key up in that one
// first. The resources are dropped again: while a strings resource names a
// language, PAPPL appends printer-strings-languages-supported to the printer's
// attributes on every Get-Printer-Attributes, under a read lock (so also
// racing every other reader).
//
// Test: vexo_app_tests WebLanguages.EveryPageInEveryLanguage (the colour modes'
// names are the application's in English, German, French ... too).
//
// Proof: ctest app.WithoutMend.replacing_texts.* runs that test on the application built without
// this file (tests/app/CMakeLists.txt), where it fails: the colour modes keep PAPPL's names.
//
// Delete when PAPPL lets an application's texts replace its own: not so up to
// 1.3.4.
#include <map>
#include <string>

#include "mend.h"
#include "mends.h"

namespace vexoapp {

namespace {

// The application's localization of each of PAPPL's that it replaces texts of;
// written before the server runs, read only after.
std::map<pappl_loc_t *, pappl_loc_t *> g_replacing;

void LoadStrings(pappl_system_t *system, const std::string &language, const char *data) {
    const std::string path = "/" + language + ".strings";
    papplSystemAddStringsData(system, path.c_str(), language.c_str(), data);
    papplSystemRemoveResource(system, path.c_str());
}

}  // namespace

void ReplacingStrings(pappl_system_t *system, const char *language, const char *data) {
    const std::string own = std::string("x-application-") + language;
    LoadStrings(system, language, data);
    LoadStrings(system, own, data);
    pappl_loc_t *loc = papplSystemFindLoc(system, language);
    pappl_loc_t *replacing = papplSystemFindLoc(system, own.c_str());
    if (loc && replacing)
        g_replacing[loc] = replacing;
}

}  // namespace vexoapp

const char *papplLocGetString(pappl_loc_t *loc, const char *key) {
    static const auto next = vexoapp::Next<decltype(&papplLocGetString)>(__func__);
    const auto replacing = vexoapp::g_replacing.find(loc);
    if (key && replacing != vexoapp::g_replacing.end()) {
        const char *text = next(replacing->second, key);
        if (text != key)
            return text;
    }
    return next(loc, key);
}
