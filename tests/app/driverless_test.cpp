// The driverless path end to end: a private cupsd makes an IPP Everywhere queue
// for the printer application (lpadmin -m everywhere, no driver of ours), and a
// PDF label printed there goes through CUPS's own chain into the app, which
// writes the label to its device with the app's label settings.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cups_harness.h"
#include "cups_server.h"
#include "grey_image.h"
#include "ipp_client.h"
#include "printer_app.h"
#include "printer_port.h"
#include "vexo_stream.h"
#include "wait.h"

using vexoapptest::PrinterApp;
using vexocups::PrivateCupsd;

namespace {

// The app's device once a label has reached it after the `before` files it held
// (bounded wait; the app's job completes after CUPS's).
std::string WaitForDevice(const PrinterApp &app, size_t before) {
    std::string last;
    const bool arrived = vexotest::WaitUntil(
        [&] {
            const std::vector<std::string> files = app.DeviceFiles();
            last = files.size() > before ? files.back() : "";
            return !last.empty() && vexo::DecodeStream(last).ok;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(100));
    return arrived ? last : "";
}

// cupsd makes an IPP Everywhere queue's printer description after lpadmin has
// returned, from the printer's attributes; until then the queue has no options and
// would send a document as it is. Waits until the queue offers its media.
bool WaitForDriverlessQueue(PrivateCupsd &server, const std::string &queue = "jw47") {
    return vexotest::WaitUntil(
        [&] {
            return server.Client("lpoptions", {"-p", queue, "-l"}).out.find("PageSize") !=
                   std::string::npos;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
}

// A private cupsd with the system's filters (CUPS's own driverless chain).
vexocups::ServerSetup WithSystemFiles() {
    vexocups::ServerSetup setup;
    setup.systemFiles = true;
    return setup;
}

// The app's labels by the names of CUPS's description of it, the driver's and
// the app's own, each as wide as the label (at most the head's 48 bytes) and at
// most as long.
struct LabelSize {
    const char *cupsName, *ppdName, *media;
    unsigned lineBytes, maxLines;
};
constexpr LabelSize kLabelSizes[] = {{"40x30mm", "w113h85", "om_w113h85_40x30mm", 40, 240},
                                     {"48x30mm", "w136h85", "om_w136h85_48x30mm", 48, 240},
                                     {"48x40mm", "w136h113", "om_w136h113_48x40mm", 48, 320},
                                     {"48x80mm", "w136h227", "om_w136h227_48x80mm", 48, 640},
                                     {"50x30mm", "w142h85", "om_w142h85_50x30mm", 48, 240},
                                     {"2x1", "w144h72", "oe_w144h72_2x1in", 48, 203}};
constexpr const LabelSize &kDefaultSize = kLabelSizes[1];

// Records a failure unless the label is the reference picture: as many lines of
// as many bytes, every dot the same (else the first line that differs).
void ExpectSameLabel(const vexo::DecodedPage &label, const vexo::DecodedPage &reference,
                     const std::string &what) {
    ASSERT_EQ(label.lineBytes, reference.lineBytes) << what;
    ASSERT_EQ(label.lines, reference.lines) << what;
    for (unsigned line = 0; line < label.lines; line++) {
        const auto row = [&](const vexo::DecodedPage &page) {
            const auto first = page.bitmap.begin() + long(line) * page.lineBytes;
            return std::vector<unsigned char>(first, first + page.lineBytes);
        };
        ASSERT_TRUE(row(label) == row(reference)) << what << ": line " << line << " differs";
    }
}

// The app, and a private cupsd with the driverless queue jw47 for it. The label
// settings are the app's printer defaults: CUPS's driverless queue forwards the
// media, not the printer's own options.
class Driverless : public ::testing::Test {
protected:
    Driverless() : server(WithSystemFiles()) {}

    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
        ASSERT_TRUE(server.Running()) << server.StartError();
        vexoapptest::ExpectIppPass(app.AdminIpp("set-defaults.test", {"darkness=100", "speed=5080",
                                                                      "gap=5", "alignment=start"}),
                                   "the app's printer defaults");
        vexocups::cupsd::ExpectSuccess(
            server.Client("lpadmin",
                          {"-p", "jw47", "-E", "-m", "everywhere", "-v", app.PrinterUri()}),
            "lpadmin -m everywhere");
        ASSERT_TRUE(WaitForDriverlessQueue(server)) << server.ErrorLog();
    }

    // Prints a file through the queue with lp's options (none: on the queue's
    // default label); the device's stream.
    std::string PrintLabel(const std::string &file, const std::vector<std::string> &options = {}) {
        const size_t before = app.DeviceFiles().size();
        std::vector<std::string> args = {"-d", "jw47"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(file);
        vexocups::cupsd::ExpectSuccess(server.Client("lp", args), "lp");
        EXPECT_TRUE(server.WaitForJobs("jw47", 120)) << server.ErrorLog();
        return WaitForDevice(app, before);
    }

    // The picture the queue must print for the document on that label: the
    // app's label of the document as CUPS hands it over, sent to the app
    // directly on that label in the app's defaults. CUPS passes an image on as
    // it is; other documents it makes a PDF of for the label (cupsfilter with
    // the queue's own description).
    vexo::DecodedPage Reference(const std::string &file, const LabelSize &size = kDefaultSize) {
        const vexo::DecodeResult decoded = vexo::DecodeStream(
            IsImage(file) ? DirectLabel(file, ImageFormat(file), size)
                          : DirectLabel(AsCupsSendsIt(file, size), "application/pdf", size));
        EXPECT_TRUE(decoded.ok && decoded.pages.size() == 1) << file << ": " << decoded.error;
        return decoded.pages.empty() ? vexo::DecodedPage() : decoded.pages[0];
    }

    PrinterApp app;
    PrivateCupsd server;
    vexocups::TempDir files;

private:
    static bool IsImage(const std::string &file) { return !ImageFormat(file).empty(); }
    static std::string ImageFormat(const std::string &file) {
        const std::string end = file.substr(file.size() < 4 ? 0 : file.size() - 4);
        return end == ".png" ? "image/png" : end == ".jpg" ? "image/jpeg" : "";
    }

    // The PDF that CUPS sends the app of the document on that label: the one
    // its pdftopdf makes for the queue's "application/vnd.cups-pdf
    // application/pdf" filter line, the page fitted to the label. (Asked for
    // application/pdf, cupsfilter would hand a PDF back as it is.)
    std::string AsCupsSendsIt(const std::string &file, const LabelSize &size) {
        const vexotest::ProcessResult pdf = vexocups::RunCupsFilter(
            server.Path("etc/ppd/jw47.ppd"),
            {file, "application/vnd.cups-pdf", {std::string("PageSize=") + size.cupsName}});
        const std::string path = files / "as-cups-sends-it.pdf";
        EXPECT_TRUE(vexotest::WriteFile(path, pdf.out));
        return path;
    }

    // The app's label of the document sent to it directly on that label.
    std::string DirectLabel(const std::string &document, const std::string &format,
                            const LabelSize &size) {
        vexoapptest::ExpectIppPass(
            app.Ipp("print-label.test",
                    {"format=" + format, "media=" + std::string(size.media), "jobname=direct"},
                    document),
            "printing " + document + " directly");
        return vexotest::ReadFile(app.DeviceFile("direct"));
    }
};

TEST_F(Driverless, CupsPrintsAPdfLabelThroughTheAppWithoutADriver) {
    const std::string device = PrintLabel(VEXO_SAMPLES_DIR "/label.pdf");
    const vexo::DecodeResult decoded = vexo::DecodeStream(device);
    ASSERT_TRUE(decoded.ok) << decoded.error << "\n" << server.ErrorLog() << app.Log();
    ASSERT_EQ(decoded.pages.size(), 1u) << app.Log();
    const vexo::DecodedPage &label = decoded.pages[0];
    // Darkest (14), 2 inches/sec (speed 1), labels with 5 mm (40-dot) gaps; a
    // 48 mm line of 48 bytes.
    EXPECT_EQ(label.lineBytes, 48u);
    EXPECT_EQ(label.darkness, 14);
    EXPECT_EQ(label.speed, 1);
    EXPECT_EQ(label.gapType, 1);
    EXPECT_EQ(label.gapDots, 40);
    ExpectSameLabel(label, Reference(VEXO_SAMPLES_DIR "/label.pdf"), "label.pdf");
}

// Barcodes as design tools export them (PNG at 300 dpi, crisp and anti-aliased,
// 0.33 mm modules) printed from CUPS without a driver or an option: each one scans on the label
// the app printed, made in the app's default colour mode.
TEST_F(Driverless, BarcodesPrintedFromCupsScan) {
    struct Case {
        const char *name;
        int symbology;  // zint's number
        const char *data, *reads;
    };
    const Case cases[] = {{"code128", 20, "12345678", "12345678"},
                          {"qr", 58, "VEXO JW47", "VEXO JW47"}};
    for (const Case &code : cases) {
        const vexocups::Symbol symbol = vexocups::ZintSymbol(code.symbology, code.data);
        ASSERT_GT(symbol.columns, 0u) << code.name;
        const vexocups::GreyImage crisp = vexocups::DrawSymbol(symbol, 0.33, 15, 48, 30, 300);
        for (bool blurred : {false, true}) {
            const std::string name = std::string(code.name) + (blurred ? "-aa" : "-crisp");
            const std::string source = files / (name + ".png");
            ASSERT_TRUE(vexocups::WriteGreyPng(blurred ? vexocups::GaussianBlur(crisp, 0.7) : crisp,
                                               source));
            ASSERT_NE(vexocups::ReadBarcodes(source).find(code.reads), std::string::npos) << source;
            const std::string device = PrintLabel(source);
            EXPECT_NE(vexocups::ReadLabelBarcodes(device, files / name).find(code.reads),
                      std::string::npos)
                << name << " does not scan on the label\n"
                << app.Log();
        }
    }
}

// The sizes of the printer description CUPS builds for the app: the app's
// labels by CUPS's names, its default one of them (a size without margins
// would be named "NAME.Borderless" and leave DefaultPageSize naming nothing).
TEST_F(Driverless, TheQueuesDefaultSizeIsOneOfItsLabels) {
    const std::string ppd = vexotest::ReadFile(server.Path("etc/ppd/jw47.ppd"));
    EXPECT_NE(ppd.find("\n*DefaultPageSize: 48x30mm\n"), std::string::npos) << ppd;
    for (const char *size : {"40x30mm", "48x30mm", "48x40mm", "48x80mm", "50x30mm", "2x1"})
        EXPECT_NE(ppd.find(std::string("\n*PageSize ") + size + ":"), std::string::npos)
            << size << "\n"
            << ppd;
    EXPECT_EQ(ppd.find("Borderless"), std::string::npos) << ppd;
}

// A PDF, a PNG and a text file printed with no option come out on the
// default label: the app takes the size CUPS sends as its 48 x 30 mm label
// (w136h85), 48 bytes wide and at most 240 lines long (the printer feeds a
// label's blank end to the gap itself), the same label as when it is chosen by
// name.
TEST_F(Driverless, DocumentsPrintOnTheDefaultLabelWithNoOption) {
    const std::string text = files / "note.txt";
    ASSERT_TRUE(vexotest::WriteFile(text, "JW47\nDriverless label\n"));
    for (const std::string &file : {std::string(VEXO_SAMPLES_DIR "/label.pdf"),
                                    std::string(VEXO_SAMPLES_DIR "/label.png"), text}) {
        const vexo::DecodeResult plain = vexo::DecodeStream(PrintLabel(file));
        ASSERT_TRUE(plain.ok) << file << ": " << plain.error << "\n" << app.Log();
        ASSERT_EQ(plain.pages.size(), 1u) << file << "\n" << app.Log();
        const vexo::DecodedPage &label = plain.pages[0];
        EXPECT_EQ(label.lineBytes, 48u) << file;
        EXPECT_LE(label.lines, 240u) << file;
        ExpectSameLabel(label, Reference(file), file);
        const vexo::DecodeResult named =
            vexo::DecodeStream(PrintLabel(file, {"-o", "PageSize=48x30mm"}));
        ASSERT_EQ(named.pages.size(), 1u) << file;
        EXPECT_EQ(label.bitmap, named.pages[0].bitmap) << file;
    }
    EXPECT_EQ(app.Log().find("Label Custom"), std::string::npos) << app.Log();
    EXPECT_NE(app.Log().find("Label w136h85:"), std::string::npos) << app.Log();
}

// Every label size chosen by its name in CUPS's description reaches the app as
// that listed label (its description name, as the filter would see it) and
// prints as wide as the label, at most the head's 48 bytes, and no longer: the
// picture the app prints of the document on that label for a direct client.
TEST_F(Driverless, EachLabelSizePrintsWhenChosenByItsCupsName) {
    for (const LabelSize &size : kLabelSizes) {
        const std::string device = PrintLabel(VEXO_SAMPLES_DIR "/label.pdf",
                                              {"-o", std::string("PageSize=") + size.cupsName});
        const vexo::DecodeResult decoded = vexo::DecodeStream(device);
        ASSERT_TRUE(decoded.ok) << size.cupsName << ": " << decoded.error;
        ASSERT_EQ(decoded.pages.size(), 1u) << size.cupsName << "\n" << app.Log();
        const vexo::DecodedPage &label = decoded.pages[0];
        EXPECT_EQ(label.lineBytes, size.lineBytes) << size.cupsName;
        EXPECT_LE(label.lines, size.maxLines) << size.cupsName;
        // CUPS fits the sample's landscape 48 x 30 mm page to the label before
        // the app sees it: it turns the page onto the portrait 48 x 80 mm label
        // and shrinks it onto the 2 x 1 in one, each centred.
        ExpectSameLabel(label, Reference(VEXO_SAMPLES_DIR "/label.pdf", size), size.cupsName);
        EXPECT_NE(app.Log().find(std::string("Label ") + size.ppdName + ":"), std::string::npos)
            << size.cupsName << "\n"
            << app.Log();
    }
}

// The labels of a job from CUPS, decoded.
std::vector<vexo::DecodedPage> LabelsOf(const std::string &device) {
    const vexo::DecodeResult decoded = vexo::DecodeStream(device);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    return decoded.pages;
}

// lp -n: the copies of a PDF of one label and of two, collated or not as
// asked. (CUPS 2.4.2 makes a PDF's copies itself and sends the app a PNG or
// JPEG as it is without its copies: its description of a printer that takes
// no PDF says cupsManualCopies, so its IPP back end sends no "copies".)
TEST_F(Driverless, CopiesFromCupsArePrinted) {
    const std::string twoLabels = files / "two.pdf";
    const vexotest::ProcessResult unite =
        vexotest::RunProcess({vexocups::Tool("pdfunite"), VEXO_SAMPLES_DIR "/label.pdf",
                              VEXO_SAMPLES_DIR "/tall-label.pdf", twoLabels});
    ASSERT_EQ(unite.status, 0) << unite.err;
    struct Case {
        std::string file;
        std::vector<std::string> options;
        std::vector<unsigned> order;  // the labels of one copy, by their place in it
    };
    const Case cases[] = {
        {VEXO_SAMPLES_DIR "/label.pdf", {}, {0, 0}},
        {twoLabels, {"-o", "collate=true"}, {0, 1, 0, 1}},
        {twoLabels, {"-o", "collate=false"}, {0, 0, 1, 1}},
    };
    for (const Case &test : cases) {
        const std::vector<vexo::DecodedPage> one = LabelsOf(PrintLabel(test.file));
        std::vector<std::string> options = test.options;
        options.insert(options.end(), {"-n", "2"});
        const std::vector<vexo::DecodedPage> copies = LabelsOf(PrintLabel(test.file, options));
        ASSERT_EQ(copies.size(), test.order.size()) << test.file << "\n" << app.Log();
        for (size_t i = 0; i < copies.size(); i++) {
            ASSERT_LT(test.order[i], one.size()) << test.file;
            EXPECT_TRUE(copies[i].bitmap == one[test.order[i]].bitmap)
                << test.file << " label " << i;
        }
    }
}

// lp -n of each kind of document through the queue: one copy prints one
// label, two print that label twice, each decoded label the same picture.
// CUPS 2.4 sends PNG and JPEG to the app as they are, and their copies with
// them only when its description of the printer does not say cupsManualCopies,
// which it says of a printer that takes no PDF; its IPP back end then leaves
// "copies" out. (The app takes copies of every format; PDF and text CUPS
// renders to raster, making the copies itself.)
struct CopiesCase {
    const char *name, *file;  // the file: in the samples, or made by the test
};

void PrintTo(const CopiesCase &test, std::ostream *out) {
    *out << test.name;
}

class DriverlessCopies : public Driverless, public ::testing::WithParamInterface<CopiesCase> {
protected:
    // The document of the case: a sample, or made from the sample label.
    std::string Document() {
        const std::string name = GetParam().file;
        if (name == "label.jpg") {
            const vexotest::ProcessResult jpeg = vexotest::RunProcess(
                {vexocups::Tool("pdftoppm"), "-jpeg", "-r", "203", "-singlefile",
                 VEXO_SAMPLES_DIR "/label.pdf", files / "label"});
            EXPECT_EQ(jpeg.status, 0) << jpeg.err;
            return files / name;
        }
        if (name == "note.txt") {
            EXPECT_TRUE(vexotest::WriteFile(files / name, "JW47\nTwo copies\n"));
            return files / name;
        }
        return std::string(VEXO_SAMPLES_DIR "/") + name;
    }
};

// What CUPS's IPP back end asks of the printer before it sends a job's copies:
// copies-supported above 1, and the multiple-document-handling it sends (for
// an image always the uncollated one, as an image is one page; for other
// documents the collated one unless asked otherwise).
TEST_F(Driverless, ThePrinterOffersTheCopiesCupsSends) {
    vexoapptest::IppClient client(app.Port(), app.PrinterUri());
    EXPECT_EQ(client.PrinterAttribute("copies-supported"), "1-999");
    const std::string handling = client.PrinterAttribute("multiple-document-handling-supported");
    EXPECT_NE(handling.find("separate-documents-uncollated-copies"), std::string::npos) << handling;
    EXPECT_NE(handling.find("separate-documents-collated-copies"), std::string::npos) << handling;
}

TEST_P(DriverlessCopies, EachCopyIsTheSameLabel) {
    const std::string document = Document();
    const std::vector<vexo::DecodedPage> one = LabelsOf(PrintLabel(document, {"-n", "1"}));
    ASSERT_EQ(one.size(), 1u) << app.Log();
    ExpectSameLabel(one[0], Reference(document), GetParam().name);
    // The app takes PDF, so CUPS leaves the copies of an image to it.
    const std::string ppd = vexotest::ReadFile(server.Path("etc/ppd/jw47.ppd"));
    EXPECT_EQ(ppd.find("*cupsManualCopies: True"), std::string::npos);
    const std::vector<vexo::DecodedPage> two = LabelsOf(PrintLabel(document, {"-n", "2"}));
    ASSERT_EQ(two.size(), 2u) << app.Log();
    for (const vexo::DecodedPage &label : two)
        EXPECT_TRUE(label.bitmap == one[0].bitmap);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DriverlessCopies,
    ::testing::Values(CopiesCase{"png", "label.png"}, CopiesCase{"jpeg", "label.jpg"},
                      CopiesCase{"pdf", "label.pdf"}, CopiesCase{"text", "note.txt"}),
    [](const ::testing::TestParamInfo<CopiesCase> &info) { return std::string(info.param.name); });

// A cancel in CUPS stops the paper. A CUPS queue prints a job of many labels,
// nobody's, to the app, whose printer is a slow network one (40 KB/s, with a
// buffer of a few KB): a PDF's copies, which CUPS renders to raster pages, or
// the printer's own stream of as many labels sent raw. Another local user who
// names the owner cannot cancel it in the app. Cancelled in CUPS, whose back
// end asks the app without a login, the app's job ends cancelled: of the
// labels that reach the printer after the app took the cancel, only the one
// being sent begins, and every label is whole and the one the job holds there.
constexpr unsigned kCancelledLabels = 100;

struct CancelCase {
    const char *name;
    bool stream;  // the printer's own stream sent raw, else the sample PDF's copies
};

void PrintTo(const CancelCase &test, std::ostream *out) {
    *out << test.name;
}

class DriverlessCancel : public ::testing::TestWithParam<CancelCase> {
protected:
    // The lp arguments of the job, and in *labels the labels it holds in their
    // order (none for the PDF, whose labels CUPS makes: each the first).
    std::vector<std::string> Job(std::vector<vexo::DecodedPage> *labels) {
        if (!GetParam().stream)
            return {"-n", std::to_string(kCancelledLabels), VEXO_SAMPLES_DIR "/label.pdf"};
        std::vector<vexotest::TestPage> pages;
        for (unsigned seed = 0; seed < kCancelledLabels; seed++)
            pages.push_back(vexoapptest::FilterPage(vexoapptest::AppPage(100 + seed), "w136h85",
                                                    {7, 255, 1, 3, 0, 0}));
        const std::string stream = vexoapptest::FilterOutput(pages);
        EXPECT_TRUE(vexotest::WriteFile(files / "labels.vexo", stream));
        *labels = vexo::DecodeStream(stream).pages;
        return {"-o", "raw", files / "labels.vexo"};
    }

    vexocups::TempDir files;
};

TEST_P(DriverlessCancel, ACancelInCupsStopsASlowNetworkPrinterWithinALabel) {
    PrinterApp app({"LSAN_OPTIONS=suppressions=" VEXO_APP_TEST_DIR "/pappl-socket-device.supp"});
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    vexoapptest::PrinterPort printer(100, 0, int(vexoapptest::PrinterPort::kBlock));
    ASSERT_NE(printer.Port(), 0);
    const vexotest::ProcessResult add =
        app.Command({"add", "-d", "jw47net", "-v",
                     "socket://127.0.0.1:" + std::to_string(printer.Port()), "-m", "vexo_jw47"});
    ASSERT_EQ(add.status, 0) << add.err;
    PrivateCupsd server(WithSystemFiles());
    ASSERT_TRUE(server.Running()) << server.StartError();
    vexocups::cupsd::ExpectSuccess(server.Client("lpadmin", {"-p", "slow", "-E", "-m", "everywhere",
                                                             "-v", app.PrinterUri("jw47net")}),
                                   "lpadmin -m everywhere");
    ASSERT_TRUE(WaitForDriverlessQueue(server, "slow")) << server.ErrorLog();

    std::vector<vexo::DecodedPage> expected;
    std::vector<std::string> lp = {"-d", "slow", "-U", "nobody"};
    const std::vector<std::string> job = Job(&expected);
    lp.insert(lp.end(), job.begin(), job.end());
    vexocups::cupsd::ExpectSuccess(server.Client("lp", lp), "lp");
    ASSERT_TRUE(vexotest::WaitUntil([&] { return printer.Arrived() > 0; },
                                    std::chrono::seconds(120), std::chrono::milliseconds(5)))
        << app.Log();
    // The printer's first job is the app's job 1.
    vexoapptest::IppClient admin(app.CommandSocket(), app.PrinterUri("jw47net"));
    ASSERT_EQ(admin.JobState(1), IPP_JSTATE_PROCESSING) << app.Log();

    const vexotest::ProcessResult refused =
        app.Ipp("job-operation.test", {"job=1", "state=5", "requester=nobody"}, "", "jw47net",
                "daemon", {"-I"});
    EXPECT_NE(refused.status, 0) << "daemon cancelled nobody's job:\n" << refused.out;
    EXPECT_NE(refused.out.find("client-error-not-authenticated"), std::string::npos) << refused.out;
    EXPECT_EQ(admin.JobState(1), IPP_JSTATE_PROCESSING);

    vexocups::cupsd::ExpectSuccess(server.Client("cancel", {"-U", "nobody", "-a", "slow"}),
                                   "cancel");
    // What had reached the printer when the app answered the cancel.
    size_t arrivedAtTheCancel = 0;
    EXPECT_TRUE(vexotest::WaitUntil(
        [&] {
            const size_t arrived = printer.Arrived();
            if (app.Log().find("Cancel-Job successful-ok") == std::string::npos)
                return false;
            arrivedAtTheCancel = arrived;
            return true;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(5)))
        << app.Log() << server.ErrorLog();
    EXPECT_EQ(
        admin.WaitForFinalState(1, std::chrono::steady_clock::now() + std::chrono::seconds(60)),
        IPP_JSTATE_CANCELED)
        << app.Log();
    EXPECT_TRUE(server.WaitForJobs("slow", 60)) << server.ErrorLog();
    EXPECT_EQ(server.ErrorLog().find("Unable to cancel print job."), std::string::npos);

    const std::string received = printer.Received();
    const vexo::DecodeResult labels = vexo::DecodeStream(received);
    ASSERT_TRUE(labels.ok) << labels.error << " at byte " << labels.errorOffset;
    ASSERT_GE(labels.pages.size(), 1u);
    EXPECT_LT(labels.pages.size(), kCancelledLabels);
    unsigned begunAfterTheCancel = 0;
    for (size_t i = 0; i < labels.pages.size(); i++) {
        const vexo::DecodedPage &label = labels.pages[i];
        EXPECT_TRUE(label.bitmap == (expected.empty() ? labels.pages[0] : expected.at(i)).bitmap)
            << "label " << i;
        begunAfterTheCancel += label.offset >= arrivedAtTheCancel;
    }
    EXPECT_LE(begunAfterTheCancel, 1u) << labels.pages.size() << " labels, " << arrivedAtTheCancel
                                       << " of " << received.size() << " bytes there at the cancel";
}

INSTANTIATE_TEST_SUITE_P(Documents, DriverlessCancel,
                         ::testing::Values(CancelCase{"pdf", false}, CancelCase{"stream", true}),
                         [](const ::testing::TestParamInfo<CancelCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
