// Time from an event's arrival to its report on the screen, under a burst: the application logged
// into the scripted test server over loopback, which sends 20,000 messages as fast as it can; each
// carries the moment it was handed to the socket, and the console's writer (the last step before
// the terminal) notes when its report is written. Prints the median and the 99th percentile, and
// the same for a trickle of single events for comparison.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "config/conf.h"
#include "shell/output.h"
#include "testserver/testserver.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Latencies {
    std::mutex mutex;
    std::vector<double> ms;
    std::atomic<int> count{0};

    void add(std::string_view text) {
        // Reports read "<server> - <sender>: t=<ns> ..." ; the time the message was sent.
        const auto at = text.find("t=");
        if (at == std::string_view::npos) return;
        const long long sent = std::atoll(std::string(text.substr(at + 2, 20)).c_str());
        const double ms0 = static_cast<double>(nowNs() - sent) / 1e6;
        std::lock_guard lock(mutex);
        ms.push_back(ms0);
        ++count;
    }
    void report(const char* label) {
        std::lock_guard lock(mutex);
        std::sort(ms.begin(), ms.end());
        if (ms.empty()) return;
        std::printf("%-40s %6zu events: median %7.3f ms, 99th percentile %7.3f ms, worst %7.3f ms\n", label,
                    ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
        ms.clear();
        count = 0;
    }
};

}  // namespace

int main() {
    char tmpl[] = "/tmp/orvane_bench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::FILE* f = std::fopen((dir + "/orvane_defaults.ini").c_str(), "w");
    std::fputs("[Options]\nqueueMessages = 0\nspeakEvents = 0\nstampInterval = -1\n", f);
    std::fclose(f);
    f = std::fopen((dir + "/orvane.ini").c_str(), "w");
    std::fclose(f);
    Conf::instance().initIn(dir, "orvane");

    Latencies lat;
    setConsoleWriter([&](std::string_view text) { lat.add(text); });
    auto app = std::make_unique<OrvaneCmd>(true, std::vector<std::string>{});
    testserver::TestServer ts;
    auto s = std::make_shared<MyTeamtalkServer>(app.get(), "127.0.0.1", ts.port(), "bench",
                                                AttrDict{{"nickname", "Bench"}});
    app->addServerForTest(s);
    if (!s->login(false)) {
        std::printf("login failed\n");
        return 1;
    }
    auto session = ts.waitForSession(0);
    const std::string to = std::to_string(session->userid());
    auto message = [&](int i) {
        return "messagedeliver type=1 srcuserid=100 destuserid=" + to + " content=\"t=" + std::to_string(nowNs()) +
               " number " + std::to_string(i) + "\"";
    };

    // A trickle: one event at a time, 2 ms apart.
    for (int i = 0; i < 500; ++i) {
        session->sendLine(message(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lat.report("single events, 2 ms apart");

    // A burst: 20,000 events as fast as the test server sends them.
    const int burst = 20000;
    for (int i = 0; i < burst; ++i) session->sendLine(message(i));
    for (int wait = 0; wait < 600 && lat.count < burst; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lat.report("burst of 20,000 events");

    s->terminate();
    app.reset();
    setConsoleWriter(nullptr);
    return 0;
}
