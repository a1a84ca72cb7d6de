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
    // Clearing starts a new round: a set promised for the old round (setIfRound) is dropped.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_ = false;
        ++round_;
    }
    unsigned round() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return round_;
    }
    // Sets the flag unless it was cleared since `round` was read.
    void setIfRound(unsigned round) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (round != round_) return;
            flag_ = true;
        }
        cv_.notify_all();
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
    mutable std::mutex mutex_;  // guards flag_ and round_; a leaf
    std::condition_variable cv_;
    bool flag_ = false;
    unsigned round_ = 0;
};

}  // namespace orvane
