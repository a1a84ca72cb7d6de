// What the server objects of a test write, and the options folder they read, for the tests that
// run server objects against the test server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "config/conf.h"
#include "support_lib/testutil.h"

namespace orvane::test {

// Points the options at a private folder, once per test program.
inline void useTestOptions() {
    static TempDir* dir = [] {
        auto* d = new TempDir();
        d->write("orvane_defaults.ini", "[Options]\nnickLimit = 0\n");
        d->write("orvane.ini", "");  // portable: options in this folder
        Conf::instance().initIn(d->path(), "orvane");
        return d;
    }();
    (void)dir;
}

// Everything the server objects write, from any thread, in order; "[cmd] " or "[evt] " in front
// tells which of the two outputs it went to. Shared with the output functions, which may still
// be called by a server's background threads after a test ended.
class Sink {
  public:
    void add(std::string text) {
        {
            std::lock_guard lk(mu_);
            lines_.push_back(std::move(text));
        }
        cv_.notify_all();
    }
    std::vector<std::string> lines() const {
        std::lock_guard lk(mu_);
        return lines_;
    }
    // Report texts without the output tag.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& l : lines()) out.push_back(l.substr(6));
        return out;
    }
    int count(const std::string& text) const {
        std::lock_guard lk(mu_);
        return countLocked(text);
    }
    // Waits until `text` (without tag) was written `times` times.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                 int times = 1) const {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return countLocked(text) >= times; });
    }
    void clear() {
        std::lock_guard lk(mu_);
        lines_.clear();
    }

  private:
    int countLocked(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines_) n += l.compare(6, std::string::npos, text) == 0;
        return n;
    }
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::string> lines_;
};

}  // namespace orvane::test
