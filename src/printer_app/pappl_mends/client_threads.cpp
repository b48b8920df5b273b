// Client threads. When the server shuts down, PAPPL 1.3.1 deletes the system
// (system.c, papplSystemDelete) while threads it started to serve its last
// clients (client.c, _papplClientRun), which it neither counts nor joins,
// still run, and then log through what was freed. PAPPL 1.3.1 offers no way
// to see them: the count it keeps (num_clients) has no public getter.
//
// Mend: each client counts as a thread using the system (system_threads.h)
// from its creation (client.c, _papplClientCreate), which PAPPL's main loop
// does before it starts the client's thread, to the end of its deletion
// (_papplClientDelete), the thread's last use of the system, or the main
// loop's when the thread could not start. Counted as the thread began, a
// client accepted just before the loop ended was not yet seen, and its
// system was deleted under it (build-asan, Stop.*). The server deletes the
// system only once none is left (server.cpp).
//
// Tests: vexo_app_tests Stop.AClientThatEndsItsRequestWithinTheWaitIsAnsweredAndItsChangeKept,
// Stop.AClientStillSendingAtTheEndOfTheWaitKeepsTheSystemToTheProcessEnd.
//
// Proof: ctest app.WithoutMend.client_threads.* runs the second on the application built without
// this file (tests/app/CMakeLists.txt), where it fails: the server sees no thread and deletes
// the system under the client's.
//
// Delete when PAPPL joins its client threads before it frees the system: not
// so up to 1.3.4.
#include "mend.h"
#include "system_threads.h"

// A client, counted from before its thread starts.
pappl_client_t *_papplClientCreate(pappl_system_t *system, int sock) {
    static const auto next =
        vexoapp::Next<pappl_client_t *(*)(pappl_system_t *, int)>("_papplClientCreate");
    vexoapp::CountSystemThread();
    pappl_client_t *client = next(system, sock);
    if (!client)
        vexoapp::UncountSystemThread();
    return client;
}

// The client deleted: its thread, or the loop that could not start it, uses
// the system no more.
void _papplClientDelete(pappl_client_t *client) {
    static const auto next = vexoapp::Next<void (*)(pappl_client_t *)>("_papplClientDelete");
    next(client);
    vexoapp::UncountSystemThread();
}
