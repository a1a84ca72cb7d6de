// A console progress figure for long operations, kept up to date by its own thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orvane {

// Prints desc and " ... " at once, then every interval asks percentFunc for the completed fraction
// (0.0 to 1.0) and, on a terminal, shows it in place as a three-character percentage; prints "done"
// when stopped. Writes straight to standard output (or to the descriptor given for tests), not
// through the program's output channel. Stops itself when destroyed.
class ProgressReporter {
  public:
    // Throws ValueError "ProgressReporter interval must be 0.2 seconds or greater" for a shorter
    // interval; no thread is started then. fd -1 means standard output (through stdio); the figure
    // is shown only when the output is a terminal.
    ProgressReporter(std::string desc, std::function<double()> percentFunc, double interval = 5.0,
                     int fd = -1);
    ~ProgressReporter();
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // Ends the reporter and waits for its thread, at most about one second. Calling it again does nothing.
    void stop();

    bool running() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace orvane
