// Events per second through one server object: the lines are handed to it as its connection would
// (model update and report on the calling thread, then the after-dispatch work on the server's
// event worker), and the clock stops when the worker has finished the last event. Measured with
//   none:     no triggers and no plug-ins (the worker is not used);
//   triggers: 20 triggers, each with two parameter patterns that are tested on every message and
//             fit none of them;
//   plug-in:  one Lua plug-in that reads the model for every event;
// and with both. Prints the rates and the processor time per event (all threads), which other
// programs on a shared machine disturb less than the rates, and their ratios. The goal: the
// triggers and the plug-in cost less than half of the event rate (a ratio above 0.5).
// Usage: bench_triggers [events] (default 40000); each figure is the best of five rounds.
#include <sys/resource.h>
#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/my_server.h"
#include "config/conf.h"
#include "shell/scripting.h"
#include "triggers/plugins.h"
#include "triggers/triggers.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvane;

constexpr const char* kPlugin =
    "local chars = 0\n"
    "function Trigger(t)\n"
    "  local id = t.event.parms.srcuserid or t.event.parms.userid\n"
    "  local u = id and t.server.users[id]\n"
    "  if u then chars = chars + #(u.nickname or '') + #(u.statusmsg or '') end\n"
    "end\n";

std::vector<std::string> eventLines(int n) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        if (i % 2 == 0)
            out.push_back("messagedeliver type=1 srcuserid=" + std::to_string(100 + i % 50) +
                          " content=\"hello there " + std::to_string(i) + "\"");
        else
            out.push_back("updateuser userid=" + std::to_string(100 + i % 50) + " statusmsg=\"status " +
                          std::to_string(i) + "\" statusmode=" + std::to_string(i % 3));
    }
    return out;
}

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

struct Rate {
    double perSecond = 0;  // events per wall-clock second
    double cpuMicros = 0;  // processor time of all threads per event
};

// Feeds the lines and waits until the worker has done the after-dispatch work of the last one.
Rate measure(MyTeamtalkServer& s, const std::vector<std::string>& lines) {
    const double cpu0 = cpuSeconds();
    auto t0 = Clock::now();
    for (const auto& l : lines) s.processLine(l);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    s.runOnWorker([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto n = static_cast<double>(lines.size());
    return {n / secs, (cpuSeconds() - cpu0) * 1e6 / n};
}

// The best of five rounds after a warm-up: the machine may be shared, and a round that another
// program slowed down says nothing about this one.
Rate bestOf(MyTeamtalkServer& s, const std::vector<std::string>& lines) {
    measure(s, eventLines(2000));
    Rate best{0, 1e9};
    for (int round = 0; round < 5; ++round) {
        Rate r = measure(s, lines);
        best.perSecond = std::max(best.perSecond, r.perSecond);
        best.cpuMicros = std::min(best.cpuMicros, r.cpuMicros);
    }
    return best;
}

std::shared_ptr<MyTeamtalkServer> makeServer(const ServicesPtr& services) {
    auto s = std::make_shared<MyTeamtalkServer>(nullptr, "127.0.0.1", 10333, "bench", AttrDict{}, services);
    s->processLine("addchannel channel=\"/\" chanid=1 parentid=0");
    s->processLine("addchannel channel=\"/Lobby/\" chanid=2 parentid=1 name=\"Lobby\"");
    for (int u = 100; u < 150; ++u)
        s->processLine("adduser userid=" + std::to_string(u) + " nickname=\"User " + std::to_string(u) +
                       "\" username=\"u" + std::to_string(u) + "\" chanid=2 statusmode=0");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 40000;
    char dirTemplate[] = "/tmp/orvane_bench_XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    std::ofstream(dir + "/orvane_defaults.ini") << "[Options]\nnickLimit = 0\n";
    std::ofstream(dir + "/orvane.ini") << "";
    std::filesystem::create_directories(dir + "/plugins");
    std::ofstream(dir + "/plugins/reader.lua") << kPlugin;
    Conf::instance().initIn(dir, "orvane");

    auto services = std::make_shared<ServerServices>();
    services->write = [](const std::string&) {};
    services->writeEvent = [](const std::string&) {};
    const auto lines = eventLines(n);

    // Without triggers and plug-ins.
    auto plain = makeServer(services);
    const Rate none = bestOf(*plain, lines);

    // 20 triggers alone, the plug-in alone, and both.
    auto makeTriggers = [](const std::shared_ptr<MyTeamtalkServer>& s) {
        auto triggers = std::make_shared<Triggers>();
        for (int t = 0; t < 20; ++t) {
            std::string name = "t" + std::to_string(t);
            triggers->addMatch(name, ParmLine("messagedeliver srcuserid=\"\\d+\" content=\"word" +
                                              std::to_string(t) + ".*\""));
            triggers->addAction(name, "send never");
        }
        s->setTriggers(triggers);
    };
    auto onlyTriggers = makeServer(services);
    makeTriggers(onlyTriggers);
    const Rate triggersOnly = bestOf(*onlyTriggers, lines);

    auto scripting = std::make_shared<ScriptContext>();
    Plugins::instance().attach(scripting, dir);
    std::fflush(stdout);
    Triggers::loadCustomCode();
    auto onlyPlugin = makeServer(services);
    const Rate pluginOnly = bestOf(*onlyPlugin, lines);

    auto busy = makeServer(services);
    makeTriggers(busy);
    const Rate with = bestOf(*busy, lines);

    std::printf("events: %d (half messages, half user updates; 50 users); best of 5 rounds\n", n);
    std::printf("%-30s %14s %18s\n", "", "events/s", "CPU us per event");
    auto row = [](const char* what, const Rate& r) {
        std::printf("%-30s %14.0f %18.2f\n", what, r.perSecond, r.cpuMicros);
    };
    row("no triggers, no plug-ins", none);
    row("20 triggers only", triggersOnly);
    row("1 Lua plug-in only", pluginOnly);
    row("20 triggers + 1 Lua plug-in", with);
    std::printf("ratio of event rates (with / without):       %.2f  (goal: above 0.50)\n",
                with.perSecond / none.perSecond);
    std::printf("ratio of CPU cost per event (without / with): %.2f  (the same on one processor)\n",
                none.cpuMicros / with.cpuMicros);
    for (const auto& s : {plain, onlyTriggers, onlyPlugin, busy}) s->terminate();
    Plugins::instance().detach();
    std::filesystem::remove_all(dir);
    std::fflush(stdout);
    std::_Exit(0);
}
