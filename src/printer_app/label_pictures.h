// The labels of every job as the printer got them. The bytes a job wrote to
// the printer's device are kept in the spool, at most kKeptBytesMax a job
// (whole writes only, so a stream cut by the bound still decodes up to the
// last label kept), for as long as the job is in the printer's history: a
// job's file goes once a save has let the history drop the job, when its
// printer is deleted, at start-up when the state has no such job, and when the
// pictures are looked at after PAPPL dropped it. The printer's web
// interface shows them decoded by the stream decoder, one PNG a label, one pixel a dot, to those
// who may see the job list (the administrators).
#ifndef VEXO_APP_LABEL_PICTURES_H
#define VEXO_APP_LABEL_PICTURES_H

#include <pappl/pappl.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace vexoapp {

// A job's device bytes kept at most: several hundred labels of 48 x 30 mm, at
// least two of the longest (each below 200 KiB, document_file.h).
constexpr size_t kKeptBytesMax = size_t(512) << 10;

// The file in the spool that keeps the job's device bytes.
std::string KeptLabelsPath(const std::string &spool, int printerId, int jobId);

// The job starts writing: what an earlier job of its number left is gone.
void StartKeepingLabels(pappl_job_t *job);

// Bytes that reached the job's device, kept while the job's file stays
// within kKeptBytesMax.
void KeepLabels(pappl_job_t *job, const void *bytes, size_t size);

// Removes the kept bytes of the jobs no longer in a printer's history, and of
// the printers deleted: also at start-up, after the state is loaded.
void ForgetDroppedLabels(pappl_system_t *system);

// Removes the kept bytes of those jobs (their ids by their printer's id), which
// left the history.
void ForgetLabelsOf(pappl_system_t *system, const std::map<int, std::set<int>> &jobs);

// PAPPL's events: a printer being deleted takes its jobs' kept bytes along.
void ForgetLabelsAtEvent(pappl_printer_t *printer, pappl_event_t event);

// The printer's pages of label pictures: "<printer>/labels" lists every job in
// the history with its labels, "<printer>/labels?job=N" shows job N's,
// "<printer>/label.png?job=N&label=M" is one label (M from 1), and the jobs
// section of the printer's page links to them.
void ServeLabelPictures(pappl_printer_t *printer);

// Each job row of a printer's home and jobs pages links to that job's labels
// ("<printer>/labels?job=N"): PAPPL writes those tables itself, so a script
// in the footer adds the links, and without script the jobs section's one
// link to every label remains. The footer is the HTML given with the script
// added, `labels` the links' text (HTML-escaped here). The script is in the
// page itself, not a file of its own: a page then never shows without its
// links because one more request failed.
std::string FooterLinkingJobs(const std::string &footer, const std::string &labels);

}  // namespace vexoapp

#endif
