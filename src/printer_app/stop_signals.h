// The server's stop as the application sees it: asked for over IPP, or by
// SIGTERM or SIGINT, whose handlers PAPPL 1.3.1 installs where only its main
// loop sees them. PAPPL starts the next pending job after each one also while
// it stops, and ends a stop only once no job is pending, held or printing (or
// a minute after it was asked for): a held job kept every stop waiting that
// minute. No job is started once a stop is asked for (pappl_mends/job_start.cpp),
// and the server ends as soon as none prints (server.cpp); the jobs still
// waiting print at the next start.
#ifndef VEXO_APP_STOP_SIGNALS_H
#define VEXO_APP_STOP_SIGNALS_H

#include <pappl/pappl.h>

namespace vexoapp {

// Whether the server is asked to stop: by SIGTERM or SIGINT, or over IPP.
bool StopAsked(pappl_system_t *system);
// SIGTERM and SIGINT are held back from the start (before the system is
// made) until the server's loop watches for them (WatchStopSignals, from
// PAPPL's loop, where PAPPL's handlers are in place): a stop signal sent
// meanwhile is seen then.
void HoldStopSignals();
void WatchStopSignals();

// Lets the waits for documents and the stop see the stop signals too: a
// signal is noted, then passed on to PAPPL's handler. PAPPL installs its
// handlers as the server starts to run; until then (a job the loaded state
// starts) nothing is installed, and a later call tries again.
bool WatchForStop();

}  // namespace vexoapp

#endif
