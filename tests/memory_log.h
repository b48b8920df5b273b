// A log stream into memory, for tests: the text is every line written so far.
#ifndef VEXO_TESTS_MEMORY_LOG_H
#define VEXO_TESTS_MEMORY_LOG_H

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "vexolog.h"

namespace vexotest {

class MemoryLog {
public:
    MemoryLog() : m_file(open_memstream(&m_buffer, &m_size)) { m_log.emplace(m_file); }
    ~MemoryLog() {
        m_log.reset();  // hands over what is staged before the file goes
        fclose(m_file);
        free(m_buffer);
    }
    MemoryLog(const MemoryLog &) = delete;
    MemoryLog &operator=(const MemoryLog &) = delete;

    VexoLog &Log() { return *m_log; }
    FILE *File() { return m_file; }
    std::string Text() {
        m_log->Sync();
        return std::string(m_buffer, m_size);
    }

private:
    char *m_buffer = nullptr;
    size_t m_size = 0;
    FILE *m_file;
    std::optional<VexoLog> m_log;
};

}  // namespace vexotest

#endif
