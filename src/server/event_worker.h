// EventWorker: one background thread per server that runs slow work in the order it was posted:
// trigger actions and plug-in handlers for each event (after the model has been updated), and
// background logins with their retries and reconnection delays. Work that blocks delays only this
// worker: never the server's reading, its pings, or any other server.
//
// The thread starts with the first job and is detached: stopping it drops the jobs not yet
// started, and a job that is running (a plug-in stuck in a loop, say) is never waited for. It takes
// the queued jobs in batches, and when the queue runs dry it looks for new jobs for 50 us before it
// sleeps, so that a stream of events costs no wake-up per event.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orvane {

class EventWorker {
  public:
    using Job = std::function<void()>;
    // Receives the text of a failure that escaped a job.
    using FailureReport = std::function<void(const std::string&)>;

    explicit EventWorker(std::string threadName, FailureReport onFailure = {});
    ~EventWorker();
    EventWorker(const EventWorker&) = delete;
    EventWorker& operator=(const EventWorker&) = delete;

    // Queues a job; false (and the job is dropped) once the worker is stopped.
    bool post(Job job);
    // Drops the jobs not yet started; the thread ends after the running job.
    void stop();
    bool onWorkerThread() const;
    // Jobs queued and not yet started (for tests and benchmarks).
    std::size_t pending() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orvane
