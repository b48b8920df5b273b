// A private directory for a test's files.
#ifndef VEXO_TEST_TEMP_DIR_H
#define VEXO_TEST_TEMP_DIR_H

#include <string>

namespace vexotest {

// A new directory /tmp/vexo-<tag>-XXXXXX, removed with everything in it at the end.
// It is mode 0755 so that cupsd's unprivileged filters can reach files below it.
// With VEXO_KEEP_TEMP set in the environment it is kept, for a look after a failure.
// A directory that cannot be made is a test failure; Path() is then empty.
class TempDir {
public:
    explicit TempDir(const std::string &tag = "test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return m_path; }
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace vexotest

#endif
