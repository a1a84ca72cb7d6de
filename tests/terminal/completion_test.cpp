// Tab completion as a person uses it: the real orvane program in a tmux window, logged into the
// scripted test server, keys typed and the screen read back. Built against either line editor
// (the GNU readline build runs these tests too).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support_lib/testutil.h"
#include "testserver/testserver.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using testserver::TestServer;

class TerminalCompletion : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(home_.file(".config").c_str(), 0700);
        home_.write("orvane.conf",
                    "[server test]\nhost = 127.0.0.1\ntcpport = " + std::to_string(ts_.port()) +
                        "\nnickname = Tester\nchannel = /Lobby/\nautologin = 1\n");
        ProcessOptions o;
        o.cwd = home_.path();
        o.env = {{"HOME", home_.path()}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
        t_ = std::make_unique<TmuxSession>(orvaneArgv({}), o, 100, 40);
        session_ = ts_.waitForSession(0, 30s);
        ASSERT_TRUE(session_);
        ASSERT_TRUE(t_->waitFor(" test>", 30s)) << t_->screen();
        // A user whose nickname has a blank, and a channel whose path has one.
        session_->sendLine(
            "addchannel channel=\"/Lobby/Quiet Corner/\" chanid=3 parentid=2 name=\"Quiet Corner\" "
            "protected=0 diskquota=0 maxusers=100 type=1 userdata=0");
        session_->sendLine(
            "loggedin userid=101 nickname=\"Bob Smith\" username=\"bsmith\" statusmode=0 "
            "version=\"1\" packetprotocol=0 usertype=1 userdata=0 clientname=\"probe\"");
        session_->sendLine("adduser userid=" + std::to_string(session_->userid()) + " chanid=2");
        ASSERT_TRUE(t_->waitFor("Orvane test/Lobby/>", 30s)) << t_->screen();
    }

    void TearDown() override {
        if (!t_) return;
        t_->press("C-u");
        t_->type("quit");
        t_->press("Enter");
    }

    // Types `keys`, presses Tab, and waits until the prompt's line reads `line`.
    void expectCompletion(const std::string& keys, const std::string& line) {
        SCOPED_TRACE(keys);
        t_->type(keys);
        t_->press("Tab");
        // The screen keeps no blanks at the end of a row: the row must end where the text does.
        const std::string row = kPrompt + line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((t_->screen() + "\n").find(row) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        EXPECT_NE((t_->screen() + "\n").find(row), std::string::npos) << t_->screen();
    }

    // Runs the line as it stands and waits for the server to receive a line starting so.
    void expectSent(const std::string& start) {
        t_->press("Enter");
        EXPECT_TRUE(session_->waitForLine([&](const std::string& l) { return l.rfind(start, 0) == 0; }, 20s))
            << t_->screen();
    }

    static constexpr const char* kPrompt = "Orvane test/Lobby/> ";
    TempDir home_;
    TestServer ts_;
    std::shared_ptr<testserver::Session> session_;
    std::unique_ptr<TmuxSession> t_;
};

// Command words, sub-command words, options and local paths complete in place; the line still
// runs as the command it now shows.
TEST_F(TerminalCompletion, CommandsSubCommandsOptionsAndLocalPaths) {
    expectCompletion("allsu", "allSummary ");
    t_->press("C-u");
    expectCompletion("account l", "account list ");
    expectCompletion("--ad", "account list --admin ");
    t_->press("C-u");
    home_.write("notes two.txt", "");
    expectCompletion("run not", "run \"notes two.txt\" ");
    t_->press("C-u");
    // The completed word runs: "print" reached through its abbreviation.
    expectCompletion("pri", "print ");
    t_->type("completed-and-run");
    t_->press("Enter");
    EXPECT_TRUE(t_->waitFor("\ncompleted-and-run", 20s)) << t_->screen();
}

// Nicknames and channel paths of the current server, blanks and all, complete in a form the
// command reads back: the server receives the user and channel meant.
TEST_F(TerminalCompletion, NicknamesAndChannelPathsWithBlanks) {
    // move reads shell words: the name goes in quotes.
    expectCompletion("move Bob\\ S", "move \"Bob Smith\" ");
    expectCompletion("quiet", "move \"Bob Smith\" \"/Lobby/Quiet Corner/\" ");
    expectSent("moveuser userid=101 chanid=3");
    // umsg reads its user up to the first blank: the name becomes the user's id.
    expectCompletion("umsg bob\\ s", "umsg #101 ");
    t_->type("hello");
    expectSent("message type=1 destuserid=101 content=\"hello\"");
    // whoIs reads the rest of the line: the name goes as it is.
    expectCompletion("whoIs bob s", "whoIs Bob Smith ");
}

// Several matches: one Tab shows them as one plain block of text below the typed line, then the
// prompt and the typed line again, ready for more keys.
TEST_F(TerminalCompletion, SeveralMatchesAreListedAsAPlainBlock) {
    t_->type("umsg Bo");
    t_->press("Tab");
    ASSERT_TRUE(t_->waitFor("\nBob  Bob Smith\n" + std::string(kPrompt) + "umsg Bo", 20s)) << t_->screen();
    // The earlier line stays where it was, above the list.
    const std::string screen = t_->screen();
    EXPECT_NE(screen.find(std::string(kPrompt) + "umsg Bo\nBob  Bob Smith\n"), std::string::npos) << screen;
    // Typing goes on in the line drawn again.
    expectCompletion("b\\ s", "umsg #101 ");
    t_->type("hi");
    expectSent("message type=1 destuserid=101 content=\"hi\"");
}

}  // namespace
}  // namespace orvane::test
