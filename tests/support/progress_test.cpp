/*
 * Runs ProgressReporter against a raw pseudo-terminal or a pipe and compares the exact bytes it
 * writes. A reporter writes its description and " ... " at once, or nothing when the description
 * is empty. On a terminal it then writes a percentage figure after each interval, each later
 * figure after four backspaces. On stop or destruction it writes "done" and a newline. drain
 * collects what is already waiting on the reading end, and readUntil keeps reading output that
 * arrives later.
 */
#include "support/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "support/errors.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Reads what is available on fd, waiting up to `wait` for each further piece.
std::string drain(int fd, std::chrono::milliseconds wait = 100ms) {
    std::string out;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    // The loop ends when poll times out with nothing new, poll fails, or read returns end of file
    // or an error, so a quiet writer ends the read after `wait`.
    while (::poll(&p, 1, static_cast<int>(wait.count())) > 0 && (p.revents & POLLIN)) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Reads from fd until `pred` holds for everything read so far, or 5 seconds pass.
template <class Pred>
std::string readUntil(int fd, Pred pred) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!pred(out) && std::chrono::steady_clock::now() < deadline) out += drain(fd, 50ms);
    return out;
}

// A pseudo-terminal in raw mode, so the reporter's bytes arrive unchanged.
class Pty {
  public:
    Pty() {
        termios t{};
        // Raw mode turns off output processing, so a "\n" from the reporter is not turned into
        // "\r\n" and the expected strings compare byte for byte.
        cfmakeraw(&t);
        if (::openpty(&master, &slave, nullptr, &t, nullptr) != 0) throw std::runtime_error("openpty failed");
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    // The reporter writes to the slave end; the tests read the master end.
    int master = -1, slave = -1;
};

// A pipe is not a terminal, so a reporter writing to it shows no percentage figures.
class Pipe {
  public:
    Pipe() {
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    int fds[2];
};

TEST(ProgressReporterTest, EndingBeforeTheFirstIntervalShowsNoFigure) {
    Pty pty;
    {
        // The 5-second interval never passes before the scope ends, so the destructor alone
        // finishes the line and no figure appears.
        ProgressReporter r(
            "Downloading a.txt", [] { return 0.5; }, 5.0, pty.slave);
    }
    EXPECT_EQ(drain(pty.master), "Downloading a.txt ... done\n");

    Pipe pipe;
    {
        ProgressReporter r(
            "Checking", [] { return 0.5; }, 5.0, pipe.writeEnd());
        // After an explicit stop the destructor adds nothing more, so "done" appears once.
        r.stop();
    }
    EXPECT_EQ(drain(pipe.readEnd()), "Checking ... done\n");
}

TEST(ProgressReporterTest, FiguresOnATerminalRoundHalvesToEven) {
    struct Case {
        std::function<double()> func;
        const char* figure;
    };
    // Each figure is the fraction times 100, rounded half to even and right-aligned in four
    // columns: 0.125 gives 12.5, shown as " 12%", and 0.625 gives 62.5, shown as " 62%". The
    // lambda returning int converts to double.
    const Case cases[] = {
        {[] { return 0.125; }, " 12%"}, {[] { return 0.625; }, " 62%"}, {[] { return 0.005; }, "  0%"},
        {[] { return 1.0; }, "100%"},   {[] { return 1; }, "100%"},     {[] { return 0.4199; }, " 42%"},
    };
    // All cases run side by side, each on its own terminal.
    constexpr std::size_t n = std::size(cases);
    std::vector<std::unique_ptr<Pty>> ptys;
    std::vector<std::unique_ptr<ProgressReporter>> reporters;
    for (const auto& c : cases) {
        ptys.push_back(std::make_unique<Pty>());
        // All reporters start together, so the waits on the separate terminals overlap instead of
        // adding up.
        reporters.push_back(std::make_unique<ProgressReporter>("Get", c.func, 0.2, ptys.back()->slave));
    }
    std::string outs[n];
    for (std::size_t i = 0; i < n; ++i) {
        // Wait for the second figure, so the in-place erasing shows too.
        outs[i] =
            readUntil(ptys[i]->master, [](const std::string& s) { return s.find("\b\b\b\b") != s.npos; });
    }
    for (auto& r : reporters) r->stop();
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].figure);
        std::string out = outs[i] + drain(ptys[i]->master);
        const std::string fig = cases[i].figure;
        // "Get ... " then the figure, each later figure after four backspaces, then "done" in its place.
        ASSERT_TRUE(out.starts_with("Get ... " + fig + "\b\b\b\b" + fig)) << out;
        // Drops "Get ... " (8 bytes) and the first figure: for " 12%" that is substr(12), leaving
        // only the backspaced repeats and the ending.
        std::string rest = out.substr(8 + fig.size());
        while (rest.starts_with("\b\b\b\b" + fig)) rest = rest.substr(4 + fig.size());
        EXPECT_EQ(rest, "\b\b\b\bdone\n");
    }
}

TEST(ProgressReporterTest, NoFiguresWhenNotATerminal) {
    Pipe pipe;
    // Counting calls shows that the progress function is still called each interval, even though
    // nothing is printed.
    std::atomic<int> calls{0};
    {
        ProgressReporter r(
            "Upload", [&] { return ++calls * 0.25; }, 0.2, pipe.writeEnd());
        // Waits for two calls 0.2 seconds apart, giving up after 5 seconds so that the expectation
        // below reports the shortfall.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (calls < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(calls.load(), 2);
    EXPECT_EQ(drain(pipe.readEnd()), "Upload ... done\n");
}

TEST(ProgressReporterTest, EmptyDescriptionPrintsOnlyDone) {
    Pipe pipe;
    {
        ProgressReporter r(
            "", [] { return 0.0; }, 5.0, pipe.writeEnd());
    }
    // With an empty description, neither the text nor " ... " is written.
    EXPECT_EQ(drain(pipe.readEnd()), "done\n");
}

TEST(ProgressReporterTest, StopIsPromptWhileTheThreadSleeps) {
    Pipe pipe;
    ProgressReporter r(
        "Long", [] { return 0.0; }, 600.0, pipe.writeEnd());
    // The opening text arrives before any interval passes.
    EXPECT_EQ(readUntil(pipe.readEnd(), [](const std::string& s) { return !s.empty(); }), "Long ... ");
    EXPECT_TRUE(r.running());
    auto start = std::chrono::steady_clock::now();
    r.stop();
    // With a 600-second interval this holds only if stop interrupts the reporter's wait instead of
    // sleeping it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(r.running());
    r.stop();  // a second stop does nothing
    EXPECT_EQ(drain(pipe.readEnd()), "done\n");
}

TEST(ProgressReporterTest, FailingProgressFunctionStillEndsWithDone) {
    Pty pty;
    std::atomic<int> calls{0};
    {
        ProgressReporter r(
            "Sync",
            [&]() -> double {
                ++calls;
                throw std::runtime_error("gone");
            },
            0.2, pty.slave);
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (calls < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        // This waits past one more 0.2-second interval and gives the reporter a chance to call
        // again, so a count that stays at 1 means something.
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(calls.load(), 1);  // not asked again after failing
    // A function that throws produces no figure, even on a terminal.
    EXPECT_EQ(drain(pty.master), "Sync ... done\n");
}

TEST(ProgressReporterTest, RefusesShortIntervals) {
    // 0.19999 shows that the limit is exact: any interval below 0.2 makes the constructor throw
    // ValueError.
    for (double interval : {0.1, 0.0, -1.0, 0.19999}) {
        try {
            ProgressReporter r(
                "x", [] { return 0.0; }, interval);
            ADD_FAILURE() << interval;
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "ProgressReporter interval must be 0.2 seconds or greater");
        }
    }
    Pipe pipe;
    // The accepted case writes to a pipe, which keeps its output out of the test's standard
    // output.
    EXPECT_NO_THROW(ProgressReporter(
        "x", [] { return 0.0; }, 0.2, pipe.writeEnd()));
}

TEST(ProgressReporterTest, WritesToStandardOutputByDefault) {
    // gtest's internal capture collects what the reporter writes when no descriptor is given.
    testing::internal::CaptureStdout();
    {
        ProgressReporter r("Working", [] { return 0.3; });
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Working ... done\n");
}

}  // namespace
}  // namespace orvane
