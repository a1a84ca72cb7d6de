// The sound player: sound files and synthesized effects are queued by any thread and played, in
// arrival order, by one consumer thread through SoX's "play" program. Entries that arrive close
// together are batched into one "play" run, so a burst of event sounds starts one process, not one
// per sound.
//
// Batching: the consumer takes the first entry of a batch (the held entry when there is one, else
// the next queued entry, waiting as long as it takes), sleeps `delay` seconds, then gathers further
// entries, waiting at most `timeout` seconds for each, until none comes, `maxsize` entries are
// waiting, or an entry of the other kind arrives; that one is held for the next batch. A file batch
// runs "play -q -v0.5 file ..."; an effect batch runs "play -q -v0.5 -n" followed by each effect's
// words, effects separated by a ":" argument.
//
// "play" is looked up on the search path when no path is known yet or the known one is gone, so
// sounds are skipped silently on a machine without SoX and start working once it is installed.
// It is started with an argument list (never a shell); its standard input is empty, its standard
// output is discarded and each line of its error output goes to the player's error output.
//
// Threads: producers only queue and never wait for playing. The consumer thread alone takes from
// the queue, owns the held entry and runs "play", one process at a time. mutex_ guards queue_,
// held_, busy_ and stopping_; nothing is called while holding it (it is a leaf).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane {

class Player {
  public:
    struct Options {
        // Folders "play" is looked up in (colon-separated); the environment's PATH when absent.
        std::optional<std::string> searchPath;
        // Receives each line "play" writes on its error output, and the text of a failure to start
        // it. Standard error when not set. Called on the consumer thread.
        std::function<void(const std::string&)> errorOutput;
    };

    // Makes the queue and starts the consumer thread. A `timeout` of 0 or less takes only what
    // is already queued; a `maxsize` of 0 or less never stops gathering for the queue's length.
    explicit Player(double delay = 0.3, double timeout = 0.3, int maxsize = 50, Options options = {});
    // Ends the consumer thread once the "play" run in progress (if any) has ended; entries still
    // queued are dropped. (The program's own player is never destroyed: its thread ends with the
    // process and never holds the program up.)
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Queues a sound file (one argument of "play", as given); returns at once.
    void sendFile(std::string fname);
    // Queues an effect: a text split into words with shell-like quoting (throws ValueError for an
    // unclosed quote or a final backslash), or the words. An effect without words is not queued:
    // "play -n" without an effect would play silence without end and hold up every later sound.
    void sendEffect(std::string_view effect);
    void sendEffect(std::vector<std::string> words);

    // Waits until nothing is queued, held or playing, at most `seconds`; true when that happened.
    bool waitUntilIdle(double seconds);

  private:
    enum class Kind { file, effect };
    struct Entry {
        Kind kind;
        std::vector<std::string> cargo;
    };

    void enqueue(Entry entry);
    void consume();
    // Takes the next batch; false when the player is stopping.
    bool takeBatch(std::vector<Entry>& batch);
    void play(const std::vector<Entry>& batch);
    void reportError(const std::string& text);

    const double delay_;
    const double timeout_;
    const int maxsize_;
    const Options options_;

    std::mutex mutex_;
    std::condition_variable cv_;      // an entry was queued, or the player stops
    std::condition_variable idleCv_;  // a batch ended
    std::deque<Entry> queue_;
    std::optional<Entry> held_;
    bool busy_ = false;
    bool stopping_ = false;

    std::string playPath_;  // consumer thread only
    std::thread thread_;
};

}  // namespace orvane
