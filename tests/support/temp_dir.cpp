/*
 * Creates a uniquely named directory and deletes its tree on destruction; an empty m_path marks a
 * failed creation, with nothing to delete.
 */
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vexotest {

TempDir::TempDir(const std::string &tag) {
    const std::string pattern = "/tmp/vexo-" + tag + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << strerror(errno);
        return;
    }
    m_path = name.data();
    // mkdtemp creates the directory with mode 0700.
    chmod(m_path.c_str(), 0755);
}

TempDir::~TempDir() {
    if (!m_path.empty() && getenv("VEXO_KEEP_TEMP") == nullptr) {
        // With an error code, remove_all reports failures without throwing from the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

}  // namespace vexotest
