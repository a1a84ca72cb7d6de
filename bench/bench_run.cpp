// Figures for replaying a long file of protocol lines: the real orvane program, logged into the
// scripted test server on loopback, runs "run" on a file of one million lines (about 60 MB). Prints
// the time until the server had the last line, the program's resident memory before the run and at
// its peak (VmHWM), and the file's size, so that memory can be compared with the file: the file is
// read line by line and the connection's backlog of unwritten lines is kept bounded, so the peak
// should stay far below the file's size. Prints figures; no pass or fail.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support_lib/testutil.h"
#include "testserver/testserver.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), or -1.
long statusKb(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    orvane::testserver::TestServer peer;
    orvane::test::TempDir home;
    ::mkdir(home.file(".config").c_str(), 0700);
    home.write("orvane.ini", "");
    home.write("orvane.conf", "[server bench]\nhost = 127.0.0.1\ntcpport = " + std::to_string(peer.port()) +
                                  "\nautologin = 1\n");
    {
        std::ofstream file(home.file("lines.txt"), std::ios::binary);
        for (long i = 0; i < lines; ++i)
            file << "updatechannel chanid=2 topic=\"replayed line " << i << " of the bench file\"\n";
    }
    struct stat st {};
    ::stat(home.file("lines.txt").c_str(), &st);
    const std::string last =
        "updatechannel chanid=2 topic=\"replayed line " + std::to_string(lines - 1) + " of the bench file\"";

    orvane::test::ProcessOptions o;
    o.cwd = home.path();
    o.env = {{"HOME", home.path()}, {"COLUMNS", "250"}};
    o.unsetEnv = {"APPDATA", "SAYPREFIX", "ORVANE_LOGIN_WAIT", "ORVANE_RECONNECT_DELAY"};
    orvane::test::ChildProcess orvane(orvane::test::orvaneArgv({}), o);
    if (!orvane.expect(" - Login successful", 30s)) {
        std::printf("The program did not log in\n");
        return 1;
    }
    std::this_thread::sleep_for(500ms);
    orvane.drain(10ms);
    const pid_t pid = orvane.pid();
    const long before = statusKb(pid, "VmRSS");

    const auto t0 = Clock::now();
    orvane.send("run lines.txt\n");
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        done = peer.waitForLine(orvane::testserver::lineEquals(last), std::chrono::milliseconds(600s))
                   .has_value();
    });
    long peak = 0;
    while (!done && Clock::now() < t0 + 600s) {
        orvane.drain(20ms);
        peak = std::max(peak, statusKb(pid, "VmHWM"));
    }
    waiter.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!done) {
        std::printf("The server did not get the last line within 600 s\n");
        return 1;
    }
    peak = std::max(peak, statusKb(pid, "VmHWM"));
    std::printf("lines in the file                        %ld\n", lines);
    std::printf("file size                                %.1f MB\n", static_cast<double>(st.st_size) / 1e6);
    std::printf("time until the server had the last line  %.2f s (%.0f lines/s)\n", seconds,
                static_cast<double>(lines) / seconds);
    std::printf("resident memory before the run (VmRSS)   %.1f MB\n", before / 1024.0);
    std::printf("peak resident memory (VmHWM)             %.1f MB\n", peak / 1024.0);
    orvane.send("quit\n");
    orvane.wait(10s);
    return 0;
}
