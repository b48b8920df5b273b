// A client asking after a job that is about to end is answered at its end:
// a Get-Job-Attributes for a printing job, or for a pending one that is the
// printer's next (its thread starts it now), waits for the job to end, at most
// kJobEndWait, before PAPPL answers it (a job behind others is answered at
// once: it may wait behind many). A label takes
// milliseconds, and CUPS's ipp backend, which asks right after sending a job,
// otherwise sees it printing and sleeps a second before it asks again. A
// client whose job prints longer gets its answer that much later, and so does
// a cancel that CUPS's backend sends after such an answer.
#ifndef VEXO_APP_JOB_END_WAIT_H
#define VEXO_APP_JOB_END_WAIT_H

#include <pappl/pappl.h>

#include <chrono>

namespace vexoapp {

constexpr std::chrono::milliseconds kJobEndWait{250};

// Installs the wait on the system's job operations.
void AnswerJobStatusAtItsEnd();

// Wakes the waiting answers at a job's end (the system's events,
// app_system.cpp).
void WakeJobEndWaits(pappl_event_t event);

}  // namespace vexoapp

#endif
