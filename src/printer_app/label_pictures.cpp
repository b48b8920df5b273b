/*
 * Keeps the bytes each job sent to its printer in one spool file per job, and turns them back into
 * pictures for the printer's web pages. A job first clears the file of its number, then appends
 * writes to it up to a fixed size. The page handlers read that file anew on each request and
 * decode it, so the spool directory is the only state the writing and showing sides share. Files
 * are removed by three routes: a scan of the spool against the job history, a given list of job
 * ids, and the deletion of a printer.
 */
#include "label_pictures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app_system.h"
#include "document_file.h"
#include "vexo_png.h"

namespace vexoapp {

namespace {

// ForgetDroppedLabels parses names with its own copy of this pattern, so the two must change
// together: a file whose name no longer matches there would not be removed by the scan. Printer 2
// and job 17 give labels-p2-j17.vexo.
constexpr const char *kKeptPattern = "labels-p%d-j%d.vexo";

// Reads no cell but the job number, and writes the link's text as text, so a
// job's name or owner cannot bring markup in.
constexpr const char *kJobLinksScript = R"JS((function () {
  const script = document.currentScript;
  const page = location.pathname.match(/^(\/[^\/]+)(\/jobs)?\/?$/);
  if (!page)
    return;
  for (const row of document.querySelectorAll('table.list[summary="Jobs"] tbody tr')) {
    const id = row.cells[0].textContent;
    if (!/^[0-9]+$/.test(id))
      continue;
    const link = document.createElement('a');
    link.className = 'btn';
    link.href = page[1] + '/labels?job=' + id;
    link.textContent = script.dataset.text;
    row.cells[row.cells.length - 1].append(link);
  }
})();
)JS";

// Escapes what element text or a double-quoted attribute needs. The apostrophe stays as it is, so
// the result must not go into a single-quoted attribute.
std::string HtmlEscaped(const std::string &text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string KeptPath(pappl_job_t *job) {
    return KeptLabelsPath(SpoolDirectory(), papplPrinterGetID(papplJobGetPrinter(job)),
                          papplJobGetID(job));
}

// The job's labels as decoded from its kept bytes: those before the bound,
// or before anything that is not a whole label.
std::vector<vexo::DecodedPage> KeptLabels(pappl_printer_t *printer, int jobId) {
    std::string bytes;
    const std::string path = KeptLabelsPath(SpoolDirectory(), papplPrinterGetID(printer), jobId);
    // A job without a readable file has no labels rather than an error: the callers turn the empty
    // list into a 404 or into the sentence that none is kept.
    if (!ReadDocumentFile(path.c_str(), &bytes))
        return {};
    return vexo::DecodeStream(bytes).pages;
}

// The number a form field holds, 0 when it holds none.
int FormNumber(int count, cups_option_t *form, const char *name) {
    const char *value = cupsGetOption(name, count, form);
    // atoi also gives 0 for text that is no number, so the callers treat 0 as not given; job and
    // label numbers count from 1.
    return value ? atoi(value) : 0;
}

std::string PrinterPath(pappl_printer_t *printer, const char *page) {
    char path[1024];
    papplPrinterGetPath(printer, page, path, sizeof(path));
    return path;
}

// "<printer>/label.png?job=N&label=M": that label as a PNG, or 404.
bool LabelImage(pappl_client_t *client, void *data) {
    // On false PAPPL has already answered the client, so the callback only reports the request as
    // handled and must write nothing more.
    if (!papplClientHTMLAuthorize(client))
        return true;
    auto *printer = static_cast<pappl_printer_t *>(data);
    cups_option_t *form = nullptr;
    const int count = papplClientGetForm(client, &form);
    const int job = FormNumber(count, form, "job"), label = FormNumber(count, form, "label");
    // The values belong to the form's options, so the numbers are taken out before these are
    // freed.
    cupsFreeOptions(count, form);
    ForgetDroppedLabels(papplPrinterGetSystem(printer));
    const std::vector<vexo::DecodedPage> labels = KeptLabels(printer, job);
    std::string png, why;
    // The lower bound is tested first because a label of 0 or less would wrap to a huge index once
    // made a size_t. With 3 labels, 1 to 3 pass and are read at index 0 to 2.
    if (label < 1 || size_t(label) > labels.size() ||
        !vexo::EncodePng(labels[size_t(label) - 1], &png, &why)) {
        papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
        return true;
    }
    if (papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, png.size()))
        httpWrite2(papplClientGetHTTP(client), png.data(), png.size());
    return true;
}

// What ShowJob needs beyond the job, bundled because PAPPL's iterator hands its callback a single
// pointer. It lives on LabelsPage's stack, which outlasts the iteration.
struct PageContext {
    pappl_client_t *client;
    std::string image;  // the path of label.png
};

// One job of the labels page: its number, name and owner, then its labels.
void ShowJob(pappl_job_t *job, void *data) {
    const auto &page = *static_cast<PageContext *>(data);
    pappl_client_t *client = page.client;
    const int id = papplJobGetID(job);
    // The job's name and owner come from the client; papplClientHTMLPrintf escapes %s arguments,
    // so they appear as text.
    papplClientHTMLPrintf(client, "          <h2 class=\"title\" id=\"job-%d\">%d: %s (%s)</h2>\n",
                          id, id, papplJobGetName(job), papplJobGetUsername(job));
    const std::vector<vexo::DecodedPage> labels = KeptLabels(papplJobGetPrinter(job), id);
    if (labels.empty()) {
        papplClientHTMLPrintf(client, "          <p>%s</p>\n",
                              papplClientGetLocString(client, "No label of this job is kept."));
        return;
    }
    papplClientHTMLPuts(client, "          <p>");
    for (size_t i = 0; i < labels.size(); i++) {
        // Room for the longest link: PrinterPath returns at most 1023 characters, and the query
        // adds at most 33 with both numbers at full length.
        char src[1100];
        snprintf(src, sizeof(src), "%s?job=%d&label=%u", page.image.c_str(), id, unsigned(i + 1));
        // A line byte holds eight dots, so 48 bytes a line make a picture 384 pixels wide. Giving
        // the size here lets the browser lay out the page before the pictures arrive.
        papplClientHTMLPrintf(client,
                              "<a href=\"%s\"><img class=\"label\" src=\"%s\" width=\"%u\" "
                              "height=\"%u\" alt=\"%u\" style=\"border: 1px solid #888; "
                              "margin: 4px;\"></a>",
                              src, src, labels[i].lineBytes * 8, labels[i].lines, unsigned(i + 1));
    }
    papplClientHTMLPuts(client, "</p>\n");
}

// "<printer>/labels?job=N": that job with its labels; of a job no longer in
// the history, that none is kept.
void ShowOneJob(pappl_printer_t *printer, int id, PageContext *page) {
    if (pappl_job_t *job = papplPrinterFindJob(printer, id)) {
        ShowJob(job, page);
        return;
    }
    papplClientHTMLPrintf(page->client, "          <p>%s</p>\n",
                          papplClientGetLocString(page->client, "No label of this job is kept."));
}

// "<printer>/labels": every job in the history with its labels, or the one
// the form names.
bool LabelsPage(pappl_client_t *client, void *data) {
    if (!papplClientHTMLAuthorize(client))
        return true;
    auto *printer = static_cast<pappl_printer_t *>(data);
    cups_option_t *form = nullptr;
    const int count = papplClientGetForm(client, &form);
    const int job = FormNumber(count, form, "job");
    cupsFreeOptions(count, form);
    ForgetDroppedLabels(papplPrinterGetSystem(printer));
    papplClientHTMLPrinterHeader(client, printer, "Labels", 0, nullptr, nullptr);
    papplClientHTMLPrintf(
        client, "          <div class=\"col-12\">\n          <p>%s</p>\n",
        papplClientGetLocString(client,
                                "The labels of each job as the printer got them, one "
                                "pixel for each printed dot."));
    PageContext page{client, PrinterPath(printer, "label.png")};
    // A missing, zero or non-numeric job number shows the whole history.
    if (job > 0)
        ShowOneJob(printer, job, &page);
    else
        papplPrinterIterateAllJobs(printer, ShowJob, &page, 1, 0);
    papplClientHTMLPuts(client, "          </div>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

}  // namespace

std::string KeptLabelsPath(const std::string &spool, int printerId, int jobId) {
    char name[64];
    snprintf(name, sizeof(name), kKeptPattern, printerId, jobId);
    return spool + "/" + name;
}

// Goes by the file names alone, so it also finds files left by an earlier run of the program. A
// file stays only if its printer exists and still has the job.
void ForgetDroppedLabels(pappl_system_t *system) {
    DIR *dir = opendir(SpoolDirectory().c_str());
    if (!dir)
        return;
    while (const dirent *entry = readdir(dir)) {
        int printerId = 0, job = 0;
        char end = 0;
        // sscanf does not report whether literal text after the last conversion matched, so the
        // final letter is read as a character: labels-p2-j17.vexo gives 3 values ending in 'o',
        // while labels-p2-j17.tmp gives only 2 and is left alone.
        if (sscanf(entry->d_name, "labels-p%d-j%d.vex%c", &printerId, &job, &end) != 3 ||
            end != 'o')
            continue;
        pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
        if (printer && papplPrinterFindJob(printer, job))
            continue;
        // The name is relative to the directory being read, hence dirfd. A file that is already
        // gone counts as removed.
        if (unlinkat(dirfd(dir), entry->d_name, 0) != 0 && errno != ENOENT)
            papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to remove %s: %s", entry->d_name,
                     strerror(errno));
    }
    closedir(dir);
}

// Takes the caller's word that the jobs are gone and does not ask the history, unlike
// ForgetDroppedLabels.
void ForgetLabelsOf(pappl_system_t *system, const std::map<int, std::set<int>> &jobs) {
    for (const auto &[printerId, ids] : jobs)
        for (int job : ids) {
            const std::string path = KeptLabelsPath(SpoolDirectory(), printerId, job);
            if (unlink(path.c_str()) != 0 && errno != ENOENT)
                papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to remove %s: %s", path.c_str(),
                         strerror(errno));
        }
}

namespace {

void NoteJob(pappl_job_t *job, void *data) {
    static_cast<std::set<int> *>(data)->insert(papplJobGetID(job));
}

}  // namespace

void ForgetLabelsAtEvent(pappl_printer_t *printer, pappl_event_t event) {
    if (!printer || !(event & PAPPL_EVENT_PRINTER_DELETED))
        return;
    std::map<int, std::set<int>> jobs;
    // Begins at the first job with no limit (0). The ids are gathered while the printer still has
    // its jobs; a printer without jobs leaves an empty set, and nothing is removed.
    papplPrinterIterateAllJobs(printer, NoteJob, &jobs[papplPrinterGetID(printer)], 1, 0);
    ForgetLabelsOf(papplPrinterGetSystem(printer), jobs);
}

// Has to run before the job's first write, as LabelJob's constructor does: KeepLabels appends, so
// old bytes would otherwise decode as this job's first labels.
void StartKeepingLabels(pappl_job_t *job) {
    const std::string path = KeptPath(job);
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to remove %s: %s", path.c_str(),
                    strerror(errno));
}

// Failures here are only logged and not returned to the caller.
void KeepLabels(pappl_job_t *job, const void *bytes, size_t size) {
    const std::string path = KeptPath(job);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to keep the labels in %s: %s", path.c_str(),
                    strerror(errno));
        if (fd >= 0)
            close(fd);
        return;
    }
    // The bound is checked against the file's size, so no count is held between calls. With the
    // limit of 524288 bytes and 520000 kept, a write of 4288 still fits and one of 4289 is left
    // out whole.
    if (size_t(info.st_size) + size <= kKeptBytesMax &&
        write(fd, bytes, size) != static_cast<ssize_t>(size))
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to keep the labels in %s: %s", path.c_str(),
                    strerror(errno));
    close(fd);
}

// The link text travels in a data attribute, where the browser undoes the escaping before the
// script reads it. The footer and the script are inserted unescaped, so the footer must already be
// HTML.
std::string FooterLinkingJobs(const std::string &footer, const std::string &labels) {
    return footer + "<script data-text=\"" + HtmlEscaped(labels) + "\">" + kJobLinksScript +
           "</script>";
}

// Both callbacks get the printer as their data. The paths are built by PrinterPath, as LabelsPage
// builds its picture links, so the names "labels" and "label.png" must agree with those used there
// and in the script.
void ServeLabelPictures(pappl_printer_t *printer) {
    pappl_system_t *system = papplPrinterGetSystem(printer);
    papplSystemAddResourceCallback(system, PrinterPath(printer, "labels").c_str(), "text/html",
                                   LabelsPage, printer);
    papplSystemAddResourceCallback(system, PrinterPath(printer, "label.png").c_str(), "image/png",
                                   LabelImage, printer);
    papplPrinterAddLink(printer, "Labels", PrinterPath(printer, "labels").c_str(),
                        static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_JOB));
}

}  // namespace vexoapp
