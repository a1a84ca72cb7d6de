// A server object logging in to a large server: the scripted test server answers the login with a
// synthetic 42,000-line burst (2,000 channels, 10,000 users logged in and in channels, 20,000
// messages; about 7 MB) over loopback TCP. Prints
//   (a) the time from the burst's first byte to the end of the login,
//   (b) the memory the model takes (heap bytes in use, counted by the allocation functions below,
//       and the resident set),
//   (c) the CPU time the process uses over 10 s of an idle logged-in connection,
// and first the time the line handler alone takes for the burst, by event keyword.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "burst_gen.h"
#include "config/conf.h"
#include "proc_status.h"
#include "server/teamtalk_server.h"
#include "testserver/testserver.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvane;

using bench::statusKb;

// Bytes allocated with operator new and not yet freed, by every thread (counted below).
std::atomic<long long> g_liveBytes{0};

double heapInUseMb() {
    return static_cast<double>(g_liveBytes.load()) / 1e6;
}

double processCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

// Answers a login with the burst and notes when its first byte was handed to the socket.
class BurstHandler : public testserver::SessionHandler {
  public:
    BurstHandler(const std::string& burst, std::atomic<long long>& sentAt) : burst_(burst), sentAt_(sentAt) {}
    void onStart(testserver::Session& session) override {
        session.sendLine("teamtalk userid=" + std::to_string(session.userid()) +
                         " servername=\"Big Test Server\" usertimeout=60 protocol=\"5.14\"");
    }
    void onLine(testserver::Session& session, const std::string& line) override {
        const std::string keyword = testserver::keywordOf(line);
        const auto id = testserver::paramOf(line, "id");
        if (keyword == "login") {
            sentAt_ = Clock::now().time_since_epoch().count();
            session.sendRaw(burst_);
            return;
        }
        std::string reply = keyword == "ping" ? "pong\r\n" : "ok\r\n";
        if (id) reply = "begin id=" + *id + "\r\n" + reply + "end id=" + *id + "\r\n";
        session.sendRaw(reply);
    }

  private:
    const std::string& burst_;
    std::atomic<long long>& sentAt_;
};

// The burst fed straight to the line handler (no network), with the time each event keyword
// took in total.
void dispatchOnly(const std::vector<std::string_view>& lines, const ServicesPtr& services) {
    auto s = std::make_shared<TeamtalkServer>("127.0.0.1", 10333, "big", AttrDict{{"nickname", "Bench"}},
                                              services);
    s->processLine("welcome userid=2 usertimeout=60\n");
    s->setState(ServerState::loggingIn);
    std::map<std::string, std::pair<long, double>> byKeyword;
    std::string line;
    const auto all0 = Clock::now();
    for (auto l : lines) {
        line.assign(l);
        const auto t0 = Clock::now();
        s->processLine(line);
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        auto& entry = byKeyword[std::string(l.substr(0, l.find_first_of(" \r\n")))];
        ++entry.first;
        entry.second += took;
    }
    const double all = std::chrono::duration<double>(Clock::now() - all0).count();
    std::printf("dispatch only (no network): %.1f ms for %zu lines\n", all * 1e3, lines.size());
    for (const auto& [keyword, entry] : byKeyword)
        if (entry.first > 1)
            std::printf("    %-15s %6ld lines %7.1f ms %7.0f ns/line\n", keyword.c_str(), entry.first,
                        entry.second * 1e3, entry.second / entry.first * 1e9);
    s->terminate();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Counting replacements of the global allocation functions (the model is made of C++ objects).
void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    g_liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    if (!p) return;
    g_liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

int main() {
    // Options from a private folder (the display names read one).
    char dirTemplate[] = "/tmp/orvane_bench_XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    std::ofstream(dir + "/orvane_defaults.ini") << "[Options]\nnickLimit = 0\n";
    std::ofstream(dir + "/orvane.ini") << "";  // portable: options in this folder
    Conf::instance().initIn(dir, "orvane");

    // The login reply as the server sends it to a login without id: no begin/end around it.
    std::string burst = bench::makeLoginBurst();
    burst.erase(0, burst.find('\n') + 1);
    burst.erase(burst.rfind("end id=1\r\n"));
    const auto lines = bench::burstLines(burst);
    std::printf("burst: %zu lines, %.2f MB\n", lines.size(), burst.size() / 1e6);

    std::atomic<long> outputs{0};
    auto services = std::make_shared<ServerServices>();
    services->write = [&](const std::string&) { ++outputs; };
    services->writeEvent = [&](const std::string&) { ++outputs; };

    // The first round runs on a fresh heap, as a program's first login does; later ones reuse it.
    for (int round = 0; round < 3; ++round) dispatchOnly(lines, services);

    std::atomic<long long> sentAt{0};
    testserver::TestServer server;
    server.setHandlerFactory([&] { return std::make_unique<BurstHandler>(burst, sentAt); });

    const long rssStart = statusKb("VmRSS");
    const double heapStart = heapInUseMb();
    std::vector<double> loginMs, cpuMs, modelMb;
    std::size_t channels = 0, users = 0;
    const int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        const double heapBefore = heapInUseMb();
        auto s = std::make_shared<TeamtalkServer>("127.0.0.1", server.port(), "big",
                                                  AttrDict{{"nickname", "Bench"}}, services);
        outputs = 0;
        const double cpu0 = processCpuSeconds();
        if (!s->login()) {
            std::printf("login failed\n");
            return 1;
        }
        const auto done = Clock::now().time_since_epoch().count();
        const double cpu1 = processCpuSeconds();
        loginMs.push_back(static_cast<double>(done - sentAt.load()) / 1e6);
        cpuMs.push_back((cpu1 - cpu0) * 1e3);
        {
            auto lock = s->lockModel();
            channels = s->channels.size();
            users = s->users.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server's buffers go
        const double heapLoggedIn = heapInUseMb();
        if (round == 0) {
            std::printf(
                "after the first login: %ld outputs, %zu channels, %zu users; VmRSS %.1f MB (%.1f MB at "
                "start), VmHWM %.1f MB\n",
                outputs.load(), channels, users, statusKb("VmRSS") / 1024.0, rssStart / 1024.0,
                statusKb("VmHWM") / 1024.0);
        }
        if (round == rounds - 1) {
            // (c) An idle logged-in connection: the reader waits, the pinger pings now and then.
            const double idle0 = processCpuSeconds();
            std::this_thread::sleep_for(std::chrono::seconds(10));
            const double idle1 = processCpuSeconds();
            std::printf("(c) idle logged in for 10 s: %.2f ms CPU (process)\n", (idle1 - idle0) * 1e3);
        }
        s->disconnect();
        const double heapEmptied = heapInUseMb();
        modelMb.push_back(heapLoggedIn - heapEmptied);
        std::printf(
            "round %d: login %.1f ms (%.1f ms CPU), heap in use %.1f MB before, %.1f MB logged in, %.1f MB "
            "after disconnect\n",
            round + 1, loginMs.back(), cpuMs.back(), heapBefore, heapLoggedIn, heapEmptied);
        s->terminate();
    }
    std::printf("(a) first byte to logged in: median %.1f ms, best %.1f ms (goal <= 100 ms)\n",
                median(loginMs), *std::min_element(loginMs.begin(), loginMs.end()));
    std::printf(
        "(b) model: median %.1f MB heap released by emptying it (goal <= 40 MB); heap at start %.1f MB; "
        "VmRSS now %.1f MB, VmHWM %.1f MB\n",
        median(modelMb), heapStart, statusKb("VmRSS") / 1024.0, statusKb("VmHWM") / 1024.0);
    server.stop();
    std::remove((dir + "/orvane_defaults.ini").c_str());
    std::remove(dir.c_str());
    return 0;
}
