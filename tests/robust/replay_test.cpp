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

#include "rastertovexo.h"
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

struct Replayed {
    int status;
    std::string out;
};

Replayed RunInProcess(const fs::path &input) {
    std::string path = input.string();
    char arg0[] = "q", arg1[] = "1", arg2[] = "u", arg3[] = "t", arg4[] = "1", arg5[] = "";
    char *argv[] = {arg0, arg1, arg2, arg3, arg4, arg5, path.data(), nullptr};
    char *bytes = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&bytes, &size);
    FILE *log = fopen("/dev/null", "w");
    const int status = FilterMain(7, argv, out, log);
    fclose(log);
    fclose(out);
    Replayed r{status, std::string(bytes, size)};
    free(bytes);
    return r;
}

// Every input ends with a status of the filter's own and only whole pages written; the
// seeds are good jobs, so they must also print.
void ReplayAll(const fs::path &dir, size_t atLeast, bool mustPrint) {
    const std::vector<fs::path> inputs = InputsIn(dir);
    ASSERT_GE(inputs.size(), atLeast) << dir;
    for (const fs::path &input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const Replayed r = RunInProcess(input);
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
