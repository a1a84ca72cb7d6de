#include "server/event_worker.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace orvane {

struct EventWorker::State {
    std::string threadName;
    FailureReport onFailure;
    std::mutex mutex;  // guards jobs, stopping and started; a leaf: nothing is called under it
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool stopping = false;
    bool started = false;
    std::atomic<std::thread::id> threadId{};

    void run() {
        threadId = std::this_thread::get_id();
        std::string name = threadName.substr(0, 15);
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
        pthread_setname_np(pthread_self(), name.c_str());
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping) break;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                if (onFailure) onFailure(e.what());
            } catch (...) {
                if (onFailure) onFailure("unknown failure");
            }
            // The job (and what it holds) goes before the lock is taken again.
            job = nullptr;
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
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        state_->jobs.push_back(std::move(job));
        if (!state_->started) {
            state_->started = true;
            std::thread([s = state_] { s->run(); }).detach();
        }
    }
    state_->cv.notify_one();
    return true;
}

void EventWorker::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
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
    return state_->jobs.size();
}

}  // namespace orvane
