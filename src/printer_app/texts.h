// The application's texts in a user's language: the web pages, the jobs'
// messages and the command line all look a text up the one way, TextIn, in
// the localizations of a system that holds PAPPL's texts and the
// application's (web_strings.h), the application's first.
#ifndef VEXO_APP_TEXTS_H
#define VEXO_APP_TEXTS_H

#include <pappl/pappl.h>

#include <cstdio>
#include <string>

#include "web_strings.h"

namespace vexoapp {

// Adds the application's texts, and PAPPL's of the languages PAPPL has none
// for, to the system's localizations; before the system runs.
void AddTexts(pappl_system_t *system);

// Adds the strings of a language to the system's localization of it, and of
// the languages that fall back to it, replacing PAPPL's texts of their keys.
void AddLanguage(pappl_system_t *system, const EmbeddedStrings &strings);

// The text of key in the language ("de", "pt-BR"): the system's localization
// of the language or, for a regional one PAPPL has none for, of its first two
// letters, as PAPPL picks one for a client; the key itself, which is the
// English text, where neither has one.
const char *TextIn(pappl_system_t *system, const std::string &language, const char *key);

// The language a POSIX locale name speaks: "pt_BR.UTF-8" is "pt-BR"; "C",
// "POSIX" and none are "en".
std::string LocaleLanguage(const char *locale);

// The text of key in the command line's language, that of LC_ALL,
// LC_MESSAGES or LANG, the first one set.
const char *CommandLineText(const char *key);

// Prints the text of key, a printf format, in the command line's language,
// with the arguments and a newline.
void SayOnCommandLine(FILE *fp, const char *key, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vexoapp

#endif
