// Parsing speed of received lines: ParmLine over a synthetic login burst, against a plain newline
// scan of the same bytes. Prints the figures; best of several rounds each.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "burst_gen.h"
#include "protocol/parmline.h"
#include "protocol/ttparms.h"

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best of several rounds, by wall clock and by this thread's CPU time (the machine may be shared:
// CPU time leaves out the time other programs held the core).
struct Timing {
    double wall = 1e30;
    double cpu = 1e30;
};

template <typename F>
Timing best(int rounds, F&& f) {
    Timing t;
    for (int r = 0; r < rounds; ++r) {
        const auto w0 = Clock::now();
        const double c0 = threadCpuSeconds();
        f();
        const double c = threadCpuSeconds() - c0;
        const double w = std::chrono::duration<double>(Clock::now() - w0).count();
        if (w < t.wall) t.wall = w;
        if (c < t.cpu) t.cpu = c;
    }
    return t;
}

// Keeps results alive so the work is not optimised away.
volatile std::size_t g_sink = 0;

}  // namespace

int main() {
    using namespace orvane;
    const std::string bytes = bench::makeLoginBurst();
    const auto lines = bench::burstLines(bytes);
    const double n = static_cast<double>(lines.size());
    std::printf("burst: %zu lines, %.2f MB (%.0f bytes/line)\n", lines.size(), bytes.size() / 1e6,
                bytes.size() / n);

    // (a) Every line into a ParmLine, as the reader thread does.
    const Timing tParse = best(25, [&] {
        std::size_t sum = 0;
        for (auto l : lines) {
            ParmLine p(l);
            sum += p.parms.size();
        }
        g_sink = g_sink + sum;
    });

    // (b) A plain newline scan of the same bytes.
    const Timing tScan = best(400, [&] {
        std::size_t count = 0;
        const char* p = bytes.data();
        const char* end = p + bytes.size();
        while (p < end) {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            if (!nl) break;
            ++count;
            p = static_cast<const char*>(nl) + 1;
        }
        g_sink = g_sink + count;
    });

    // For reference: splitline alone, the text form, and the typed parameter reader.
    const Timing tSplit = best(25, [&] {
        std::size_t sum = 0;
        for (auto l : lines) sum += splitline(l).parms.size();
        g_sink = g_sink + sum;
    });
    std::vector<ParmLine> parsed;
    parsed.reserve(lines.size());
    for (auto l : lines) parsed.emplace_back(l);
    const Timing tMake = best(25, [&] {
        std::size_t sum = 0;
        for (const auto& p : parsed) sum += p.line().size();
        g_sink = g_sink + sum;
    });
    const Timing tTT = best(10, [&] {
        std::size_t sum = 0;
        for (auto l : lines) sum += TTParms::parse(l).parms().size();
        g_sink = g_sink + sum;
    });

    auto row = [&](const char* what, const Timing& t) {
        std::printf("%-22s wall %10.0f lines/s %7.1f MB/s %7.1f ns/line | cpu %10.0f lines/s %7.1f ns/line\n",
                    what, n / t.wall, bytes.size() / t.wall / 1e6, t.wall / n * 1e9, n / t.cpu,
                    t.cpu / n * 1e9);
    };
    row("(a) ParmLine(line)", tParse);
    row("(b) newline scan", tScan);
    std::printf(
        "    ratio scan/parse:  wall %.1f x, cpu %.1f x  (goal: <= 15 x; parse goal >= 2,000,000 lines/s)\n",
        tParse.wall / tScan.wall, tParse.cpu / tScan.cpu);
    row("    splitline only", tSplit);
    row("    makeline (line())", tMake);
    row("    TTParms::parse", tTT);
    return 0;
}
