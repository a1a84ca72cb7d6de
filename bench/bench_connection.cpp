// Connection figures over loopback: time for a 7 MB burst of 100-byte lines to reach the owner's
// callback, the line splitter's own throughput, and the CPU an idle connection uses (its reader
// and pinger must sleep, not poll). Prints figures; no pass or fail.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "protocol/connection.h"
#include "protocol/linereader.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Sums user and system time of the whole process, so the connection's reader and pinger threads
// count too, in seconds with microsecond parts.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Loops because send may write only part of the buffer. It stops at the first error or zero return
// and leaves the rest unsent. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void sendAll(int fd, const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// Each line is padded or cut to 99 bytes plus CRLF, so 101 bytes a line. The 70,000 lines give
// 7,070,000 bytes, which is the size reserved.
std::string makeBurst(std::size_t lines) {
    std::string burst;
    burst.reserve(lines * 101);
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line = "messagedeliver type=2 srcuserid=3 chanid=2 content=\"" + std::to_string(i) + " ";
        line.resize(99, 'x');
        burst += line + "\r\n";
    }
    return burst;
}

}  // namespace

int main() {
    const std::size_t lines = 70000;
    const std::string burst = makeBurst(lines);

    // LineSplitter alone, fed in 64 KiB chunks.
    {
        orvane::LineSplitter splitter;
        std::size_t count = 0;
        const auto start = Clock::now();
        for (int round = 0; round < 10; ++round) {
            // substr clamps the last chunk to what remains. A 64 KiB chunk can end mid-line, so
            // the count of 700,000 over ten rounds needs the splitter to carry a partial line into
            // the next feed.
            for (std::size_t at = 0; at < burst.size(); at += 65536) {
                splitter.feed(std::string_view(burst).substr(at, 65536));
                while (splitter.next()) ++count;
            }
        }
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        // Throughput counts all ten passes over the burst.
        std::printf("LineSplitter: %zu lines, %.1f MB/s\n", count, 10 * burst.size() / secs / 1e6);
    }

    // The zeroed address asks for port 0, so the kernel picks a free loopback port, read back with
    // getsockname.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    std::mutex mu;
    std::condition_variable cv;
    std::size_t received = 0;
    orvane::TeamTalkServerConnection conn(nullptr, "bench", "127.0.0.1", port, false,
                                          [&](const std::string& line) {
                                              // Only messagedeliver lines count, so the greeting
                                              // and other lines never reach the total.
                                              if (line.rfind("messagedeliver", 0) != 0) return;
                                              std::lock_guard lk(mu);
                                              if (++received == lines) cv.notify_all();
                                          });
    // The promise holds the burst back until connect has returned and the start time is taken,
    // keeping connection setup out of the burst time.
    std::promise<void> go;
    std::shared_future<void> goFuture = go.get_future().share();
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        sendAll(fd, "teamtalk userid=2 usertimeout=60 protocol=\"5.14\"\r\n");
        goFuture.wait();
        sendAll(fd, burst);
        // Keeps the socket open past the two idle seconds below, so the idle figure is measured on
        // a live connection.
        std::this_thread::sleep_for(3s);
        ::close(fd);
    });
    conn.connect();
    const auto start = Clock::now();
    go.set_value();
    {
        std::unique_lock lk(mu);
        // Waits at most 30 s; on timeout the printed count is below the total.
        cv.wait_for(lk, 30s, [&] { return received == lines; });
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("Burst: %zu of %zu lines (%.1f MB) in %.3f s (%.1f MB/s)\n", received, lines,
                burst.size() / 1e6, secs, burst.size() / secs / 1e6);

    // Idle: nothing arrives for two seconds (the first ping is due only after 5 s).
    const double cpuBefore = cpuSeconds();
    std::this_thread::sleep_for(2s);
    std::printf("Idle connection: %.4f s CPU in 2 s\n", cpuSeconds() - cpuBefore);

    // join waits out the rest of the server thread's three-second sleep.
    server.join();
    conn.disconnect();
    ::close(listener);
    return 0;
}
