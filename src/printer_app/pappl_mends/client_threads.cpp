// Client threads. When the server shuts down, PAPPL 1.3.1 deletes the system
// (system.c, papplSystemDelete) while threads it started to serve its last
// clients (client.c, _papplClientRun), which it neither counts nor joins,
// still run, and then log through what was freed.
//
// Mend: _papplClientRun counts the threads as they start and end, and the
// server waits for them (WaitForClientThreads, mends.h) before it deletes the
// system (server.cpp).
//
// Test: no test fails each time without it: build-asan's vexo_app_tests
// saw a client thread use the freed system at a server's stop.
//
// Delete when PAPPL joins its client threads before it frees the system: not
// so up to 1.3.4.
#include <atomic>
#include <thread>

#include "mend.h"
#include "mends.h"

namespace vexoapp {

namespace {

// The threads serving a client, which PAPPL neither counts nor joins.
std::atomic<int> g_clientThreads{0};

}  // namespace

bool WaitForClientThreads(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (g_clientThreads > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_clientThreads == 0;
}

}  // namespace vexoapp

// A client's thread, counted while it runs.
void *_papplClientRun(pappl_client_t *client) {
    static const auto next = vexoapp::Next<void *(*)(pappl_client_t *)>("_papplClientRun");
    vexoapp::g_clientThreads++;
    void *result = next(client);
    vexoapp::g_clientThreads--;
    return result;
}
