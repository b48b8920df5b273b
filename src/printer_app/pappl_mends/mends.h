// The mends of PAPPL 1.3.1 (Debian 12's): functions the program defines in
// place of PAPPL's (and avahi's) own of the same name, which libpappl calls
// instead (the list VEXO_MENDED_FUNCTIONS in src/printer_app/CMakeLists.txt;
// library_binding.h checks at start that they are reached). One file for each
// defect, its comment saying where PAPPL goes wrong, how it is mended, the
// test that shows it, the proof that it is reached (that test failing on the
// application built without the file: tests/app/CMakeLists.txt,
// vexo_mend_proof) and when the file can go:
//
//   job_start.cpp                a job started twice, jobs started while stopping
//   job_cancel.cpp               a job cancelled as it starts printed from a freed document
//   document_spooling.cpp        raster printed as it arrives, waits for silent clients
//   hold_reason.cpp              job-hold-until-specified missing from a held job
//   shared_collections.cpp       answers sharing collections, written at once
//   printer_attributes.cpp       a printer's missing and wrong attributes
//   refused_defaults.cpp         defaults the printer does not offer taken unchecked (IPP)
//   description_texts.cpp        location and organization set as a geo-location
//   job_label_settings.cpp       a new job's label settings taken unchecked
//   request_texts.cpp            a client's texts adding lines to the state file
//   save_before_answer.cpp       a change acknowledged before it is saved
//   job_operations.cpp           known job operations kept from the application
//   job_history.cpp              the last minute's jobs kept, documents removed unsaved
//   client_threads.cpp           client threads outliving the system
//   command_line_connection.cpp  any user's socket trusted, private servers started
//   device_open.cpp              a device that cannot be opened tried for ever
//   socket_queue.cpp             a network printer's writes queued far ahead of the paper
//   avahi_browsing.cpp           browsing without avahi-daemon ends the process
//   log_numbers.cpp              the log's numbers cut short on glibc 2.41
//   replacing_texts.cpp          an application's texts never replacing PAPPL's
//   command_line_texts.cpp       the command line English in every language
//
// Each mend works from what its own call is given: none hands state to another
// through a thread-local for PAPPL to call them in some order (the one job a
// job thread prints, which job_start.cpp marks around PAPPL's processing of it
// for the device it opens, device_open.cpp, lasts for that one call). Where a
// public way does the work, it replaced a mend: the web form of a printer's
// defaults is the application's own page (defaults_page.h).
//
// mend.h holds what the mends share. This header is what the application
// uses of them.
#ifndef VEXO_APP_PAPPL_MENDS_MENDS_H
#define VEXO_APP_PAPPL_MENDS_MENDS_H

#include <pappl/pappl.h>

#include <functional>
#include <map>
#include <set>

namespace vexoapp {

// Runs copy, which returns a new copy of a printer's or a job's attributes,
// one at a time with the answers' copies, and gives the copy's collections
// copies of their own (shared_collections.cpp).
ipp_t *OwnCopy(const std::function<ipp_t *()> &copy);

// Has save(system) run before every answer that acknowledges a change (an IPP
// operation other than a query, a web form sent), and saveJob(job) instead
// before a Print-Job's answer that names the job it created: set before the
// server runs (save_before_answer.cpp).
void SaveBeforeAcknowledging(pappl_system_t *system, void (*save)(pappl_system_t *),
                             void (*saveJob)(pappl_system_t *, pappl_job_t *));

// A copy of the job's own attributes, those PAPPL saves as its settings, made
// as OwnCopy makes its copies, for the save of a job (save_before_answer.cpp).
ipp_t *CopyJobSettings(pappl_job_t *job);

// Loads the strings (data stays the caller's for the system's life) for the
// language: keys PAPPL has no text for added, and its texts of the others
// replaced on every page (replacing_texts.cpp).
void ReplacingStrings(pappl_system_t *system, const char *language, const char *data);

// Has before(client) run on every job operation PAPPL knows, once it has
// found the job, before it is answered (job_operations.cpp).
void BeforeJobOperation(void (*before)(pappl_client_t *client));

// Has PAPPL's main loop save the state again at its next wake, as if something
// had changed (job_history.cpp).
void SaveAtNextWake(pappl_system_t *system);

// The ids of each printer's finished jobs (by the printer's id), taken before
// a save (job_history.cpp).
using FinishedJobs = std::map<int, std::set<int>>;
FinishedJobs FinishedJobsNow(pappl_system_t *system);

// After a save that began once `saved` was taken: those jobs' documents are
// removed, and those of them beyond the newest `keep` of their printer leave
// the history. Returns the jobs that left it.
FinishedJobs ReleaseSavedJobs(pappl_system_t *system, const FinishedJobs &saved, int keep);

}  // namespace vexoapp

#endif
