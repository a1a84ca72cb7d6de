// The local commands of the real orvane program: play and say reaching fake "play" and "say"
// programs on the search path (files, effects and quoted names; the usage without arguments; no
// "play" at all), and system's output arriving at the terminal while the user types at the prompt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support_lib/testutil.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class LocalProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(home_.file(".config").c_str(), 0700);
        ::mkdir(home_.file("bin").c_str(), 0700);
    }

    // A fake program in home/bin: `body` is its shell script.
    void fake(const std::string& name, const std::string& body) {
        home_.write("bin/" + name, "#!/bin/sh\n" + body);
        ::chmod(home_.file("bin/" + name).c_str(), 0755);
    }

    // The program's environment with the search path given (home/bin before the usual one).
    ProcessOptions options(const std::string& searchPath) const {
        ProcessOptions o;
        o.cwd = home_.path();
        o.env = {{"HOME", home_.path()}, {"COLUMNS", "200"}, {"SAYPREFIX", "[voice] "}, {"PATH", searchPath}};
        return o;
    }
    std::string usualPath() const {
        const char* path = std::getenv("PATH");
        return path ? path : "/usr/bin:/bin";
    }

    // Waits until the file in home holds `text`.
    bool waitForFile(const std::string& name, const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            if (home_.exists(name) && home_.read(name).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    TempDir home_;
};

TEST_F(LocalProgramTest, PlayAndSayReachTheirProgramsInOrder) {
    fake("play", "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + home_.file("plays") +
                     "'\necho >> '" + home_.file("plays") + "'\n");
    fake("say", "cat >> '" + home_.file("said") + "'\necho >> '" + home_.file("said") + "'\n");
    ChildProcess p(orvaneArgv({}), options(home_.file("bin") + ":" + usualPath()));
    // Typed together: a file, an effect and a file play as three runs, in order.
    p.send("play chime.wav\nplay synth 0.2 sine 440\nplay \"my file.wav\"\n");
    ASSERT_TRUE(waitForFile("plays", "[-q][-v0.5][my file.wav]\n")) << p.output();
    EXPECT_EQ(home_.read("plays"),
              "[-q][-v0.5][chime.wav]\n"
              "[-q][-v0.5][-n][synth][0.2][sine][440]\n"
              "[-q][-v0.5][my file.wav]\n");
    p.send("play\nsay Hello,  \"world\" 'as typed'\n");
    ASSERT_TRUE(waitForFile("said", "\n")) << p.output();
    EXPECT_EQ(home_.read("said"), "[voice] Hello,  \"world\" 'as typed'\n");
    p.send("play 'unclosed\nquit\n");
    ASSERT_TRUE(p.wait(10s).has_value());
    EXPECT_THAT(p.output(), HasSubstr("Orvane> Usage: play file, or play effect words ...\n"));
    EXPECT_THAT(p.output(), HasSubstr("ValueError: No closing quotation\n"));
    // No more runs came: the usage and the failed split queued nothing.
    EXPECT_EQ(home_.read("plays"),
              "[-q][-v0.5][chime.wav]\n"
              "[-q][-v0.5][-n][synth][0.2][sine][440]\n"
              "[-q][-v0.5][my file.wav]\n");
}

TEST_F(LocalProgramTest, WithoutPlaySoundsAreSkippedSilently) {
    // Only home/bin, which holds no "play", even where SoX is installed.
    ChildProcess p(orvaneArgv({}), options(home_.file("bin")));
    p.send("play chime.wav\nplay synth 0.2 sine 440\n");
    // Longer than a batch takes; then an ordinary command shows the program is still well.
    std::this_thread::sleep_for(500ms);
    p.send("print still here\nquit\n");
    ASSERT_TRUE(p.wait(10s).has_value());
    EXPECT_THAT(p.output(), HasSubstr("Orvane> still here\n"));
    EXPECT_THAT(p.output(), Not(HasSubstr("play")));
    EXPECT_THAT(p.output(), Not(HasSubstr("Error")));
}

// What a person sees: the shell line's output appears above the prompt while a command is half
// typed, the half-typed line is kept, and it runs when Enter is pressed.
TEST_F(LocalProgramTest, SystemOutputArrivesWhileThePromptStaysUsable) {
    ProcessOptions o = options(usualPath());
    o.env["LANG"] = "C.UTF-8";
    o.env["LC_ALL"] = "C.UTF-8";
    TmuxSession t(orvaneArgv({}), o, 100, 30);
    ASSERT_TRUE(t.waitFor("Orvane>", 20s)) << t.screen();
    // The output is upper case, so it cannot be mistaken for the typed line.
    t.type("system sleep 1; echo late-output | tr a-z A-Z; echo to-errors | tr a-z A-Z >&2");
    t.press("Enter");
    t.type("flags -c ch 3");
    ASSERT_TRUE(t.waitFor("TO-ERRORS")) << t.screen();
    std::string screen = t.screen();
    // Both lines stand above the prompt, which still holds the half-typed command.
    auto late = screen.find("LATE-OUTPUT\nTO-ERRORS\n");
    auto prompt = screen.rfind("Orvane> flags -c ch 3");
    ASSERT_NE(late, std::string::npos) << screen;
    ASSERT_NE(prompt, std::string::npos) << screen;
    EXPECT_LT(late, prompt) << screen;
    t.press("Enter");
    ASSERT_TRUE(t.waitFor("flags -c ch 3\nPx\n")) << t.screen();
    t.type("quit");
    t.press("Enter");
}

}  // namespace
}  // namespace orvane::test
