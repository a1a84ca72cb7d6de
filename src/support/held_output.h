// Output held back while a thread holds a lock of the server model. Printing and waking other
// threads must never happen under such a lock (the thread that prints may wait for the print lock,
// and the one holding it may want the model), so work of that kind made while a hold is active is
// kept and run, in order, once the thread's outermost hold ends, after the lock is released:
// first the output, then the wake-ups, so that a command woken by a signal finds everything the
// event reported already written.
#pragma once

#include <functional>
#include <vector>

namespace orvane {

struct HeldWork {
    std::vector<std::function<void()>> output;
    std::vector<std::function<void()>> wakeups;
    bool empty() const { return output.empty() && wakeups.empty(); }
    // Runs the output, then the wake-ups.
    void run();
};

// Starts a hold on this thread (holds nest).
void holdOutput();
// Ends one hold; when it was the outermost, returns the kept work for the caller to run once it
// has released its lock.
HeldWork releaseOutput();
// Whether this thread holds output back now.
bool outputHeld();
// Keeps `work` until the hold ends; false (and nothing kept) when no hold is active.
bool keepOutput(std::function<void()> work);
bool keepWakeup(std::function<void()> work);

}  // namespace orvane
