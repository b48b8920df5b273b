// Byte strings and searches in text, for the tests' assertions on logs and streams.
#ifndef VEXO_TEST_TEST_TEXT_H
#define VEXO_TEST_TEST_TEXT_H

#include <cstddef>
#include <initializer_list>
#include <string>

namespace vexotest {

// A string of the given byte values (0 to 255).
inline std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values)
        bytes.push_back(char(v));
    return bytes;
}

// How often needle occurs in text, overlapping occurrences included.
inline size_t Count(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

inline bool Has(const std::string &text, const std::string &needle) {
    return text.find(needle) != std::string::npos;
}

}  // namespace vexotest

#endif
