// The log line writer shared by the driver and the job processor. A label job
// writes hundreds of lines a page, most of them the same from page to page, so
// each call site keeps its prefix and its last line formatted, and a line is
// handed to the log stream in one write.
#ifndef VEXO_VEXOLOG_H
#define VEXO_VEXOLOG_H

#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <type_traits>

// One call site of the log: where it is, and its last line when that line
// depends only on numbers.
struct VexoLogSite {
    const char *file;
    const char *func;
    int line;
    const char *level;
    unsigned prefixLength = 0;  // 0 until the prefix is built
    char prefix[192] = {};
    bool kept = false;
    unsigned keptLength = 0;
    unsigned keptCapacity = 0;
    char *keptLine = nullptr;  // grows to the longest line kept

    ~VexoLogSite() { free(keptLine); }
};

// Formats "\n[file::func(line)] [level]: " and the message (printf conventions)
// and writes it; with keep, the line is also kept in the site.
//
// The texts of %s and %c come from the print job (header members, title,
// user, options), and the scheduler reads every line of the log that begins
// with one of its keywords as a command: in them each control byte, 0x01 to
// 0x1F and 0x7F, is written as "\xHH" with two lowercase hex digits, so that
// no text starts a line. All other bytes, backslashes too, are written as
// they are; the format's own bytes are never changed. A precision bounds the
// bytes read from the text; a width pads the text as it is written, escapes
// included.
void VexoLogWrite(FILE *stream, VexoLogSite &site, bool keep, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Writes the line kept in the site again.
void VexoLogWriteKept(FILE *stream, const VexoLogSite &site);

// Hands the stream every line written to it so far. Lines reach a stream in
// batches; call this before anything else writes to the stream or flushes it.
void VexoLogSync(FILE *stream);

// The values of a site's last line, for sites whose values are all numbers.
template <typename... Values>
struct VexoLogValues {
    bool valid = false;
    std::tuple<Values...> last;
};

template <typename... Values>
VexoLogValues<std::decay_t<Values>...> VexoLogValuesOf(Values &&...) {
    return {};
}

// The format reaches here as a variable; the log macros have the compiler
// check it at the call site, where it is a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... Values>
void VexoLogAt(FILE *stream, VexoLogSite &site, VexoLogValues<Values...> &values,
               const char *format, Values... args) {
    if constexpr ((std::is_arithmetic_v<Values> && ...)) {
        const std::tuple<Values...> now(args...);
        if (values.valid && site.kept && values.last == now) {
            VexoLogWriteKept(stream, site);
            return;
        }
        values.last = now;
        values.valid = true;
        VexoLogWrite(stream, site, true, format, args...);
    } else {
        VexoLogWrite(stream, site, false, format, args...);
    }
}

// For a line whose values the caller knows to be unchanged (same), the kept
// line is written again.
template <typename... Values>
void VexoLogUnlessSame(FILE *stream, VexoLogSite &site, bool same, const char *format,
                       Values... args) {
    if (same && site.kept)
        VexoLogWriteKept(stream, site);
    else
        VexoLogWrite(stream, site, true, format, args...);
}
#pragma GCC diagnostic pop

#endif
