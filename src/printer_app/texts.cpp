#include "texts.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pappl_mends/mends.h"

namespace vexoapp {

namespace {

const char *CommandLineLocale() {
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = getenv(name);
        if (value && *value)
            return value;
    }
    return nullptr;
}

// A system of texts only, for the command line, which runs none: PAPPL's
// localizations are a system's alone. It is made once, and kept to the end.
pappl_system_t *TextsSystem() {
    static pappl_system_t *system = nullptr;
    static std::once_flag made;
    std::call_once(made, [] {
        system = papplSystemCreate(PAPPL_SOPTIONS_NONE, "texts", 0, nullptr, papplGetTempDir(), "-",
                                   PAPPL_LOGLEVEL_FATAL, nullptr, false);
        if (system)
            AddTexts(system);
    });
    return system;
}

}  // namespace

// A browser asking for zh-Hans or zh-TW falls back to zh (papplClientGetLoc
// tries a language's first two letters), which gets the Chinese of zh-CN.
void AddLanguage(pappl_system_t *system, const EmbeddedStrings &strings) {
    ReplacingStrings(system, strings.language, strings.text);
    if (strcmp(strings.language, "zh-CN") == 0)
        ReplacingStrings(system, "zh", strings.text);
}

void AddTexts(pappl_system_t *system) {
    for (unsigned i = 0; i < kAppStringsCount; i++)
        AddLanguage(system, kAppStrings[i]);
    for (unsigned i = 0; i < kPapplStringsCount; i++)
        AddLanguage(system, kPapplStrings[i]);
}

const char *TextIn(pappl_system_t *system, const std::string &language, const char *key) {
    pappl_loc_t *loc = papplSystemFindLoc(system, language.c_str());
    if (!loc && language.size() > 2)
        loc = papplSystemFindLoc(system, language.substr(0, 2).c_str());
    return papplLocGetString(loc, key);
}

std::string LocaleLanguage(const char *locale) {
    std::string language = locale ? locale : "";
    language = language.substr(0, language.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX")
        return "en";
    for (char &c : language)
        if (c == '_')
            c = '-';
    return language;
}

const char *CommandLineText(const char *key) {
    const std::string language = LocaleLanguage(CommandLineLocale());
    if (language == "en")
        return key;
    pappl_system_t *system = TextsSystem();
    return system ? TextIn(system, language, key) : key;
}

void SayOnCommandLine(FILE *fp, const char *key, ...) {
    va_list ap;
    va_start(ap, key);
    vfprintf(fp, CommandLineText(key), ap);
    va_end(ap);
    putc('\n', fp);
}

}  // namespace vexoapp
