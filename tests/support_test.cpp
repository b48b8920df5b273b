// The tests' own helpers: the environment of a child process, temporary directories
// and the text searches.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "child_process.h"
#include "raster_writer.h"
#include "temp_dir.h"
#include "test_text.h"

using namespace vexotest;

namespace {

namespace fs = std::filesystem;

// Sets a variable of this process for the lifetime of the object, then restores it.
class ScopedEnv {
public:
    // A null value removes the variable for the lifetime of the object.
    ScopedEnv(const char *name, const char *value) : m_name(name) {
        // The old value is copied, since the pointer from getenv may not survive the setenv below.
        if (const char *old = getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char *m_name;
    // Empty when the variable was unset, which differs from set to an empty string: the first is
    // restored by unsetenv.
    std::optional<std::string> m_old;
};

TEST(ChildProcess, OwnVariableReplacesAnInheritedOneOfTheSameName) {
    const ScopedEnv inherited("VEXO_CHILD_ENV", "inherited");
    const ScopedEnv other("VEXO_CHILD_OTHER", "kept");
    ProcessResult r = RunProcess({"/usr/bin/env"}, "", {"VEXO_CHILD_ENV=own"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    // The added newline lets the first line of the output match a search for "\nNAME=" as well.
    const std::string env = "\n" + r.out;
    // The count shows that the inherited entry is gone and not just preceded by the test's own.
    EXPECT_EQ(Count(env, "\nVEXO_CHILD_ENV="), 1u) << r.out;
    EXPECT_TRUE(Has(env, "\nVEXO_CHILD_ENV=own\n")) << r.out;
    EXPECT_TRUE(Has(env, "\nVEXO_CHILD_OTHER=kept\n")) << r.out;

    // A program reading the variable sees the test's value.
    r = RunProcess({"/bin/sh", "-c", "printf %s \"$VEXO_CHILD_ENV\""}, "", {"VEXO_CHILD_ENV=own"});
    EXPECT_EQ(r.out, "own");
}

TEST(ChildProcess, NameIsMatchedWhole) {
    // VEXO_CHILD_ENV is a prefix of this name, so a comparison by prefix would wrongly drop it.
    const ScopedEnv inherited("VEXO_CHILD_ENV_LONGER", "inherited");
    ProcessResult r = RunProcess({"/usr/bin/env"}, "", {"VEXO_CHILD_ENV=own"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    const std::string env = "\n" + r.out;
    EXPECT_TRUE(Has(env, "\nVEXO_CHILD_ENV=own\n")) << r.out;
    EXPECT_TRUE(Has(env, "\nVEXO_CHILD_ENV_LONGER=inherited\n")) << r.out;
}

TEST(TempDir, IsReachableByOthersAndRemovedWithItsFiles) {
    // Unset here, or a setting in the caller's environment would keep the directory and fail the
    // last check.
    const ScopedEnv keep("VEXO_KEEP_TEMP", nullptr);
    std::string path;
    {
        const TempDir dir("support");
        path = dir.Path();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.rfind("/tmp/vexo-support-", 0), 0u) << path;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask drops the file type bits from st_mode and leaves the permissions.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(dir / "a", path + "/a");
        // A file in a subdirectory makes the removal prove that it is recursive.
        fs::create_directory(dir / "sub");
        EXPECT_TRUE(WriteFile(dir / "sub/file", "bytes"));
    }
    EXPECT_FALSE(fs::exists(path)) << path;
}

TEST(TempDir, KeptWithVexoKeepTemp) {
    std::string path;
    {
        // Declared before dir and so destroyed after it: the variable is still set when the
        // directory's destructor looks at it.
        const ScopedEnv keep("VEXO_KEEP_TEMP", "1");
        const TempDir dir;
        path = dir.Path();
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(WriteFile(dir / "file", "bytes"));
    }
    EXPECT_EQ(ReadFile(path + "/file"), "bytes");
    // The directory was kept on purpose, so the test removes it itself.
    fs::remove_all(path);
}

TEST(TestText, CountsOverlappingOccurrences) {
    // The matches start at 0, 1 and 2.
    EXPECT_EQ(Count("aaaa", "aa"), 3u);
    // The newline that ends the first line also begins the second match.
    EXPECT_EQ(Count("\nPAGE: 1 1\nPAGE: 2 1\n", "\nPAGE: "), 2u);
    EXPECT_EQ(Count("abc", "x"), 0u);
    EXPECT_TRUE(Has("abc", "bc"));
    EXPECT_FALSE(Has("abc", "cb"));
    // The length is given because the string holds a zero byte, where a plain literal would end.
    EXPECT_EQ(Bytes({0x1F, 0x00, 0xFF}), std::string("\x1F\0\xFF", 3));
}

TEST(Label, SameSeedAndSizeGiveTheSameLabel) {
    // The first two share a seed and must agree byte for byte; the third shows that the seed has
    // an effect.
    const TestPage a = Label(3), b = Label(3), c = Label(4);
    EXPECT_EQ(a.header.cupsWidth, 384u);
    EXPECT_EQ(a.header.cupsHeight, 240u);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_NE(a.pixels, c.pixels);
    const TestPage small = Label(3, 200, 120, "w100h60");
    EXPECT_EQ(small.header.cupsWidth, 200u);
    EXPECT_EQ(small.header.cupsHeight, 120u);
    EXPECT_STREQ(small.header.cupsPageSizeName, "w100h60");
}

}  // namespace
