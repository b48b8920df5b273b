// What a print job meets in a real, private cupsd on 127.0.0.1: copies of every kind
// of document, a cancel in the middle of a long job, and a failure the user must see in
// the job's and the printer's state. Every result is read from the device file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cups_harness.h"
#include "cups_server.h"
#include "raster_writer.h"
#include "test_text.h"
#include "wait.h"

namespace vexocups {
namespace {

constexpr int kJobSeconds = 120;  // bounded wait; a sanitizer build is slow

using cupsd::AddQueue;
using cupsd::ExpectSuccess;

using cupsd::PrintOn;

// A private cupsd running the build's filter, with the back end "stalled" (a
// printer that stops reading), for each test.
ServerSetup JobsSetup() {
    ServerSetup setup = WithBuildFilter();
    setup.backends = {{"stalled", VEXO_STALLED_BACKEND}};
    return setup;
}

class CupsdJobs : public ::testing::Test {
protected:
    CupsdJobs() : server(JobsSetup()) {}
    void SetUp() override { ASSERT_TRUE(server.Running()) << server.StartError(); }

    PrivateCupsd server;
};

// Which of the reference labels each printed label is; -1 for none of them.
std::vector<int> LabelOrder(const std::vector<vexo::DecodedPage> &printed,
                            const std::vector<vexo::DecodedPage> &reference) {
    std::vector<int> order;
    for (const vexo::DecodedPage &page : printed) {
        int which = -1;
        for (size_t i = 0; i < reference.size() && which < 0; i++)
            if (page.bitmap == reference[i].bitmap)
                which = int(i);
        order.push_back(which);
    }
    return order;
}

// Documents of every kind a user prints, made from the bundled samples with the real
// producers: two pages where collation can be seen. Each is written in the test's own
// directory, under its name.
struct Documents {
    TempDir dir;
    // Runs the producer's command line for the document's path.
    std::string Make(const std::string &name,
                     const std::function<std::vector<std::string>(const std::string &)> &command) {
        const std::string path = dir / name;
        vexotest::ProcessResult made = vexotest::RunProcess(command(path));
        EXPECT_TRUE(made.exited && made.status == 0) << name << ":\n" << made.err;
        return path;
    }
    // The real producer's raster of a document, as a document of its own.
    std::string Raster(const std::string &name, const std::string &source) {
        FilterJob job;
        job.input = source;
        job.format = "application/vnd.cups-raster";
        const std::string path = dir / name;
        EXPECT_TRUE(vexotest::WriteFile(path, RunCupsFilter(BuildPpd(), job).out));
        return path;
    }
};

// lp -n 3 gives three of every label whatever the document: the producers make the
// copies of PDF, images and PostScript (collated when asked); for a raster document the
// filter is the job's only filter and makes them itself, each label three times.
TEST_F(CupsdJobs, ThreeCopiesOfEveryDocumentKind) {
    const std::string device = AddQueue(server, BuildPpd());

    Documents docs;
    const std::string gs = Tool("gs");
    const std::string twoPdf = docs.Make("two.pdf", [&](const std::string &out) {
        return std::vector<std::string>{gs,
                                        "-q",
                                        "-dBATCH",
                                        "-dNOPAUSE",
                                        "-sDEVICE=pdfwrite",
                                        "-sOutputFile=" + out,
                                        SamplePath("label.ps"),
                                        SamplePath("tall-label.ps")};
    });
    const struct {
        std::string name, file;
        std::vector<std::string> options;
        std::vector<int> order;  // labels by their page in the document
    } cases[] = {
        {"pdf", SamplePath("label.pdf"), {}, {0, 0, 0}},
        {"png", SamplePath("label.png"), {}, {0, 0, 0}},
        {"jpeg",
         docs.Make("label.jpg",
                   [&](const std::string &out) {
                       return std::vector<std::string>{gs,
                                                       "-q",
                                                       "-dBATCH",
                                                       "-dNOPAUSE",
                                                       "-sDEVICE=jpeggray",
                                                       "-r203",
                                                       "-sOutputFile=" + out,
                                                       SamplePath("label.ps")};
                   }),
         {},
         {0, 0, 0}},
        {"postscript", SamplePath("label.ps"), {}, {0, 0, 0}},
        {"raster", docs.Raster("label.ras", SamplePath("label.pdf")), {}, {0, 0, 0}},
        {"two-page pdf", twoPdf, {}, {0, 0, 0, 1, 1, 1}},
        {"two-page pdf collated", twoPdf, {"-o", "collate=true"}, {0, 1, 0, 1, 0, 1}},
        {"two-page raster", docs.Raster("two.ras", twoPdf), {}, {0, 0, 0, 1, 1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<vexo::DecodedPage> once =
            PrintOn(server, "jw47", device, c.file, c.options);
        ASSERT_EQ(once.size(), size_t(c.order.back() + 1)) << server.ErrorLog();
        std::vector<std::string> three = c.options;
        three.insert(three.end(), {"-n", "3"});
        const std::vector<vexo::DecodedPage> printed =
            PrintOn(server, "jw47", device, c.file, three);
        EXPECT_EQ(LabelOrder(printed, once), c.order);
    }
}

// A FIFO as the device of queue jw47, read slowly as a printer takes labels.
class SlowPrinter {
public:
    explicit SlowPrinter(PrivateCupsd &server) : m_server(server) {
        const std::string device = server.Path("jw47.fifo");
        EXPECT_EQ(mkfifo(device.c_str(), 0600), 0);
        // Open before cupsd does, so that its open does not wait for a reader.
        m_fifo = open(device.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(m_fifo, 0);
        fcntl(m_fifo, F_SETPIPE_SZ, 4096);
        AddQueue(server, BuildPpd(), device);
    }
    ~SlowPrinter() { close(m_fifo); }

    // Prints the raster with the lp arguments and cancels the job once k labels have
    // arrived; atArrival runs then, before the cancel. Returns what the printer got.
    std::string PrintAndCancel(const std::string &raster, std::vector<std::string> lpArgs, size_t k,
                               const std::function<void()> &atArrival) {
        TempDir dir;
        const std::string job = dir / "labels.ras";
        EXPECT_TRUE(vexotest::WriteFile(job, raster));
        lpArgs.insert(lpArgs.begin(), {"-d", "jw47"});
        lpArgs.push_back(job);
        ExpectSuccess(m_server.Client("lp", lpArgs), "lp");

        std::string received;
        bool cancelled = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kJobSeconds);
        fcntl(m_fifo, F_SETFL, 0);  // blocking from here: cupsd has the writing end
        for (;;) {
            char chunk[2048];
            const ssize_t n = read(m_fifo, chunk, sizeof(chunk));
            if (n == 0 && cancelled)
                break;  // the job has ended and cupsd closed the device
            if (n > 0)
                received.append(chunk, size_t(n));
            if (!cancelled && vexo::DecodeStream(received).pages.size() >= k) {
                atArrival();
                ExpectSuccess(m_server.Client("cancel", {"jw47-1"}), "cancel");
                cancelled = true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "job never ended";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a slow printer
        }
        return received;
    }

private:
    PrivateCupsd &m_server;
    int m_fifo = -1;
};

// Labels of noise, each larger on the wire than the FIFO and the filter's output chunk
// together.
std::string NoiseLabels(unsigned count) {
    std::vector<vexotest::TestPage> labels;
    std::mt19937 random(11);
    for (unsigned i = 0; i < count; i++) {
        vexotest::TestPage page = vexotest::MakePage(384, 240);
        for (unsigned char &byte : page.pixels)
            byte = static_cast<unsigned char>(random());
        labels.push_back(page);
    }
    return vexotest::WriteRaster(labels);
}

// The job is cancelled once k labels have arrived, and the printer gets at most one
// more. (A raster document: only this filter runs.)
TEST_F(CupsdJobs, CancelStopsThePaper) {
    SlowPrinter printer(server);
    const unsigned k = 6;
    const vexo::DecodeResult got =
        vexo::DecodeStream(printer.PrintAndCancel(NoiseLabels(100), {}, k, [] {}));
    ASSERT_TRUE(got.ok) << got.error << " at " << got.errorOffset;
    EXPECT_GE(got.pages.size(), k);
    EXPECT_LE(got.pages.size(), k + 1);
    const std::string log = server.ErrorLog();
    EXPECT_NE(log.find("The job was cancelled: no further labels are printed."), std::string::npos);
}

// Waits until the server's log holds text; false after the seconds.
bool AwaitLog(PrivateCupsd &server, const std::string &text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!vexotest::Has(server.ErrorLog(), text)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A back end that stopped reading and ignores SIGTERM: cupsd's cancel reaches the
// filter, which lets go of the device soon after (the back end sees it gone and only
// then ends), ends as a cancelled job does, and the next job of the queue starts.
TEST_F(CupsdJobs, ACancelDoesNotWaitForABackEndThatStoppedReading) {
    TempDir dir;
    const std::string job = dir / "labels.ras";
    ASSERT_TRUE(vexotest::WriteFile(job, NoiseLabels(100)));

    ExpectSuccess(
        server.Client("lpadmin", {"-p", "jw47", "-E", "-v", "stalled:/", "-P", BuildPpd()}),
        "lpadmin");
    for (int id = 1; id <= 2; id++) {
        SCOPED_TRACE("job " + std::to_string(id));
        ExpectSuccess(server.Client("lp", {"-d", "jw47", job}), "lp");
        const std::string tag = "] [Job " + std::to_string(id) + "] ";
        ASSERT_TRUE(AwaitLog(server, tag + "the printer takes no more\n", kJobSeconds))
            << server.ErrorLog();
        ExpectSuccess(server.Client("cancel", {"jw47-" + std::to_string(id)}), "cancel");
        const auto cancelled = std::chrono::steady_clock::now();
        ASSERT_TRUE(AwaitLog(server, tag + "the filter is gone\n", 20))
            << "the filter still holds the device:\n"
            << server.ErrorLog();
        // Half a second for the label being sent, and room for a loaded machine.
        EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - cancelled)
                      .count(),
                  2500);
        const std::string log = server.ErrorLog();
        EXPECT_TRUE(
            vexotest::Has(log, "] [WARN  ]: the device took no more within 500 ms of the cancel"));
        EXPECT_TRUE(
            vexotest::Has(log, tag + "The job was cancelled: no further labels are printed.\n"));
        EXPECT_TRUE(vexotest::Has(log, "/serverbin/filter/rastertovexo) exited with no errors.\n"));
    }
    EXPECT_TRUE(server.WaitForJobs("jw47", kJobSeconds)) << server.ErrorLog();
}

// lp -n 9999 of a raster document: the filter makes the copies. Each copy is counted
// as it reaches the printer, so the job's progress moves while it prints, and a cancel
// leaves the job's page count at the labels that were printed.
TEST_F(CupsdJobs, CopiesAreCountedAsTheyArePrinted) {
    SlowPrinter printer(server);
    const unsigned k = 8;
    size_t countedBeforeCancel = 0;
    const std::string received = printer.PrintAndCancel(NoiseLabels(1), {"-n", "9999"}, k, [&] {
        // cupsd has read the copies' status lines (or is about to) while the job prints.
        vexotest::WaitUntil(
            [&] {
                countedBeforeCancel = vexotest::Count(server.ErrorLog(), "] [Job 1] PAGE: 1 1\n");
                return countedBeforeCancel + 2 >= k;
            },
            std::chrono::seconds(10));
    });
    EXPECT_GE(countedBeforeCancel + 2, k);
    const vexo::DecodeResult got = vexo::DecodeStream(received);
    ASSERT_TRUE(got.ok) << got.error << " at " << got.errorOffset;
    EXPECT_GE(got.pages.size(), k);
    EXPECT_LE(got.pages.size(), k + 1);
    EXPECT_TRUE(server.WaitForJobs("jw47", kJobSeconds));
    const std::string log = server.ErrorLog();
    EXPECT_EQ(vexotest::Count(log, "] [Job 1] PAGE: 1 1\n"), got.pages.size());
    const std::string pageLog = vexotest::ReadFile(server.Path("log/page_log"));
    EXPECT_TRUE(vexotest::Has(pageLog, " total " + std::to_string(got.pages.size()) + " "))
        << pageLog;
}

// Waits until the queue's job is reported completed with errors; records a failure
// when it is not within the bound.
void WaitForJobError(PrivateCupsd &server) {
    vexotest::ProcessResult jobs;
    vexotest::WaitUntil(
        [&] {
            jobs = server.Client("lpstat", {"-l", "-o", "jw47"});
            return jobs.out.find("job-completed-with-errors") != std::string::npos;
        },
        std::chrono::seconds(kJobSeconds), std::chrono::milliseconds(100));
    EXPECT_NE(jobs.out.find("job-completed-with-errors"), std::string::npos) << jobs.out;
}

// Records a failure unless the error log has the job's message at error level.
void ExpectErrorLine(const std::string &log, const std::string &message) {
    const size_t error = log.find("] [Job 1] " + message + "\n");
    ASSERT_NE(error, std::string::npos) << message << "\n" << log;
    EXPECT_EQ(log.compare(log.rfind('\n', error) + 1, 2, "E "), 0);  // at error level
}

// The device cannot be written: the filter's message reaches cupsd at error level, and
// cupsd stops the job for the filter's failure. (The printer's state message is the
// last message of any filter of the job: the raster producer's own "Rendering
// completed", written after the filter has failed and ended, follows it.)
TEST_F(CupsdJobs, WriteFailureIsTheJobsError) {
    AddQueue(server, BuildPpd(), "/dev/full");
    ExpectSuccess(server.Client("lp", {"-d", "jw47", SamplePath("label.pdf")}), "lp");
    WaitForJobError(server);
    ExpectErrorLine(server.ErrorLog(),
                    "The label printer could not be sent page 1 (No space left on device); the "
                    "job is incomplete.");
}

// A custom size beyond the printer description's, asked for as the page size or as
// the media, is the job's error, named with its size and the limits; the printer is
// sent nothing. (A case a cupsd, whose first job is job 1.)
struct BeyondCase {
    const char *option, *size;
};

class CupsdJobsBeyond : public CupsdJobs, public ::testing::WithParamInterface<BeyondCase> {};

TEST_P(CupsdJobsBeyond, CustomSizeBeyondTheRangeIsTheJobsError) {
    const std::string out = AddQueue(server, BuildPpd());
    ExpectSuccess(
        server.Client("lp", {"-d", "jw47", "-o", GetParam().option, SamplePath("tall-label.pdf")}),
        "lp");
    WaitForJobError(server);
    ExpectErrorLine(server.ErrorLog(),
                    std::string("Page 1 was not printed: its size, ") + GetParam().size +
                        " mm, is outside the custom sizes the printer takes (10 x 5 mm to "
                        "48 x 500 mm); the job ends there.");
    EXPECT_TRUE(vexotest::ReadFile(out).empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, CupsdJobsBeyond,
                         ::testing::Values(BeyondCase{"PageSize=Custom.48x5000mm", "48.0 x 5000.0"},
                                           BeyondCase{"media=Custom.49x501mm", "49.0 x 501.0"}),
                         [](const ::testing::TestParamInfo<BeyondCase> &info) {
                             return info.index == 0 ? std::string("PageSize")
                                                    : std::string("media");
                         });

}  // namespace
}  // namespace vexocups
