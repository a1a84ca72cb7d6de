#include "support/progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "support/errors.h"

namespace orvane {

// Shared between the owner and the reporter thread, so a thread that outlives stop()'s wait still
// finds it alive.
struct ProgressReporter::State {
    std::string desc;
    std::function<double()> percentFunc;
    double interval;
    int fd;

    std::mutex mutex;
    std::condition_variable wake;   // stop() -> thread
    std::condition_variable ended;  // thread -> stop()
    bool running = true;
    bool finished = false;

    void write(std::string_view text) const {
        if (fd < 0) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            return;
        }
        while (!text.empty()) {
            ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;  // the console is gone; progress output is not worth failing for
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    bool isTerminal() const { return ::isatty(fd < 0 ? STDOUT_FILENO : fd) == 1; }

    // Percentage figure for a fraction: times 100, halves rounded to the even neighbour.
    static std::optional<long long> figure(double fraction) {
        double pct = std::nearbyint(fraction * 100.0);
        if (!std::isfinite(pct) || std::fabs(pct) > 1e15) return std::nullopt;
        return static_cast<long long>(pct);
    }

    void run() {
        if (!desc.empty()) write(desc + " ... ");
        const bool terminal = isTerminal();
        // The wait is made of 0.2-second steps: the whole part of 5 times the interval.
        // (Capped at about 30 years so the deadline arithmetic cannot overflow.)
        const auto steps = static_cast<long long>(std::min(5.0 * interval, 5e9));
        const auto period = std::chrono::milliseconds(200) * steps;
        bool shown = false;
        bool funcFailed = false;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                if (wake.wait_for(lock, period, [&] { return !running; })) break;
            }
            if (funcFailed || !percentFunc) continue;
            std::optional<long long> pct;
            try {
                pct = figure(percentFunc());
            } catch (...) {
                // A failing progress function ends the figure updates; "done" still follows.
                funcFailed = true;
                continue;
            }
            if (terminal && pct) {
                write(fmt::format("{}{:3d}%", shown ? "\b\b\b\b" : "", *pct));
                shown = true;
            }
        }
        write(fmt::format("{}done\n", shown ? "\b\b\b\b" : ""));
    }
};

ProgressReporter::ProgressReporter(std::string desc, std::function<double()> percentFunc, double interval,
                                   int fd) {
    if (!(interval >= 0.2)) throw ValueError("ProgressReporter interval must be 0.2 seconds or greater");
    state_ = std::make_shared<State>();
    state_->desc = std::move(desc);
    state_->percentFunc = std::move(percentFunc);
    state_->interval = interval;
    state_->fd = fd;
    thread_ = std::thread([state = state_] {
        state->run();
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->ended.notify_all();
    });
}

ProgressReporter::~ProgressReporter() {
    stop();
}

bool ProgressReporter::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

void ProgressReporter::stop() {
    if (!thread_.joinable()) return;
    bool finished;
    {
        std::unique_lock lock(state_->mutex);
        state_->running = false;
        state_->wake.notify_all();
        finished = state_->ended.wait_for(lock, std::chrono::seconds(1), [&] { return state_->finished; });
    }
    // A thread stuck in the progress function or in a blocked write is left to end on its own; it
    // owns a share of the state.
    if (finished) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

}  // namespace orvane
