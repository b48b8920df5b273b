// What the application does to stay whole on PAPPL 1.3.1 (Debian 12's), whose
// job start and DNS-SD browsing are not safe under real traffic:
//
// - A printer's jobs run one at a time, start to finish. PAPPL starts a pending
//   job's thread from every check of the queue (a submission, the end of a job)
//   and the job stays pending until that thread has taken the printer: two
//   checks close together start one job twice, and a raster job streamed from
//   its client passes the same "is the printer busy" test at the same moment.
//   Jobs of one printer then share, open and close its one device under each
//   other. The application takes PAPPL's job threads and its raster streaming
//   in turn per printer, and a thread whose job is no longer pending when its
//   turn comes is refused: the job was started already.
// - A raster page cut short in a chunked request: once libcups has read the
//   request's last (empty) chunk, it takes each further read for the start of
//   another chunk and waits up to a minute for its length, and PAPPL 1.3.1
//   reads once for each row missing; a cancel does not end such a wait. The
//   reads of a streamed document now end with its request, and the waits for
//   its client's data stop at a cancel or a shutdown (asked for over IPP, or
//   by SIGTERM or SIGINT).
// - PAPPL prints a PWG or Apple raster document only as it arrives: a held
//   job's at once all the same, and one that arrives while another job
//   prints it refuses as busy. Such a document is spooled, and printed in
//   its turn (or when released) by the application's reading of raster.
//   Every document is spooled by the application: PAPPL's own copy waits a
//   minute for a silent client whatever happens, also after a cancel. A
//   held job's answers lack its reason job-hold-until-specified: it is added.
// - Saving the state takes the system's lock, then each printer's; a job that
//   ends while its document arrives (the printer busy for streamed raster) takes
//   its printer's lock, then the system's. The two together wait on each other
//   for good. The state is saved only while no document arrives.
// - PAPPL saves the state from its main loop, after the answer to a change
//   has gone out (and the application defers it while a document arrives): a
//   kill just after an acknowledged setting, job or cancel lost it. The state
//   is now saved before such an answer is sent, in the client's thread. Only
//   while a raster document prints as it arrives (its client may wait for
//   this very answer before it sends the rest) the answer goes out after a
//   second, and the state is saved once no document arrives.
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

// Waits until no thread serves a client any more, at most for limit; false if
// one still does.
bool WaitForClientThreads(std::chrono::milliseconds limit);

// Runs work unless a document is arriving; false (work not run) if one is.
bool WhileNoDocumentArrives(const std::function<void()> &work);
// Runs work once no document arrives, waiting at most limit for those that
// do; false (work not run) if one still does.
bool WhenNoDocumentArrives(const std::function<void()> &work, std::chrono::milliseconds limit);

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
