#include "server/event_worker.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace orvane {

struct EventWorker::State {
    std::string threadName;
    FailureReport onFailure;
    std::mutex mutex;  // guards jobs, stopping, started and sleeping; a leaf: nothing is called under it
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool stopping = false;
    bool started = false;
    bool sleeping = false;                // the thread waits on cv: a new job must wake it
    std::atomic<std::size_t> queued{0};   // jobs.size(), read without the lock while spinning
    std::atomic<bool> stopped{false};     // stopping, read between the jobs of a batch
    std::atomic<std::size_t> inBatch{0};  // jobs taken from the queue and not yet started
    std::atomic<std::thread::id> threadId{};

    void run() {
        threadId = std::this_thread::get_id();
        std::string name = threadName.substr(0, 15);
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
        pthread_setname_np(pthread_self(), name.c_str());
        std::unique_lock lock(mutex);
        // Everything queued is taken at once, so that a busy server's reading thread and this one
        // meet on the queue's lock once per batch rather than once per event.
        std::deque<Job> batch;
        for (;;) {
            if (jobs.empty() && !stopping) {
                // Events of a busy server come in streams: look for the next job a little while
                // before sleeping, so that posting it needs no wake-up call into the kernel.
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
                // Yielding leaves the processor to other threads that have work meanwhile.
                while (queued.load(std::memory_order_relaxed) == 0 && !stopped &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                lock.lock();
                sleeping = true;
                cv.wait(lock, [this] { return stopping || !jobs.empty(); });
                sleeping = false;
            }
            if (stopping) break;
            batch.swap(jobs);
            queued = 0;
            inBatch = batch.size();
            lock.unlock();
            while (!batch.empty() && !stopped) {
                Job job = std::move(batch.front());
                batch.pop_front();
                --inBatch;
                try {
                    job();
                } catch (const std::exception& e) {
                    if (onFailure) onFailure(e.what());
                } catch (...) {
                    if (onFailure) onFailure("unknown failure");
                }
                // The job (and what it holds) goes before the next one starts.
                job = nullptr;
            }
            batch.clear();  // the jobs a stop dropped
            inBatch = 0;
            lock.lock();
        }
        jobs.clear();
    }
};

EventWorker::EventWorker(std::string threadName, FailureReport onFailure)
    : state_(std::make_shared<State>()) {
    state_->threadName = std::move(threadName);
    state_->onFailure = std::move(onFailure);
}

EventWorker::~EventWorker() {
    stop();
}

bool EventWorker::post(Job job) {
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        state_->jobs.push_back(std::move(job));
        state_->queued = state_->jobs.size();
        wake = state_->sleeping;
        if (!state_->started) {
            state_->started = true;
            std::thread([s = state_] { s->run(); }).detach();
        }
    }
    if (wake) state_->cv.notify_one();
    return true;
}

void EventWorker::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->stopped = true;
        dropped.swap(state_->jobs);
    }
    state_->cv.notify_all();
    // Dropped jobs are destroyed here, with no lock held.
}

bool EventWorker::onWorkerThread() const {
    return state_->threadId.load() == std::this_thread::get_id();
}

std::size_t EventWorker::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->jobs.size() + state_->inBatch.load();
}

}  // namespace orvane
