// The text of a log message as PAPPL's log means it (log_numbers.cpp).
#ifndef VEXO_APP_PAPPL_MENDS_LOG_TEXT_H
#define VEXO_APP_PAPPL_MENDS_LOG_TEXT_H

#include <pappl/pappl.h>

#include <cstdarg>
#include <string>

namespace vexoapp {

// The printf-style message with its arguments: numbers whole, string
// arguments escaped as PAPPL's log escapes them (\n, \t, \", \', \\ and octal
// for other control characters), the message's own text as it stands.
std::string LogText(const char *format, va_list ap);

}  // namespace vexoapp

#endif
