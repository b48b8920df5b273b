// What the application does to stay whole on PAPPL 1.3.1 (Debian 12's), whose
// job start and DNS-SD browsing are not safe under real traffic:
//
// - A printer's jobs run one at a time, start to finish. PAPPL starts a pending
//   job's thread from every check of the queue (a submission, the end of a job)
//   and the job stays pending until that thread has taken the printer: two
//   checks close together start one job twice. Jobs of one printer then
//   share, open and close its one device under each other. The application takes PAPPL's job
//   threads in turn per printer, and a thread whose job is no longer pending when its turn comes is
//   refused: the job was started already.
// - PAPPL prints a PWG or Apple raster document on an idle printer as it
//   arrives, for as long as its client takes to send it (a client sending a
//   byte now and then holds the printer from everyone else's jobs); a held
//   job's at once all the same, and one that arrives while another job
//   prints it refuses as busy. Its own copy of other documents waits a minute
//   for a silent client whatever happens, also after a cancel. Every document
//   is spooled by the application, its wait for a silent client ended by a
//   cancel or a stop (asked for over IPP, or by SIGTERM or SIGINT), and a job
//   prints once its document is whole, raster through the application's
//   reading of it. A held job's answers lack its reason
//   job-hold-until-specified: it is added.
// - PAPPL keeps a client's texts (job and user names, a printer's location
//   and the rest) in its state file one to a line, with their newlines, and
//   reads them back in lines of at most 2047 bytes: every string of a request
//   or a web form is made one line within its length limit first.
// - PAPPL saves the state from its main loop, after the answer to a change
//   has gone out: a kill just after an acknowledged setting, job or cancel
//   lost it. The state is now saved before such an answer is sent, in the
//   client's thread.
// - A device that cannot be written shows it in no result of PAPPL's writes.
// - A device that cannot be opened keeps PAPPL 1.3.1 trying again every five
//   seconds with the job processing and the queue held behind it. The job now
//   ends at the first failed open, its message saying why, and the printer's
//   state says "offline" until a job's device opens again.
// - PAPPL drops a printer's completed jobs, beyond the last 100, only in a pass
//   that stops at the newest job when that ended less than a minute ago: under
//   steady traffic it keeps every job ever printed. The pass it makes at every
//   job's end when jobs are preserved walks the whole history, so every printer
//   preserves one (the newest job's document stays in the spool until the next
//   job ends), and its history holds the last 100 jobs and those of the last
//   minute.
// - PAPPL starts the next pending job after each one also while it stops, and
//   ends a stop only once no job is pending, held or printing (or a minute
//   after it was asked for): a held job kept every stop waiting that minute.
//   No job is started once a stop is asked for, and the server ends as soon
//   as none prints (server.cpp); the jobs still waiting print at the next
//   start.
// - When the server shuts down, PAPPL deletes the system while threads still
//   serve its last clients, which then log through what was freed: the server
//   waits for those threads (counted as they start and end) first.
// - PAPPL stores most defaults a client sets, and every vendor attribute,
//   unchecked ("abc" for a length drops the default altogether), and answers a
//   refusal without the attribute. Defaults the printer does not offer are
//   refused whole, returned as unsupported (IPP) or named (web interface; its
//   form's numbers PAPPL puts back to fixed values in silence first). A
//   new job's label settings reach the job unchecked too: one the printer
//   does not offer is returned as ignored and not used, or refused when the
//   client asks for fidelity.
// - Set-Printer-Attributes answers printer-location, printer-organization and
//   printer-organizational-unit as set, but hands them to the geo-location,
//   which takes none of them (or takes one that looks like a "geo:" URI): they
//   are set as what they are.
// - Get-Printer-Attributes leaves out print-darkness-default and
//   print-speed-default, which it takes, and for "all" among other names
//   (CUPS asks for all,media-col-database) libcups's fixed list of names leaves
//   out every vendor and label attribute: both are answered. It gives two
//   uri-security-supported values for a loopback client's one
//   printer-uri-supported, a printer-up-time of 0 in the first second, and
//   copies-supported 1 for raster, which the application copies: all three
//   are mended.
// - Answers share collections (media-col-database, media-size-supported, a
//   job's media-col) with the printer's and the jobs' attributes: libcups
//   copies a collection by reference, its count of users kept without a lock,
//   and writes one through a cursor kept in the collection itself. Two answers
//   written at once then lose or repeat members: a body short of its
//   Content-Length (its client waits for the rest until PAPPL gives the
//   connection up 30 s later) or not one whole message. Every copy of those
//   attributes for an answer (Get-Printer-Attributes, Get-Printers, Get-Jobs,
//   Get-Job-Attributes, a new job's) or for the application's driver
//   attributes is made one at a time, and given collections of its own.
// - Without a running avahi-daemon PAPPL browses for network printers on a
//   client it could not make, which asserts inside avahi and ends the process
//   (the web interface's "Add Printer" page): such a browse now simply finds
//   nothing.
#ifndef VEXO_APP_PAPPL_GUARDS_H
#define VEXO_APP_PAPPL_GUARDS_H

#include <pappl/pappl.h>

#include <chrono>
#include <functional>
#include <string>

namespace vexoapp {

// A copy of the printer's driver attributes, which the caller deletes, whose
// collections are its own: PAPPL 1.3.1's copy shares the printer's
// (printer-driver.c, papplPrinterGetDriverAttributes), which other threads
// write into answers at the same time.
ipp_t *DriverAttributes(pappl_printer_t *printer);

// Whether the server is asked to stop: by SIGTERM or SIGINT, or over IPP.
bool StopAsked(pappl_system_t *system);
// SIGTERM and SIGINT are held back from the start (before the system is
// made) until the server's loop watches for them (WatchStopSignals, from
// PAPPL's loop, where PAPPL's handlers are in place): a stop signal sent
// meanwhile is seen then.
void HoldStopSignals();
void WatchStopSignals();

// Waits until no thread serves a client any more, at most for limit; false if
// one still does.
bool WaitForClientThreads(std::chrono::milliseconds limit);

// Has save(system) run before every answer that acknowledges a change (an IPP
// operation other than a query, a web form sent): set before the server runs.
void SaveBeforeAcknowledging(pappl_system_t *system, void (*save)(pappl_system_t *));

// Writes the bytes to the device and flushes them: PAPPL buffers a device's
// writes and its flush returns nothing, so what reached the device is counted.
// False with *why set unless every byte did.
bool WriteWhole(pappl_device_t *device, const void *bytes, size_t size, std::string *why);
// The printer's device took a job's data again (after it was offline).
void DeviceWorks(pappl_printer_t *printer);
// The printer's device failed to take a job's data: the job ends with the message.
void DeviceFailed(pappl_job_t *job, const std::string &why);

// The printers' creation callback: bounds the printer's job history.
void BoundJobHistory(pappl_printer_t *printer, void *data);

// Whether avahi-daemon answers: DNS-SD advertising and network discovery work.
bool DnsSdRunning();

}  // namespace vexoapp

#endif
