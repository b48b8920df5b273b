// The printer application through IPP on 127.0.0.1: what it says it offers, and
// what reaches its device for PWG raster, PNG, JPEG and the printer's own stream.
// For the same page and settings the device receives exactly what the filter writes.
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "image_files.h"
#include "image_reading.h"
#include "ipp_client.h"
#include "printer_app.h"
#include "printer_port.h"
#include "raster_writer.h"
#include "silent_client.h"
#include "test_page.h"
#include "vexo_stream.h"
#include "wait.h"

using vexoapptest::AppPage;
using vexoapptest::BecomesHeld;
using vexoapptest::Dots;
using vexoapptest::ExpectIppPass;
using vexoapptest::FilterOutput;
using vexoapptest::FilterPage;
using vexoapptest::Picture;
using vexoapptest::PrinterApp;
using vexoapptest::SilentClient;
using vexotest::TestPage;

namespace {

constexpr const char *kLabel = "om_w136h85_48x30mm";
// The printer's defaults as the filter's settings: darkness 50 % (level 7), its
// own speed, gap labels with 3 mm gaps, no turn, start alignment.
const std::vector<unsigned> kDefaults = {7, 255, 1, 3, 0, 0};

// The filter's label of a page the app makes, on the default label in the
// printer's defaults, by the grey mode (dither: the app's monochrome).
std::string DefaultLabel(const TestPage &page, unsigned mode = vexoapptest::kDitherMode) {
    return FilterOutput({FilterPage(page, "w136h85", kDefaults, mode)});
}

// The raster formats clients send, each with its writer.
struct RasterFormat {
    const char *format;
    cups_mode_t writer;
};
const RasterFormat kRasterFormats[] = {{"image/pwg-raster", CUPS_RASTER_WRITE_PWG},
                                       {"image/urf", CUPS_RASTER_WRITE_APPLE}};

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

    vexo::DecodedPage OnlyLabel() { return OnlyLabelOf(OnlyDeviceFile()); }

    static vexo::DecodedPage OnlyLabelOf(const std::string &stream) {
        const vexo::DecodeResult decoded = vexo::DecodeStream(stream);
        EXPECT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.pages.size(), 1u);
        return decoded.pages.empty() ? vexo::DecodedPage() : decoded.pages[0];
    }

    // Prints the file; more: further variables of print-label.test.
    void Print(const std::string &file, const std::string &format,
               const std::string &colorMode = "monochrome",
               const std::vector<std::string> &more = {}) {
        std::vector<std::string> vars = {"format=" + format, "media=" + std::string(kLabel),
                                         "colormode=" + colorMode,
                                         "jobname=label-" + std::to_string(++m_jobs)};
        vars.insert(vars.end(), more.begin(), more.end());
        ExpectIppPass(app.Ipp("print-label.test", vars, file), "printing " + file);
    }

    // A document of the one page in the raster format, in a file of the name.
    std::string RasterFile(const std::string &name, const TestPage &page,
                           const RasterFormat &format) {
        const std::string file = files / name;
        vexotest::WriteFile(file, vexotest::WriteRaster({page}, format.writer));
        return file;
    }

    // Records a failure unless the job of that name printed the filter's label
    // of the page.
    void ExpectPrinted(const std::string &jobName, const TestPage &page,
                       unsigned mode = vexoapptest::kDitherMode) {
        EXPECT_TRUE(vexotest::ReadFile(app.DeviceFile(jobName)) == DefaultLabel(page, mode))
            << jobName;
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

// A job's label settings that the printer does not offer are not used and not
// dropped in silence: the answer returns them as ignored and the job prints on
// the printer's defaults; a client that asks for fidelity (and Validate-Job)
// is refused with them, and nothing prints.
TEST_F(App, UnsupportedLabelSettingsOfAJobAreReported) {
    const TestPage page = AppPage(16);
    const std::string file = WritePwgRaster(files / "label.pwg", {page});
    vexoapptest::IppClient client(app.Port(), app.PrinterUri());
    struct {
        ipp_op_t op;
        bool fidelity;
        ipp_status_t status;
    } const cases[] = {
        {IPP_OP_VALIDATE_JOB, false, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES},
        {IPP_OP_PRINT_JOB, true, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES},
        {IPP_OP_PRINT_JOB, false, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED},
    };
    int printed = 0;
    for (const auto &sent : cases) {
        SCOPED_TRACE(std::string(ippOpString(sent.op)) + (sent.fidelity ? " with fidelity" : ""));
        ipp_t *request = client.NewRequest(sent.op);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     "image/pwg-raster");
        if (sent.fidelity)
            ippAddBoolean(request, IPP_TAG_OPERATION, "ipp-attribute-fidelity", 1);
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "label-gap-length", 99);
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "label-horizontal-alignment", nullptr,
                     "middle");
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "label-darkness-source", nullptr,
                     "configured");
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-speed", 99999);
        ipp_t *answer = client.Send(request, sent.op == IPP_OP_PRINT_JOB ? file.c_str() : nullptr);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(ippGetStatusCode(answer), sent.status) << cupsLastErrorString();
        std::vector<std::string> unsupported;
        for (ipp_attribute_t *attr = ippFirstAttribute(answer); attr;
             attr = ippNextAttribute(answer)) {
            char value[256];
            ippAttributeString(attr, value, sizeof(value));
            if (ippGetGroupTag(attr) == IPP_TAG_UNSUPPORTED_GROUP)
                unsupported.push_back(std::string(ippGetName(attr)) + "=" + value);
        }
        // A refusal comes before PAPPL's own checks, which name the speed.
        std::vector<std::string> expected = {"label-gap-length=99",
                                             "label-horizontal-alignment=middle"};
        if (sent.status == IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED)
            expected.push_back("print-speed=99999");
        EXPECT_EQ(unsupported, expected);
        if (const int id = ippGetInteger(ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER), 0)) {
            printed++;
            const ipp_jstate_t state = client.WaitForFinalState(
                id, std::chrono::steady_clock::now() + std::chrono::seconds(30));
            EXPECT_EQ(state, IPP_JSTATE_COMPLETED) << app.Log();
        }
        ippDelete(answer);
    }
    EXPECT_EQ(printed, 1);
    EXPECT_EQ(OnlyDeviceFile(), DefaultLabel(page));
}

// A printer default out of range in the state file (which PAPPL 1.3.1 loads
// as it stands; an older version stored it as it was given) is not used: each
// job says so and prints with the built-in 3 mm gap, and the other defaults.
TEST_F(App, UnsupportedStoredDefaultsAreReportedOnTheJob) {
    ExpectIppPass(
        app.AdminIpp("set-defaults.test", {"darkness=100", "speed=0", "gap=5", "alignment=end"}),
        "setting the printer's defaults");
    app.Stop();
    std::string state = vexotest::ReadFile(app.StateFile());
    const std::string stored = "label-gap-length-default 5";
    const size_t at = state.find(stored);
    ASSERT_NE(at, std::string::npos) << state;
    state.replace(at, stored.size(), "label-gap-length-default 99");
    vexotest::WriteFile(app.StateFile(), state);
    ASSERT_TRUE(app.StartAgain()) << app.Log();

    const TestPage page = AppPage(17);
    Print(WritePwgRaster(files / "label.pwg", {page}), "image/pwg-raster", "monochrome",
          {"reasons=warnings-detected", "message=/label-gap-length=99/"});
    // Darkest (14) and the end of the head as set, and the built-in 3 mm gap.
    EXPECT_EQ(OnlyDeviceFile(), FilterOutput({FilterPage(page, "w136h85", {14, 255, 1, 3, 0, 2})}));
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

// print-quality is the speed when the job and the printer name none: draft the
// fastest (speed 4), normal the printer's own, high the slowest (speed 0).
TEST_F(App, PrintQualityIsASpeed) {
    const TestPage page = AppPage(15);
    WritePwgRaster(files / "label.pwg", {page});
    const struct {
        const char *quality;
        unsigned speed;
    } cases[] = {{"3", 4}, {"4", 255}, {"5", 0}};
    for (const auto &test : cases) {
        Print(files / "label.pwg", "image/pwg-raster", "monochrome",
              {std::string("quality=") + test.quality});
        EXPECT_EQ(app.DeviceFiles().back(),
                  FilterOutput({FilterPage(page, "w136h85", {7, test.speed, 1, 3, 0, 0})}))
            << "print-quality " << test.quality;
    }
}

// Apple raster, as iPhones and iPads send it: the same label as from PWG raster.
TEST_F(App, AppleRasterIsTheFiltersLabel) {
    const TestPage page = AppPage(8);
    const std::string file = files / "label.urf";
    vexotest::WriteFile(file, vexotest::WriteRaster({page}, CUPS_RASTER_WRITE_APPLE));
    Print(file, "image/urf");
    EXPECT_EQ(OnlyDeviceFile(), FilterOutput({FilterPage(page, "w136h85", {7, 255, 1, 3, 0, 0})}));
}

// The values of one printer attribute, as text.
std::vector<std::string> Values(ipp_t *attrs, const char *name) {
    std::vector<std::string> values;
    ipp_attribute_t *attr = ippFindAttribute(attrs, name, IPP_TAG_ZERO);
    for (int i = 0; attr && i < ippGetCount(attr); i++) {
        char text[256];
        if (ippGetValueTag(attr) == IPP_TAG_RESOLUTION) {
            ipp_res_t units;
            int y;
            snprintf(text, sizeof(text), "%d", ippGetResolution(attr, i, &y, &units));
        } else {
            snprintf(text, sizeof(text), "%s", ippGetString(attr, i, nullptr));
        }
        values.push_back(text);
    }
    return values;
}

// A phone or a tablet prints as the IPP Everywhere clients of iOS and Android do: it
// asks for the printer's attributes, then sends Apple raster or PWG raster of the
// default label, at a resolution the printer offers for it, one-sided, in each colour
// mode offered. Every label is the filter's label of the same picture in the matching
// halftoning.
TEST_F(App, APhonesJobsAreTheFiltersLabels) {
    vexoapptest::IppClient phone(app.Port(), app.PrinterUri());
    ipp_t *attrs = phone.PrinterAttributes();
    ASSERT_NE(attrs, nullptr);
    const std::vector<std::string> pwgResolutions =
        Values(attrs, "pwg-raster-document-resolution-supported");
    std::vector<std::string> urfResolutions;
    for (const std::string &value : Values(attrs, "urf-supported"))
        if (value.rfind("RS", 0) == 0)
            urfResolutions.push_back(value.substr(2));
    const std::vector<std::string> modes = Values(attrs, "print-color-mode-supported");
    const std::vector<std::string> sides = Values(attrs, "sides-supported");
    const std::vector<std::string> media = Values(attrs, "media-default");
    ippDelete(attrs);
    ASSERT_EQ(media, std::vector<std::string>{kLabel});
    EXPECT_NE(std::find(sides.begin(), sides.end(), "one-sided"), sides.end());
    EXPECT_NE(std::find(modes.begin(), modes.end(), "bi-level"), modes.end());
    EXPECT_NE(std::find(modes.begin(), modes.end(), "monochrome"), modes.end());
    // The pages are made at the head's resolution, the one the printer offers.
    ASSERT_EQ(pwgResolutions, std::vector<std::string>{"203"});
    ASSERT_EQ(urfResolutions, std::vector<std::string>{"203"});

    unsigned seed = 20;
    for (const RasterFormat &format : kRasterFormats) {
        for (const std::string &mode : modes) {
            if (mode != "bi-level" && mode != "monochrome")
                continue;
            SCOPED_TRACE(std::string(format.format) + ", " + mode);
            const TestPage page = AppPage(seed++);
            const std::string name = "phone-" + std::to_string(seed);
            ipp_status_t status;
            const int id = phone.Print(RasterFile(name, page, format), format.format, name, &status,
                                       mode.c_str());
            ASSERT_NE(id, 0) << ippErrorString(status);
            const ipp_jstate_t state = phone.WaitForFinalState(
                id, std::chrono::steady_clock::now() + std::chrono::seconds(30));
            ASSERT_EQ(state, IPP_JSTATE_COMPLETED) << app.Log();
            ExpectPrinted(
                name, page,
                mode == "bi-level" ? vexoapptest::kThresholdMode : vexoapptest::kDitherMode);
        }
    }
}

// A grey page: a ramp across, a mid grey band and soft-edged bars. Bi-level
// is the filter's threshold of it and monochrome the filter's dither, byte for
// byte; the mid grey burns nothing by the threshold and its darkness by the dither.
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
    // Error diffusion keeps the darkness of a grey: the band's dots are its
    // darkness, 95 of 255 a pixel, but for the error carried across its edges,
    // at most 127 of 255 (half a dot) at each pixel of its rim.
    const unsigned rim = 2 * 383 + 2 * 60;
    EXPECT_NEAR(burnt[1], area * 95.0 / 255, rim * 127.0 / 255) << area;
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
TEST_F(App, ThePrintersOwnStreamPassesThroughOnceDecoded) {
    const std::string stream =
        FilterOutput({FilterPage(AppPage(5), "w136h85", {3, 1, 2, 4, 0, 0})});
    vexotest::WriteFile(files / "label.vexo", stream);
    Print(files / "label.vexo", "application/vnd.vexo");
    EXPECT_EQ(OnlyDeviceFile(), stream);
}

// A stream that ends inside a label is aborted as a document format error, and
// so is a PDF that holds no page; neither sends a byte.
TEST_F(App, ABrokenStreamIsRefusedAndNothingIsSent) {
    std::string stream = FilterOutput({FilterPage(AppPage(6), "w136h85", {3, 1, 2, 4, 0, 0})});
    stream.resize(stream.size() / 2);  // ends inside the label
    vexotest::WriteFile(files / "broken.vexo", stream);
    vexotest::WriteFile(files / "pageless.pdf", "%PDF-1.4\n" + std::string(4096, 'Z'));
    ExpectIppPass(
        app.Ipp("print-refused.test", {"pdf=" + files / "pageless.pdf"}, files / "broken.vexo"),
        "a broken stream, and a PDF without a page");
    for (const std::string &file : app.DeviceFiles())
        EXPECT_TRUE(file.empty()) << file.size() << " bytes reached the device";
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Images: the label of a PNG or JPEG is the filter's label of its picture as
// it looks, on the label PAPPL sets up (383 x 239 dots for 48 x 30 mm).

const struct ColourMode {
    const char *name;
    unsigned filterMode;
} kColourModes[] = {{"bi-level", vexoapptest::kThresholdMode},
                    {"monochrome", vexoapptest::kDitherMode}};

TestPage PageOf(const Picture &picture) {
    return AppPage([&](unsigned x, unsigned y) { return picture.At(x, y); });
}

Picture LabelSized(const std::function<Picture(unsigned, unsigned)> &make) {
    const TestPage label = AppPage([](unsigned, unsigned) { return uint8_t(255); });
    return make(label.header.cupsWidth, label.header.cupsHeight);
}

std::string FilterLabel(const Picture &picture, unsigned mode) {
    return DefaultLabel(PageOf(picture), mode);
}

// A picture at least as large as the label each way, fitted to it as PAPPL
// maps pixels: dot x takes pixel x * width / label width, and so the rows.
Picture FittedToLabel(const Picture &picture) {
    return LabelSized([&](unsigned width, unsigned height) {
        Picture fitted{width, height, std::vector<uint8_t>(size_t(width) * height)};
        for (unsigned y = 0; y < height; y++)
            for (unsigned x = 0; x < width; x++)
                fitted.pixels[size_t(y) * width + x] =
                    picture.At(x * picture.width / width, y * picture.height / height);
        return fitted;
    });
}

// The picture of an image file as the application reads it.
Picture AsTheApplicationReadsIt(vexoapp::ImageKind kind, const std::string &file) {
    vexoapp::GreyImage read;
    vexoapp::JobText error;
    EXPECT_TRUE(vexoapp::ReadImage(kind, vexotest::ReadFile(file), &read, &error))
        << error.English();
    return Picture{read.width, read.height, read.pixels};
}

// Every depth and colour type, with transparency, interlaced: in both colour
// modes the filter's label of the picture itself, with and without the
// image's resolution.
TEST_F(App, EveryPngLayoutPrintsAsItLooks) {
    std::vector<std::string> cases, expected;
    unsigned index = 0;
    for (const vexoapptest::PngLayout &layout : vexoapptest::PngLayouts()) {
        const Picture picture = LabelSized([&](unsigned width, unsigned height) {
            return vexoapptest::LabelPicture(width, height, vexoapptest::LevelsOf(layout));
        });
        const std::string file = files / (std::string(layout.name) + ".png");
        vexotest::WriteFile(file, vexoapptest::EncodePng(layout, picture, index++ % 2 ? 203 : 0));
        for (const ColourMode &mode : kColourModes) {
            Print(file, "image/png", mode.name);
            cases.push_back(std::string(layout.name) + " in " + mode.name);
            expected.push_back(FilterLabel(picture, mode.filterMode));
        }
    }
    const std::vector<std::string> device = app.DeviceFiles();
    ASSERT_EQ(device.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_TRUE(device[i] == expected[i]) << cases[i];
}

// JPEG keeps a picture within a few levels of itself: the label is the
// filter's label of the picture as read, and in bi-level the threshold of the
// black and white picture itself.
TEST_F(App, EveryJpegLayoutPrintsAsItLooks) {
    const Picture picture = LabelSized(vexoapptest::BlockPicture);
    std::vector<std::string> cases, expected;
    for (const vexoapptest::JpegCase &jpeg : vexoapptest::JpegCases()) {
        const std::string bytes = vexoapptest::EncodeJpeg(jpeg.layout, picture, 203);
        const std::string file = files / (std::string(jpeg.name) + ".jpg");
        vexotest::WriteFile(file, bytes);
        vexoapp::GreyImage read;
        vexoapp::JobText error;
        ASSERT_TRUE(vexoapp::ReadImage(vexoapp::ImageKind::kJpeg, bytes, &read, &error))
            << error.English();
        const Picture asRead{read.width, read.height, read.pixels};
        for (const ColourMode &mode : kColourModes) {
            Print(file, "image/jpeg", mode.name);
            cases.push_back(std::string(jpeg.name) + " in " + mode.name);
            expected.push_back(FilterLabel(asRead, mode.filterMode));
        }
        EXPECT_TRUE(expected[expected.size() - 2] ==
                    FilterLabel(picture, vexoapptest::kThresholdMode))
            << jpeg.name << " in bi-level";
    }
    const std::vector<std::string> device = app.DeviceFiles();
    ASSERT_EQ(device.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_TRUE(device[i] == expected[i]) << cases[i];
}

// The bundled sample (384 x 240, 1-bit grey, 203 dpi) is a dot larger than
// the label each way, so it is fitted to 383 x 239: dot x takes pixel
// x * 384 / 383 (the one pixel left over falls at the end), row y pixel row
// y * 240 / 239. Its pixels are read here by libpng's simplified reading, not
// the application's.
TEST_F(App, TheSamplePngPrintsAsItLooks) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, SAMPLES_DIR "/label.png"));
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    ASSERT_EQ(image.width, 384u);
    ASSERT_EQ(image.height, 240u);
    const Picture fitted = FittedToLabel(Picture{image.width, image.height, pixels});
    for (const ColourMode &mode : kColourModes) {
        Print(SAMPLES_DIR "/label.png", "image/png", mode.name);
        EXPECT_TRUE(app.DeviceFiles().back() == FilterLabel(fitted, mode.filterMode)) << mode.name;
    }
    const vexo::DecodedPage label = OnlyLabelOf(app.DeviceFiles().back());
    EXPECT_EQ(label.lineBytes, 48u);
    EXPECT_EQ(label.darkness, 7);
}

// The sample label as a JPEG, drawn at the head's resolution by a real
// producer: a dot larger than the label each way, so fitted, in both colour
// modes the filter's label of its picture.
TEST_F(App, JpegLabel) {
    const vexotest::ProcessResult jpeg =
        vexotest::RunProcess({vexocups::Tool("pdftoppm"), "-jpeg", "-r", "203", "-singlefile",
                              SAMPLES_DIR "/label.pdf", files / "label"});
    ASSERT_EQ(jpeg.status, 0) << jpeg.err;
    const Picture picture = AsTheApplicationReadsIt(vexoapp::ImageKind::kJpeg, files / "label.jpg");
    ASSERT_EQ(picture.width, 384u);
    ASSERT_EQ(picture.height, 240u);
    for (const ColourMode &mode : kColourModes) {
        Print(files / "label.jpg", "image/jpeg", mode.name);
        EXPECT_TRUE(app.DeviceFiles().back() ==
                    FilterLabel(FittedToLabel(picture), mode.filterMode))
            << mode.name;
    }
}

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
    // A picture of 48 x 30 mm at 203 dpi, a dot larger than the label each
    // way: fitted, the filter's label of it.
    const Picture picture = AsTheApplicationReadsIt(vexoapp::ImageKind::kPng, path);
    EXPECT_EQ(picture.width, 384u);
    EXPECT_EQ(picture.height, 240u);
    Print(path, "image/png");
    EXPECT_TRUE(OnlyDeviceFile() == FilterLabel(FittedToLabel(picture), vexoapptest::kDitherMode));
    const vexo::DecodedPage printed = OnlyLabel();
    EXPECT_EQ(printed.lines, 239u);
    EXPECT_TRUE(printed.Dot(17, 17));   // the frame
    EXPECT_FALSE(printed.Dot(10, 10));  // the margin around it
    unlink(path);
}

// Without a resolution an image is fitted to the label, here twice its size;
// with one it prints at its own size where that fits, centred on white.
TEST_F(App, ImagesAreScaledToTheLabel) {
    const Picture picture = LabelSized([](unsigned width, unsigned height) {
        return vexoapptest::LabelPicture(width, height, 16);
    });
    Picture twice{picture.width * 2, picture.height * 2, {}};
    for (unsigned y = 0; y < twice.height; y++)
        for (unsigned x = 0; x < twice.width; x++)
            twice.pixels.push_back(picture.At(x / 2, y / 2));
    const vexoapptest::PngLayout grey8 = {"grey-8", PNG_COLOR_TYPE_GRAY, 8};
    vexotest::WriteFile(files / "twice.png", vexoapptest::EncodePng(grey8, twice, 0));
    Print(files / "twice.png", "image/png", "bi-level");
    EXPECT_TRUE(app.DeviceFiles().back() == FilterLabel(picture, vexoapptest::kThresholdMode));

    const Picture small = vexoapptest::LabelPicture(100, 60, 16);
    vexotest::WriteFile(files / "small.png", vexoapptest::EncodePng(grey8, small, 203));
    Print(files / "small.png", "image/png", "bi-level");
    const Picture centred = LabelSized([&](unsigned width, unsigned height) {
        Picture page{width, height, std::vector<uint8_t>(size_t(width) * height, 255)};
        const unsigned left = (width - 100) / 2, top = (height - 60) / 2;
        for (unsigned y = 0; y < 60; y++)
            for (unsigned x = 0; x < 100; x++)
                page.pixels[size_t(top + y) * width + left + x] = small.At(x, y);
        return page;
    });
    EXPECT_TRUE(app.DeviceFiles().back() == FilterLabel(centred, vexoapptest::kThresholdMode));
}

// A raster stream of the pages, cut to `size` bytes.
std::string CutRaster(const std::vector<TestPage> &pages, cups_mode_t mode, size_t size) {
    return vexotest::WriteRaster(pages, mode).substr(0, size);
}

// The raster with bytes from `offset` on replaced by the value, `size` bytes
// big-endian: a header field as a client might damage it. In PWG raster the
// first header's fields are 4 bytes past their place in cups_page_header2_t;
// in Apple raster the bits per pixel are at 12, the width at 24 and the
// height at 28.
std::string Damaged(std::string bytes, size_t offset, uint32_t value, size_t size = 4) {
    for (size_t i = 0; i < size; i++)
        bytes[offset + i] = char(value >> (8 * (size - 1 - i)));
    return bytes;
}

constexpr size_t kPwgField = 4;  // the sync word before the header

// Apple raster of the pages whose file header announces `announced` pages.
std::string ApplePages(std::vector<TestPage> pages, unsigned announced) {
    for (TestPage &page : pages)
        page.header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = announced;
    return vexotest::WriteRaster(pages, CUPS_RASTER_WRITE_APPLE);
}

// Bad documents end their job at once: aborted (or, for a stream that ends
// between pages, completed with errors) with a message a person understands,
// the cause logged once, no partial label sent; the printer prints on. Each
// is sent with its length and in chunks (ipptool's way without -L, and a
// phone's): a chunked raster page cut short used to keep its job waiting for
// the client until the connection's timeout (60 s), and ipptool gave up on
// the answer. Bound: each request is answered, its job ended, within 20 s
// (at once, in fact; 20 s leave room for a loaded machine and the sanitizers).
TEST_F(App, BadDocumentsEndTheirJobWithAMessage) {
    const vexoapptest::PngLayout grey8 = {"grey-8", PNG_COLOR_TYPE_GRAY, 8};
    const std::string png = vexoapptest::EncodePng(grey8, vexoapptest::NoisyPicture(384, 240), 203);
    const std::string jpeg = vexoapptest::EncodeJpeg(vexoapptest::JpegLayout::kRgb,
                                                     LabelSized(vexoapptest::BlockPicture), 203);
    TestPage first = AppPage(11), second = AppPage(12);
    first.header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 2;
    second.header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 2;
    const size_t onePage = vexotest::WriteRaster({first}, CUPS_RASTER_WRITE_PWG).size();
    const size_t oneApplePage = vexotest::WriteRaster({first}, CUPS_RASTER_WRITE_APPLE).size();
    const std::string inPage =
        "/^The document ends inside page 1 \\(after [0-9]+ of its 239 rows\\)/";
    const std::string pwg = vexotest::WriteRaster({first}, CUPS_RASTER_WRITE_PWG);
    const std::string apple = vexotest::WriteRaster({first}, CUPS_RASTER_WRITE_APPLE);
    const std::string noPage =
        "/^The document cannot be printed: it holds no raster page: its first page header is "
        "missing, damaged or not one of PWG or Apple raster\\.$/";

    const struct {
        const char *what;
        std::string bytes;
        const char *format;
        const char *state;
        const char *reason;
        std::string message;
        const char *logged;
        std::string device;
    } cases[] = {
        {"a PNG cut to 1727 bytes", png.substr(0, 1727), "image/png", "8", "document-format-error",
         "/^The document cannot be printed: the PNG image is damaged or cut short \\(the file "
         "ends early, inside the image\\)\\.$/",
         "PNG document refused: the PNG image is damaged or cut short (the file ends early", ""},
        {"a PDF sent as PNG", vexotest::ReadFile(SAMPLES_DIR "/label.pdf"), "image/png", "8",
         "document-format-error",
         "/^The document cannot be printed: it is not a PNG image \\(it does not begin as one "
         "does\\)\\.$/",
         "PNG document refused: it is not a PNG image (it does not begin", ""},
        {"a JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), "image/jpeg", "8",
         "document-format-error",
         "/^The document cannot be printed: it is not a JPEG image, or a damaged or cut one "
         "\\(Premature end of JPEG file\\)\\.$/",
         "or a damaged or cut one (Premature end of JPEG file)", ""},
        {"a PNG sent as JPEG", png, "image/jpeg", "8", "document-format-error",
         "/^The document cannot be printed: it is not a JPEG image, or a damaged or cut one "
         "\\(Not a JPEG file: starts with 0x89 0x50\\)\\.$/",
         "or a damaged or cut one (Not a JPEG file: starts with 0x89 0x50)", ""},
        {"PWG raster cut inside its page", CutRaster({first}, CUPS_RASTER_WRITE_PWG, onePage - 700),
         "image/pwg-raster", "8", "document-format-error", inPage, "Page 1 ends after", ""},
        {"Apple raster cut inside its page",
         CutRaster({first}, CUPS_RASTER_WRITE_APPLE, oneApplePage - 700), "image/urf", "8",
         "document-format-error", inPage, "Page 1 ends after", ""},
        {"PWG raster cut inside its first header", CutRaster({first}, CUPS_RASTER_WRITE_PWG, 1000),
         "image/pwg-raster", "8", "document-format-error", noPage,
         "The raster document holds no page it can read", ""},
        {"PWG raster of bytes-per-line 0xFFFFFFFF",
         Damaged(pwg, kPwgField + offsetof(cups_page_header2_t, cupsBytesPerLine), 0xFFFFFFFF),
         "image/pwg-raster", "8", "document-format-error", noPage,
         "The raster document holds no page it can read", ""},
        {"PWG raster of 0 bits a pixel",
         Damaged(pwg, kPwgField + offsetof(cups_page_header2_t, cupsBitsPerPixel), 0),
         "image/pwg-raster", "8", "document-format-error", noPage,
         "The raster document holds no page it can read", ""},
        {"PWG raster of width 0xFFFFFFFF",
         Damaged(pwg, kPwgField + offsetof(cups_page_header2_t, cupsWidth), 0xFFFFFFFF),
         "image/pwg-raster", "8", "document-format-error",
         "/^The document cannot be printed: page 1 is 4294967295 x 239 pixels of 8 bits \\(383 "
         "bytes a row\\), which is not a page of 1- or 8-bit rows the printer takes\\.$/",
         "The raster document has a page the printer does not take", ""},
        {"Apple raster of 24-bit grey", Damaged(apple, 12, 24, 1), "image/urf", "8",
         "document-format-error", noPage, "The raster document holds no page it can read", ""},
        {"Apple raster of 0 x 0 pixels", Damaged(Damaged(apple, 24, 0), 28, 0), "image/urf", "8",
         "document-format-error", noPage, "The raster document holds no page it can read", ""},
        {"random bytes of no format", std::string(4096, '\x5a'), "application/octet-stream", "8",
         "document-format-error",
         "/^The document cannot be printed: it is none of the formats the printer takes \\(PWG "
         "or Apple raster, PDF, PNG, JPEG or the printer's own stream\\)\\.$/",
         "The document is of no format the printer takes", ""},
        {"Apple raster that announces 3 pages and holds 1", ApplePages({first}, 3), "image/urf",
         "9", "job-completed-with-errors",
         "/^The document ends after page 1 of the 3 it announces: it is cut short or damaged\\.$/",
         "The document ends after page 1 of 3", DefaultLabel(first)},
        {"PWG raster cut inside the header of its second page",
         CutRaster({first, second}, CUPS_RASTER_WRITE_PWG, onePage + 100), "image/pwg-raster", "9",
         "job-completed-with-errors",
         "/^The document ends after page 1 of the 2 it announces: it is cut short or damaged\\.$/",
         "The document ends after page 1 of 2", DefaultLabel(first)},
    };
    unsigned job = 0;
    for (const auto &c : cases)
        for (const bool chunked : {false, true}) {
            const std::string what = c.what + std::string(chunked ? ", in chunks" : "");
            const std::string file = files / "broken";
            vexotest::WriteFile(file, c.bytes);
            const size_t sentBefore = app.DeviceFiles().size();
            const auto sending = std::chrono::steady_clock::now();
            ExpectIppPass(
                app.Ipp("print-broken.test",
                        {"format=" + std::string(c.format), "language=en",
                         "state=" + std::string(c.state), "reason=" + std::string(c.reason),
                         "message=" + c.message, "jobname=broken-" + std::to_string(++job)},
                        file, "", "",
                        chunked ? std::vector<std::string>{} : std::vector<std::string>{"-L"}),
                what);
            EXPECT_LT(std::chrono::steady_clock::now() - sending, std::chrono::seconds(20)) << what;
            // The device makes a file for a job only at its first byte.
            const std::vector<std::string> sent = app.DeviceFiles();
            EXPECT_TRUE((sent.size() > sentBefore ? sent.back() : std::string()) == c.device)
                << what;
            // One error line for the job, which says why.
            std::vector<std::string> errors;
            std::istringstream log(app.Log());
            const std::string tag = "] [Job " + std::to_string(job) + "] ";
            for (std::string line; std::getline(log, line);)
                if (line.rfind("E [", 0) == 0 && line.find(tag) != std::string::npos)
                    errors.push_back(line);
            ASSERT_EQ(errors.size(), 1u) << what << "\n" << app.Log();
            EXPECT_NE(errors[0].find(c.logged), std::string::npos) << what << ": " << errors[0];
        }
    EXPECT_EQ(app.Log().find("Read Error"), std::string::npos);
    const TestPage label = AppPage(13);
    Print(WritePwgRaster(files / "label.pwg", {label}), "image/pwg-raster");
    EXPECT_TRUE(app.DeviceFiles().back() == DefaultLabel(label));
}

// A raster stream in two halves, the first ending inside its page.
std::vector<std::string> Halves(const TestPage &page, cups_mode_t writer) {
    const std::string bytes = vexotest::WriteRaster({page}, writer);
    return {bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2)};
}

// A client that sends its raster in chunks as it makes it and pauses 3 s
// inside the page (longer than the steps in which the application waits for
// its data) still gets its label, the filter's label of the page.
TEST_F(App, AClientThatPausesInsideAPageGetsItsLabel) {
    vexoapptest::IppClient client(app.Port(), app.PrinterUri());
    unsigned seed = 30;
    for (const RasterFormat &format : kRasterFormats) {
        SCOPED_TRACE(format.format);
        const TestPage page = AppPage(++seed);
        const auto pause = [](size_t part) {
            // The client's silence is what the test is about: a fixed pause.
            if (part == 0)
                std::this_thread::sleep_for(std::chrono::seconds(3));
        };
        ipp_status_t status;
        const int id = client.PrintInParts(Halves(page, format.writer), pause, format.format,
                                           "paused-" + std::to_string(seed), &status);
        ASSERT_NE(id, 0) << ippErrorString(status);
        EXPECT_EQ(client.WaitForFinalState(
                      id, std::chrono::steady_clock::now() + std::chrono::seconds(20)),
                  IPP_JSTATE_COMPLETED)
            << app.Log();
        EXPECT_TRUE(app.DeviceFiles().back() == DefaultLabel(page));
    }
}

// The job's state as its answer gives it (0 when there is none).
int AnsweredState(ipp_t *answer) {
    return ippGetInteger(ippFindAttribute(answer, "job-state", IPP_TAG_ENUM), 0);
}

// A held raster job is spooled and waits, held, until it is released (a job
// sent after it prints before it); then it prints its label.
TEST_F(App, AHeldRasterJobPrintsWhenReleased) {
    vexoapptest::IppClient client(app.Port(), app.PrinterUri());
    vexoapptest::IppClient admin(app.CommandSocket(), app.PrinterUri());
    unsigned seed = 50;
    for (const RasterFormat &format : kRasterFormats) {
        SCOPED_TRACE(format.format);
        const TestPage page = AppPage(++seed), later = AppPage(++seed);
        const std::string name = "held-" + std::to_string(seed);
        const std::string file = RasterFile(name, page, format);
        ipp_t *request = client.NewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     format.format);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr,
                     "indefinite");
        ipp_t *answer = client.Send(request, file.c_str());
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(ippGetStatusCode(answer), IPP_STATUS_OK) << cupsLastErrorString();
        EXPECT_EQ(AnsweredState(answer), IPP_JSTATE_HELD);
        EXPECT_TRUE(
            ippContainsString(ippFindAttribute(answer, "job-state-reasons", IPP_TAG_KEYWORD),
                              "job-hold-until-specified"));
        const int id = ippGetInteger(ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER), 0);
        ippDelete(answer);
        ASSERT_NE(id, 0);
        // The app prints its jobs in turn: had the held job not waited, it would
        // have printed before a job sent after it completes.
        const std::string laterName = "later-" + std::to_string(seed);
        ipp_status_t status;
        const int laterId =
            client.Print(RasterFile(laterName, later, format), format.format, laterName, &status);
        ASSERT_NE(laterId, 0) << ippErrorString(status);
        EXPECT_EQ(client.WaitForFinalState(
                      laterId, std::chrono::steady_clock::now() + std::chrono::seconds(20)),
                  IPP_JSTATE_COMPLETED)
            << app.Log();
        ExpectPrinted(laterName, later);
        EXPECT_EQ(client.JobState(id), IPP_JSTATE_HELD);
        EXPECT_EQ(app.DeviceFile(name), "");  // no file yet

        request = admin.NewRequest(IPP_OP_RELEASE_JOB);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        answer = admin.Send(request);
        EXPECT_EQ(ippGetStatusCode(answer), IPP_STATUS_OK) << cupsLastErrorString();
        ippDelete(answer);
        EXPECT_EQ(client.WaitForFinalState(
                      id, std::chrono::steady_clock::now() + std::chrono::seconds(20)),
                  IPP_JSTATE_COMPLETED)
            << app.Log();
        ExpectPrinted(name, page);
    }
}

// A raster job sent while another job prints is taken (not refused as busy)
// and prints after it: here while the first job's client streams its page.
TEST_F(App, ARasterJobSentWhileAnotherPrintsWaitsItsTurn) {
    vexoapptest::IppClient first(app.Port(), app.PrinterUri());
    vexoapptest::IppClient second(app.Port(), app.PrinterUri());
    vexoapptest::IppClient admin(app.CommandSocket(), app.PrinterUri());  // sees every job's name
    unsigned seed = 60;
    for (const RasterFormat &format : kRasterFormats) {
        SCOPED_TRACE(format.format);
        const TestPage streamed = AppPage(++seed), queued = AppPage(++seed);
        const std::string streamedName = "streamed-" + std::to_string(seed),
                          queuedName = "queued-" + std::to_string(seed);
        const std::string file = RasterFile(queuedName, queued, format);
        int queuedId = 0;
        ipp_status_t queuedStatus = IPP_STATUS_ERROR_INTERNAL;
        const auto sendSecond = [&](size_t part) {
            if (part > 0)
                return;
            // Once the app has the first job, whose page is on its way, the second
            // is sent. (The printer says "idle" until a job's document is whole.)
            EXPECT_TRUE(vexotest::WaitUntil([&] { return admin.JobNamed(streamedName) != 0; },
                                            std::chrono::seconds(10),
                                            std::chrono::milliseconds(50)));
            queuedId = second.Print(file, format.format, queuedName, &queuedStatus);
        };
        ipp_status_t status;
        const int streamedId = first.PrintInParts(Halves(streamed, format.writer), sendSecond,
                                                  format.format, streamedName, &status);
        ASSERT_NE(streamedId, 0) << ippErrorString(status);
        ASSERT_NE(queuedId, 0) << ippErrorString(queuedStatus);  // not refused as busy
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        EXPECT_EQ(first.WaitForFinalState(streamedId, deadline), IPP_JSTATE_COMPLETED);
        EXPECT_EQ(second.WaitForFinalState(queuedId, deadline), IPP_JSTATE_COMPLETED) << app.Log();
        ExpectPrinted(streamedName, streamed);
        ExpectPrinted(queuedName, queued);
    }
}

// A client that sends its document a byte now and then (a dying phone, or
// one that means to hold the printer) holds no one else's job: its job waits
// for its document, and another user's job sent meanwhile prints at once,
// while the first still trickles in; the first prints when it is whole.
TEST_F(App, AClientSendingSlowlyHoldsNoOneElsesJob) {
    vexoapptest::IppClient slow(app.Port(), app.PrinterUri()), other(app.Port(), app.PrinterUri());
    const TestPage trickled = AppPage(71), quick = AppPage(72);
    std::vector<std::string> parts = Halves(trickled, CUPS_RASTER_WRITE_PWG);
    const std::string rest = parts.back();
    parts.pop_back();
    const size_t trickledBytes = 5;  // a byte every 3 s
    for (size_t i = 0; i < trickledBytes; i++)
        parts.push_back(rest.substr(i, 1));
    parts.push_back(rest.substr(trickledBytes));
    const std::string quickFile = WritePwgRaster(files / "quick.pwg", {quick});

    std::atomic<bool> trickling{true};
    std::atomic<bool> endedWhileTrickling{false};
    ipp_jstate_t quickState = IPP_JSTATE_PENDING;
    std::thread otherUser;
    const auto after = [&](size_t part) {
        if (part == 0)
            otherUser = std::thread([&] {
                ipp_status_t status;
                const int id = other.Print(quickFile, "image/pwg-raster", "quick", &status);
                quickState = other.WaitForFinalState(
                    id, std::chrono::steady_clock::now() + std::chrono::seconds(30));
                endedWhileTrickling = trickling.load();
            });
        if (part + 1 == parts.size() - 1)
            trickling = false;             // the last part goes out next
        else if (part + 1 < parts.size())  // the trickle under test: a fixed pace
            std::this_thread::sleep_for(std::chrono::seconds(3));
    };
    ipp_status_t status;
    const int slowId = slow.PrintInParts(parts, after, "image/pwg-raster", "trickled", &status);
    otherUser.join();
    ASSERT_NE(slowId, 0) << ippErrorString(status);
    EXPECT_EQ(quickState, IPP_JSTATE_COMPLETED) << app.Log();
    EXPECT_TRUE(endedWhileTrickling);
    EXPECT_EQ(
        slow.WaitForFinalState(slowId, std::chrono::steady_clock::now() + std::chrono::seconds(20)),
        IPP_JSTATE_COMPLETED);
    EXPECT_EQ(app.DeviceFiles(),
              std::vector<std::string>({DefaultLabel(quick), DefaultLabel(trickled)}));
}

// A cancel ends a job while its client is silent inside the document (a
// phone gone out of reach, say), raster or image, sent in chunks or with its
// length: the wait for its data ends
// at once, the job ends cancelled, nothing is printed, and the client then
// gets its answer. Bound: the job is final within 10 s of the cancel (at
// once, in fact); PAPPL's own reading waited for the client as long as the
// connection's timeout, 60 s.
TEST_F(App, ACancelEndsAJobWhoseClientIsSilent) {
    // Cancelled by an administrator: root over the command socket.
    vexoapptest::IppClient admin(app.CommandSocket(), app.PrinterUri());
    const std::string png = vexotest::ReadFile(SAMPLES_DIR "/label.png");
    const std::vector<std::string> pwg = Halves(AppPage(41), CUPS_RASTER_WRITE_PWG),
                                   apple = Halves(AppPage(42), CUPS_RASTER_WRITE_APPLE);
    const struct {
        std::string part;
        const char *format;
        size_t whole;
    } documents[] = {
        {pwg[0], "image/pwg-raster", pwg[0].size() + pwg[1].size()},
        {apple[0], "image/urf", apple[0].size() + apple[1].size()},
        {png.substr(0, png.size() / 2), "image/png", png.size()},
    };
    int id = 0;  // jobs are numbered from 1
    for (const auto &document : documents)
        for (const bool chunked : {true, false}) {
            SCOPED_TRACE(document.format +
                         std::string(chunked ? ", in chunks" : ", with its length"));
            SilentClient client(app, document.part, document.format,
                                "silent-" + std::to_string(++id),
                                chunked ? CUPS_LENGTH_VARIABLE : document.whole);
            ASSERT_TRUE(BecomesHeld(admin, id));
            EXPECT_TRUE(admin.Cancel(id));
            EXPECT_EQ(admin.WaitForFinalState(
                          id, std::chrono::steady_clock::now() + std::chrono::seconds(10)),
                      IPP_JSTATE_CANCELED)
                << app.Log();
            EXPECT_EQ(client.Release(), id);
        }
    const std::string answered =
        "Print-Job successful-ok (Job canceled while its document arrived.)";
    size_t answers = 0;
    for (size_t at = 0; (at = app.Log().find(answered, at)) != std::string::npos; at++)
        answers++;
    EXPECT_EQ(answers, 6u) << app.Log();
    EXPECT_TRUE(app.DeviceFiles().empty());
}

// Stopping the server (its shutdown command, or SIGTERM as a service manager
// sends it) while a client is silent inside a raster page: the job ends
// there, cancelled by the system with a message that says so, the client
// gets its answer and the server exits. Bound: the job is final within 10 s
// of the stop and the server gone within 20 s; the server used to wait for
// the job, and the job for the client, 60 s.
TEST(AppStop, AClientSilentInsideAPageDoesNotHoldTheServer) {
    const struct {
        const char *what;
        std::function<void(PrinterApp &)> stop;
    } ways[] = {
        {"the shutdown command", [](PrinterApp &app) { app.Command({"shutdown"}); }},
        {"SIGTERM", [](PrinterApp &app) { kill(app.Pid(), SIGTERM); }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        PrinterApp app;
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
        {
            vexoapptest::IppClient admin(app.CommandSocket(), app.PrinterUri());
            SilentClient client(app, Halves(AppPage(50), kRasterFormats[0].writer)[0],
                                kRasterFormats[0].format, "silent-50");
            ASSERT_TRUE(BecomesHeld(admin, 1));
            way.stop(app);
            std::string message;
            EXPECT_EQ(admin.WaitForFinalState(
                          1, std::chrono::steady_clock::now() + std::chrono::seconds(10), &message),
                      IPP_JSTATE_CANCELED)
                << app.Log();
            EXPECT_EQ(message, "The server stopped before the document arrived whole.");
            EXPECT_EQ(client.Release(), 1);
        }  // the client and the administrator hang up
        EXPECT_TRUE(app.WaitForExit(20)) << app.Log();
    }
}

}  // namespace

namespace {

// A cancel while an image job prints its copies ends it cancelled: what
// reached the printer is whole labels, each the image's label, and fewer than
// were asked for. The printer is a network one that reads slowly, so that
// the copies still to come are sent while the cancel arrives.
TEST(AppCancel, ACancelledImageJobSendsWholeLabelsOnly) {
    PrinterApp app({"LSAN_OPTIONS=suppressions=" VEXO_APP_TEST_DIR "/pappl-socket-device.supp"});
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    vexoapptest::PrinterPort printer(2);
    ASSERT_NE(printer.Port(), 0);
    const vexotest::ProcessResult add =
        app.Command({"add", "-d", "jw47net", "-v",
                     "socket://127.0.0.1:" + std::to_string(printer.Port()), "-m", "vexo_jw47"});
    ASSERT_EQ(add.status, 0) << add.err;
    // Noise on every pixel: a label of many bytes, copies that fill the socket.
    const Picture picture = LabelSized(vexoapptest::NoisyPicture);
    vexocups::TempDir files;
    vexotest::WriteFile(files / "label.png",
                        vexoapptest::EncodePng({"grey-8", PNG_COLOR_TYPE_GRAY, 8}, picture, 0));
    // As root over the command socket (a job's owner cancels it too, as the
    // administration and driverless tests show).
    ExpectIppPass(
        app.AdminIpp("print-cancel.test", {"format=image/png", "copies=999", "jobname=cancelled"},
                     files / "label.png", "jw47net"),
        "cancelling the copies of a PNG");
    const vexo::DecodeResult sent = vexo::DecodeStream(printer.Received());
    ASSERT_TRUE(sent.ok) << sent.error;
    const vexo::DecodeResult label =
        vexo::DecodeStream(FilterLabel(picture, vexoapptest::kDitherMode));
    ASSERT_EQ(label.pages.size(), 1u);
    EXPECT_GE(sent.pages.size(), 1u);
    EXPECT_LT(sent.pages.size(), 999u);
    for (const vexo::DecodedPage &page : sent.pages)
        EXPECT_TRUE(page.bitmap == label.pages[0].bitmap);
}

}  // namespace

namespace {

// The labels of `copies` copies of a document whose one copy is `labels`
// (each one label's stream): all of them again and again when collated, each
// label repeated in its place when not.
std::string CopiesOf(const std::vector<std::string> &labels, unsigned copies, bool collated) {
    std::string stream;
    for (unsigned outer = 0; outer < (collated ? copies : 1); outer++)
        for (const std::string &label : labels)
            for (unsigned inner = 0; inner < (collated ? 1 : copies); inner++)
                stream += label;
    return stream;
}

// Copies as the client asks for them, in every document format: raster
// documents of two pages collated or not, as asked; an image's one label; the
// printer's own stream again whole (it cannot be taken apart into labels).
// What the device gets is the one copy's labels in that order, byte for byte.
TEST_F(App, CopiesAreMadeAsTheClientAsksInEveryFormat) {
    const TestPage first = AppPage(11), second = AppPage(12);
    const std::vector<std::string> rasterLabels = {DefaultLabel(first), DefaultLabel(second)};
    WritePwgRaster(files / "labels.pwg", {first, second});
    vexotest::WriteFile(files / "labels.urf",
                        vexotest::WriteRaster({first, second}, CUPS_RASTER_WRITE_APPLE));
    const std::string stream =
        FilterOutput({FilterPage(AppPage(13), "w136h85", {3, 1, 2, 4, 0, 0}),
                      FilterPage(AppPage(14), "w136h85", {3, 1, 2, 4, 0, 0})});
    vexotest::WriteFile(files / "labels.vexo", stream);
    const Picture picture = LabelSized([](unsigned width, unsigned height) {
        return vexoapptest::LabelPicture(width, height, 200);
    });
    vexotest::WriteFile(files / "label.png",
                        vexoapptest::EncodePng({"grey-8", PNG_COLOR_TYPE_GRAY, 8}, picture, 0));
    const vexotest::ProcessResult jpeg =
        vexotest::RunProcess({vexocups::Tool("pdftoppm"), "-jpeg", "-r", "203", "-singlefile",
                              SAMPLES_DIR "/label.pdf", files / "label"});
    ASSERT_EQ(jpeg.status, 0) << jpeg.err;

    struct Case {
        const char *file, *format;
        bool collated;
        std::vector<std::string> labels;  // one copy's; empty: what one copy prints
    };
    const Case cases[] = {
        {"labels.pwg", "image/pwg-raster", true, rasterLabels},
        {"labels.pwg", "image/pwg-raster", false, rasterLabels},
        {"labels.urf", "image/urf", true, rasterLabels},
        {"labels.urf", "image/urf", false, rasterLabels},
        {"label.png", "image/png", true, {}},
        {"label.png", "image/png", false, {}},
        {"label.jpg", "image/jpeg", true, {}},
        {"labels.vexo", "application/vnd.vexo", true, {stream}},
    };
    for (const Case &test : cases) {
        std::vector<std::string> labels = test.labels;
        if (labels.empty()) {
            Print(files / test.file, test.format);
            labels = {app.DeviceFiles().back()};
            ASSERT_EQ(vexo::DecodeStream(labels[0]).pages.size(), 1u) << test.file;
        }
        const std::string handling = test.collated ? "separate-documents-collated-copies"
                                                   : "separate-documents-uncollated-copies";
        Print(files / test.file, test.format, "monochrome", {"copies=3", "handling=" + handling});
        EXPECT_TRUE(app.DeviceFiles().back() == CopiesOf(labels, 3, test.collated))
            << test.file << " " << handling << "\n"
            << app.Log();
    }
}

}  // namespace
