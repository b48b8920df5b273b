// What a server killed at any moment (a crash, kill -9, a power cut of the
// process) leaves for its next start, mended before PAPPL loads the state:
//
// - A job that was printing (as the state says, or the application's mark of
//   a job printing, left in the spool) is ended, aborted by the system with a
//   message saying that the server stopped while it printed. It is not printed again:
//   its first labels may have come out already, and a label printed twice can
//   be worse than one missing. (PAPPL 1.3.1 would restore it as processing for
//   good, and wait a minute for it at every stop.)
// - A pending or held job whose document and settings are in the spool is
//   kept: pending ones print once the server runs, held ones wait for their
//   release. One whose document never arrived, or whose settings the kill
//   cut short or caught dropped (PAPPL writes them in place, and drops them
//   once the job has ended, while the state itself is written aside), is
//   ended the same way, with its own message.
// - PAPPL 1.3.1's loader gives a restored job its id, URIs, name and user
//   itself, and then reads the job's saved attributes, which hold them too:
//   the saved copies are dropped first, so that each is there once.
// - The spool keeps the files of the jobs that still need them: the documents
//   and settings of the jobs still to print (a finished job's document is
//   removed once its end is saved, and the state no longer names one a kill
//   caught in between); every other
//   job file (a document cut short, one of a job the state never named, one of
//   a job ended here) is removed, and so is a state file left half written.
#ifndef VEXO_APP_STATE_RECOVERY_H
#define VEXO_APP_STATE_RECOVERY_H

#include <pappl/pappl.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vexoapp {

// A job the restart ends: its printer's id, its own and why.
struct EndedJob {
    int printer;
    int job;
    std::string why;
};

// What the start-up pass did, for the steps after the state is loaded.
struct Recovery {
    std::vector<EndedJob> ended;
    std::set<int> printersWithPending;  // whose restored jobs are pending
};

// Replaces the file at path whole: write fills the file named to it (path +
// ".new"), which is renamed over path, so that a kill at any moment leaves
// either the old file or the new one. It is not synced (as CUPS by default
// does not sync its files): what the process wrote survives its kill, but a
// power cut may lose the last changes, and on a file system that does not
// write a file renamed over another before the rename (ext4 does, by default)
// may leave it empty. False with errno set if not; the new file is then
// removed.
bool ReplaceWhole(const std::string &path, const std::function<bool(const std::string &)> &write);

// The jobs accepted since the state was last written whole, one line each in
// the journal beside it (STATE.journal): a job's acceptance is saved by its
// settings in the spool, as the whole state would write them, and its line
// appended, which costs the same whatever the history holds. The whole state
// is written less often (PAPPL's main loop); once it is, the lines it covers
// go.
class JobJournal {
public:
    void SetStateFile(const std::string &stateFile);
    // Saves the job's acceptance; false with error set if not.
    bool Add(pappl_job_t *job, std::string &error);
    // The journal's length now: a whole state begun later covers it.
    size_t Length();
    // The whole state now covers the first `length` bytes: they go.
    void Covered(size_t length);

private:
    std::mutex m_mutex;
    std::string m_path;
};

// Mends the state file and the spool for papplSystemLoadState, logging what
// it ends and removes; the journal's jobs join the state first, and the
// journal goes once the state holds them. False with error set if the state
// cannot be read or written back.
bool RecoverState(pappl_system_t *system, const std::string &stateFile, const std::string &spool,
                  Recovery &recovery, std::string &error);

// After papplSystemLoadState: the ended jobs get their messages, and the
// printers with pending jobs start them once the server runs (PAPPL 1.3.1
// looks for jobs to start only when one arrives or ends). The recovery must
// outlive the server's first second.
void FinishRecovery(pappl_system_t *system, const Recovery &recovery);

}  // namespace vexoapp

#endif
