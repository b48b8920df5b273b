// The web interface's texts as the build embeds them (cmake/EmbedCatalogs.cmake):
// the application's own of every language (src/printer_app/strings), and
// PAPPL's texts of the pages the application serves for the languages of the
// printer description that PAPPL 1.3.1 has none for (strings/pappl). The
// files hold no comments: PAPPL 1.3.1 takes the character after a comment's
// end for the quote of the next key.
#ifndef VEXO_APP_WEB_STRINGS_H
#define VEXO_APP_WEB_STRINGS_H

struct EmbeddedStrings {
    const char *language;  // "de", "pt-BR"
    const char *text;      // a strings file: "key" = "text";
};

extern const EmbeddedStrings kAppStrings[];
extern const unsigned kAppStringsCount;
extern const EmbeddedStrings kPapplStrings[];
extern const unsigned kPapplStringsCount;

#endif
