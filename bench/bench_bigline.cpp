// One received line with very many parameters, or one very long value (what a hostile server can
// send within the 4 MiB line limit): time and peak memory to dispatch it into a server's model with
// its report. Lines of more than 1,000 parameters are refused; those up to it are merged. Each case
// runs in a child process of its own, so that its peak resident memory is its own.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/parmline.h"
#include "server/teamtalk_server.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string want = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(want, 0) == 0) return std::stol(line.substr(want.size()));
    return 0;
}

// "updateuser userid=100 p0="v0" p1="v1" ..." for user 100, whose record the line is merged into.
std::string manyParameters(int count) {
    std::string line = "updateuser userid=100";
    for (int i = 0; i < count; ++i) line += " p" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    return line + "\r\n";
}

// A message from user 100 whose text is `bytes` long.
std::string longValue(std::size_t bytes) {
    std::string words;
    while (words.size() < bytes) words += "word ";
    return "messagedeliver type=1 srcuserid=100 destuserid=2 content=\"" + words.substr(0, bytes) + "\"\r\n";
}

void measure(const std::string& label, const std::string& line) {
    auto services = std::make_shared<ServerServices>();
    std::size_t reported = 0;
    services->writeEvent = [&](const std::string& t) { reported += t.size(); };
    services->write = services->writeEvent;
    auto s = std::make_shared<TeamtalkServer>("127.0.0.1", 10333, "big", AttrDict{}, services);
    s->processLine("welcome userid=2 usertimeout=60\n");
    s->processLine("loggedin userid=100 nickname=\"Bob\"\n");
    s->setState(ServerState::loggedIn);
    const long base = statusKb("VmHWM");

    const auto t1 = Clock::now();
    s->processLine(line);
    const double dispatchMs = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    const long peak = statusKb("VmHWM") - base;
    std::printf("%-24s %5.2f MB line: dispatch with report %8.1f ms (report %.2f MB); peak memory +%.1f MB "
                "= %.1f x the line\n",
                label.c_str(), line.size() / 1e6, dispatchMs, reported / 1e6, peak / 1024.0,
                peak * 1024.0 / static_cast<double>(line.size()));
}

}  // namespace

int main() {
    std::vector<std::pair<std::string, std::string>> cases;
    for (int count : {250, 500, 1000, 10000, 100000, 400000})
        cases.emplace_back(std::to_string(count) + " parameters", manyParameters(count));
    for (std::size_t mb : {1, 2, 4})
        cases.emplace_back("value of " + std::to_string(mb) + " MB", longValue(mb * 1000000 - 100));
    for (const auto& [label, line] : cases) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            measure(label, line);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return 0;
}
