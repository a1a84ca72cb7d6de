// The event log: "orvane.log" in the current folder, written only when that file already exists
// at start. Each entry is the local time line, then "  <source>: <text>". Secret values are
// never written.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane {

class Logger {
  public:
    static Logger& instance();
    // Opens the log when `path` exists (the program never creates it).
    void open(const std::string& path = "orvane.log");
    bool on() const;
    // Appends one entry (flushed at once). Passwords in protocol lines are removed first.
    void logEvent(std::string_view text, std::string_view server = "*Orvane*");
    void close();

  private:
    Logger() = default;
    mutable std::mutex mutex_;  // guards file_
    std::FILE* file_ = nullptr;
};

}  // namespace orvane
