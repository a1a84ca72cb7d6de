/*
 * Keeps one process-wide event log, opened in append mode only when the file already exists. Every
 * method takes the mutex, so entries from different threads never interleave. logEvent does
 * nothing while no file is open.
 */
#include "app/logger.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>

#include "protocol/redact.h"
#include "shell/output.h"

namespace orvane {

Logger& Logger::instance() {
    // Allocated once and never destroyed, so logging calls made during program exit still find a
    // live object.
    static Logger* l = new Logger();
    return *l;
}

void Logger::open(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    struct stat st {};
    // A second open while a file is open is ignored. A failed stat, for example on a missing file,
    // leaves logging off.
    if (file_ || ::stat(path.c_str(), &st) != 0) return;
    file_ = std::fopen(path.c_str(), "a");
}

bool Logger::on() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ != nullptr;
}

void Logger::logEvent(std::string_view text, std::string_view server) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    std::string entry = ctimeText(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    entry += "\n  ";
    entry += server;
    entry += ": ";
    entry += redactSecrets(text);
    entry += "\n";
    std::fwrite(entry.data(), 1, entry.size(), file_);
    // Flushing each entry keeps the file complete even if the process ends abruptly.
    std::fflush(file_);
}

void Logger::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) std::fclose(file_);
    // After close, logEvent drops entries silently; a later open can start logging again.
    file_ = nullptr;
}

}  // namespace orvane
