// The log line writer shared by the driver and the job processor. A page
// writes hundreds of lines, so lines are formatted by hand into one buffer and
// handed to the log stream in a single write each.
#ifndef VEXO_VEXOLOG_H
#define VEXO_VEXOLOG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes "\n[file::func(line)] [level]: " and the message, printf-formatted.
void VexoLog(FILE *stream, const char *file, const char *func, int line, const char *level,
             const char *format, ...) __attribute__((format(printf, 6, 7)));

// A line that a call site writes again and again with the same values (the
// per-print-line log) is kept formatted, keyed by those values.
struct VexoLogCache {
    bool valid = false;
    uint64_t key = 0;
    size_t length = 0;
    char text[256];
};

// As VexoLog; key must stand for every value the message shows.
void VexoLogRepeat(FILE *stream, VexoLogCache &cache, uint64_t key, const char *file,
                   const char *func, int line, const char *level, const char *format, ...)
    __attribute__((format(printf, 8, 9)));

#endif
