// Waiting for the event a test stands for instead of pausing for a fixed time:
// a condition looked at again and again until it holds, within a bound.
#ifndef VEXO_TEST_WAIT_H
#define VEXO_TEST_WAIT_H

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace vexotest {

// Whether done() held before the timeout ran out, looking every step.
bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

// Whether the child process ended within the timeout; reaps it if so.
bool WaitForChildEnd(pid_t pid, std::chrono::milliseconds timeout);

// Whether the process (one of this user's, with no input but its standard
// input) sits blocked waiting for that input, within the timeout: it has read
// all that was written to it so far and waits for more.
bool WaitUntilWaitingForInput(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace vexotest

#endif
