// The command line's texts in the user's language. PAPPL 1.3.1 (loc.c,
// _papplLocPrintf, which papplMainloop prints every message and its usage
// with) looks its texts up in a default localization whose loading is
// commented out: it holds no text, so the command line is English whatever
// LANG, LC_ALL or LC_MESSAGES say, though PAPPL has the texts (de, es, fr,
// it, ja) and the application brings the others (strings/pappl).
//
// Mend: _papplLocPrintf prints the text of the command line's language, as
// the application's own command-line texts are looked up (CommandLineText,
// texts.h: PAPPL's and the application's texts, the application's first).
//
// Test: vexo_app_tests CommandLineLanguages.PapplsMessagesInEveryLanguage (the
// usage and an unknown option in German, Portuguese, Chinese ...).
//
// Proof: ctest app.WithoutMend.command_line_texts.* runs that test on the application built
// without this file (tests/app/CMakeLists.txt), where it fails: the texts stay English.
//
// Delete when PAPPL loads its command line's localization: not so up to
// 1.3.4.
#include <cstdarg>
#include <cstdio>

#include "mend.h"
#include "texts.h"

extern "C" void _papplLocPrintf(FILE *fp, const char *message, ...) {
    va_list ap;
    va_start(ap, message);
    vfprintf(fp, vexoapp::CommandLineText(message), ap);
    va_end(ap);
    putc('\n', fp);
}
