// What a client sends stays inside the value it sent. PAPPL writes the texts
// it keeps (job, user and printer names, locations, contacts, media names) one
// to a line of its state file with newlines as they are, and reads that file
// back in lines of at most 2047 bytes: a newline, or a value long enough to be
// cut there, would start a line of the client's choosing (a printer, the
// default printer, the administrators' group) at the next start. Every string
// a request or a web form carries is made a single line within its length
// limit before PAPPL sees it.
#ifndef VEXO_APP_CLIENT_TEXTS_H
#define VEXO_APP_CLIENT_TEXTS_H

#include <cups/cups.h>

#include <cstddef>
#include <string>

namespace vexoapp {

// The longest value of the IPP type in bytes: 255 for names and keywords,
// 1023 for texts and URIs, 63 for charsets, languages and URI schemes.
size_t ValueLimit(ipp_tag_t type);

// The text as one line: every control character (the ASCII ones, DEL among
// them) becomes a space, and a text longer than limit is cut at the last whole
// UTF-8 character that fits.
std::string OneLine(const char *text, size_t limit);

// Every string value of the request, in collections too, made one line. A
// name or text too long is cut to its limit; any other string (a keyword, a
// URI, a type) too long is emptied, which PAPPL refuses as any bad value,
// where a cut one could name another device or choice.
void KeepTextsInTheirValues(ipp_t *request);

// The same for the values of a web form.
void KeepTextsInTheirValues(int count, cups_option_t **form);

}  // namespace vexoapp

#endif
