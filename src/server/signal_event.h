// A waitable flag (set, clear, wait with a time-out), as the server object's three signals use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/interrupt.h"

namespace orvane {

class SignalEvent {
  public:
    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flag_ = true;
        }
        cv_.notify_all();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_ = false;
    }
    bool isSet() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return flag_;
    }
    // Waits at most `timeout`; on the command thread Ctrl+C ends the wait with KeyboardInterrupt.
    bool wait(std::chrono::duration<double> timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return interruptibleWait(cv_, lock, timeout, [this] { return flag_; });
    }

  private:
    mutable std::mutex mutex_;  // guards flag_
    std::condition_variable cv_;
    bool flag_ = false;
};

}  // namespace orvane
