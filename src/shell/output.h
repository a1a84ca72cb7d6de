// The one output channel: every text the program shows goes through here. Messages are joined,
// time-stamped (event reports, now and then), wrapped to the console width with hanging indents
// and printed whole under one lock. Event reports pass through the output queue (which can hold
// them until Enter) and can also be spoken through the speech queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/errors.h"

namespace orvane {

struct MsgOptions {
    std::string indent1;                 // first-line indent ("" = not given)
    std::optional<std::string> indent2;  // continuation indent (absent or "" = not given)
    bool noTime = false;
    bool fromEvent = false;
};

// The one output call. Absent items are skipped; the rest are joined with single blanks.
void msgItems(const std::vector<std::optional<std::string>>& items, const MsgOptions& opts = {});
void msg(std::string_view text, const MsgOptions& opts = {});
void msgNoTime(std::string_view text);
// For asynchronous event reports; also queued for speech when speakEvents is on.
void msgFromEvent(std::string_view text);
void msgFromEventItems(const std::vector<std::optional<std::string>>& items);
// msg only when there are no items or the first starts with "ERROR".
void msgErrOnly(const std::vector<std::optional<std::string>>& items, const MsgOptions& opts = {});

// Wraps text: each input line alone, greedy fill, breaks after hyphens, tabs to 8-column stops.
// width 0: COLUMNS, else the console, else 80 (79 when the width cannot be found at all).
std::string format(std::string_view text, std::string_view indent1 = "",
                   std::optional<std::string> indent2 = std::nullopt, int width = 0);
int consoleWidth();

// Prints the text and a line break under the print lock (above the prompt while the line editor
// waits for input).
void safePrint(std::string_view text);
// Rings the terminal bell: the bell character and a line break, written as they are (safePrint
// would show the bell as "^G").
void ringBell();
// The one lock around every console write. Lock order of the output channel: the print lock may be
// held while taking a queue's lock (MessageQueue::output takes the oldest text under both), never
// the other way round; under the print lock only finished text is written (the console's writer,
// the line editor's redraw). Nothing that takes a server's model lock, the Lua lock or any lock of
// the application is called under it: the prompt is computed before it is taken.
std::recursive_mutex& printLock();

class MessageQueue {
  public:
    explicit MessageQueue(bool speechQueue = false);
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Adds a finished text; the output queue then prints what may be printed.
    void append(std::string text);
    // n = 0: everything unless held; n > 0: up to n texts; n < 0: everything.
    void output(int n = 0);
    std::size_t size() const;
    void setHold(bool hold);
    bool hold() const;
    // Speech queue only: starts the speech thread (idempotent).
    void startSpeechThread();

  private:
    void speechLoop();
    bool speech_;
    mutable std::mutex mutex_;  // guards items_, hold_ and stopping_; taken after the print lock
    std::condition_variable cv_;
    std::deque<std::string> items_;
    bool hold_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

MessageQueue& outputQueue();
MessageQueue& speechQueue();
std::size_t pendingMessageCount();
void flushMessages(int n);

// The time-stamp clock.
using StampClock = std::function<std::chrono::system_clock::time_point()>;
using MonotonicClock = std::function<double()>;  // seconds
void resetStampClock();
// Tests inject clocks (wall time for the stamp text, monotonic seconds for the interval).
void setClocksForTest(StampClock wall, MonotonicClock mono);
// "Www Mmm dd hh:mm:ss yyyy" in local time (also used by the event log and ctime).
std::string ctimeText(std::time_t t);

// One-command mode: no time stamps. Set by the command thread, read by every thread.
extern std::atomic<bool> justOneCommand;

// Error texts. err() builds the one-line text of a failure (by default the one being handled)
// and records it for errTrace.
std::string err(std::exception_ptr ep = std::current_exception(), const std::string& origin = "",
                SourceLocation catchSite = SourceLocation::current());
// The short trace of the last recorded failure, or "No error has been recorded yet."
std::string errTrace();
// Trace text of a given failure.
std::string errTraceOf(std::exception_ptr ep);

// Speaks the text now on the calling thread through a "say" program on the search path (text on
// its standard input, SAYPREFIX first); on Windows through the speech component; else nothing.
void say(std::string_view text);

// The Windows speech component. Off Windows it reports itself not available.
class SpeechComponent {
  public:
    static bool available();
    static void speak(std::string_view text);  // throws RuntimeError when not available
};

// Hook the console installs so that output from other threads is shown above the prompt.
// The writer receives complete text including the final line break.
void setConsoleWriter(std::function<void(std::string_view)> writer);
// Called when the number of held messages changes (the prompt shows it).
void setPendingChangedHook(std::function<void()> hook);

// Whether held output is wanted: queueMessages non-zero (never in one-command mode).
bool queueMessagesWanted();

}  // namespace orvane
