// The application fuzz target's inputs replayed through its page path in
// process (fuzz/app_in_process.h), in every build: the inputs that once made
// it fail and its seeds, which must not fail in the sanitizer build either.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_in_process.h"
#include "raster_writer.h"

namespace fs = std::filesystem;

namespace {

unsigned ReplayAll(vexofuzz::AppPagePath &path, const fs::path &dir) {
    unsigned inputs = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        path.Print(vexotest::ReadFile(entry.path()));
        inputs++;
    }
    return inputs;
}

TEST(AppFuzzReplay, InputsRunThroughTheApplicationsPagePath) {
    vexofuzz::AppPagePath path;
    ASSERT_TRUE(path.Ready());
    EXPECT_GT(ReplayAll(path, fs::path(VEXO_FUZZ_DIR) / "regressions-app"), 0u);
    EXPECT_GT(ReplayAll(path, fs::path(VEXO_FUZZ_DIR) / "corpus-app"), 30u);
}

}  // namespace
