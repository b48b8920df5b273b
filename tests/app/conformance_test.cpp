// IPP Everywhere's conformance files as cups-ipp-utils ships them
// (ipp-everywhere.test, which runs ipp-2.0.test and ipp-1.1.test first) against
// the printer application, with its sample documents made for this printer.
//
// The shipped file prints its PWG raster samples at 150, 180, 300, 360, 600 and
// 720 dpi only, each when the printer offers that resolution; the printer offers
// 203 dpi. The test runs a copy of the file whose 150 dpi tests are the same
// tests at 203 dpi and which leaves out those of the other resolutions, so every
// print test of the file runs once, at the printer's resolution.
//
// The samples: an IPP Everywhere client renders a document for the media it
// prints on, chosen from what the printer has (media-ready, media-default), and
// this printer has 48 mm labels only: a 4 x 6 in or A4 page is nothing a client
// would send it. So each sample keeps the file's name (color.jpg-4x6, document-a4
// ...) and is the picture or document rendered on the printer's default label,
// 48 x 30 mm at 203 dpi, in the one raster type the printer takes (sgray_8);
// multi-page documents are several labels.
//
// The shipped files also run as they are, by a user who never logs in, with
// every file they name: at 203 dpi the file's print tests are all skipped, and
// the jobs' operations are what is left to show.
//
// Every test is expected to pass unless it is named below with why it cannot;
// a new failure, and a test that starts to pass, both show.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_files.h"
#include "ipptool_report.h"
#include "printer_app.h"
#include "raster_writer.h"
#include "vexo_stream.h"

using vexoapptest::AppPage;
using vexoapptest::FilterOutput;
using vexoapptest::FilterPage;
using vexoapptest::IppReport;
using vexoapptest::IppTestResult;
using vexoapptest::Outcome;
using vexoapptest::PrinterApp;
using vexotest::TestPage;

namespace fs = std::filesystem;

namespace {

constexpr const char *kShippedFiles = "/usr/share/cups/ipptool";
constexpr const char *kLabel = "om_w136h85_48x30mm";
// The printer's defaults as the filter's settings: darkness 50 % (level 7), its
// own speed, gap labels with 3 mm gaps, no turn, start alignment.
const std::vector<unsigned> kDefaults = {7, 255, 1, 3, 0, 0};

// A sample of the conformance file: its name there and its labels.
struct Sample {
    std::string name;
    std::vector<TestPage> pages;
};

TestPage PictureLabel(const vexoapptest::Picture &picture) {
    return AppPage([&](unsigned x, unsigned y) { return picture.At(x, y); }, kLabel);
}

std::vector<TestPage> Labels(std::initializer_list<unsigned> seeds) {
    std::vector<TestPage> pages;
    for (unsigned seed : seeds)
        pages.push_back(AppPage(seed, kLabel));
    return pages;
}

// The six samples of the print tests, in the file's order, each on the default label.
std::vector<Sample> Samples() {
    const TestPage size = AppPage(1, kLabel);
    const unsigned width = size.header.cupsWidth, height = size.header.cupsHeight;
    return {
        {"color.jpg-4x6", {PictureLabel(vexoapptest::LabelPicture(width, height, 256))}},
        {"document-a4", Labels({31, 32, 33})},
        {"document-letter", Labels({41, 42, 43, 44})},
        {"gray.jpg-4x6", {PictureLabel(vexoapptest::NoisyPicture(width, height))}},
        {"onepage-a4", Labels({51})},
        {"onepage-letter", Labels({61})},
    };
}

// A PDF of one page of width x height points with a black bar on it.
std::string OnePagePdf(unsigned width, unsigned height) {
    const std::string content = "0 g 72 72 200 100 re f\n";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
            std::to_string(height) + "] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    return vexoapptest::PdfOf(objects);
}

// The same page in PostScript.
std::string OnePagePostScript(unsigned width, unsigned height) {
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    return "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 " + size + "\n%%Pages: 1\n%%EndComments\n" +
           "%%Page: 1 1\n<< /PageSize [" + size + "] >> setpagedevice\n" +
           "72 72 200 100 rectfill\nshowpage\n%%EOF\n";
}

// ipptool reads every FILE of a test file before it decides to skip the test,
// and stops the whole file at one it cannot read. The files that ipp-1.1.test
// names, which cups-ipp-utils does not ship: the PDF, PostScript and JPEG
// documents of its A4, Letter and 4 x 6 tests (skipped on this printer, which
// has none of these media, but read).
void WriteIppOneDocuments(const vexotest::TempDir &dir) {
    vexotest::WriteFile(dir / "document-a4.pdf", OnePagePdf(595, 842));
    vexotest::WriteFile(dir / "document-letter.pdf", OnePagePdf(612, 792));
    vexotest::WriteFile(dir / "document-a4.ps", OnePagePostScript(595, 842));
    vexotest::WriteFile(dir / "document-letter.ps", OnePagePostScript(612, 792));
    const vexoapptest::Picture photo = vexoapptest::LabelPicture(600, 400, 256);
    vexotest::WriteFile(dir / "color.jpg",
                        vexoapptest::EncodeJpeg(vexoapptest::JpegLayout::kRgb, photo, 150));
    vexotest::WriteFile(dir / "gray.jpg",
                        vexoapptest::EncodeJpeg(vexoapptest::JpegLayout::kGrey, photo, 150));
}

// The shipped file's lines without the tests ("{" to "}") whose names match.
std::string WithoutTests(const std::string &text, const std::regex &names) {
    std::istringstream in(text);
    std::string out, line, test;
    bool inTest = false, drop = false;
    while (std::getline(in, line)) {
        if (!inTest && line == "{") {
            inTest = true;
            drop = false;
            test.clear();
        }
        if (!inTest) {
            out += line + "\n";
            continue;
        }
        test += line + "\n";
        static const std::regex nameLine("^\\s*NAME \"(.*)\"\\s*$");
        std::smatch match;
        if (std::regex_match(line, match, nameLine) && std::regex_search(match[1].str(), names))
            drop = true;
        if (line == "}") {
            inTest = false;
            if (!drop)
                out += test;
        }
    }
    return out;
}

// The shipped file with its 150 dpi tests made 203 dpi tests (their names, the
// sample files they send and the resolution they need offered) and without its
// tests at 180, 300, 360, 600 and 720 dpi: ipptool 2.4.2 reads the FILE of
// every test, also of one it skips, and ends the whole run at the first it
// cannot read, so each would need a sample at a resolution the printer does not
// offer only to be skipped. Empty if the file does not read as expected.
std::string AtPrintersResolution(const std::string &shipped) {
    if (shipped.find("HAVE_150DPI") == std::string::npos)
        return "";
    const std::string kept = WithoutTests(shipped, std::regex(" @ (180|300|360|600|720)dpi, "));
    return std::regex_replace(std::regex_replace(kept, std::regex("HAVE_150DPI"), "HAVE_203DPI"),
                              std::regex("150dpi"), "203dpi");
}

// The PWG raster types the file's print tests send; the printer takes sgray_8.
const char *const kRasterTypes[] = {"black_1", "cmyk_8", "sgray_8", "srgb_8", "srgb_16"};

// A label of the app's sgray_8 pages in another PWG raster type, the same greys.
TestPage InRasterType(const TestPage &grey, const char *type) {
    TestPage page;
    cupsRasterInitPWGHeader(&page.header, pwgMediaForPWG(kLabel), type, 203, 203, "one-sided",
                            nullptr);
    const unsigned width = page.header.cupsWidth, height = page.header.cupsHeight;
    const unsigned line = page.header.cupsBytesPerLine;
    page.pixels.assign(size_t(line) * height, 0);
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++) {
            const uint8_t level = grey.pixels[size_t(y) * grey.header.cupsBytesPerLine + x];
            unsigned char *row = &page.pixels[size_t(y) * line];
            const std::string name = type;
            if (name == "black_1")
                row[x / 8] |= level < 128 ? 0x80 >> (x % 8) : 0;
            else if (name == "cmyk_8")
                row[x * 4 + 3] = uint8_t(255 - level);
            else if (name == "sgray_8")
                row[x] = level;
            else if (name == "srgb_8")
                row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = level;
            else  // srgb_16, big-endian
                for (unsigned c = 0; c < 6; c++)
                    row[x * 6 + c] = level;
        }
    return page;
}

// The directory the run reads: the shipped ipp-1.1.test and ipp-2.0.test as
// they are, ipp-everywhere.test at 203 dpi, the samples under the names it asks
// for in each type it names, and the documents ipp-1.1.test names.
bool WriteSuite(const vexotest::TempDir &dir, const std::vector<Sample> &samples) {
    for (const char *name : {"ipp-1.1.test", "ipp-2.0.test"})
        fs::copy_file(std::string(kShippedFiles) + "/" + name, dir / name);
    const std::string derived = AtPrintersResolution(
        vexotest::ReadFile(std::string(kShippedFiles) + "/ipp-everywhere.test"));
    if (derived.empty())
        return false;
    vexotest::WriteFile(dir / "ipp-everywhere.test", derived);
    for (const char *type : kRasterTypes) {
        std::string name = type;
        std::replace(name.begin(), name.end(), '_', '-');
        const std::string samplesDir = dir / ("pwg-raster-samples-203dpi/" + name);
        fs::create_directories(samplesDir);
        for (const Sample &sample : samples) {
            std::vector<TestPage> pages;
            for (const TestPage &page : sample.pages)
                pages.push_back(InRasterType(page, type));
            vexotest::WriteFile(samplesDir + "/" + sample.name + "-" + name + "-203dpi.pwg",
                                vexotest::WriteRaster(pages, CUPS_RASTER_WRITE_PWG));
        }
    }
    WriteIppOneDocuments(dir);
    return true;
}

// The directory of the shipped files as they are: ipp-everywhere.test names a
// sample for each resolution and raster type it prints, and ipptool reads
// (access(2)) every one before it skips the test of a resolution the printer
// does not offer, which on this printer are all but none. Each is a link to
// the sample of that name and type in the 203 dpi suite (written first), the
// labels a client would send this printer. The documents ipp-1.1.test names
// are the same as there.
bool WriteShippedSuite(const vexotest::TempDir &dir, const vexotest::TempDir &suite) {
    for (const char *name : {"ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"})
        fs::copy_file(std::string(kShippedFiles) + "/" + name, dir / name);
    const std::string shipped = vexotest::ReadFile(dir / "ipp-everywhere.test");
    static const std::regex sample(
        "FILE (pwg-raster-samples-([0-9]+)dpi/([a-z0-9-]+)/(.+)-\\3-\\2dpi\\.pwg)");
    unsigned linked = 0;
    for (std::sregex_iterator match(shipped.begin(), shipped.end(), sample), end; match != end;
         ++match) {
        const std::string path = dir / (*match)[1].str();
        const std::string target =
            suite / ("pwg-raster-samples-203dpi/" + (*match)[3].str() + "/" + (*match)[4].str() +
                     "-" + (*match)[3].str() + "-203dpi.pwg");
        if (!fs::exists(target))
            return false;
        fs::create_directories(fs::path(path).parent_path());
        if (!fs::exists(path))
            fs::create_symlink(target, path);
        linked++;
    }
    for (const char *document : {"document-a4.pdf", "document-letter.pdf", "document-a4.ps",
                                 "document-letter.ps", "color.jpg", "gray.jpg"})
        fs::create_symlink(suite / document, dir / document);
    return linked > 0;
}

// A test that does not pass on this printer, and why. Tests are named here
// without the section of the standard that ipptool's names begin with
// ("... section 4.2.5: "); a failure lists what ipptool expected and did not
// get, so a new miss inside a failing test shows too.
struct Exception {
    const char *name;
    unsigned occurrence;  // the file's first, second ... test of that name
    Outcome outcome;
    const char *reason;
    std::vector<std::string> misses;  // a failure's "EXPECTED: ..." lines
    bool loginOnly = false;           // in a run that logs in only
};

constexpr const char *kNoUriOperations =
    "PAPPL 1.3.1 has neither Print-URI nor Send-URI (printer.c:131-161 lists its operations)";

const Exception kExceptions[] = {
    {"Get-Jobs Operation (my-jobs different user)",
     1,
     Outcome::kSkip,
     "the file skips it for a run that logs in (uriuser)",
     {},
     true},
    {"Print-URI Operation", 1, Outcome::kSkip, kNoUriOperations, {}},
    {"Print-URI with bad URI: Print-URI Operation", 1, Outcome::kSkip, kNoUriOperations, {}},
    {"Create-Job Operation", 2, Outcome::kSkip, kNoUriOperations, {}},
    {"Send-URI Operation", 1, Outcome::kSkip, kNoUriOperations, {}},
    {"Send-URI with bad URI: Create-Job Operation", 1, Outcome::kSkip, kNoUriOperations, {}},
    {"Send-URI with bad URI: Send-URI Operation (bad URI)",
     1,
     Outcome::kSkip,
     kNoUriOperations,
     {}},
    {"Send-URI with bad URI: Cancel-Job Operation", 1, Outcome::kSkip, kNoUriOperations, {}},
    {"Required Operations and Attributes",
     1,
     Outcome::kFail,
     "identify-actions: the printer has no display, light, sound or voice, and PAPPL 1.3.1 then "
     "says identify-actions-default \"none\" (printer-ipp.c:91-103) and no "
     "identify-actions-supported (printer-driver.c:556-564); overrides-supported: PAPPL 1.3.1 "
     "has no per-page overrides (no line of it reads \"overrides\"); printer-supply: a direct "
     "thermal printer has no marker supply, and its label roll's level is nothing the app can "
     "know: the printer's stream sends nothing back",
     {"EXPECTED: identify-actions-default WITH-VALUE /^(display|flash|sound|speak)/",
      "EXPECTED: identify-actions-supported", "EXPECTED: overrides-supported",
      "EXPECTED: overrides-supported", "EXPECTED: printer-supply",
      "EXPECTED: printer-supply-description"}},
};

// The name without the section of the standard it begins with.
std::string ShortName(const std::string &name) {
    static const std::regex section("^[A-Z]+ [0-9.]+ section [0-9./]+(: | - )");
    return std::regex_replace(name, section, "");
}

// ipp-1.1.test's print tests on A4, US Letter and 4 x 6 in media: the file skips
// them on a printer without these media (and the PDF and PostScript ones also
// for want of these formats).
bool SheetTestSkipped(const std::string &name, std::string &reason) {
    static const std::regex sheet("Print-Job with .*(A4|US Letter|4x6).*");
    if (!std::regex_match(name, sheet))
        return false;
    reason = "a 48 mm label printer has no A4, US Letter or 4 x 6 in media (media-supported)";
    return true;
}

// The print tests of ipp-everywhere.test, "Print <sample> @ <resolution>dpi,
// <type>[, <compression>]": the file skips those of the resolutions and raster
// types the printer does not take.
bool PrintTestSkipped(const std::string &name, std::string &reason) {
    static const std::regex print("Print [^ ]+ @ ([0-9]+)dpi, ([a-z0-9-]+)(, (deflate|gzip))?");
    std::smatch match;
    if (!std::regex_match(name, match, print))
        return false;
    if (match[1] != "203") {
        reason = "the printer prints at 203 dpi only (pwg-raster-document-resolution-supported)";
        return true;
    }
    if (match[2] == "sgray-8")
        return false;
    reason = "the printer takes sgray_8 raster only (pwg-raster-document-type-supported)";
    return true;
}

struct Expectation {
    Outcome outcome = Outcome::kPass;
    std::string reason;
    std::vector<std::string> misses;
};

// What the test of that (short) name must come out as, in a run that logs in
// or not.
Expectation Expected(const std::string &name, unsigned occurrence, bool login) {
    for (const Exception &exception : kExceptions)
        if (name == exception.name && occurrence == exception.occurrence &&
            (login || !exception.loginOnly))
            return {exception.outcome, exception.reason, exception.misses};
    Expectation expectation;
    if (SheetTestSkipped(name, expectation.reason) || PrintTestSkipped(name, expectation.reason))
        expectation.outcome = Outcome::kSkip;
    return expectation;
}

std::vector<std::string> Misses(const IppTestResult &test) {
    std::vector<std::string> misses;
    for (const std::string &error : test.errors)
        if (error.rfind("EXPECTED: ", 0) == 0)
            misses.push_back(error);
    return misses;
}

std::string Describe(const IppTestResult &test) {
    std::string text = test.name + ": " + vexoapptest::OutcomeName(test.outcome);
    for (const std::string &error : test.errors)
        text += "\n    " + error;
    return text;
}

class Conformance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running()) << app.StartError();
        ASSERT_TRUE(app.StartError().empty()) << app.StartError();
        ASSERT_TRUE(WriteSuite(suite, samples)) << "ipp-everywhere.test has no 150 dpi tests";
        vexotest::WriteFile(suite / "label.pwg",
                            vexotest::WriteRaster({AppPage(3, kLabel)}, CUPS_RASTER_WRITE_PWG));
    }

    // The file as IPP/2.0 by nobody, every test run even after a failure (-I),
    // with the printer's own label as the document of ipp-1.1.test's jobs, at
    // once after the start (printer-up-time must be 1 or more in the first
    // second too). With `login`, nobody logs in when asked; without, nobody
    // never does, as CUPS and phones do not.
    IppReport Run(const std::string &file, bool login) {
        const std::vector<std::string> options = {"-X", "-I", "-V", "2.0"};
        const vexotest::ProcessResult run =
            login ? app.LoginIpp("nobody", file, {}, suite / "label.pwg", vexoapptest::kPassword,
                                 options)
                  : app.Ipp(file, {}, suite / "label.pwg", "", "nobody", options);
        EXPECT_TRUE(run.exited) << run.err;
        // Its fatal errors (a file it cannot read) end the run; standard error
        // holds the status of each request besides.
        EXPECT_EQ(run.err.find("ipptool: "), std::string::npos) << run.err;
        const IppReport report = vexoapptest::ReadIppReport(run.out);
        EXPECT_TRUE(report.complete) << run.out;
        EXPECT_EQ(report.errorMessage, "");
        return report;
    }

    // Every test of the report came out as expected; how often each name ran.
    std::map<std::string, unsigned> ExpectOutcomes(const IppReport &report, bool login) {
        std::map<std::string, unsigned> seen;
        for (const IppTestResult &test : report.tests) {
            const std::string name = ShortName(test.name);
            const Expectation expected = Expected(name, ++seen[name], login);
            EXPECT_EQ(test.outcome, expected.outcome)
                << Describe(test) << "\nexpected " << vexoapptest::OutcomeName(expected.outcome)
                << (expected.reason.empty() ? "" : ": " + expected.reason);
            if (test.outcome == Outcome::kFail && expected.outcome == Outcome::kFail) {
                EXPECT_EQ(Misses(test), expected.misses) << Describe(test);
            }
        }
        for (const Exception &exception : kExceptions) {
            if (login || !exception.loginOnly) {
                EXPECT_GE(seen[exception.name], exception.occurrence)
                    << exception.name << " did not run";
            }
        }
        return seen;
    }

    PrinterApp app;
    vexotest::TempDir suite{"conformance"};
    const std::vector<Sample> samples = Samples();
};

TEST_F(Conformance, EveryTestPassesButThoseNamedWithTheirReason) {
    const IppReport report = Run(suite / "ipp-everywhere.test", true);
    ExpectOutcomes(report, true);
    std::vector<std::string> printed;
    for (const IppTestResult &test : report.tests)
        if (test.outcome == Outcome::kPass && test.name.rfind("Print ", 0) == 0 &&
            test.name.find(" @ 203dpi") != std::string::npos)
            printed.push_back(test.name);
    // Each sample, plain, deflated and gzipped, in the file's order.
    std::vector<std::string> samplesSent;
    for (const Sample &sample : samples)
        for (const char *compression : {"", ", deflate", ", gzip"})
            samplesSent.push_back("Print " + sample.name + " @ 203dpi, sgray-8" + compression);
    EXPECT_EQ(printed, samplesSent);
}

// The shipped files as they are, with every file they name, run by a local
// user who never logs in: the jobs' operations (Cancel-Job of a pending, a
// processing and a completed job, Release-Job) are the user's own, and nothing
// fails but the one test of what the printer has not got.
TEST_F(Conformance, TheShippedFilesUnchangedFailOnlyWhatThePrinterHasNot) {
    vexotest::TempDir shipped{"conformance"};
    ASSERT_TRUE(WriteShippedSuite(shipped, suite));
    const IppReport report = Run(shipped / "ipp-everywhere.test", false);
    ExpectOutcomes(report, false);
}

// What the print tests sent comes out as the filter's labels of the same pages:
// each job of a sample, whether sent plain, deflated or gzipped.
TEST_F(Conformance, TheSamplesPrintAsTheFiltersLabels) {
    Run(suite / "ipp-everywhere.test", true);
    for (const Sample &sample : samples) {
        std::vector<TestPage> filterPages;
        for (const TestPage &page : sample.pages)
            filterPages.push_back(FilterPage(page, "w136h85", kDefaults));
        const std::string expected = FilterOutput(filterPages);
        const std::vector<std::string> files = app.DeviceFilesOf(sample.name);
        EXPECT_EQ(files.size(), 3u) << sample.name << "\n" << app.Log();
        for (const std::string &file : files) {
            const std::string job = vexotest::ReadFile(file);
            const vexo::DecodeResult decoded = vexo::DecodeStream(job);
            EXPECT_TRUE(decoded.ok) << sample.name << ": " << decoded.error;
            EXPECT_EQ(decoded.pages.size(), sample.pages.size()) << sample.name;
            EXPECT_EQ(job, expected) << sample.name;
        }
    }
}

}  // namespace
