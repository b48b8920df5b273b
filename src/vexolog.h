// The log line writer shared by the driver and the job processor. A label job
// writes hundreds of lines a page, most of them the same from page to page, so
// each call site keeps its prefix and its last line formatted, and lines are
// handed to the log's file a few hundred at a time.
#ifndef VEXO_VEXOLOG_H
#define VEXO_VEXOLOG_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <type_traits>

// Bytes of one line of the log, its newline included. The scheduler reads a
// filter's standard error into a buffer of 2048 bytes and hands over 2047 of
// them as a line when no newline comes: what follows would begin a line of its
// own, read as a command when it starts with one of the scheduler's keywords.
constexpr size_t kVexoLogLineBytes = 2046;

// Written at the end of a line that was cut to kVexoLogLineBytes; the rest of
// that line is dropped.
constexpr char kVexoLogCutMark[] = " [cut]";

// The largest write the log makes: a pipe keeps a write of up to PIPE_BUF
// bytes whole, so that the lines the back end writes to the same pipe never
// fall inside one of the filter's.
constexpr size_t kVexoLogWriteBytes = 4096;

// One log stream: the lines for one FILE, staged here and handed to the file
// in writes that each end at the end of a line and are at most
// kVexoLogWriteBytes. Every line ends with a newline and is at most
// kVexoLogLineBytes. What is staged belongs to this stream alone and is handed
// over by Sync or when the stream is destroyed; whoever else writes to the
// file or flushes it calls Sync first.
//
// Safe for one thread per stream: a stream is not locked, and the call
// sites' kept lines (VEXO_LOG_TO) are per thread.
class VexoLog {
public:
    // A file with a descriptor is written through it, past the C library's
    // buffer, and what it has buffered so far is flushed first.
    explicit VexoLog(FILE *file);
    ~VexoLog();
    VexoLog(const VexoLog &) = delete;
    VexoLog &operator=(const VexoLog &) = delete;

    FILE *File() const { return m_file; }

    // Hands every staged line to the file and flushes it.
    void Sync();

    // Writes a text of one or more lines (separated by newlines; a newline at
    // its end ends its last line): each line ended, a line longer than
    // kVexoLogLineBytes cut and marked.
    void PutText(const char *text, size_t length);

    // Writes lines as FrameText made them.
    void PutFramed(const char *framed, size_t length);

    // Storage for formatting one text, grown to the longest text formatted.
    char *Scratch(size_t bytes);

private:
    void Hand(const char *data, size_t length);

    FILE *m_file;
    int m_fd;  // the file's descriptor, or -1 when it has none (a stream in memory)
    size_t m_used = 0;
    char m_staged[kVexoLogWriteBytes];
    char *m_scratch = nullptr;
    size_t m_scratchBytes = 0;
};

// The bound on what FrameText makes of length bytes of text: each line gains
// at most its newline.
constexpr size_t VexoLogFramedBound(size_t length) {
    return 2 * length + 1;
}

// Makes the text's lines into log lines at out (VexoLogFramedBound(length)
// bytes): each ended by a newline, one longer than kVexoLogLineBytes cut and
// marked. Returns the bytes made.
size_t VexoLogFrameText(const char *text, size_t length, char *out);

// One call site of the log: where it is, and its last line when that line
// depends only on numbers, kept as framed log lines.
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

// Formats "[file::func(line)] [level]: " and the message (printf conventions)
// and writes it as the log's lines; with keep, the text is also kept in the
// site.
//
// The texts of %s and %c come from the print job (header members, title,
// user, options), and the scheduler reads every line of the log that begins
// with one of its keywords as a command: in them each control byte, 0x00 to
// 0x1F and 0x7F, is written as "\xHH" with two lowercase hex digits, so that
// no text starts a line. All other bytes, backslashes too, are written as
// they are; the format's own bytes are never changed. A precision bounds the
// bytes read from the text; a width pads the text as it is written, escapes
// included.
void VexoLogWrite(VexoLog &log, VexoLogSite &site, bool keep, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Writes the text kept in the site again.
void VexoLogWriteKept(VexoLog &log, const VexoLogSite &site);

// A message of the filter's own for the scheduler ("PAGE: 1 1", "ERROR: ..."):
// formatted as a log line is, texts escaped, but without the prefix.
void VexoLogStatus(VexoLog &log, const char *format, ...) __attribute__((format(printf, 2, 3)));
void VexoLogStatusV(VexoLog &log, const char *format, va_list ap)
    __attribute__((format(printf, 2, 0)));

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
void VexoLogAt(VexoLog &stream, VexoLogSite &site, VexoLogValues<Values...> &values,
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
void VexoLogUnlessSame(VexoLog &stream, VexoLogSite &site, bool same, const char *format,
                       Values... args) {
    if (same && site.kept)
        VexoLogWriteKept(stream, site);
    else
        VexoLogWrite(stream, site, true, format, args...);
}
#pragma GCC diagnostic pop

#endif
