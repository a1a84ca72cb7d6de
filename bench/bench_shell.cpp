// Figures for the command shell: start-up time of a one-command run ("orvane -c print hi") and the
// speed of wrapping long lines to the console width.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/output.h"

namespace {

// Forks a child that sets HOME to the given folder, changes into it, sends its stdout to /dev/null
// and execs the shell binary with "-c print hi"; the parent waits and returns the wall time in
// milliseconds, fork and exec included. A failed run is only reported, and its time is still
// returned.
double runOnce(const std::string& home) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        // Exit code 126 marks a failed chdir and 127 a failed exec, so either shows up as a
        // nonzero status in the parent's message.
        if (chdir(home.c_str()) != 0) _exit(126);
        FILE* devnull = std::fopen("/dev/null", "w");
        // If /dev/null cannot be opened, the child's output goes to the benchmark's own stdout.
        if (devnull) dup2(fileno(devnull), 1);
        execl(ORVANE_BINARY, ORVANE_BINARY, "-c", "print", "hi", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto end = std::chrono::steady_clock::now();
    // The number printed is the raw wait status, not the exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "run failed (status %d)\n", status);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/orvane-bench-XXXXXX";
    std::string home = mkdtemp(tmpl);
    std::filesystem::create_directories(home + "/.config");

    // Its time is discarded, so the figures below cover only runs where that folder already
    // exists.
    runOnce(home);  // first run creates the user folder and options file
    std::vector<double> times;
    for (int i = 0; i < 30; ++i) times.push_back(runOnce(home));
    // After sorting, index size/2 gives the median: with 30 runs that is times[15], the upper of
    // the middle pair. front() is the minimum and back() the maximum.
    std::sort(times.begin(), times.end());
    std::printf(
        "orvane -c print hi: median %.1f ms, min %.1f ms, max %.1f ms over %zu runs (goal <= 30 ms)\n",
        times[times.size() / 2], times.front(), times.back(), times.size());

    std::string para;
    // Builds 40 words. w = 3, 10, 17, 24, 31, 38 give "well-known " (11 bytes) and the other 34
    // give "reports " (8 bytes), each followed by its number and a space: 66 + 272 + 70 digits +
    // 40 spaces = 448 characters.
    for (int w = 0; w < 40; ++w) para += (w % 7 == 3 ? "well-known " : "reports ") + std::to_string(w) + " ";
    std::vector<std::string> lines(10000, para);
    auto start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    // Summing the output sizes keeps every call's result in use and gives the byte count printed
    // below.
    for (const auto& l : lines) total += orvane::format(l, "", std::nullopt, 79).size();
    auto end = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(end - start).count();
    // Lines per second is 10,000 divided by the elapsed seconds.
    std::printf(
        "wrapping 10,000 lines of %zu characters to 79 columns: %.1f ms (%.0f lines/s, %zu bytes out)\n",
        para.size(), ms, 10000.0 / (ms / 1000.0), total);

    // The same with wide characters (CJK, emoji) and combining marks, measured in columns.
    std::string wide;
    // Every fifth word from w = 2 is CJK text, every fifth from w = 4 is two emoji, and the rest
    // are "cafe" followed by the escaped bytes of a combining mark.
    for (int w = 0; w < 40; ++w)
        wide += (w % 5 == 2   ? "日本語の報告 "
                 : w % 5 == 4 ? "😀🎉 "
                              : "cafe\xCC\x81 ") +
                std::to_string(w) + " ";
    // Reported in bytes rather than characters, since most of these characters take several bytes.
    std::vector<std::string> wideLines(10000, wide);
    start = std::chrono::steady_clock::now();
    total = 0;
    for (const auto& l : wideLines) total += orvane::format(l, "", std::nullopt, 79).size();
    end = std::chrono::steady_clock::now();
    ms = std::chrono::duration<double, std::milli>(end - start).count();
    std::printf(
        "wrapping 10,000 lines of %zu bytes with CJK, emoji and combining marks to 79 columns: %.1f ms "
        "(%.0f lines/s, %zu bytes out)\n",
        wide.size(), ms, 10000.0 / (ms / 1000.0), total);
    std::filesystem::remove_all(home);
    return 0;
}
