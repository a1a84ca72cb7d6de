// What a person sees at the terminal while events arrive: the real orvane program in a tmux window
// of a fixed size, logged into the scripted test server, with the screen read back as tmux draws it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support_lib/testutil.h"
#include "testserver/testserver.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::TestServer;

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override { ::mkdir(home_.file(".config").c_str(), 0700); }

    // Orvane in a tmux window, logged into the test server (the prompt shows "Orvane test/Lobby/>"
    // once the initial join is answered).
    std::unique_ptr<TmuxSession> start(int columns, const std::string& options = "") {
        home_.write("orvane.conf",
                    "[server test]\nhost = 127.0.0.1\ntcpport = " + std::to_string(ts_.port()) +
                        "\nnickname = Tester\nchannel = /Lobby/\nautologin = 1\n");
        if (!options.empty()) {
            ::mkdir(home_.file(".config/orvane").c_str(), 0700);
            home_.write(".config/orvane/orvane.ini", "[Options]\n" + options);
        }
        ProcessOptions o;
        o.cwd = home_.path();
        o.env = {{"HOME", home_.path()}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
        auto t = std::make_unique<TmuxSession>(orvaneArgv({}), o, columns, 40);
        session_ = ts_.waitForSession(0, 20s);
        // The test server answers the join with a bare "ok": the test puts the user in the Lobby.
        if (session_ && t->waitFor(" test>", 20s)) session_->sendLine("adduser userid=" + me() + " chanid=2");
        return t;
    }

    // The own user's id on the test server.
    std::string me() const { return std::to_string(session_->userid()); }

    TempDir home_;
    TestServer ts_;
    std::shared_ptr<testserver::Session> session_;
};

// Events that arrive while a line is half typed are printed above it; every earlier line stays on
// the screen and the half-typed line is drawn again below them, whatever its script and width.
TEST_F(ScreenTest, EventsAboveAHalfTypedLineKeepEveryEarlierLine) {
    std::string cyrillic, cjk, emoji;
    for (int i = 0; i < 60; ++i) cyrillic += "\xd0\x96";       // Ж, one column each
    for (int i = 0; i < 45; ++i) cjk += "\xe4\xb8\xad";        // 中, two columns each
    for (int i = 0; i < 45; ++i) emoji += "\xf0\x9f\x99\x82";  // 🙂, two columns each
    // 60 Cyrillic letters fit the row of the prompt; the others wrap onto a second row.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Cyrillic", cyrillic}, {"CJK", cjk}, {"emoji", emoji}, {"ASCII", std::string(90, 'a')}};
    auto t = start(100);
    ASSERT_TRUE(t->waitFor("Orvane test/Lobby/>", 20s)) << t->screen();
    int n = 0;
    for (const auto& [name, typed] : cases) {
        SCOPED_TRACE(name);
        ++n;
        const std::string marker = "marker-" + std::to_string(n);
        t->type("print " + marker + "-1");
        t->press("Enter");
        t->type("print " + marker + "-2");
        t->press("Enter");
        ASSERT_TRUE(t->waitFor("\n" + marker + "-2\n")) << t->screen();
        t->type("print " + typed + " END");
        std::this_thread::sleep_for(300ms);
        for (int i = 1; i <= 3; ++i)
            session_->sendLine("messagedeliver type=1 srcuserid=100 destuserid=" + me() + " content=\"" +
                               name + " event " + std::to_string(i) + "\"");
        ASSERT_TRUE(t->waitFor(name + " event 3")) << t->screen();
        std::this_thread::sleep_for(300ms);
        const std::string screen = t->screen();
        // Earlier lines (the output of the two prints, each a line of its own), then the events, then
        // the half-typed line drawn again below them.
        const auto first = screen.find("\n" + marker + "-1\n"), second = screen.find("\n" + marker + "-2\n");
        const auto events = screen.find(name + " event 1"), last = screen.find(name + " event 3");
        const auto typedAt = screen.rfind("Orvane test/Lobby/> print ");
        EXPECT_NE(first, std::string::npos) << screen;
        EXPECT_NE(second, std::string::npos) << screen;
        EXPECT_LT(second, events) << screen;
        EXPECT_LT(last, typedAt) << screen;
        EXPECT_EQ(screen.find(name + " event 1", events + 1), std::string::npos)
            << "printed once: " << screen;
        // The typed line is whole: Enter runs it.
        t->press("Enter");
        EXPECT_TRUE(t->waitFor("\n" + typed + " END\n")) << t->screen();
    }
    t->type("quit");
    t->press("Enter");
}

// Held output (queueMessages = 1) under a burst of thousands of events while keys are typed:
// the prompt's count keeps up, keys still echo, and the typed line survives.
TEST_F(ScreenTest, TypingGoesOnUnderABurstOfHeldEvents) {
    auto t = start(120, "queueMessages = 1\n");
    ASSERT_TRUE(t->waitFor("test/Lobby/>", 20s)) << t->screen();
    std::thread burst([&] {
        for (int i = 1; i <= 3000; ++i)
            session_->sendLine("updateuser userid=100 nickname=\"Bob " + std::to_string(i) + "\"");
    });
    const std::string typed = "print typed while the burst arrived";
    for (char c : typed) {
        t->type(std::string(1, c));
        std::this_thread::sleep_for(5ms);
    }
    burst.join();
    // Every event is held (the login's reports too), and the count in the prompt says so.
    const std::regex prompt("Orvane \\(([0-9]+)\\) test/Lobby/> " + typed);
    std::smatch m;
    std::string screen;
    for (int i = 0; i < 600; ++i) {
        screen = t->screen();
        if (std::regex_search(screen, m, prompt) && std::stoi(m[1]) >= 3000) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(std::regex_search(screen, m, prompt)) << screen;
    EXPECT_GE(std::stoi(m[1]), 3000) << screen;
    t->press("Enter");
    EXPECT_TRUE(t->waitFor("\ntyped while the burst arrived", 30s)) << t->screen();
    // The held events came out with Enter, the last one at the end.
    EXPECT_TRUE(t->waitFor("\"Bob 2999\" (bob): nickname changed to \"Bob 3000\"", 30s));
    t->type("quit");
    t->press("Enter");
}

// The prompt follows the own user's channel as events move it, before Enter is pressed.
TEST_F(ScreenTest, PromptShowsTheNewChannelAtOnce) {
    auto t = start(100);
    ASSERT_TRUE(t->waitFor("Orvane test/Lobby/>", 20s)) << t->screen();
    t->type("print half");
    session_->sendLine("addchannel channel=\"/Lobby/Quiet/\" chanid=3 parentid=2 name=\"Quiet\"");
    session_->sendLine("adduser userid=" + me() + " nickname=\"Tester\" chanid=3");
    EXPECT_TRUE(t->waitFor("Orvane test/Lobby/Quiet/> print half")) << t->screen();
    session_->sendLine("kicked kickerid=100 chanid=3");
    session_->sendLine("removeuser userid=" + me() + " chanid=3");
    EXPECT_TRUE(t->waitFor("Orvane test> print half")) << t->screen();
    t->press("C-u");
    t->type("quit");
    t->press("Enter");
}

}  // namespace
}  // namespace orvane::test
