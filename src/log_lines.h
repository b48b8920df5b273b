// The log line macros: one formatted line at a call site to a VexoLog. Each
// file says where its lines go (VEXO_LOG_STREAM) and, when it is not the file
// itself, which file they name (VEXO_LOG_FILE).
#ifndef VEXO_LOG_LINES_H
#define VEXO_LOG_LINES_H

#include <cstdio>

#include "vexolog.h"

// One log line to the VexoLog `stream` (nothing when it is null). The site
// and its kept line are the calling thread's own. The printf call is never
// made: it lets the compiler check the format.
#define VEXO_LOG_TO(stream, level, func, fmt, ...)                                              \
    do {                                                                                        \
        if (VexoLog *vexoStream_ = (stream)) {                                                  \
            static thread_local VexoLogSite vexoSite_ = {VEXO_LOG_FILE, func, __LINE__, level}; \
            static thread_local auto vexoValues_ = VexoLogValuesOf(__VA_ARGS__);                \
            VexoLogAt(*vexoStream_, vexoSite_, vexoValues_, fmt __VA_OPT__(, ) __VA_ARGS__);    \
        }                                                                                       \
        if (false)                                                                              \
            printf(fmt __VA_OPT__(, ) __VA_ARGS__);                                             \
    } while (0)

// A file's log lines name VEXO_LOG_FILE: the file itself unless it says
// otherwise before it includes this header.
#ifndef VEXO_LOG_FILE
#define VEXO_LOG_FILE __FILE_NAME__
#endif
// A file's log lines go to VEXO_LOG_STREAM, which the file defines: the job
// processor's files log to their object's own log, the filter's to its log.
#define VEXO_LOG(level, func, fmt, ...) \
    VEXO_LOG_TO(VEXO_LOG_STREAM, level, func, fmt __VA_OPT__(, ) __VA_ARGS__)
// A line whose values the caller knows to equal those of its last call (same)
// is written again as it was, without formatting.
#define VEXO_LOG_UNLESS_SAME(level, func, same, fmt, ...)                                       \
    do {                                                                                        \
        if (VexoLog *vexoStream_ = (VEXO_LOG_STREAM)) {                                         \
            static thread_local VexoLogSite vexoSite_ = {VEXO_LOG_FILE, func, __LINE__, level}; \
            VexoLogUnlessSame(*vexoStream_, vexoSite_, same, fmt __VA_OPT__(, ) __VA_ARGS__);   \
        }                                                                                       \
        if (false)                                                                              \
            printf(fmt __VA_OPT__(, ) __VA_ARGS__);                                             \
    } while (0)
#define LOG_INFO(fmt, ...) VEXO_LOG("INFO  ", __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARN(fmt, ...) VEXO_LOG("WARN  ", __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(fmt, ...) VEXO_LOG("ERROR ", __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

#endif
