// Numbers in the log. PAPPL 1.3.1's log writer (log.c, write_log) formats
// each number itself and hands snprintf a wrong length (the distance from the
// buffer's end to the write position, negative, as a size): with glibc 2.41
// (Debian 13) the last character of every number is lost, so "Page 1 ends
// after 75 of its 239 rows" reads "Page  ends after 7 of its 23 rows", and
// PAPPL's own lines "IPP/. request-id=".
//
// Mend: papplLog, papplLogClient, papplLogJob and papplLogPrinter format every
// message here, whole, as PAPPL means to (its string arguments escaped: a
// client's text cannot start a line of the log; LogText, log_text.h), and hand
// PAPPL bytes it copies as they are: PAPPL's own messages as the
// application's.
//
// Tests: vexo_app_unit_tests LogText.NumbersAreWholeAndStringArgumentsEscaped;
// on Debian 13 (the Debian 13 stage of scripts/test.sh) every vexo_app_tests
// test that reads log lines with numbers, App.BadDocumentsEndTheirJobWithAMessage
// among them.
//
// Proof: ctest app.WithoutMend.log_numbers.* runs App.BadDocumentsEndTheirJobWithAMessage on the
// application built without this file (tests/app/CMakeLists.txt), where it fails: a page's number
// is lost from its log line; with glibc 2.41 or later only, skipped on an older one.
//
// Delete with PAPPL 1.3.2, whose log.c passes the right length.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log_text.h"
#include "mend.h"

namespace vexoapp {

namespace {

// A string argument as PAPPL's log shows it: control characters, quotes and
// backslashes escaped.
void AppendEscaped(std::string &text, const char *value) {
    for (const char *c = value ? value : "(null)"; *c; c++) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        const char *named = byte == '\\'   ? "\\\\"
                            : byte == '\'' ? "\\'"
                            : byte == '"'  ? "\\\""
                            : byte == '\n' ? "\\n"
                            : byte == '\r' ? "\\r"
                            : byte == '\t' ? "\\t"
                                           : nullptr;
        if (named) {
            text += named;
        } else if (byte < ' ' || byte == 0x7f) {
            char octal[5];
            snprintf(octal, sizeof(octal), "\\%03o", byte);
            text += octal;
        } else {
            text += *c;
        }
    }
}

// One directive of the format ("%08.3lf" and the like, its '*' widths and
// precisions already taken from the arguments) with its argument.
void AppendDirective(std::string &text, const std::string &directive, char conversion,
                     const std::string &length, va_list &ap) {
    char value[512] = "";
    const char *pattern = directive.c_str();
    switch (conversion) {
        case 'd':
        case 'i':
            if (length == "ll")
                snprintf(value, sizeof(value), pattern, va_arg(ap, long long));
            else if (length == "l")
                snprintf(value, sizeof(value), pattern, va_arg(ap, long));
            else if (length == "z" || length == "t")
                snprintf(value, sizeof(value), pattern, va_arg(ap, ssize_t));
            else
                snprintf(value, sizeof(value), pattern, va_arg(ap, int));
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (length == "ll")
                snprintf(value, sizeof(value), pattern, va_arg(ap, unsigned long long));
            else if (length == "l")
                snprintf(value, sizeof(value), pattern, va_arg(ap, unsigned long));
            else if (length == "z" || length == "t")
                snprintf(value, sizeof(value), pattern, va_arg(ap, size_t));
            else
                snprintf(value, sizeof(value), pattern, va_arg(ap, unsigned));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            snprintf(value, sizeof(value), pattern, va_arg(ap, double));
            break;
        case 'p':
            snprintf(value, sizeof(value), "%p", va_arg(ap, void *));
            break;
        case 'c':
            value[0] = char(va_arg(ap, int));
            value[1] = '\0';
            break;
        case 's':
            AppendEscaped(text, va_arg(ap, const char *));
            return;
        default:  // none PAPPL's callers use: shown as it stands
            text += directive;
            return;
    }
    text += value;
}

pappl_system_t *SystemOf(pappl_job_t *job) {
    return job ? papplPrinterGetSystem(papplJobGetPrinter(job)) : nullptr;
}

pappl_system_t *SystemOf(pappl_printer_t *printer) {
    return printer ? papplPrinterGetSystem(printer) : nullptr;
}

pappl_system_t *SystemOf(pappl_client_t *client) {
    return client ? papplClientGetSystem(client) : nullptr;
}

pappl_system_t *SystemOf(pappl_system_t *system) {
    return system;
}

// The message formatted here, handed to PAPPL's log function of the object
// as bytes to copy ("%*c" copies that many bytes as they are); nothing below
// the system's log level.
template <typename Object>
void LogFormatted(void (*next)(Object *, pappl_loglevel_t, const char *, ...), Object *object,
                  pappl_loglevel_t level, const char *message, va_list ap) {
    pappl_system_t *system = SystemOf(object);
    if (!object || !message || !system || level < papplSystemGetLogLevel(system))
        return;
    const std::string text = LogText(message, ap);
    if (text.size() > 1)
        next(object, level, "%*c", int(text.size()), text.c_str());
    else if (text.size() == 1)
        next(object, level, "%c", text[0]);
    else
        next(object, level, "");
}

}  // namespace

std::string LogText(const char *format, va_list ap) {
    va_list args;
    va_copy(args, ap);
    std::string text;
    for (const char *c = format; *c; c++) {
        if (*c != '%') {
            text += *c;
            continue;
        }
        if (c[1] == '%') {
            text += '%';
            c++;
            continue;
        }
        std::string directive = "%";
        for (c++; *c && strchr("-+ #0", *c); c++)
            directive += *c;
        for (; *c == '*' || isdigit(static_cast<unsigned char>(*c)) || *c == '.'; c++)
            directive += *c == '*' ? std::to_string(va_arg(args, int)) : std::string(1, *c);
        std::string length;
        for (; *c && strchr("hlLzjt", *c); c++)
            length += *c;
        if (!*c) {
            text += directive + length;
            break;
        }
        AppendDirective(text, directive + length + *c, *c, length, args);
    }
    va_end(args);
    return text;
}

}  // namespace vexoapp

using vexoapp::LogFormatted;

extern "C" {

void papplLog(pappl_system_t *system, pappl_loglevel_t level, const char *message, ...) {
    static const auto next = vexoapp::Next<decltype(&papplLog)>(__func__);
    va_list ap;
    va_start(ap, message);
    LogFormatted(next, system, level, message, ap);
    va_end(ap);
}

void papplLogClient(pappl_client_t *client, pappl_loglevel_t level, const char *message, ...) {
    static const auto next = vexoapp::Next<decltype(&papplLogClient)>(__func__);
    va_list ap;
    va_start(ap, message);
    LogFormatted(next, client, level, message, ap);
    va_end(ap);
}

void papplLogJob(pappl_job_t *job, pappl_loglevel_t level, const char *message, ...) {
    static const auto next = vexoapp::Next<decltype(&papplLogJob)>(__func__);
    va_list ap;
    va_start(ap, message);
    LogFormatted(next, job, level, message, ap);
    va_end(ap);
}

void papplLogPrinter(pappl_printer_t *printer, pappl_loglevel_t level, const char *message, ...) {
    static const auto next = vexoapp::Next<decltype(&papplLogPrinter)>(__func__);
    va_list ap;
    va_start(ap, message);
    LogFormatted(next, printer, level, message, ap);
    va_end(ap);
}

}  // extern "C"
