// The threads that use the system besides its main loop: those PAPPL starts
// for clients and jobs, which it neither counts nor joins, and the
// application's own. Each counts itself while it runs, so that the server
// deletes the system (and the process ends) only once none is left.
#ifndef VEXO_APP_SYSTEM_THREADS_H
#define VEXO_APP_SYSTEM_THREADS_H

#include <chrono>

namespace vexoapp {

// Counts one more thread using the system, and one fewer: for a thread that
// is counted before it starts, by the thread that starts it.
void CountSystemThread();
void UncountSystemThread();

// Counts the thread that holds it as one using the system, from its
// construction to its end.
class SystemThread {
public:
    SystemThread();
    ~SystemThread();
    SystemThread(const SystemThread &) = delete;
    SystemThread &operator=(const SystemThread &) = delete;
};

// Waits until no thread uses the system, at most for limit; the number of
// those still running (0 when none is left).
int WaitForSystemThreads(std::chrono::milliseconds limit);

}  // namespace vexoapp

#endif
