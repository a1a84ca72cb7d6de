// Figures for many live servers: the real orvane program with 200 automatic-login servers, all
// served on loopback by one scripted test server (each connection gets its own user id). Prints
// the time from program start until every server reported its login, the time the program took
// after the test server had accepted every connection, the program's resident memory and thread
// count, and the CPU time it used over 10 idle seconds. Prints figures; no pass or fail.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support_lib/testutil.h"
#include "testserver/testserver.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
    return n;
}

// A field of /proc/<pid>/status ("VmRSS", "Threads"): its first number.
long statusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return -1;
}

// User plus system CPU seconds of a process, from /proc/<pid>/stat.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(all.substr(close + 2));
    std::string f;
    // Fields after the name start at 3 (state); utime and stime are fields 14 and 15.
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::atol(f.c_str());
        if (i == 15) stime = std::atol(f.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double secondsSince(Clock::time_point t0, Clock::time_point t) {
    return std::chrono::duration<double>(t - t0).count();
}

}  // namespace

int main() {
    const int servers = 200;
    orvane::testserver::TestServer peer;
    orvane::test::TempDir home;
    ::mkdir(home.file(".config").c_str(), 0700);
    home.write("orvane.ini", "");
    std::string conf;
    for (int i = 0; i < servers; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%03d", i);
        conf += std::string("[server ") + name +
                "]\nhost = 127.0.0.1\ntcpport = " + std::to_string(peer.port()) + "\nautologin = 1\n\n";
    }
    home.write("orvane.conf", conf);

    orvane::test::ProcessOptions o;
    o.cwd = home.path();
    o.env = {{"HOME", home.path()}, {"COLUMNS", "250"}};
    o.unsetEnv = {"APPDATA", "SAYPREFIX", "ORVANE_LOGIN_WAIT", "ORVANE_RECONNECT_DELAY"};

    const Clock::time_point t0 = Clock::now();
    orvane::test::ChildProcess orvane(orvane::test::orvaneArgv({}), o);
    std::optional<Clock::time_point> firstAccepted, allAccepted, allLoggedIn, prompt;
    std::optional<long> threadsPeak;
    const auto deadline = t0 + 60s;
    while (Clock::now() < deadline && !(allLoggedIn && prompt)) {
        orvane.drain(5ms);
        const auto now = Clock::now();
        const std::size_t accepted = peer.sessions().size();
        if (!firstAccepted && accepted > 0) firstAccepted = now;
        if (!allAccepted && accepted >= static_cast<std::size_t>(servers)) allAccepted = now;
        long threads = statusField(orvane.pid(), "Threads");
        if (!threadsPeak || threads > *threadsPeak) threadsPeak = threads;
        if (!allLoggedIn &&
            countOf(orvane.output(), " - Login successful") >= static_cast<std::size_t>(servers))
            allLoggedIn = now;
        if (!prompt && orvane.output().find("Orvane revision") != std::string::npos) prompt = now;
    }
    if (!allLoggedIn) {
        std::printf("Only %zu of %d servers logged in within 60 s\n",
                    countOf(orvane.output(), " - Login successful"), servers);
        return 1;
    }

    std::printf("servers                                  %d (one test server, one connection each)\n",
                servers);
    std::printf("first connection accepted                %.3f s after start\n",
                secondsSince(t0, *firstAccepted));
    std::printf("all connections accepted                 %.3f s after start\n",
                secondsSince(t0, *allAccepted));
    std::printf("all logged in (\"Login successful\")       %.3f s after start\n",
                secondsSince(t0, *allLoggedIn));
    std::printf("  after the first connection was accepted %.3f s\n",
                secondsSince(*firstAccepted, *allLoggedIn));
    std::printf("  after all connections were accepted     %.3f s\n",
                secondsSince(*allAccepted, *allLoggedIn));
    std::printf("command prompt shown                     %.3f s after start\n", secondsSince(t0, *prompt));
    std::printf("threads (peak during start)              %ld\n", *threadsPeak);

    std::this_thread::sleep_for(1s);  // the last logins' status and join lines settle
    orvane.drain(10ms);
    const pid_t pid = orvane.pid();
    std::printf("resident memory (VmRSS), logged in       %.1f MB\n", statusField(pid, "VmRSS") / 1024.0);
    std::printf("threads, logged in                       %ld\n", statusField(pid, "Threads"));
    const double cpuAtStart = cpuSeconds(pid);
    std::printf("CPU time used until logged in + 1 s      %.2f s\n", cpuAtStart);
    const auto idleStart = Clock::now();
    while (Clock::now() < idleStart + 10s) orvane.drain(100ms);
    const double idleCpu = cpuSeconds(pid) - cpuAtStart;
    std::printf("CPU time over 10 idle seconds            %.3f s (%.2f %% of one core)\n", idleCpu,
                idleCpu / 10.0 * 100.0);
    std::printf("resident memory (VmRSS) after idling     %.1f MB\n", statusField(pid, "VmRSS") / 1024.0);
    std::printf("threads after idling                     %ld\n", statusField(pid, "Threads"));

    orvane.send("quit\n");
    orvane.wait(10s);
    return 0;
}
