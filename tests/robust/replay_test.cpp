// Replays the fuzzer's inputs through the filter in process, the way the fuzz target runs
// them, so that the sanitizer build of the tests catches a regression without libFuzzer:
// every input that once crashed, and every seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "filter_in_process.h"
#include "vexo_stream.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> InputsIn(const fs::path &dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const fs::directory_entry &entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename() != "README.md")
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Every input ends with a status of the filter's own and only whole pages written; the
// seeds are good jobs, so they must also print.
void ReplayAll(const fs::path &dir, size_t atLeast, bool mustPrint) {
    const std::vector<fs::path> inputs = InputsIn(dir);
    ASSERT_GE(inputs.size(), atLeast) << dir;
    for (const fs::path &input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const vexofuzz::InProcessRun r = vexofuzz::RunFilterInProcess(input.string());
        EXPECT_TRUE(r.status == 0 || (r.status == 1 && !mustPrint)) << r.status;
        const vexo::DecodeResult decoded = vexo::DecodeStream(r.out);
        EXPECT_TRUE(decoded.ok) << decoded.error << " at " << decoded.errorOffset;
        if (mustPrint) {
            EXPECT_FALSE(decoded.pages.empty());
        }
    }
}

TEST(Replay, FuzzRegressionInputs) {
    ReplayAll(fs::path(VEXO_FUZZ_DIR) / "regressions", 0, false);
}

TEST(Replay, FuzzSeedCorpus) {
    ReplayAll(fs::path(VEXO_FUZZ_DIR) / "corpus", 1, true);
}

}  // namespace
