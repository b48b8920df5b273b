// The PDF renderer's parts in-process: Ghostscript's page listing read, pages
// placed on the label as print-scaling asks, the untrusted child process with
// its user, its privileges, each of its limits and its commands, the one run
// that lists and draws, and the option that starts renderers ahead.
#include "pdf_rendering.h"

#include <cups/raster.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image_files.h"
#include "pdf_document.h"
#include "render_process.h"

namespace {

using vexoapp::PdfPage;
using vexoapp::Placement;
using vexoapp::Scaling;

TEST(PdfPageList, SizesAreReadTurnedByTheirRotation) {
    const std::string listing =
        "\n        File has 2 pages.\n\nTitle: x\n\n"
        "Page 1 MediaBox: [0 0 136.059998 85.040001]    Rotate = 0 \n    Fonts used: \n"
        "Page 2 MediaBox: [10 20 110 220] CropBox: [0 0 50 50]    Rotate = 90 \n";
    std::vector<PdfPage> pages;
    vexoapp::JobText error;
    ASSERT_TRUE(vexoapp::ParsePageList(listing, &pages, &error)) << error.English();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NEAR(pages[0].width, 136.06, 1e-5);
    EXPECT_NEAR(pages[0].height, 85.04, 1e-5);
    EXPECT_EQ(pages[1].width, 200);
    EXPECT_EQ(pages[1].height, 100);
}

TEST(PdfPageList, AListingWithoutUsablePagesIsRefused) {
    const struct {
        const char *listing;
        const char *error;
    } cases[] = {
        {"", "it is not a PDF document, or a damaged one (it has no page that can be read)"},
        {"Page 1 MediaBox: [0 0 0 50]\n", "a page of it has no size"},
        {"Page 1 Rotate = 0\n", "a page of it has no size"},
    };
    for (const auto &c : cases) {
        std::vector<PdfPage> pages;
        vexoapp::JobText error;
        EXPECT_FALSE(vexoapp::ParsePageList(c.listing, &pages, &error)) << c.listing;
        EXPECT_EQ(error.English(), c.error) << c.listing;
    }
    std::string many;
    for (unsigned page = 0; page <= vexoapp::kMaxPdfPages; page++)
        many += "Page " + std::to_string(page + 1) + " MediaBox: [0 0 10 10]\n";
    std::vector<PdfPage> pages;
    vexoapp::JobText error;
    EXPECT_FALSE(vexoapp::ParsePageList(many, &pages, &error));
    EXPECT_EQ(error.English(), "it has more than 10000 pages");
}

// On a 48 x 30 mm label (136.06 x 85.04 points): a label-sized page, one twice
// the label's size, one half its size and a tall one, as each scaling places it.
TEST(PdfPlacement, PagesArePlacedAsPrintScalingAsks) {
    const vexoapp::LabelArea label = vexoapp::LabelAreaOf(4800, 3000, 203);
    const double w = label.width, h = label.height;
    const struct {
        const char *what;
        PdfPage page;
        Scaling scaling;
        Placement placement;
    } cases[] = {
        {"label-sized, auto", {w, h}, Scaling::kAuto, {1, 0, 0}},
        {"a point too wide, auto: fitted",
         {w + 1, h},
         Scaling::kAuto,
         {w / (w + 1), 0, (h - h * w / (w + 1)) / 2}},
        {"twice, auto", {2 * w, 2 * h}, Scaling::kAuto, {0.5, 0, 0}},
        {"twice, none", {2 * w, 2 * h}, Scaling::kNone, {1, -w / 2, -h / 2}},
        {"half, auto", {w / 2, h / 2}, Scaling::kAuto, {1, w / 4, h / 4}},
        {"half, fit", {w / 2, h / 2}, Scaling::kFit, {2, 0, 0}},
        {"tall, fit", {w, 4 * h}, Scaling::kFit, {0.25, w * 3 / 8, 0}},
        {"tall, fill", {w, 4 * h}, Scaling::kFill, {1, 0, -1.5 * h}},
    };
    for (const auto &c : cases) {
        const Placement placed = vexoapp::PlacePage(c.page, label, c.scaling);
        EXPECT_NEAR(placed.scale, c.placement.scale, 1e-9) << c.what;
        EXPECT_NEAR(placed.x, c.placement.x, 1e-9) << c.what;
        EXPECT_NEAR(placed.y, c.placement.y, 1e-9) << c.what;
    }
}

TEST(PdfPlacement, PagesOfOnePlacementShareARun) {
    const vexoapp::LabelArea label = vexoapp::LabelAreaOf(4800, 3000, 203);
    const PdfPage small = {50, 50}, large = {500, 500};
    const std::vector<vexoapp::PageRun> runs =
        vexoapp::PageRuns({small, small, large, small}, label, Scaling::kAuto);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, 1u);
    EXPECT_EQ(runs[0].last, 2u);
    EXPECT_EQ(runs[1].first, 3u);
    EXPECT_EQ(runs[1].last, 3u);
    EXPECT_EQ(runs[2].first, 4u);
    EXPECT_EQ(runs[2].last, 4u);
}

// Runs a shell command as the renderer: its output, and the process's outcome.
struct Outcome {
    std::string out;
    bool ended = false;
    std::string failure;
};

Outcome Render(
    const std::string &script, vexoapp::RenderLimits limits,
    const std::function<bool()> &cancelled = [] { return false; }) {
    vexoapp::RenderProcess process;
    vexoapp::JobText error;
    Outcome outcome;
    if (!process.Start({"/bin/sh", "-c", script}, 0, limits, &error)) {
        ADD_FAILURE() << error.English();
        return outcome;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = process.Read(buffer, sizeof(buffer), cancelled)) > 0)
        outcome.out.append(buffer, size_t(got));
    outcome.ended = process.Stop();
    outcome.failure = process.Failure().English();
    return outcome;
}

// As root the renderer is an unprivileged user with no way back, with no new
// privileges, in a process group of its own, reading its input from descriptor
// 3 and nothing on its standard input.
TEST(RenderProcess, RunsUnprivilegedInAGroupOfItsOwn) {
    const Outcome run = Render(
        "id -u; id -g; id -G; grep NoNewPrivs /proc/self/status | tr -d '\\t'; "
        "ps -o pgid= -p $$ | tr -d ' '; echo $$; wc -c </dev/stdin; pwd",
        {});
    EXPECT_TRUE(run.ended) << run.failure;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 8u) << run.out;
    if (geteuid() == 0) {
        EXPECT_NE(lines[0], "0");
        EXPECT_NE(lines[1], "0");
        EXPECT_EQ(lines[2], lines[1]);  // no supplementary group
    }
    EXPECT_EQ(lines[3], "NoNewPrivs:1");
    EXPECT_EQ(lines[4], lines[5]);  // the group's leader
    EXPECT_EQ(lines[6], "0");
    EXPECT_EQ(lines[7], "/");
}

// Each limit ends the renderer with a sentence that names it.
TEST(RenderProcess, EachLimitEndsItAndSaysWhich) {
    vexoapp::RenderLimits limits;
    // The wait outlasts the processor time even on a loaded machine.
    limits.cpuSeconds = 1;
    limits.waitSeconds = 4;
    limits.outputBytes = 100000;
    limits.memoryBytes = size_t(64) << 20;
    const struct {
        const char *what;
        const char *script;
        const char *failure;
    } cases[] = {
        {"endless work", "while :; do :; done", "it used more than 1 seconds of processor time"},
        {"endless silence", "exec sleep 100", "it took longer than 4 seconds"},
        {"endless output", "exec yes", "it made more output than its pages can hold"},
        {"a file written", "echo x >/tmp/vexo-render-test-$$", "it tried to write a file"},
        {"a failure", "exit 3", "the renderer failed (exit status 3)"},
        {"a renderer that lingers", "exec >&-; exec sleep 100",
         "the renderer did not end after its last page"},
        {"a renderer that lingers after a word", "exec >&-; echo lingering >&2; exec sleep 100",
         "the renderer did not end after its last page"},
    };
    for (const auto &c : cases) {
        const Outcome run = Render(c.script, limits);
        EXPECT_FALSE(run.ended) << c.what;
        EXPECT_EQ(run.failure, c.failure) << c.what;
    }
}

TEST(RenderProcess, ACancelEndsItAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = Render("exec sleep 100", {}, [] { return true; });
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(run.failure, "the job was cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace

// A renderer that reads its commands: what is sent reaches its standard input
// as it is sent, a line of its standard error is waited for (the text before
// it kept apart), and a renderer that ends or is cancelled before the line
// says why.
TEST(RenderProcess, CommandsAreSentAndALineOfItsErrorsIsWaitedFor) {
    const struct {
        const char *what;
        const char *script;
        bool cancel;
        bool seen;
        const char *before;  // the errors before the line, or its failure
    } cases[] = {
        {"the line", "read a; echo \"listed $a\" >&2; echo END >&2; read b; echo \"$b\"", false,
         true, "listed one\n"},
        {"an end first", "read a; echo listed >&2; exit 3", false, false,
         "the renderer failed (exit status 3)"},
        {"a cancel", "exec sleep 100", true, false, "the job was cancelled"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vexoapp::RenderProcess process;
        vexoapp::JobText error;
        ASSERT_TRUE(process.Start({"/bin/sh", "-c", c.script}, 0, {}, &error,
                                  vexoapp::RenderProcess::Commands::kPiped))
            << error.English();
        const auto cancelled = [&c] { return c.cancel; };
        std::string before;
        process.Send("one\n");
        const bool seen = process.WaitForLine("END", cancelled, &before);
        EXPECT_EQ(seen, c.seen);
        if (!seen) {
            EXPECT_FALSE(process.Stop());
            EXPECT_EQ(process.Failure().English(), c.before);
            continue;
        }
        EXPECT_EQ(before, c.before);
        process.Send("two\n");
        process.EndCommands();
        char out[64];
        const ssize_t got = process.Read(out, sizeof(out), cancelled);
        EXPECT_EQ(std::string(out, size_t(std::max<ssize_t>(got, 0))), "two\n");
        EXPECT_TRUE(process.Stop()) << process.Failure().English();
        EXPECT_EQ(process.Errors(), "");
    }
}

// Commands that outgrow what its standard input holds reach a renderer that
// answers each with more output than its standard output holds: they are sent
// while its output is read, and neither waits for the other.
TEST(RenderProcess, CommandsAreSentWhileItsOutputIsRead) {
    vexoapp::RenderLimits limits;
    limits.waitSeconds = 20;
    vexoapp::RenderProcess process;
    vexoapp::JobText error;
    ASSERT_TRUE(
        process.Start({"/bin/sh", "-c", "while read line; do head -c 100000 /dev/zero; done"}, 0,
                      limits, &error, vexoapp::RenderProcess::Commands::kPiped))
        << error.English();
    constexpr unsigned kLines = 200;
    for (unsigned line = 0; line < kLines; line++)
        process.Send(std::string(4000, 'x') + "\n");
    process.EndCommands();
    const auto never = [] { return false; };
    size_t out = 0;
    char buffer[65536];
    ssize_t got;
    while ((got = process.Read(buffer, sizeof(buffer), never)) > 0)
        out += size_t(got);
    EXPECT_TRUE(process.Stop()) << process.Failure().English();
    EXPECT_EQ(out, size_t(kLines) * 100000);
}

// All the output of a renderer started with the arguments, the document its
// descriptor 3, after `commands` (none: its standard input is nothing).
std::string RenderedBy(const std::vector<std::string> &args, int document,
                       const std::vector<std::string> &commands = {}) {
    vexoapp::RenderProcess process;
    vexoapp::JobText error;
    const auto never = [] { return false; };
    if (!process.Start(args, document, {}, &error,
                       commands.empty() ? vexoapp::RenderProcess::Commands::kNone
                                        : vexoapp::RenderProcess::Commands::kPiped)) {
        ADD_FAILURE() << error.English();
        return "";
    }
    for (const std::string &command : commands)
        process.Send(command);
    process.EndCommands();
    std::string out;
    char buffer[65536];
    ssize_t got;
    while ((got = process.Read(buffer, sizeof(buffer), never)) > 0)
        out.append(buffer, size_t(got));
    EXPECT_TRUE(process.Stop()) << process.Failure().English() << process.Errors();
    return out;
}

// The pages of a CUPS raster stream read whole: every line of each.
unsigned PagesIn(const std::string &stream) {
    std::pair<const std::string *, size_t> source(&stream, 0);
    auto read = [](void *context, unsigned char *buffer, size_t size) -> ssize_t {
        auto *at = static_cast<std::pair<const std::string *, size_t> *>(context);
        const size_t got = std::min(size, at->first->size() - at->second);
        memcpy(buffer, at->first->data() + at->second, got);
        at->second += got;
        return ssize_t(got);
    };
    cups_raster_t *raster = cupsRasterOpenIO(read, &source, CUPS_RASTER_READ);
    cups_page_header2_t header;
    unsigned pages = 0;
    while (raster && cupsRasterReadHeader2(raster, &header)) {
        std::vector<unsigned char> line(header.cupsBytesPerLine);
        unsigned y = 0;
        while (y < header.cupsHeight &&
               cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) ==
                   header.cupsBytesPerLine)
            y++;
        pages += y == header.cupsHeight;
    }
    cupsRasterClose(raster);
    return pages;
}

// One run of the renderer, its programs on its standard input, lists the
// pages and draws them as a run of a command line for each run of pages draws
// them: three pages of two sizes in three runs (the one between placed, the
// others not, so that the third undoes the second's placement), with and
// without sharp edges, byte for byte. (A raster stream
// begins with a word of 4 bytes that the one run writes once.)
TEST(PdfRendering, OneRunListsAndDrawsAsARunOfACommandLineForEachRun) {
    const std::string draw =
        "<< /Length 44 >>\nstream\n0.3 w 2.2 2.7 m 60.4 40.1 l S 10.3 10.1 "
        "30.25 20.6 re f\nendstream";
    const std::string pdf = vexoapptest::PdfOf(
        {"<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 136 85] /Contents 6 0 R >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 68 42.5] /Contents 6 0 R >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 136 85] /Contents 6 0 R >>", draw});
    const int document = memfd_create("pdf", MFD_CLOEXEC);
    ASSERT_EQ(write(document, pdf.data(), pdf.size()), ssize_t(pdf.size()));
    const vexoapp::LabelArea label = vexoapp::LabelAreaOf(4800, 3000, 203);

    vexoapp::RenderProcess lister;
    vexoapp::JobText error;
    std::string listing;
    ASSERT_TRUE(lister.Start(vexoapp::RendererArguments(label), document, {}, &error,
                             vexoapp::RenderProcess::Commands::kPiped))
        << error.English();
    const auto never = [] { return false; };
    lister.Send(vexoapp::PageListProgram("listed"));
    ASSERT_TRUE(lister.WaitForLine("listed", never, &listing)) << lister.Errors();
    std::vector<PdfPage> pages;
    ASSERT_TRUE(vexoapp::ParsePageList(listing, &pages, &error)) << error.English();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].width, 68);
    EXPECT_EQ(pages[1].height, 42.5);
    // The middle page placed as print-scaling fit places it, the others not
    // moved at all.
    const Placement placed = vexoapp::PlacePage(pages[1], label, Scaling::kFit);
    const std::vector<vexoapp::PageRun> runs = {{1, 1, {}}, {2, 2, placed}, {3, 3, {}}};

    for (const bool sharp : {false, true}) {
        SCOPED_TRACE(sharp ? "sharp edges" : "the CUPS chain's");
        std::string apart;
        for (const vexoapp::PageRun &run : runs)
            apart += RenderedBy(vexoapp::RenderArguments(label, run, sharp), document)
                         .substr(apart.empty() ? 0 : 4);
        const std::string one =
            RenderedBy(vexoapp::RendererArguments(label), document,
                       {vexoapp::PageListProgram("listed"), vexoapp::RenderProgram(runs, sharp)});
        EXPECT_EQ(PagesIn(apart), 3u);
        EXPECT_TRUE(one == apart) << one.size() << " bytes against " << apart.size();
    }
    close(document);
}

// The server option render-ahead: yes or no, no when it is not given, any
// other value refused with a sentence that names it.
TEST(PdfRendering, RenderAheadIsYesOrNo) {
    const struct {
        const char *value;  // nullptr: not given
        bool read;
        bool ahead;
        const char *error;
    } cases[] = {{nullptr, true, false, ""},
                 {"yes", true, true, ""},
                 {"no", true, false, ""},
                 {"on", false, false, "render-ahead must be yes or no, not \"on\""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        cups_option_t *options = nullptr;
        const int count = c.value ? cupsAddOption("render-ahead", c.value, 0, &options) : 0;
        bool ahead = false;
        std::string error;
        EXPECT_EQ(vexoapp::ReadRenderAhead(count, options, &ahead, &error), c.read);
        EXPECT_EQ(ahead, c.ahead);
        EXPECT_EQ(error, c.error);
        cupsFreeOptions(count, options);
    }
}
