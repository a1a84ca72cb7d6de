// Figures of this process from /proc/self/status, for the benchmarks.
#pragma once

#include <fstream>
#include <string>

namespace orvane::bench {

// A value in kB from /proc/self/status ("VmRSS", "VmHWM"), or -1.
inline long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

}  // namespace orvane::bench
