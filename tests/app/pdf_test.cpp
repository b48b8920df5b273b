// PDF documents through the printer application: a label-sized PDF prints the
// very label the CUPS chain (pdftopdf, the raster producer, the filter) makes of
// it with the driver's PPD, a larger page is fitted to the label, and hostile
// documents end their own job with a message while nothing is read or written
// that the renderer may not touch and the printer prints on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cups_harness.h"
#include "grey_image.h"
#include "image_files.h"
#include "ipp_client.h"
#include "pdf_rendering.h"
#include "printer_app.h"
#include "vexo_stream.h"
#include "wait.h"

using vexoapptest::ExpectIppPass;
using vexoapptest::PrinterApp;

namespace {

std::string Stream(const std::string &dictionary, const std::string &data) {
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// One page of the size (points) whose content is object 4, more objects after it.
std::string OnePage(double width, double height, const std::string &content,
                    const std::vector<std::string> &more = {}, const std::string &resources = "") {
    char page[256];
    snprintf(page, sizeof(page),
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %g %g] /Contents 4 0 R "
             "/Resources << %s >> >>",
             width, height, resources.c_str());
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page, content};
    objects.insert(objects.end(), more.begin(), more.end());
    return vexoapptest::PdfOf(objects);
}

// Forms that each draw the next one four times, 30 deep: 4^30 fills, a
// drawing that does not end. The forms are objects 5 on.
std::string EndlessPdf() {
    constexpr unsigned kDepth = 30;
    std::vector<std::string> forms;
    for (unsigned level = 0; level < kDepth; level++) {
        const std::string next = "/X" + std::to_string(level + 1);
        const bool last = level + 1 == kDepth;
        const std::string resources = last ? ""
                                           : "/Resources << /XObject << " + next + " " +
                                                 std::to_string(6 + level) + " 0 R >> >>";
        forms.push_back(Stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 100 100] " + resources,
            last ? "0 0 1 1 re f" : next + " Do " + next + " Do " + next + " Do " + next + " Do"));
    }
    return OnePage(136.06, 85.04, Stream("", "/X0 Do"), forms, "/XObject << /X0 5 0 R >>");
}

// The renderers the application runs: its child processes.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const size_t end = text.rfind(')');
        int ppid = 0;
        if (end != std::string::npos && sscanf(text.c_str() + end + 2, "%*c %d", &ppid) == 1 &&
            ppid == parent)
            children.push_back(pid_t(std::stoi(name)));
    }
    return children;
}

class Pdfs : public ::testing::Test {
protected:
    explicit Pdfs(const std::vector<std::string> &options = {"render-time-limit=3"})
        : app{{}, options} {}

    void SetUp() override {
        ASSERT_TRUE(app.Running()) << app.StartError();
        ppd = vexocups::PpdWithFilter(dir, vexocups::FilterPath());
    }

    // Prints the file on the label in the colour mode; its job completes.
    void Print(const std::string &file, const std::string &media, const std::string &colorMode) {
        ExpectIppPass(app.Ipp("print-label.test",
                              {"format=application/pdf", "media=" + media, "colormode=" + colorMode,
                               "jobname=pdf-" + std::to_string(++jobs)},
                              file),
                      "printing " + file);
    }

    // The CUPS chain's label of the file with the driver's PPD and the app's
    // default settings.
    std::string ChainLabel(const std::string &file, const std::string &pageSize,
                           const std::string &halftone) {
        vexocups::FilterJob job;
        job.input = file;
        job.options = {"PageSize=" + pageSize, "Darkness=7", "GapType=1", "GapLength=3",
                       "Halftone=" + halftone};
        return vexocups::RunCupsFilter(ppd, job).out;
    }

    std::string Write(const std::string &name, const std::string &bytes) {
        vexotest::WriteFile(dir / name, bytes);
        chmod((dir / name).c_str(), 0644);
        return dir / name;
    }

    PrinterApp app;
    vexocups::TempDir dir;
    std::string ppd;
    unsigned jobs = 0;
};

// Label-sized PDFs: the sample label, drawn by a PostScript producer, and a
// page of the PPD's size (in whole points, which pdftopdf only centres) of
// solid, grey and thin shapes at fractions of a dot.
struct LabelPdf {
    std::string file;
    vexoapp::PdfPage page;  // its size in points
};

std::vector<LabelPdf> LabelSizedPdfs(const vexocups::TempDir &dir) {
    const std::string shapes = dir / "shapes.pdf";
    vexotest::WriteFile(shapes, OnePage(136, 85,
                                        Stream("",
                                               "0.3 w 10.2 10.7 m 120.4 70.1 l S 0.5 g "
                                               "20.3 40.1 30.25 20.6 re f 0 g 80.5 5.5 0.36 60 "
                                               "re f 90 5.5 0.71 60 re f")));
    return {{SAMPLES_DIR "/label.pdf", {136.06, 85.04}}, {shapes, {136, 85}}};
}

// In monochrome (the dither) the application renders as the CUPS chain does:
// its label is the chain's, byte for byte.
TEST_F(Pdfs, InMonochromeAPdfIsTheCupsChainsLabel) {
    for (const LabelPdf &pdf : LabelSizedPdfs(dir)) {
        SCOPED_TRACE(pdf.file);
        Print(pdf.file, "om_w136h85_48x30mm", "monochrome");
        const std::string chain = ChainLabel(pdf.file, "w136h85", "Dither");
        ASSERT_FALSE(chain.empty());
        EXPECT_TRUE(app.DeviceFiles().back() == chain) << app.Log();
    }
}

// A document of two pages of two sizes: each page placed on its own label
// (the second, half the label's size, centred), the chain's two labels.
TEST_F(Pdfs, PagesOfTwoSizesAreTheCupsChainsLabels) {
    const std::string draw = Stream("", "0.3 w 2.2 2.7 m 60.4 40.1 l S 10.3 10.1 30.25 20.6 re f");
    const std::string pdf = vexoapptest::PdfOf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 136 85] /Contents 5 0 R >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 68 42.5] /Contents 5 0 R >>", draw});
    const std::string file = Write("two.pdf", pdf);
    Print(file, "om_w136h85_48x30mm", "monochrome");
    const std::string chain = ChainLabel(file, "w136h85", "Dither");
    ASSERT_EQ(vexo::DecodeStream(chain).pages.size(), 2u);
    EXPECT_TRUE(app.DeviceFiles().back() == chain) << app.Log();
}

// In bi-level (the threshold) the application's renderer draws sharp edges:
// its label is the filter's label of the page that renderer draws, given the
// filter's settings in the page header as the PPD gives them.
TEST_F(Pdfs, InBiLevelAPdfIsTheFiltersLabelOfItsSharpRendering) {
    pwg_media_t *size = pwgMediaForPWG("om_w136h85_48x30mm");
    const vexoapp::LabelArea label = vexoapp::LabelAreaOf(size->width, size->length, 203);
    for (const LabelPdf &pdf : LabelSizedPdfs(dir)) {
        SCOPED_TRACE(pdf.file);
        Print(pdf.file, "om_w136h85_48x30mm", "bi-level");
        const vexoapp::PageRun run = {1, 1, PlacePage(pdf.page, label, vexoapp::Scaling::kAuto)};
        std::vector<std::string> gs = vexoapp::RenderArguments(label, run, true);
        gs.back() = pdf.file;
        gs.insert(gs.begin() + 1,
                  {"-dcupsInteger0=7", "-dcupsInteger1=255", "-dcupsInteger2=1", "-dcupsInteger3=3",
                   "-dcupsInteger7=128", "-dcupsInteger8=1", "-scupsPageSizeName=w136h85"});
        const vexotest::ProcessResult raster = vexotest::RunProcess(gs);
        ASSERT_EQ(raster.status, 0) << raster.err;
        const vexotest::ProcessResult filter =
            vexotest::RunProcess({VEXO_FILTER_PATH, "1", "user", "label", "1", ""}, raster.out);
        ASSERT_EQ(filter.status, 0) << filter.err;
        EXPECT_TRUE(app.DeviceFiles().back() == filter.out) << app.Log();
    }
}

// Vector barcodes made by zint at small module widths read back from the
// application's bi-level labels, decoded from its device's bytes.
TEST_F(Pdfs, BarcodesReadBackFromTheLabel) {
    const struct {
        const char *symbology;
        double module;  // mm
        const char *text;
    } codes[] = {
        {"20", 0.25, "VEXO-1234"}, {"8", 0.25, "JW47"}, {"58", 0.23, "https://vexo.example/jw47"}};
    for (const auto &code : codes) {
        SCOPED_TRACE(code.text);
        // zint's EPS draws a module 2 x scale points wide.
        const std::string scale = std::to_string(code.module / 25.4 * 72 / 2);
        const vexotest::ProcessResult eps = vexotest::RunProcess(
            {vexocups::Tool("zint"), "-b", code.symbology, "-d", code.text, "--notext",
             "--filetype=EPS", "--scale=" + scale, "-o", dir / "code.eps"});
        ASSERT_EQ(eps.status, 0) << eps.err;
        const vexotest::ProcessResult pdf = vexotest::RunProcess(
            {vexocups::Tool("gs"), "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
             "-dEPSCrop", "-o", dir / "code.pdf", dir / "code.eps"});
        ASSERT_EQ(pdf.status, 0) << pdf.err;
        chmod((dir / "code.pdf").c_str(), 0644);
        Print(dir / "code.pdf", "om_w136h85_48x30mm", "bi-level");
        EXPECT_EQ(vexocups::ReadLabelBarcodes(app.DeviceFiles().back(), dir / "code"),
                  std::string(code.text) + "\n");
    }
}

// A page far larger than the label (2 x 2 m, black all over) is fitted to it:
// a black square the label's height, centred (239.8 dots wide from dot 71.9 of
// the 383.6 across; in bi-level the dots whose centres it covers), white beside
// it.
TEST_F(Pdfs, AHugePageIsFittedToTheLabel) {
    Print(Write("huge.pdf", OnePage(5669, 5669, Stream("", "0 0 5669 5669 re f"))),
          "om_w136h85_48x30mm", "bi-level");
    const vexo::DecodeResult label = vexo::DecodeStream(app.DeviceFiles().back());
    ASSERT_TRUE(label.ok && label.pages.size() == 1u) << label.error;
    const vexo::DecodedPage &page = label.pages[0];
    for (unsigned y = 0; y < page.lines; y++)
        for (unsigned x = 0; x < 384; x++) {
            const bool square = x >= 72 && x <= 311;
            ASSERT_EQ(page.Dot(x, y), square) << x << "," << y;
        }
}

// Hostile documents: each ends its job with a message, reads and writes
// nothing the renderer may not, and the next job prints. The file a document
// asks for is one only root may read, whose drawing would blacken the label.
TEST_F(Pdfs, HostileDocumentsEndTheirJobAndHarmNothing) {
    const std::string secret = Write("secret.txt", "0 0 136 85 re f\n");
    chmod(secret.c_str(), 0600);
    const std::string written = dir / "written.txt";
    const std::string external =
        OnePage(136.06, 85.04, "<< /Length 0 /F (" + secret + ") >>\nstream\n\nendstream");
    const std::string postscript = "%!PS\n(" + written + ") (w) file closefile\n(" + secret +
                                   ") (r) file 100 string readstring pop print showpage\n";
    const struct {
        const char *what;
        std::string bytes;
        const char *state;
        const char *reason;
        std::string message;
    } cases[] = {
        {"a drawing without end", EndlessPdf(), "8", "document-format-error",
         "/^The document cannot be printed: rendering page 1 failed: it used more than 3 seconds "
         "of processor time\\.$/"},
        {"a page read from a file", external, "9", "/.*/", "/.*/"},
        {"PostScript sent as PDF", postscript, "8", "document-format-error",
         "/^The document cannot be printed: it is not a PDF document \\(it does not begin as one "
         "does\\)\\.$/"},
        {"PostScript behind a PDF header", "%PDF-1.4\n" + postscript, "8", "document-format-error",
         "/^The document cannot be printed: it is not a PDF document, or a damaged one/"},
    };
    unsigned index = 0;
    for (const auto &hostile : cases) {
        SCOPED_TRACE(hostile.what);
        const std::string jobName = "hostile-" + std::to_string(++index);
        const std::string file = Write("hostile.pdf", hostile.bytes);
        ExpectIppPass(
            app.Ipp("print-broken.test",
                    {"format=application/pdf", "language=en", "jobname=" + jobName,
                     "state=" + std::string(hostile.state), "reason=" + std::string(hostile.reason),
                     "message=" + hostile.message},
                    file),
            hostile.what);
        EXPECT_FALSE(std::filesystem::exists(written));
        EXPECT_TRUE(ChildrenOf(app.Pid()).empty());
    }
    // The file's drawing did not reach the label.
    const vexo::DecodeResult read =
        vexo::DecodeStream(vexotest::ReadFile(app.DeviceFile("hostile-2")));
    ASSERT_TRUE(read.ok && read.pages.size() == 1u) << read.error << app.Log();
    EXPECT_FALSE(read.pages[0].Dot(192, 120));
    Print(SAMPLES_DIR "/label.pdf", "om_w136h85_48x30mm", "monochrome");
    EXPECT_TRUE(app.DeviceFiles().back() ==
                ChainLabel(SAMPLES_DIR "/label.pdf", "w136h85", "Dither"));
}

// A cancel ends the renderer at once: the job is cancelled long before the
// renderer's time is up, and no process of it is left.
TEST_F(Pdfs, ACancelEndsTheRendererAtOnce) {
    vexoapptest::IppClient admin(app.CommandSocket(), app.PrinterUri());
    ipp_status_t status;
    const int id =
        admin.Print(Write("endless.pdf", EndlessPdf()), "application/pdf", "endless", &status);
    ASSERT_GT(id, 0) << ippErrorString(status);
    const auto started = std::chrono::steady_clock::now();
    vexotest::WaitUntil([&] { return !ChildrenOf(app.Pid()).empty(); }, std::chrono::seconds(10));
    ASSERT_FALSE(ChildrenOf(app.Pid()).empty()) << app.Log();
    EXPECT_TRUE(admin.Cancel(id));
    EXPECT_EQ(admin.WaitForFinalState(id, started + std::chrono::seconds(2)), IPP_JSTATE_CANCELED)
        << app.Log();
    EXPECT_TRUE(ChildrenOf(app.Pid()).empty());
}

// The only child process of the server once it has one, waited for while the
// one there is `old` (-1: any): the renderer started ahead. -1 when none comes.
pid_t SpareOf(pid_t server, pid_t old = -1) {
    std::vector<pid_t> children;
    const bool one = vexotest::WaitUntil(
        [&] { return (children = ChildrenOf(server)).size() == 1 && children[0] != old; },
        std::chrono::seconds(10));
    return one ? children[0] : -1;
}

// A line of the process's /proc/PID/status, as "Name:\tvalue".
std::string StatusLine(pid_t pid, const std::string &name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return line;
    return "";
}

class PdfsAhead : public Pdfs {
protected:
    PdfsAhead() : Pdfs({"render-time-limit=3", "render-ahead=yes"}) {}
};

// With render-ahead a renderer waits for the next job's document: it is a
// renderer as any other (unprivileged, with no new privileges, in a group of
// its own), the jobs it draws are the CUPS chain's labels, another is started
// after each use, and a cancel ends the one that took the job at once.
TEST_F(PdfsAhead, ARendererStartedAheadDrawsTheNextJob) {
    Print(SAMPLES_DIR "/label.pdf", "om_w136h85_48x30mm", "monochrome");
    const std::string chain = ChainLabel(SAMPLES_DIR "/label.pdf", "w136h85", "Dither");
    const pid_t first = SpareOf(app.Pid());
    ASSERT_GT(first, 0) << app.Log();
    EXPECT_EQ(StatusLine(first, "NoNewPrivs"), "NoNewPrivs:\t1");
    if (geteuid() == 0) {
        EXPECT_EQ(StatusLine(first, "Uid").find("Uid:\t0\t"), std::string::npos);
    }
    EXPECT_EQ(getpgid(first), first);

    Print(SAMPLES_DIR "/label.pdf", "om_w136h85_48x30mm", "monochrome");
    EXPECT_TRUE(app.DeviceFiles().back() == chain) << app.Log();
    const pid_t second = SpareOf(app.Pid(), first);
    ASSERT_GT(second, 0) << app.Log();
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(first)));

    vexoapptest::IppClient admin(app.CommandSocket(), app.PrinterUri());
    ExpectIppPass(app.Ipp("print-label.test",
                          {"format=application/pdf", "media=om_w136h85_48x30mm",
                           "colormode=bi-level", "jobname=warm"},
                          SAMPLES_DIR "/label.pdf"),
                  "printing in bi-level");
    const pid_t third = SpareOf(app.Pid(), second);
    ASSERT_GT(third, 0) << app.Log();
    ipp_status_t status;
    const int id =
        admin.Print(Write("endless.pdf", EndlessPdf()), "application/pdf", "endless", &status);
    ASSERT_GT(id, 0) << ippErrorString(status);
    const auto started = std::chrono::steady_clock::now();
    vexotest::WaitUntil([&] { return admin.JobState(id) == IPP_JSTATE_PROCESSING; },
                        std::chrono::seconds(10));
    EXPECT_TRUE(admin.Cancel(id));
    EXPECT_EQ(admin.WaitForFinalState(id, started + std::chrono::seconds(2)), IPP_JSTATE_CANCELED)
        << app.Log();
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(third)));
    const std::string log = app.Log();
    size_t ahead = 0;
    for (size_t at = 0;
         (at = log.find("Rendering with a renderer started ahead", at)) != std::string::npos; at++)
        ahead++;
    EXPECT_EQ(ahead, 3u) << log;  // every job but the first
}

// A stop of the server (SIGTERM) while a document is rendered ends the
// renderer at once: the job ends with a message that says so, no renderer is
// left, and the server exits long before the renderer's time would be up.
TEST(PdfStop, AStopEndsTheRendererAtOnce) {
    PrinterApp app({}, {"render-time-limit=120"});
    ASSERT_TRUE(app.Running()) << app.StartError();
    vexocups::TempDir dir;
    vexotest::WriteFile(dir / "endless.pdf", EndlessPdf());
    chmod((dir / "endless.pdf").c_str(), 0644);
    const pid_t server = app.Pid();
    std::vector<pid_t> renderers;
    {
        vexoapptest::IppClient admin(app.CommandSocket(), app.PrinterUri());
        ipp_status_t status;
        const int id = admin.Print(dir / "endless.pdf", "application/pdf", "endless", &status);
        ASSERT_GT(id, 0) << ippErrorString(status);
        const auto started = std::chrono::steady_clock::now();
        vexotest::WaitUntil([&] { return !ChildrenOf(server).empty(); }, std::chrono::seconds(10));
        renderers = ChildrenOf(server);
        ASSERT_FALSE(renderers.empty()) << app.Log();
        kill(server, SIGTERM);
        std::string message;
        EXPECT_EQ(admin.WaitForFinalState(id, started + std::chrono::seconds(10), &message),
                  IPP_JSTATE_ABORTED)
            << app.Log();
        EXPECT_EQ(message,
                  "The server stopped while the document was rendered; the labels not yet "
                  "printed are not printed.");
    }
    EXPECT_TRUE(app.WaitForExit(20)) << app.Log();
    for (const pid_t renderer : renderers)
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(renderer))) << renderer;
}

}  // namespace
