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
// - A device that cannot be opened keeps PAPPL 1.3.1 trying again every five
//   seconds with the job processing and the queue held behind it. The job now
//   ends at the first failed open, its message saying why, and the printer's
//   state says "offline" until a job's device opens again.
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

namespace vexoapp {

// Runs copy, which returns a new copy of a printer's or a job's attributes,
// one at a time with the answers' copies, and gives the copy's collections
// copies of their own.
ipp_t *OwnCopy(const std::function<ipp_t *()> &copy);

// Waits until no thread serves a client any more, at most for limit; false if
// one still does.
bool WaitForClientThreads(std::chrono::milliseconds limit);

// Has save(system) run before every answer that acknowledges a change (an IPP
// operation other than a query, a web form sent): set before the server runs.
void SaveBeforeAcknowledging(pappl_system_t *system, void (*save)(pappl_system_t *));

}  // namespace vexoapp

#endif
