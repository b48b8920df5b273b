// Client threads. When the server shuts down, PAPPL 1.3.1 deletes the system
// (system.c, papplSystemDelete) while threads it started to serve its last
// clients (client.c, _papplClientRun), which it neither counts nor joins,
// still run, and then log through what was freed. PAPPL 1.3.1 offers no way
// to see them: the count it keeps (num_clients) has no public getter.
//
// Mend: _papplClientRun counts each thread as one using the system while it
// runs (SystemThread, system_threads.h); the server deletes the system only
// once none is left (server.cpp).
//
// Tests: vexo_app_tests Stop.AClientThatEndsItsRequestWithinTheWaitIsAnsweredAndItsChangeKept,
// Stop.AClientStillSendingAtTheEndOfTheWaitKeepsTheSystemToTheProcessEnd
// (without the count the server sees no thread and deletes the system at
// once); build-asan's vexo_app_tests saw a client thread use the freed system
// at a server's stop before.
//
// Delete when PAPPL joins its client threads before it frees the system: not
// so up to 1.3.4.
#include "mend.h"
#include "system_threads.h"

// A client's thread, counted while it runs.
void *_papplClientRun(pappl_client_t *client) {
    static const auto next = vexoapp::Next<void *(*)(pappl_client_t *)>("_papplClientRun");
    vexoapp::SystemThread counted;
    return next(client);
}
