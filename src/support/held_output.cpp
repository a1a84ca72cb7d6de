/*
 * Counts nested holds per thread and keeps one per-thread HeldWork; work is stored only while the
 * count is positive, and the outermost releaseOutput hands all of it back.
 */
#include "support/held_output.h"

#include <utility>

namespace orvane {

namespace {
thread_local int t_depth = 0;
thread_local HeldWork t_kept;
}  // namespace

void HeldWork::run() {
    for (auto& f : output) f();
    for (auto& f : wakeups) f();
}

void holdOutput() {
    ++t_depth;
}

HeldWork releaseOutput() {
    // A release without a matching hold returns empty work and leaves the count at zero.
    if (t_depth > 0 && --t_depth == 0) return std::exchange(t_kept, HeldWork{});
    return {};
}

bool outputHeld() {
    return t_depth > 0;
}

bool keepOutput(std::function<void()> work) {
    if (t_depth == 0) return false;
    t_kept.output.push_back(std::move(work));
    return true;
}

bool keepWakeup(std::function<void()> work) {
    if (t_depth == 0) return false;
    t_kept.wakeups.push_back(std::move(work));
    return true;
}

}  // namespace orvane
