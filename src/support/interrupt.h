// Ctrl+C handling without asynchronous unwinding. SIGINT is blocked in every thread and taken by
// one signal thread, which marks an interrupt as requested, makes interruptFd() readable (the
// console's line reader waits on it) and wakes registered waits, so that a command waiting on the
// main thread can end with "Keyboard interrupt".
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace orvane {

// Blocks SIGINT for the calling thread and every thread created after, and starts the signal
// thread. Call early in main, before other threads start. Idempotent.
void installInterruptHandling();
bool interruptHandlingInstalled();

// The thread that runs user commands (only its waits are cut short by Ctrl+C).
void setCommandThread();
bool onCommandThread();

bool interruptRequested();
void clearInterrupt();
// For tests: behaves as if Ctrl+C was pressed.
void simulateInterrupt();
// Readable after an interrupt; reading drains it.
int interruptFd();
void drainInterruptFd();

// Called (on the signal thread) at each interrupt; returns an id for removal.
int addInterruptListener(std::function<void()> listener);
void removeInterruptListener(int id);

// Waits on `cv` until `pred` holds or `timeout` passes. On the command thread a Ctrl+C ends the
// wait with KeyboardInterrupt. Returns pred().
template <class Pred>
bool interruptibleWait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       std::chrono::duration<double> timeout, Pred pred);

// Sleeps, cut short (with KeyboardInterrupt) by Ctrl+C on the command thread.
void interruptibleSleep(std::chrono::duration<double> d);

[[noreturn]] void throwKeyboardInterrupt();

template <class Pred>
bool interruptibleWait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       std::chrono::duration<double> timeout, Pred pred) {
    if (!onCommandThread()) {
        return cv.wait_for(lock, timeout, pred);
    }
    int id = addInterruptListener([&cv, m = lock.mutex()] {
        // Take the mutex briefly so the notification cannot slip in before the wait starts.
        { std::lock_guard<std::mutex> g(*m); }
        cv.notify_all();
    });
    bool ok = cv.wait_for(lock, timeout, [&] { return pred() || interruptRequested(); });
    // The listener takes the mutex, so drop it while unregistering.
    lock.unlock();
    removeInterruptListener(id);
    lock.lock();
    if (!pred() && interruptRequested()) {
        clearInterrupt();
        throwKeyboardInterrupt();
    }
    return ok && pred();
}

}  // namespace orvane
