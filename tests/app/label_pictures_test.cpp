// The printer's web interface shows every job's labels as the printer got
// them, in headless Chromium: each picture loads at one pixel a dot and is,
// pixel for pixel, the filter's preview of the same document; only those who
// may see the job list see them, and a job's pictures go with the job. Each
// job row of the printer's page and its jobs page links to that job's labels,
// in the page's language.
#include "label_pictures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "headless_chromium.h"
#include "image_reading.h"
#include "ipp_client.h"
#include "printer_app.h"
#include "raster_writer.h"
#include "vexo_stream.h"

namespace {

using vexoapptest::PrinterApp;
using vexotest::TestPage;

const std::string kRootLogin = std::string("root:") + vexoapptest::kPassword;
// The printer's defaults as the filter's settings (app_test.cpp says which).
const std::vector<unsigned> kDefaults = {7, 255, 1, 3, 0, 0};

// Every label picture of the page as Chromium decoded it: "complete,width,
// height,pixels" a picture, ';' between them; a pixel is 1 black, 0 white, x
// anything else.
constexpr const char *kPicturesScript = R"JS(
[...document.querySelectorAll('img.label')].map(i => {
  const c = document.createElement('canvas');
  c.width = i.naturalWidth;
  c.height = i.naturalHeight;
  const g = c.getContext('2d');
  let bits = '';
  if (c.width && c.height) {
    g.drawImage(i, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    for (let k = 0; k < d.length; k += 4)
      bits += d[k] == 0 && d[k + 3] == 255 ? '1' : d[k] == 255 && d[k + 3] == 255 ? '0' : 'x';
  }
  return [i.complete, i.naturalWidth, i.naturalHeight, bits].join(',');
}).join(';')
)JS";

// The same form for a PNG file the preview tool wrote.
std::string PreviewPicture(const std::string &path) {
    vexoapp::GreyImage image;
    vexoapp::JobText error;
    if (!vexoapp::ReadImage(vexoapp::ImageKind::kPng, vexotest::ReadFile(path), &image, &error))
        return "unreadable " + path + ": " + error.English();
    std::string bits;
    for (const uint8_t pixel : image.pixels)
        bits += pixel == 0 ? '1' : pixel == 255 ? '0' : 'x';
    return "true," + std::to_string(image.width) + "," + std::to_string(image.height) + "," + bits;
}

std::string Authorization(const std::string &login) {
    char encoded[256];
    httpEncode64_2(encoded, sizeof(encoded), login.c_str(), int(login.size()));
    return std::string("Authorization: Basic ") + encoded;
}

class LabelPictures : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app.Running() && app.StartError().empty()); }

    void Print(const std::vector<TestPage> &pages, const std::string &name,
               const std::string &printer = "", const std::string &copies = "1") {
        const std::string file = files / (name + ".pwg");
        vexotest::WriteFile(file, vexotest::WriteRaster(pages, CUPS_RASTER_WRITE_PWG));
        vexoapptest::ExpectIppPass(app.Ipp("print-label.test",
                                           {"format=image/pwg-raster", "media=om_w136h85_48x30mm",
                                            "jobname=" + name, "copies=" + copies},
                                           file, printer),
                                   "printing " + name);
    }

    // The preview tool's pictures of the filter's stream of the pages, in
    // the form of kPicturesScript.
    std::string PreviewPictures(const std::vector<TestPage> &pages) {
        std::vector<TestPage> filterPages;
        for (const TestPage &page : pages)
            filterPages.push_back(vexoapptest::FilterPage(page, "w136h85", kDefaults));
        const std::string stream = files / "filter.vexo", prefix = files / "preview";
        if (!vexotest::WriteFile(stream, vexoapptest::FilterOutput(filterPages)))
            return "unwritable " + stream;
        const vexotest::ProcessResult preview =
            vexotest::RunProcess({VEXO_PREVIEW_PATH, "-o", prefix, stream});
        if (preview.status != 0)
            return "no preview: " + preview.err;
        std::string pictures;
        for (size_t i = 1; i <= pages.size(); i++)
            pictures +=
                (i > 1 ? ";" : "") + PreviewPicture(prefix + "-" + std::to_string(i) + ".png");
        return pictures;
    }

    std::string Spool() const {
        const std::string state = app.StateFile();
        return state.substr(0, state.rfind('/')) + "/spool";
    }

    PrinterApp app;
    vexocups::TempDir files;
};

bool Exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

TEST_F(LabelPictures, EachLabelShowsAsTheFiltersPreview) {
    const std::vector<TestPage> pages = {vexoapptest::AppPage(3), vexoapptest::AppPage(4)};
    Print(pages, "two-labels");
    const std::string expected = PreviewPictures(pages);

    vexoapptest::HeadlessChromium chromium({Authorization(kRootLogin)});
    const std::string labels = "http://127.0.0.1:" + std::to_string(app.Port()) + "/jw47/labels";
    const std::string got = chromium.Evaluate(labels, kPicturesScript);
    ASSERT_TRUE(chromium.Error().empty()) << chromium.Error();
    EXPECT_EQ(got.substr(0, 20), expected.substr(0, 20));  // the sizes, readable on a failure
    EXPECT_TRUE(got == expected) << "the pictures differ from the preview";

    // The printer's page links to them in its jobs section.
    const std::string links =
        chromium.Evaluate("http://127.0.0.1:" + std::to_string(app.Port()) + "/jw47/",
                          "[...document.querySelectorAll('a')].map(a => a.href).filter(h => "
                          "h.endsWith('/jw47/labels')).length ? 'linked' : 'not linked'");
    EXPECT_EQ(links, "linked") << chromium.Error();
}

// The rows of the page's job table: each row's job number, then the address
// and text of each of its links, ';' between rows.
constexpr const char *kJobRowsScript = R"JS(
[...document.querySelectorAll('table.list tbody tr')].map(r => [r.cells[0].textContent,
  ...[...r.querySelectorAll('a')].map(a => a.getAttribute('href') + ' ' + a.textContent)]
  .join(' ')).join(';')
)JS";

// The JavaScript expression on the row of job `id` (as `row`).
std::string OnRow(int id, const std::string &expression) {
    const std::string number = std::to_string(id);
    return "(() => { const row = [...document.querySelectorAll('table.list tbody tr')].find(r => "
           "r.cells[0].textContent == '" +
           number + "'); return row ? (" + expression + ") : 'no row " + number + "'; })()";
}

// Follows the row's link to its labels.
const std::string kFollowLabels = "(row.querySelector('a[href*=\"/labels?\"]').click(), '')";

// What the labels page of one job shows: its pictures' number and its last
// paragraph.
constexpr const char *kLabelsText =
    "document.querySelectorAll('img.label').length + ' ' + "
    "[...document.querySelectorAll('p')].pop().textContent";

// The row of job `id` as kJobRowsScript has it, linking to its labels with
// the text.
std::string LinkedRow(int id, const std::string &text = "Labels") {
    return std::to_string(id) + " /jw47/labels?job=" + std::to_string(id) + " " + text;
}

// Each job row of the printer's page and of its jobs page links to that
// job's labels, whatever the job's state: its picture is the filter's
// preview, a job that has no labels kept says so, a job's name brings no
// markup in, and the rows' buttons still work.
TEST_F(LabelPictures, EachJobRowLinksToItsLabels) {
    const std::vector<TestPage> pages = {vexoapptest::AppPage(3), vexoapptest::AppPage(4)};
    Print(pages, "two-labels");
    const std::string injected = "<img src=x onerror=document.body.dataset.injected=1>";
    Print({vexoapptest::AppPage(5)}, injected);
    vexoapptest::ExpectIppPass(app.Ipp("print-held.test", {}, SAMPLES_DIR "/label.png"), "held");
    const std::string expected = PreviewPictures(pages);

    vexoapptest::HeadlessChromium chromium({Authorization(kRootLogin)});
    const std::string base = "http://127.0.0.1:" + std::to_string(app.Port());
    const std::string rows = LinkedRow(3) + ";" + LinkedRow(2) + ";" + LinkedRow(1);
    // The name shows as text: no picture of it, nothing of its script run.
    const std::string markup =
        "document.querySelectorAll('img[src=\"x\"]').length + ' ' + "
        "(document.body.dataset.injected || 'clean')";
    const std::string name = OnRow(2, "row.cells[1].textContent + ' ' + " + markup);
    EXPECT_EQ(chromium.Evaluate(base + "/jw47/labels?job=2",
                                "document.querySelector('h2').textContent + ' ' + " + markup),
              "2: " + injected + " (root) 0 clean");
    for (const std::string page : {"/jw47/", "/jw47/jobs"}) {
        EXPECT_EQ(chromium.Evaluate(base + page, kJobRowsScript), rows) << page;
        EXPECT_EQ(chromium.Evaluate(base + page, name), injected + " 0 clean") << page;
        const std::vector<std::string> printed =
            chromium.Evaluate(base + page, {OnRow(1, kFollowLabels), kPicturesScript});
        ASSERT_EQ(printed.size(), 2u) << page << ": " << chromium.Error();
        EXPECT_TRUE(printed[1] == expected) << page << ": the pictures differ from the preview";
        EXPECT_EQ(chromium.Evaluate(base + page, {OnRow(3, kFollowLabels), kLabelsText}),
                  std::vector<std::string>({"", "0 No label of this job is kept."}))
            << page;
    }
    // So do a job whose kept bytes are gone and a job no longer in the history.
    ASSERT_EQ(unlink(vexoapp::KeptLabelsPath(Spool(), 1, 2).c_str()), 0);
    for (const char *job : {"2", "99"})
        EXPECT_EQ(chromium.Evaluate(base + "/jw47/labels?job=" + job, kLabelsText),
                  "0 No label of this job is kept.")
            << "job " << job;

    // The held job's Cancel button cancels it; its row still links.
    const std::string cancel =
        "(row.querySelector('input[value=cancel-job]').form.querySelector('[type=submit]')"
        ".click(), '')";
    const std::string state =
        "document.querySelector('.banner').textContent + ' ' + "
        "row.cells[4].textContent.replace(/ at .*/, '') + ' ' + "
        "row.querySelector('a').getAttribute('href')";
    EXPECT_EQ(chromium.Evaluate(base + "/jw47/jobs", {OnRow(3, cancel), OnRow(3, state)}),
              std::vector<std::string>({"", "Job canceled. Canceled /jw47/labels?job=3"}));
}

// In every language the links read as the labels page's title does, on every
// page of the job list.
TEST_F(LabelPictures, JobLinksReadInTheLanguageOnEveryPage) {
    for (int job = 1; job <= 21; job++)
        vexoapptest::ExpectIppPass(app.Ipp("print-held.test", {}, SAMPLES_DIR "/label.png"),
                                   "held");
    std::string firstPage;
    for (int id = 21; id > 1; id--)
        firstPage += LinkedRow(id, "%") + (id > 2 ? ";" : "");
    const struct {
        const char *page;
        std::string rows;
    } pages[] = {{"/jw47/", firstPage},
                 {"/jw47/jobs", firstPage},
                 {"/jw47/jobs?job-index=21", LinkedRow(1, "%")}};
    const std::string base = "http://127.0.0.1:" + std::to_string(app.Port());
    for (const char *language : {"en", "de", "es", "fr", "it", "ja", "pt", "pt-BR", "zh-CN"}) {
        vexoapptest::HeadlessChromium chromium(
            {Authorization(kRootLogin), std::string("Accept-Language: ") + language});
        const std::string title =
            chromium.Evaluate(base + "/jw47/labels", "document.querySelector('h1').textContent");
        EXPECT_EQ(title == "Labels", std::string(language) == "en") << language << ": " << title;
        for (const auto &page : pages) {
            std::string rows = page.rows;
            for (size_t at = rows.find('%'); at != std::string::npos;
                 at = rows.find('%', at + title.size()))
                rows.replace(at, 1, title);
            EXPECT_EQ(chromium.Evaluate(base + page.page, kJobRowsScript), rows)
                << language << " " << page.page << chromium.Error();
        }
    }
}

// The pictures are open to whom the job list is: administrators after their
// login; without one, or as another user, neither answers.
TEST_F(LabelPictures, ShowOnlyToThoseWhoSeeTheJobList) {
    Print({vexoapptest::AppPage(5)}, "one-label");
    const struct {
        std::string login;
        int status;
    } cases[] = {
        {"", 401}, {std::string("nobody:") + vexoapptest::kPassword, 403}, {kRootLogin, 200}};
    for (const auto &c : cases) {
        for (const char *page : {"/jw47/jobs", "/jw47/labels", "/jw47/label.png?job=1&label=1"}) {
            std::string body;
            EXPECT_EQ(vexoapptest::HttpGetStatus(app.Port(), page, 30, &body, c.login), c.status)
                << page << " as " << (c.login.empty() ? "nobody logged in" : c.login);
        }
    }
    // A label the job does not have is not found.
    EXPECT_EQ(vexoapptest::HttpGetStatus(app.Port(), "/jw47/label.png?job=1&label=2", 30, nullptr,
                                         kRootLogin),
              404);
}

// A job's kept bytes stay while the job is in the history and go with it: a
// deleted printer's jobs leave nothing once the next job starts (the new
// printer numbers its jobs from 1 again).
TEST_F(LabelPictures, GoWithTheirJob) {
    Print({vexoapptest::AppPage(6)}, "first");
    const std::string kept = vexoapp::KeptLabelsPath(Spool(), 1, 1);
    EXPECT_EQ(vexotest::ReadFile(kept), vexotest::ReadFile(app.DeviceFile("first")));
    ASSERT_EQ(app.Command({"delete", "-d", "jw47"}).status, 0);
    ASSERT_EQ(app.Command({"add", "-d", "jw47", "-v", app.DeviceUri(), "-m", "vexo_jw47"}).status,
              0);
    Print({vexoapptest::AppPage(7)}, "second", "jw47");
    EXPECT_FALSE(Exists(kept));
    const std::string now = vexoapp::KeptLabelsPath(Spool(), 2, 1);
    EXPECT_EQ(vexotest::ReadFile(now), vexotest::ReadFile(app.DeviceFile("second")));
    // The printer added again serves its own pictures.
    EXPECT_EQ(vexoapptest::HttpGetStatus(app.Port(), "/jw47/label.png?job=1&label=1", 30, nullptr,
                                         kRootLogin),
              200);
}

// A job larger than the bound keeps its first labels whole, as many as fit:
// the bytes kept are the start of what the device got and decode to whole
// labels.
TEST_F(LabelPictures, AJobKeepsWholeLabelsUpToTheBound) {
    Print({vexoapptest::AppPage(8)}, "many", "", "800");
    const std::string device = vexotest::ReadFile(app.DeviceFile("many"));
    const vexo::DecodeResult all = vexo::DecodeStream(device);
    ASSERT_TRUE(all.ok) << all.error;
    ASSERT_EQ(all.pages.size(), 800u);
    const size_t labelBytes = all.pages[0].bytes;
    ASSERT_GT(device.size(), vexoapp::kKeptBytesMax);  // the job is larger than the bound
    const std::string kept = vexotest::ReadFile(vexoapp::KeptLabelsPath(Spool(), 1, 1));
    EXPECT_EQ(kept.size(), vexoapp::kKeptBytesMax / labelBytes * labelBytes);
    EXPECT_TRUE(kept == device.substr(0, kept.size()));
    EXPECT_TRUE(vexo::DecodeStream(kept).ok);
}

}  // namespace
