/*
 * Turns SIGINT into three things, all done by one detached thread that waits for the signal with
 * sigwait: a flag, a byte on a non-blocking pipe, and calls to the registered listeners. The pipe
 * is made once, lazily, by whichever of installation, simulateInterrupt or interruptFd comes
 * first. clearInterrupt resets the flag and empties the pipe, so a later interrupt is seen afresh.
 * Listeners live in a map keyed by increasing ids under one mutex.
 */
#include "support/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "support/errors.h"

namespace orvane {

namespace {
std::atomic<bool> g_installed{false};
std::atomic<bool> g_requested{false};
int g_pipe[2] = {-1, -1};
std::atomic<std::thread::id> g_commandThread{};
std::atomic<bool> g_commandThreadSet{false};

std::mutex& listenersMutex() {
    static std::mutex m;
    return m;
}
std::map<int, std::function<void()>>& listeners() {
    static std::map<int, std::function<void()>> l;
    return l;
}
int g_nextId = 1;

// Listeners run while the listener mutex is held, so removeInterruptListener waits until a fire()
// in progress has finished calling them.
void fire() {
    g_requested = true;
    if (g_pipe[1] >= 0) {
        char c = 'i';
        (void)!::write(g_pipe[1], &c, 1);
    }
    std::lock_guard<std::mutex> lock(listenersMutex());
    for (auto& [id, l] : listeners()) l();
}

void ensurePipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        // If the pipe cannot be made, both ends become -1: interrupts still set the flag and reach
        // listeners, but interruptFd returns -1.
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    });
}
}  // namespace

void installInterruptHandling() {
    // The exchange lets only the first caller block the signal and start the thread.
    if (g_installed.exchange(true)) return;
    ensurePipe();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        while (true) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0 && sig == SIGINT) fire();
        }
    }).detach();
}

bool interruptHandlingInstalled() {
    return g_installed;
}

void setCommandThread() {
    g_commandThread = std::this_thread::get_id();
    g_commandThreadSet = true;
}

bool onCommandThread() {
    return g_commandThreadSet && std::this_thread::get_id() == g_commandThread.load();
}

bool interruptRequested() {
    return g_requested;
}

void clearInterrupt() {
    g_requested = false;
    drainInterruptFd();
}

void simulateInterrupt() {
    ensurePipe();
    fire();
}

int interruptFd() {
    ensurePipe();
    return g_pipe[0];
}

void drainInterruptFd() {
    if (g_pipe[0] < 0) return;
    char buf[64];
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

int addInterruptListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listenersMutex());
    int id = g_nextId++;
    listeners()[id] = std::move(listener);
    return id;
}

void removeInterruptListener(int id) {
    std::lock_guard<std::mutex> lock(listenersMutex());
    listeners().erase(id);
}

void throwKeyboardInterrupt() {
    throw KeyboardInterrupt();
}

void interruptibleSleep(std::chrono::duration<double> d) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    interruptibleWait(cv, lock, d, [] { return false; });
}

}  // namespace orvane
