// The printer application through IPP on 127.0.0.1: what it says it offers, and
// what reaches its device for PWG raster, PNG, JPEG and the printer's own stream.
// For the same page and settings the device receives exactly what the filter writes.
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "printer_app.h"
#include "raster_writer.h"
#include "test_page.h"
#include "vexo_stream.h"

using vexoapptest::AppPage;
using vexoapptest::Dots;
using vexoapptest::ExpectIppPass;
using vexoapptest::FilterOutput;
using vexoapptest::FilterPage;
using vexoapptest::PrinterApp;
using vexotest::TestPage;

namespace {

constexpr const char *kLabel = "om_w136h85_48x30mm";

std::string WritePwgRaster(const std::string &path, const std::vector<TestPage> &pages) {
    vexotest::WriteFile(path, vexotest::WriteRaster(pages, CUPS_RASTER_WRITE_PWG));
    return path;
}

class App : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running()) << app.StartError();
        ASSERT_TRUE(app.StartError().empty()) << app.StartError();
    }

    // The one file the device holds after the jobs so far, decoded.
    std::string OnlyDeviceFile() {
        const std::vector<std::string> files = app.DeviceFiles();
        EXPECT_EQ(files.size(), 1u) << app.Log();
        return files.empty() ? std::string() : files.back();
    }

    vexo::DecodedPage OnlyLabel() {
        const vexo::DecodeResult decoded = vexo::DecodeStream(OnlyDeviceFile());
        EXPECT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.pages.size(), 1u);
        return decoded.pages.empty() ? vexo::DecodedPage() : decoded.pages[0];
    }

    void Print(const std::string &file, const std::string &format,
               const std::string &colorMode = "monochrome") {
        ExpectIppPass(
            app.Ipp("print-label.test",
                    {"format=" + format, "media=" + std::string(kLabel), "colormode=" + colorMode,
                     "jobname=label-" + std::to_string(++m_jobs)},
                    file),
            "printing " + file);
    }

    PrinterApp app;
    vexocups::TempDir files;

private:
    unsigned m_jobs = 0;
};

TEST_F(App, TellsWhatItOffers) {
    ExpectIppPass(app.Ipp("printer-attributes.test"), "Get-Printer-Attributes");
    const vexotest::ProcessResult printers = app.Command({"printers"});
    EXPECT_NE(printers.out.find("jw47"), std::string::npos) << printers.out << printers.err;
}

TEST_F(App, PwgRasterWithThePrintersSettingsIsTheFiltersLabel) {
    const TestPage page = AppPage(1);
    ASSERT_EQ(page.header.cupsWidth, 383u);
    Print(WritePwgRaster(files / "label.pwg", {page}), "image/pwg-raster");
    // The printer's defaults: darkness 50 % (level 7), its own speed, gap labels
    // with 3 mm gaps, no turn, start alignment.
    const std::string expected = FilterOutput({FilterPage(page, "w136h85", {7, 255, 1, 3, 0, 0})});
    const std::string got = OnlyDeviceFile();
    EXPECT_EQ(got, expected);
    const vexo::DecodedPage label = OnlyLabel();
    EXPECT_EQ(label.darkness, 7);
    EXPECT_EQ(label.speed, -1);
    EXPECT_EQ(label.gapType, 1);
    EXPECT_EQ(label.gapDots, 24);
}

TEST_F(App, PwgRasterWithTheJobsSettingsIsTheFiltersLabel) {
    const TestPage page = AppPage(2);
    ExpectIppPass(app.Ipp("print-label-settings.test",
                          {"media=" + std::string(kLabel), "tracking=continuous", "darkness=21",
                           "speed=7620", "orientation=5", "gap=2", "alignment=center"},
                          WritePwgRaster(files / "label.pwg", {page})),
                  "printing with settings");
    // print-darkness +21 on 50 %: level 10; 3 inches/sec: speed 2; continuous:
    // gap type 0; reverse-landscape: a quarter turn clockwise (1); centred (1).
    const std::string expected = FilterOutput({FilterPage(page, "w136h85", {10, 2, 0, 2, 1, 1})});
    EXPECT_EQ(OnlyDeviceFile(), expected);
    const vexo::DecodedPage label = OnlyLabel();
    EXPECT_EQ(label.darkness, 10);
    EXPECT_EQ(label.speed, 2);
    EXPECT_EQ(label.gapType, 0);
}

TEST_F(App, PrinterDefaultsReachTheLabel) {
    ExpectIppPass(
        app.AdminIpp("set-defaults.test", {"darkness=100", "speed=5080", "gap=5", "alignment=end"}),
        "setting the printer's defaults");
    const TestPage page = AppPage(7);
    Print(WritePwgRaster(files / "label.pwg", {page}), "image/pwg-raster");
    // Darkest (14), 2 inches/sec (speed 1), 5 mm gaps, the end of the head.
    EXPECT_EQ(OnlyDeviceFile(), FilterOutput({FilterPage(page, "w136h85", {14, 1, 1, 5, 0, 2})}));
    EXPECT_EQ(OnlyLabel().gapDots, 40);
}

TEST_F(App, TwoPagesOfPwgRasterAreTheFiltersTwoLabels) {
    const TestPage first = AppPage(3), second = AppPage(4);
    Print(WritePwgRaster(files / "labels.pwg", {first, second}), "image/pwg-raster");
    const std::vector<unsigned> settings = {7, 255, 1, 3, 0, 0};
    const std::string expected = FilterOutput(
        {FilterPage(first, "w136h85", settings), FilterPage(second, "w136h85", settings)});
    EXPECT_EQ(OnlyDeviceFile(), expected);
    EXPECT_EQ(vexo::DecodeStream(expected).pages.size(), 2u);
}

// Apple raster, as iPhones and iPads send it: the same label as from PWG raster.
TEST_F(App, AppleRasterIsTheFiltersLabel) {
    const TestPage page = AppPage(8);
    const std::string file = files / "label.urf";
    vexotest::WriteFile(file, vexotest::WriteRaster({page}, CUPS_RASTER_WRITE_APPLE));
    Print(file, "image/urf");
    EXPECT_EQ(OnlyDeviceFile(), FilterOutput({FilterPage(page, "w136h85", {7, 255, 1, 3, 0, 0})}));
}

TEST_F(App, PngLabel) {
    Print(SAMPLES_DIR "/label.png", "image/png");
    const vexo::DecodedPage label = OnlyLabel();
    EXPECT_EQ(label.lineBytes, 48u);
    EXPECT_GT(label.lines, 100u);
    EXPECT_LE(label.lines, 239u);
    EXPECT_GT(Dots(label), 1000u);
    EXPECT_EQ(label.darkness, 7);
}

TEST_F(App, JpegLabel) {
    // The sample label as a JPEG, drawn at the head's resolution.
    const vexotest::ProcessResult jpeg =
        vexotest::RunProcess({vexocups::Tool("pdftoppm"), "-jpeg", "-r", "203", "-singlefile",
                              SAMPLES_DIR "/label.pdf", files / "label"});
    ASSERT_EQ(jpeg.status, 0) << jpeg.err;
    Print(files / "label.jpg", "image/jpeg");
    const vexo::DecodedPage label = OnlyLabel();
    EXPECT_EQ(label.lineBytes, 48u);
    EXPECT_GT(label.lines, 100u);
    EXPECT_GT(Dots(label), 1000u);
}

// A grey page: a ramp across, a mid grey band and soft-edged bars. Bi-level
// is the filter's threshold of it and monochrome the filter's dither, byte for
// byte; the mid grey burns nothing by the threshold and about half by the dither.
TEST_F(App, GreyPagesAreTheFiltersThresholdAndDither) {
    const TestPage grey = vexoapptest::AppPage([](unsigned x, unsigned y) {
        if (y < 60)
            return uint8_t(255 - x * 255 / 382);
        if (y < 120)
            return uint8_t(160);
        const unsigned phase = x % 24;  // bars 12 dots wide with 2-dot soft edges
        return uint8_t(phase < 2 ? 64 + phase * 64 : phase < 12 ? 0 : phase < 14 ? 192 : 255);
    });
    const std::string file = WritePwgRaster(files / "grey.pwg", {grey});
    Print(file, "image/pwg-raster", "bi-level");
    Print(file, "image/pwg-raster", "monochrome");
    const std::vector<std::string> device = app.DeviceFiles();
    ASSERT_EQ(device.size(), 2u);
    const std::vector<unsigned> settings = {7, 255, 1, 3, 0, 0};
    EXPECT_EQ(device[0],
              FilterOutput({FilterPage(grey, "w136h85", settings, vexoapptest::kThresholdMode)}));
    EXPECT_EQ(device[1],
              FilterOutput({FilterPage(grey, "w136h85", settings, vexoapptest::kDitherMode)}));

    const vexo::DecodeResult threshold = vexo::DecodeStream(device[0]);
    const vexo::DecodeResult dither = vexo::DecodeStream(device[1]);
    ASSERT_TRUE(threshold.ok && dither.ok);
    ASSERT_EQ(threshold.pages.size(), 1u);
    ASSERT_EQ(dither.pages.size(), 1u);
    unsigned burnt[2] = {0, 0}, area = 0;
    for (unsigned y = 60; y < 120; y++)
        for (unsigned x = 0; x < 383; x++, area++) {
            burnt[0] += threshold.pages[0].Dot(x, y);
            burnt[1] += dither.pages[0].Dot(x, y);
        }
    EXPECT_EQ(burnt[0], 0u);
    EXPECT_GT(burnt[1], area / 4);
    EXPECT_LT(burnt[1], area * 3 / 4);
}

// A client's raster header names its page's size: pages larger than the job
// processor holds (a side over 65536 dots, or over 16 MiB of dots) end their job
// as unprintable before anything is held, sent or read, and the app prints on.
TEST_F(App, PagesTooLargeToHoldAreRefused) {
    const struct {
        unsigned width, height;
    } claims[] = {{70000, 10}, {100, 1u << 20}, {20000, 20000}};
    for (const auto &claim : claims) {
        TestPage page;
        cupsRasterInitPWGHeader(&page.header, pwgMediaForPWG(kLabel), "sgray_8", 203, 203,
                                "one-sided", nullptr);
        page.header.cupsWidth = claim.width;
        page.header.cupsHeight = claim.height;
        page.header.cupsBytesPerLine = claim.width;
        const std::string file = WritePwgRaster(files / "huge.pwg", {page});  // header alone
        ExpectIppPass(app.Ipp("print-too-large.test", {}, file),
                      std::to_string(claim.width) + " x " + std::to_string(claim.height));
    }
    for (const std::string &file : app.DeviceFiles())
        EXPECT_TRUE(file.empty()) << file.size() << " bytes reached the device";
    const TestPage label = AppPage(10);
    Print(WritePwgRaster(files / "label.pwg", {label}), "image/pwg-raster");
    EXPECT_EQ(app.DeviceFiles().back(),
              FilterOutput({FilterPage(label, "w136h85", {7, 255, 1, 3, 0, 0})}));
}

// The test page is a new file of the directory given (the server's spool),
// made exclusively and for the server alone.
TEST_F(App, TestPageIsALabel) {
    char path[1024], second[1024];
    ASSERT_NE(vexoapp::WriteTestPage(files.Path(), path, sizeof(path)), nullptr);
    ASSERT_NE(vexoapp::WriteTestPage(files.Path(), second, sizeof(second)), nullptr);
    EXPECT_NE(std::string(path), std::string(second));
    EXPECT_EQ(std::string(path).rfind(files.Path() + "/test-page-", 0), 0u) << path;
    struct stat info;
    ASSERT_EQ(lstat(path, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    unlink(second);
    Print(path, "image/png");
    const vexo::DecodedPage label = OnlyLabel();
    EXPECT_EQ(label.lines, 239u);
    EXPECT_TRUE(label.Dot(17, 17));   // the frame
    EXPECT_FALSE(label.Dot(10, 10));  // the margin around it
    EXPECT_GT(Dots(label), 5000u);
    unlink(path);
}

TEST_F(App, ThePrintersOwnStreamPassesThroughOnceDecoded) {
    const std::string stream =
        FilterOutput({FilterPage(AppPage(5), "w136h85", {3, 1, 2, 4, 0, 0})});
    vexotest::WriteFile(files / "label.vexo", stream);
    Print(files / "label.vexo", "application/vnd.vexo");
    EXPECT_EQ(OnlyDeviceFile(), stream);
}

// A stream that ends inside a label is aborted as a document format error, and
// PDF, which PAPPL does not render, is aborted; neither sends a byte.
TEST_F(App, ABrokenStreamIsRefusedAndNothingIsSent) {
    std::string stream = FilterOutput({FilterPage(AppPage(6), "w136h85", {3, 1, 2, 4, 0, 0})});
    stream.resize(stream.size() / 2);  // ends inside the label
    vexotest::WriteFile(files / "broken.vexo", stream);
    ExpectIppPass(
        app.Ipp("print-refused.test", {"pdf=" SAMPLES_DIR "/label.pdf"}, files / "broken.vexo"),
        "a broken stream, and a PDF");
    for (const std::string &file : app.DeviceFiles())
        EXPECT_TRUE(file.empty()) << file.size() << " bytes reached the device";
}

}  // namespace
