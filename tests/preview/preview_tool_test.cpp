// The vexo-preview executable run as a child process: exit codes, summary
// lines, error messages and the images it leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "raster_writer.h"
#include "stream_builder.h"
#include "temp_dir.h"
#include "vexo_png.h"

namespace {

namespace fs = std::filesystem;
using namespace vexotest;

// Runs the built vexo-preview program on streams from the builder and checks what a user or script
// would see: exit status, standard output, standard error and image files. Each test feeds a
// stream through standard input or a file written by Save, starts the tool with Run or RunInDir,
// and compares the ProcessResult and the temporary directory with what it expects. Pages are
// numbered from 1 in the summaries and in the image names, and a failure is told apart by its
// status: 2, 64, 66 or 73.
const std::string kPreview = VEXO_PREVIEW_PATH;

// Ends at the arrow so that each test can append its own image name. The 17 lines are 10 blank, 2
// printed and 5 blank; 64 is the length of the WorkedExample stream.
const std::string kExampleSummary =
    "width 384 dots (48 bytes), 17 lines, dots max 200 window 150, darkness 8, speed 2, "
    "gap type 1 gap 24 dots, 64 bytes -> ";

class PreviewTool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }

    std::string Path(const std::string &name) const { return m_dir / name; }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void; a failed write is
    // recorded and the test goes on.
    std::string Save(const std::string &name, const std::string &bytes) const {
        EXPECT_TRUE(WriteFile(Path(name), bytes));
        return Path(name);
    }

    // The list is taken by value, so putting the program in front as argv[0] leaves the caller's
    // arguments unchanged.
    ProcessResult Run(std::vector<std::string> args, const std::string &input = "") const {
        args.insert(args.begin(), kPreview);
        return RunProcess(args, input);
    }

    // Runs the tool from inside the temporary directory, for the default prefix.
    ProcessResult RunInDir(const std::string &args, const std::string &input = "") const {
        // The shell parses args, so a caller must quote paths itself, as DefaultPrefixes does.
        // With exec the tool replaces the shell, and the status seen is the tool's own.
        return RunProcess(
            {"/bin/sh", "-c", "cd '" + m_dir.Path() + "' && exec '" + kPreview + "' " + args},
            input);
    }

    vexotest::TempDir m_dir{"preview"};
};

TEST_F(PreviewTool, GoodStreamGivesSummariesAndImages) {
    // The example, a page without settings or lines, and a narrow page.
    const std::string empty = Page(48);
    const std::string narrow = Page(1, Print(0, Bytes({0x80})));
    const std::string input = Save("job.bin", WorkedExample() + empty + narrow);
    const std::string prefix = Path("out");

    ProcessResult r = Run({"-o", prefix, input});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each summary counts only its own page's bytes: 64, then 24, then 31. Page 2 has no lines and
    // gets no image, yet keeps its number, so the last image is -3 and the status stays 0.
    EXPECT_EQ(r.out,
              "page 1: " + kExampleSummary + prefix + "-1.png\n" +
                  "page 2: width 384 dots (48 bytes), 0 lines, dots max 0 window 0, darkness "
                  "printer default, speed printer default, gap printer default, " +
                  std::to_string(empty.size()) + " bytes -> no image (page has no dots to show)\n" +
                  "page 3: width 8 dots (1 bytes), 1 lines, dots max 0 window 0, darkness printer "
                  "default, speed printer default, gap printer default, " +
                  std::to_string(narrow.size()) + " bytes -> " + prefix + "-3.png\n");
    EXPECT_TRUE(fs::exists(prefix + "-1.png"));
    EXPECT_FALSE(fs::exists(prefix + "-2.png"));
    EXPECT_TRUE(fs::exists(prefix + "-3.png"));
}

TEST_F(PreviewTool, GapTextFollowsThePackets) {
    struct Case {
        std::string settings;
        std::string text;
    };
    // Type 0 is shown without a distance, type 3 without a 0x45 packet falls back to the printer
    // default, and 300 is sent as the two bytes C1 2C. The closing comma in each text makes sure
    // that nothing more follows the gap.
    const std::vector<Case> cases = {
        {Packet(0x42, Bytes({0})), "gap type 0,"},
        {Packet(0x42, Bytes({3})), "gap type 3 gap printer default,"},
        {Packet(0x42, Bytes({2})) + Packet(0x45, Ebv(300)), "gap type 2 gap 300 dots,"},
    };
    for (const Case &c : cases) {
        // The page has settings but no lines, so the run must succeed without an image.
        ProcessResult r = Run({"-o", Path("gap"), "-"}, PageHead(1) + c.settings + PageEnd());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

TEST_F(PreviewTool, BrokenStreamKeepsEarlierPages) {
    const std::string good = WorkedExample();
    // Two bytes at offset 3 reach byte 5 of a line that is 4 wide.
    const std::string input = Save("broken.prn", good + PageHead(4) + Print(3, Bytes({1, 2})));

    ProcessResult r = Run({"-o", Path("b"), input});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "page 1: " + kExampleSummary + Path("b") + "-1.png\n");
    // The offset is that of the packet at fault, counted from the start of the whole stream: 64 +
    // 20 = 84. The colon in the search keeps 840 from matching.
    const std::string offset = std::to_string(good.size() + PageHead(4).size());
    EXPECT_NE(r.err.find("offset " + offset + ":"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("exceeds the line width"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(Path("b-1.png")));
    EXPECT_FALSE(fs::exists(Path("b-2.png")));
}

TEST_F(PreviewTool, GarbageFromTheStartWritesNothing) {
    // No -o is given, so an image would land in the current directory; running inside the
    // temporary one lets the emptiness check below catch it.
    ProcessResult r = RunInDir("", "not a printer stream");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("offset 0:"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(m_dir.Path()));
}

TEST_F(PreviewTool, DefaultPrefixes) {
    Save("label.v1.bin", WorkedExample());
    struct Case {
        std::string args;
        std::string image;
    };
    // From standard input "preview"; from a file its base name without the last extension.
    for (const Case &c : {Case{"", "preview-1.png"}, Case{"-", "preview-1.png"},
                          Case{"label.v1.bin", "label.v1-1.png"},
                          Case{"'" + Path("label.v1.bin") + "'", "label.v1-1.png"}}) {
        ProcessResult r = RunInDir(c.args, WorkedExample());
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "page 1: " + kExampleSummary + c.image + "\n") << c.args;
        EXPECT_TRUE(fs::exists(Path(c.image))) << c.args;
        // Two cases share each image name, so a leftover file would satisfy the next case's
        // existence check.
        fs::remove(Path(c.image));
    }
}

TEST_F(PreviewTool, ImageMatchesTheDecodedPage) {
    ProcessResult r = Run({"-o", Path("img"), "-"}, WorkedExample());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(Path("img-1.png")));
    // Same bytes as the library writes for the decoded page.
    vexo::DecodeResult result = vexo::DecodeStream(WorkedExample());
    std::string error;
    ASSERT_TRUE(vexo::WritePng(result.pages[0], Path("lib.png"), &error)) << error;
    // Whole files are compared, so the encoding must agree as well as the pixels.
    EXPECT_EQ(ReadFile(Path("img-1.png")), ReadFile(Path("lib.png")));
}

TEST_F(PreviewTool, EmptyStreamIsFine) {
    // Without a FILE argument the tool reads standard input. No bytes at all means no pages and is
    // a success, unlike garbage, which ends with status 2.
    ProcessResult r = Run({"-o", Path("e")}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(PreviewTool, UsageErrors) {
    const std::string input = Save("a.bin", WorkedExample());
    // An unknown short and long option, -o with its value absent or empty, and two inputs. The
    // last pair names a readable file, so only the number of arguments is wrong.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-q"}, {"--bogus"}, {"-o"}, {"-o", ""}, {input, input}}) {
        ProcessResult r = Run(args);
        EXPECT_EQ(r.status, 64) << args[0];
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(PreviewTool, HelpDescribesUsageAndExitCodes) {
    ProcessResult r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    // rfind from position 0 can match only at the very start, so the usage line has to come first.
    EXPECT_EQ(r.out.rfind("Usage: vexo-preview [-o PREFIX] [FILE]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("2 malformed stream"), std::string::npos);
    EXPECT_NE(r.out.find("64 usage error"), std::string::npos);
    EXPECT_EQ(Run({"-h"}).out, r.out);
}

TEST_F(PreviewTool, UnreadableInputAndUnwritableImage) {
    ProcessResult missing = Run({Path("absent.bin")});
    // 66 and 73 here, like 64 for usage errors, are the sysexits.h values EX_NOINPUT, EX_CANTCREAT
    // and EX_USAGE.
    EXPECT_EQ(missing.status, 66);
    EXPECT_NE(missing.err.find("absent.bin"), std::string::npos) << missing.err;

    // On Linux a directory can be opened for reading and fails only at the read, so this differs
    // from the absent file above.
    ProcessResult directory = Run({m_dir.Path()});
    EXPECT_EQ(directory.status, 66) << directory.err;

    // The stream itself is good, so the page still gets its summary line, with the failed write
    // noted there and the path named on standard error.
    ProcessResult unwritable = Run({"-o", Path("no-such-dir/x"), "-"}, WorkedExample());
    EXPECT_EQ(unwritable.status, 73);
    EXPECT_NE(unwritable.out.find("no image (write failed)"), std::string::npos);
    EXPECT_NE(unwritable.err.find("no-such-dir"), std::string::npos) << unwritable.err;
}

}  // namespace
