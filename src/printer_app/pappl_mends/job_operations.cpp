// The job operations PAPPL knows. PAPPL 1.3.1 hands the application's
// operation callback (papplSystemSetOperationCallback) only the operations it
// does not know itself (job-ipp.c, _papplJobProcessIPP): a Get-Job-Attributes
// for a job about to end is answered at once with the job still printing, and
// a client that polls for the end (CUPS's ipp backend) then sleeps a second
// behind a label that takes milliseconds.
//
// Mend: _papplJobProcessIPP first runs the application's function set with
// BeforeJobOperation (mends.h) on the request, whose job PAPPL has found.
//
// Tests: vexo_app_tests JobEnd.AStatusAskedWhileTheJobPrintsIsAnsweredAtItsEnd.
//
// Proof: ctest app.WithoutMend.job_operations.* runs it on the application built without this
// file (tests/app/CMakeLists.txt), where it fails: a job printing is answered as processing.
//
// Delete when PAPPL hands the application known operations too: not so up to
// 1.3.4.
#include "mend.h"
#include "mends.h"

namespace vexoapp {

namespace {

void (*g_beforeJobOperation)(pappl_client_t *) = nullptr;

}  // namespace

void BeforeJobOperation(void (*before)(pappl_client_t *)) {
    g_beforeJobOperation = before;
}

}  // namespace vexoapp

// Every operation on a job PAPPL has found.
void _papplJobProcessIPP(pappl_client_t *client) {
    static const auto next = vexoapp::Next<decltype(&_papplJobProcessIPP)>(__func__);
    if (vexoapp::g_beforeJobOperation)
        vexoapp::g_beforeJobOperation(client);
    next(client);
}
