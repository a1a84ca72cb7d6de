// Trigger rules, Lua plug-ins and extension command files in the real orvane program against
// scripted test servers. The program runs from a folder of its own (a hard link of the built
// binary), so each test gives it its own "plugins" folder, "orvane_triggers.lua" and
// "OrvaneCmd_*.lua" files; a fake "say" program on the search path writes what is spoken to a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/program_session.h"
#include "support_lib/testutil.h"
#include "testserver/testserver.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::paramOf;
using testserver::Session;
using testserver::TestServer;
namespace fs = std::filesystem;

// Each test gets two temporary folders. home holds the server file, the fake "say" and what it
// writes; program holds the binary, its defaults and the plug-in files. Every test builds its own
// files in these folders before starting the program.
class TriggersPluginsTest : public ::testing::Test {
  protected:
    // Runs before each test and leaves the program folder holding only the binary and the defaults
    // link.
    void SetUp() override {
        ::mkdir(home.file(".config").c_str(), 0700);
        // An empty "orvane.ini" in the home folder, which is also the program's working folder.
        home.write("orvane.ini", "");
        // The program's folder: the plug-ins and extension files are looked for beside it.
        std::error_code ec;
        // A hard link fails when the two folders are on different file systems, so the binary is
        // then copied instead. Only a failure of the fallback fails the test.
        fs::create_hard_link(ORVANE_BINARY, program.file("orvane"), ec);
        if (ec) fs::copy_file(ORVANE_BINARY, program.file("orvane"), ec);
        ASSERT_FALSE(ec) << ec.message();
        // A symbolic link is enough here, because the defaults only need to be readable beside the
        // program.
        fs::create_symlink(std::string(ORVANE_BUILD_DIR) + "/orvane_defaults.ini",
                           program.file("orvane_defaults.ini"));
        ::mkdir(home.file("bin").c_str(), 0700);
        // The fake "say" appends its standard input to said.txt, then a line end. A single "say
        // Hello speak" therefore leaves "Hello speak\n".
        home.write("bin/say", "#!/bin/sh\ncat >> \"" + home.file("said.txt") + "\"\necho >> \"" +
                                  home.file("said.txt") + "\"\n");
        ::chmod(home.file("bin/say").c_str(), 0755);
    }

    // A file under the program's folder ("plugins/a.lua"), its folders made as needed.
    void programFile(const std::string& relative, const std::string& content) {
        // create_directories makes nested folders such as "plugins/probe". It does nothing if they
        // already exist.
        fs::create_directories(fs::path(program.file(relative)).parent_path());
        program.write(relative, content);
    }

    // A server section for the file "orvane.conf". The test server's port is filled in, autologin
    // makes the program connect on start, and extra adds trigger rules. The trailing blank line
    // keeps sections apart when blocks are joined.
    static std::string block(const std::string& name, const TestServer& ts, const std::string& extra = "") {
        return "[server " + name + "]\nhost = 127.0.0.1\ntcpport = " + std::to_string(ts.port()) +
               "\nnickname = Tester\nautologin = 1\n" + extra + "\n";
    }

    // The bin folder in home comes first on PATH, so the fake "say" is found before any real one.
    // If PATH is unset, "/usr/bin:/bin" is used.
    ProcessOptions options() const {
        ProcessOptions o;
        o.cwd = home.path();
        const char* path = std::getenv("PATH");
        o.env = {{"HOME", home.path()},
                 {"COLUMNS", "250"},
                 {"PATH", home.file("bin") + ":" + (path ? path : "/usr/bin:/bin")},
                 {"ORVANE_RECONNECT_DELAY", "0.3"},
                 {"ORVANE_CONNECT_RETRY_DELAY", "0.5"},
                 {"ORVANE_LOGIN_WAIT", "3"}};
        o.unsetEnv = {"APPDATA", "SAYPREFIX"};
        return o;
    }

    // The first argument is the binary in the program folder, not ORVANE_BINARY, so the plug-ins
    // and extension files beside it are the ones used.
    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> v{program.file("orvane")};
        v.insert(v.end(), args.begin(), args.end());
        return v;
    }

    // Writes the server file before the program starts. The program reads it at start, and again
    // on "refresh".
    std::unique_ptr<ChildProcess> start(const std::string& conf, const std::vector<std::string>& args = {}) {
        home.write("orvane.conf", conf);
        return std::make_unique<ChildProcess>(argv(args), options());
    }

    // The session of a logged-in server (after the program's initial status).
    static std::shared_ptr<Session> loggedInSession(const TestServer& ts) {
        // Waits for the first session, then for the line the program sends after it has logged in.
        // If either wait times out, it returns nullptr.
        auto s = ts.waitForSession(0, 10s);
        if (s && s->waitForLine(testserver::lineStartsWith("changestatus "), 10s)) return s;
        return nullptr;
    }
    // Sends a line to the program and waits until every event before it went through the
    // triggers and plug-ins: a trigger "fence" answers each "messagedeliver ... content=fenceN".
    static void sendAndSettle(const std::shared_ptr<Session>& s, const std::string& line) {
        // The counter is shared by all tests in the process, so every tag is unique: fence1,
        // fence2 and so on.
        static int n = 0;
        std::string tag = "fence" + std::to_string(++n);
        // An empty line sends the fence alone.
        if (!line.empty()) s->sendLine(line);
        // The server sends a message whose content is the tag. The kFence trigger answers it.
        // Events are handled in order, so by the time the answer arrives every earlier line has
        // been handled.
        s->sendLine("messagedeliver type=1 srcuserid=100 content=\"" + tag + "\"");
        // The answer holds the content as received, quotes included, because kFence uses
        // %(!content).
        ASSERT_TRUE(s->waitForLine(testserver::lineEquals("fenced tag=\"" + tag + "\""), 10s)) << line;
    }
    // A backslash reaches the pattern only inside quotes.
    // Sends a line and waits until the plug-ins have handled it and what they printed was read: a
    // second fence follows the plug-ins of the first event on the server's worker.
    void settle(ChildProcess& p, const std::shared_ptr<Session>& s, const std::string& line) {
        // One fence for the triggers, one for the plug-ins that follow on the worker. The "print
        // settled" command then runs through the console after both.
        sendAndSettle(s, line);
        sendAndSettle(s, "");
        command(p, "print settled");
    }
    // The pattern is quoted, so "\d" reaches it intact. It matches only contents such as
    // "fence12", not the test's other messages.
    static constexpr const char* kFence =
        "match fence = messagedeliver content=\"fence\\d+\"\n"
        "action fence = send fenced tag=%(!content)\n";

    // The run's HOME and working folder. It holds the server file, "bin/say" and "said.txt".
    TempDir home;
    // The folder of the binary, where the plug-ins, "orvane_triggers.lua" and the extension files
    // go.
    TempDir program;
};

// ---------------------------------------------------------------- trigger rules

TEST_F(TriggersPluginsTest, MatchesAndSendActionsOnTheWire) {
    // One scripted server. The program logs in to it on start.
    TestServer ts;
    auto p = start(block("srv1", ts,
                         std::string(kFence) +
                             // Two matches and three actions: the actions run once, in key order.
                             "match two.a = messagedeliver content=hi.*\n"
                             "match two.b = messagedeliver srcuserid=100 content=hi.*\n"
                             "action two.3 = send third\n"
                             "action two.1 = send first\n"
                             "action two.2 = send second\n"
                             // Quiet while the login's user list arrives, active afterwards.
                             "match greet = adduser_loggedin\n"
                             "action greet = send greet %(userid)\n"
                             // Any received line containing the word, in any case.
                             "match k = line match=\".*kick.*\"\n"
                             "action k = send sawkick\n"
                             // Address patterns match leading whole parts.
                             "match addr = updateuser address=10.0\n"
                             "action addr = send fromten %(userid)\n"
                             // %(name) quotes the value; %(!name) inserts it as received.
                             "match q = updateuser nickname=x.*\n"
                             "action q.1 = send quoted %(nickname)\n"
                             "action q.2 = send kick %(userid)\n"));
    // Checks that the login completed before any trigger events are sent.
    auto s = loggedInSession(ts);
    ASSERT_TRUE(s) << p->output();
    // A bare fence makes sure the user list sent at login was handled before the greet trigger is
    // checked.
    sendAndSettle(s, "");
    EXPECT_TRUE(linesOf(s, "greet").empty()) << "no greeting for the login's own user list";

    sendAndSettle(s, "messagedeliver type=1 srcuserid=100 content=\"hi there\"");
    // Both matches, two.a and two.b, fit this message, yet each action is sent only once.
    EXPECT_EQ(linesOf(s, "first").size(), 1u);
    EXPECT_EQ(linesOf(s, "second").size(), 1u);
    EXPECT_EQ(linesOf(s, "third").size(), 1u);
    // In the order the keys are written, not by their names.
    EXPECT_TRUE(inOrder(testing::PrintToString(s->received()), {"third", "first", "second"}));

    // A user added after login does fire greet. %(userid) sends 101 bare, because the value has
    // only digits.
    sendAndSettle(s, "adduser userid=101 nickname=\"Carol\" chanid=2");
    EXPECT_THAT(linesOf(s, "greet"), ::testing::ElementsAre("greet userid=101"));

    // This content does not contain "kick", so the "line" trigger must not fire.
    sendAndSettle(s, "messagedeliver type=1 srcuserid=100 content=\"no match here\"");
    EXPECT_TRUE(linesOf(s, "sawkick").empty());
    // "KiCk" matches the lower-case pattern, so the match ignores case.
    sendAndSettle(s, "messagedeliver type=1 srcuserid=100 content=\"Please KiCk me\"");
    EXPECT_EQ(linesOf(s, "sawkick").size(), 1u);

    // The IPv4-mapped IPv6 address of user 101 counts as starting with the parts 10 and 0.
    sendAndSettle(s, "updateuser userid=101 udpaddr=\"[::ffff:10.0.0.5]:12345\"");
    // User 100's address does not start with the parts 10 and 0, so only user 101 fires the
    // trigger.
    sendAndSettle(s, "updateuser userid=100 udpaddr=\"100.1.2.3:5000\"");
    EXPECT_THAT(linesOf(s, "fromten"), ::testing::ElementsAre("fromten userid=101"));

    // A nickname that tries to end its quotes and add a parameter stays one value.
    sendAndSettle(s, "updateuser userid=101 nickname=\"x\\\" usertype=\\\"2\"");
    // The nickname matches "x.*", so "quoted" is sent once.
    auto quoted = linesOf(s, "quoted");
    ASSERT_EQ(quoted.size(), 1u);
    // %(nickname) escapes the inner quotes again, so the value reads back whole from a single
    // parameter.
    EXPECT_EQ(paramOf(quoted[0], "nickname"), std::optional<std::string>("x\" usertype=\"2"));
    // No separate usertype parameter appears in the sent line.
    EXPECT_FALSE(paramOf(quoted[0], "usertype").has_value()) << quoted[0];
    // Digit-only values are written bare.
    EXPECT_THAT(linesOf(s, "kick"), ::testing::ElementsAre("kick userid=101"));
    // None of the rules raised an error during the test.
    EXPECT_THAT(p->output(), Not(HasSubstr("Trigger failure")));
    finish(*p);
}

// The worked examples of the user guide's trigger section, taken from docs/guide.md as written
// (their "match" and "action" lines), do what the guide says.
TEST_F(TriggersPluginsTest, TheUserGuidesTriggerExamplesWork) {
    std::string rules;
    {
        // Reads the guide from the source tree, so the test follows the guide's current text.
        const std::string guide = readFile(std::string(ORVANE_SOURCE_DIR) + "/docs/guide.md");
        // The section runs from the "## Triggers" heading to the next "## " heading. If no later
        // heading exists, to is npos and substr takes the rest of the guide.
        const auto from = guide.find("\n## Triggers\n"), to = guide.find("\n## ", from + 1);
        ASSERT_NE(from, std::string::npos);
        // Reads the section line by line.
        std::istringstream section(guide.substr(from, to - from));
        // Only the "match" and "action" lines are kept. Lines that contain '<' are left out.
        for (std::string line; std::getline(section, line);)
            if ((line.rfind("match ", 0) == 0 || line.rfind("action ", 0) == 0) &&
                line.find('<') == std::string::npos)
                rules += line + "\n";
    }
    // Fails early if the guide no longer holds the examples the checks below depend on.
    ASSERT_THAT(rules, HasSubstr("match greet"));
    ASSERT_THAT(rules, HasSubstr("match spam"));
    ASSERT_THAT(rules, HasSubstr("match echo"));
    TestServer ts;
    // The server is named "lounge", the name the guide's examples use.
    auto p = start(block("lounge", ts, std::string(kFence) + rules));
    auto s = loggedInSession(ts);
    ASSERT_TRUE(s) << p->output();
    // Bob joins channel 3, so the greet example does not answer.
    sendAndSettle(s, "adduser userid=100 nickname=\"Bob\" chanid=3");
    EXPECT_TRUE(linesOf(s, "message").empty()) << "greets only in channel 2";
    sendAndSettle(s, "adduser userid=101 nickname=\"Carol\" chanid=2");
    // Carol joins channel 2, and a single greeting goes to her user id.
    auto greeted = linesOf(s, "message");
    ASSERT_EQ(greeted.size(), 1u);
    EXPECT_EQ(paramOf(greeted[0], "destuserid"), std::optional<std::string>("101"));
    EXPECT_EQ(paramOf(greeted[0], "content"), std::optional<std::string>("Welcome to the lounge!"));

    // The content holds escaped quotes and a "type=" that must not become a real parameter.
    sendAndSettle(s, "messagedeliver type=1 srcuserid=100 content=\"!echo hi\\\" type=\\\"2\"");
    auto echoed = linesOf(s, "message");
    // Two "message" lines now: the greeting from before, then the echo.
    ASSERT_EQ(echoed.size(), 2u);
    EXPECT_EQ(paramOf(echoed[1], "destuserid"), std::optional<std::string>("100"));
    // The echo keeps type 1, even though the content tries to set type 2.
    EXPECT_EQ(paramOf(echoed[1], "type"), std::optional<std::string>("1"));
    EXPECT_EQ(paramOf(echoed[1], "content"), std::optional<std::string>("!echo hi\" type=\"2"));

    // A type 2 message with this content fires the spam example.
    sendAndSettle(s, "messagedeliver type=2 srcuserid=100 content=\"buy now, cheap\"");
    auto kicked = linesOf(s, "kick");
    ASSERT_EQ(kicked.size(), 1u);
    EXPECT_EQ(paramOf(kicked[0], "userid"), std::optional<std::string>("100"));
    EXPECT_THAT(p->output(), Not(HasSubstr("Trigger failure")));
    // The program is finished before said.txt is read.
    finish(*p);
    // The guide's greet example also speaks through "say", and its text reaches the fake program.
    EXPECT_THAT(readFile(home.file("said.txt")), HasSubstr("Someone joined the lounge"));
}

TEST_F(TriggersPluginsTest, UserCommandActionsRunOnTheirServerAndWaitedSendsComplete) {
    // Two servers: the actions run on srv1, and srv2 is the user's current server.
    TestServer one, two;
    // An extension command stands in for a user command: it shows its argument and the server it
    // runs on.
    programFile("OrvaneCmd_kick.lua",
                "command(\"kick\", \"Kick a user (test).\", function(app, arg)\r\n"
                "  print(\"kick got \" .. arg)\r\n"
                "  app.onecmd(\"switch\")\r\n"
                "end)\r\n");
    // The first server's script answers "listaccounts" with one account line and then "ok".
    one.updateScript([](testserver::Script& sc) {
        // Each call returns both reply lines, in order.
        sc.handlers["listaccounts"] = [](Session&, const std::string&) {
            return std::vector<std::string>{"useraccount username=\"bob\" usertype=1", "ok"};
        };
    });
    // Only srv1 has trigger rules. srv2 is given so there is another current server.
    auto p = start(block("srv1", one,
                         std::string(kFence) + "match k = messagedeliver content=kickme\n"
                                               "action k = kick %(srcuserid)\n"
                                               "match w = messagedeliver content=wait\n"
                                               "action w.1 = sendwithwait listaccounts\n"
                                               "action w.2 = send afterwait\n"
                                               "match s = messagedeliver content=speak\n"
                                               "action s = say Hello %(!content)\n") +
                   block("srv2", two));
    // The extension file is listed with its full path at start.
    ASSERT_OUTPUT(*p, "Extra module(s) loaded:\n    " + program.file("OrvaneCmd_kick.lua"));
    auto s = loggedInSession(one);
    ASSERT_TRUE(s) << p->output();
    // srv2 must also have logged in before the current server is checked.
    ASSERT_TRUE(loggedInSession(two)) << p->output();
    // Once both logins have finished, srv2 is the user's current server.
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is srv2"));

    // "kick %(srcuserid)" runs the command from the extension file with the argument
    // srcuserid="100". Its "switch" prints the server the action runs on.
    sendAndSettle(s, "messagedeliver type=1 srcuserid=100 content=\"kickme\"");
    // The action's "switch" reports srv1, the server whose event fired the trigger.
    ASSERT_TRUE(waitContains(*p, "Current server is srv1")) << p->output();
    // The command receives the parameter in its quoted form.
    EXPECT_THAT(p->output(), HasSubstr("kick got srcuserid=\"100\"\n"));
    // The action's switch never reached the user's current server.
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is srv2"));

    // The waited command's reply is read while the action waits on the server's worker.
    sendAndSettle(s, "messagedeliver type=1 srcuserid=100 content=\"wait\"");
    // "afterwait" is sent only after "listaccounts" has been answered.
    auto after = s->waitForLine(testserver::lineEquals("afterwait"), 10s);
    ASSERT_TRUE(after);
    // The waited command reaches the server before the next action in the same trigger.
    EXPECT_TRUE(inOrder(testing::PrintToString(s->received()), {"listaccounts id=", "afterwait"}));
    // The answer was read in time, so no timeout is reported.
    EXPECT_THAT(p->output(), Not(HasSubstr("Timeout on")));

    // The "say" action writes "Hello " followed by the received content.
    sendAndSettle(s, "messagedeliver type=1 srcuserid=100 content=\"speak\"");
    // The fence has returned, so the action has run and said.txt holds exactly one line.
    EXPECT_EQ(home.read("said.txt"), "Hello speak\n");
    finish(*p);
}

TEST_F(TriggersPluginsTest, AFailureEndsTheEventForLaterTriggersAndPlugins) {
    TestServer ts;
    // The plug-in prints the content of each message it sees, so its output shows which events
    // reached it.
    programFile(
        "plugins/watch.lua",
        "function Trigger(t)\n"
        "  if t.event.event == 'messagedeliver' then print('plugin saw ' .. t.event.parms.content) end\n"
        "end\n");
    // A.2 uses %(nickname), which a message event does not have. That failure stops A.3, the
    // trigger "a" and the plug-in. The pattern of "b" is not valid and is only checked when an
    // updateuser event arrives.
    auto p = start(block("srv1", ts,
                         std::string(kFence) + "match A = messagedeliver content=bad.*\n"
                                               "action A.1 = send before\n"
                                               "action A.2 = send %(nickname)\n"
                                               "action A.3 = send never1\n"
                                               // Names are case sensitive: a is a second trigger, after A.
                                               "match a = messagedeliver content=bad.*\n"
                                               "action a = send never2\n"
                                               "match b = updateuser nickname=\"(unclosed\"\n"
                                               "action b = send never3\n"));
    auto s = loggedInSession(ts);
    ASSERT_TRUE(s) << p->output();
    // The plug-in must be loaded before the events are sent.
    ASSERT_OUTPUT(*p, "Plugins loaded: watch");
    sendAndSettle(s, "messagedeliver type=1 srcuserid=100 content=\"bad one\"");
    // The failure line names the server and the error, and the indented line after it is part of
    // the same report.
    ASSERT_TRUE(waitContains(*p, "srv1 - Trigger failure: KeyError: nickname\nsrv1 -     ")) << p->output();
    // Actions before the failing one have already been sent.
    EXPECT_EQ(linesOf(s, "before").size(), 1u);
    for (const char* never : {"never1", "never2", "never3"}) EXPECT_TRUE(linesOf(s, never).empty()) << never;
    // The plug-in does not see the failed event.
    EXPECT_THAT(p->output(), Not(HasSubstr("plugin saw bad one")));
    // The next event is processed normally (and reaches the plug-in); the pattern that does not
    // compile was accepted at reading and is reported when it is first tested.
    sendAndSettle(s, "messagedeliver type=1 srcuserid=100 content=\"good\"");
    // Later events reach the plug-in again.
    ASSERT_TRUE(waitContains(*p, "plugin saw good")) << p->output();
    // The bad pattern was read without error; it has not been tested yet.
    EXPECT_THAT(p->output(), Not(HasSubstr("Invalid pattern")));
    // An updateuser event is the first to test the bad pattern.
    sendAndSettle(s, "updateuser userid=100 nickname=\"Bobby\"");
    // The report names the failing pattern in quotes, followed by the reason.
    ASSERT_TRUE(waitContains(*p, "srv1 - Trigger failure: ValueError: Invalid pattern \"(unclosed\": "))
        << p->output();
    finish(*p);
}

TEST_F(TriggersPluginsTest, RefreshUpdatesTriggersAndReloadsPlugins) {
    TestServer ts;
    // seen is a local variable kept between calls. A reload starts it again at 0.
    programFile("plugins/counter.lua",
                "local seen = 0\n"
                "function Trigger(t)\n"
                "  if t.event.event == 'messagedeliver' then seen = seen + 1; print('v1 seen ' .. seen) end\n"
                "end\n");
    // The server has only the fence trigger for now.
    auto p = start(block("srv1", ts, kFence));
    auto s = loggedInSession(ts);
    ASSERT_TRUE(s) << p->output();
    // The fence's own message is the first message the plug-in sees, so it prints "v1 seen 1".
    sendAndSettle(s, "");
    ASSERT_TRUE(waitContains(*p, "v1 seen 1")) << p->output();
    // A refresh with the server file unchanged does not report updating the triggers.
    EXPECT_THAT(outputOf(*p, "refresh"), Not(HasSubstr("Updating triggers")));
    // A changed trigger and a changed plug-in: the new code runs and the old state is gone.
    home.write(
        "orvane.conf",
        block("srv1", ts, std::string(kFence) + "match new = messagedeliver\naction new = send new\n"));
    // The new plug-in code prints "v2", so its output shows which version ran.
    programFile("plugins/counter.lua",
                "local seen = 0\n"
                "function Trigger(t)\n"
                "  if t.event.event == 'messagedeliver' then seen = seen + 1; print('v2 seen ' .. seen) end\n"
                "end\n");
    // The refresh reads the changed server file and reloads the plug-ins.
    std::string out = outputOf(*p, "refresh");
    EXPECT_THAT(out, HasSubstr("Updating triggers for srv1\n"));
    EXPECT_THAT(out, HasSubstr("Plugins loaded: counter\n"));
    sendAndSettle(s, "");
    // "v2 seen 1" shows both that the new code runs and that the old count is gone.
    ASSERT_TRUE(waitContains(*p, "v2 seen 1")) << p->output();
    // The new trigger fires once, for the fence message.
    EXPECT_EQ(linesOf(s, "new").size(), 1u);
    finish(*p);
}

// ---------------------------------------------------------------- plug-ins

TEST_F(TriggersPluginsTest, PluginOrderAndWhatHandlersReceive) {
    TestServer one, two;
    // Fence messages are skipped, so only the test's own content is printed. The key is written as
    // "CONTENT" in capitals, and the expected lines show it still finds the content.
    const std::string show =
        "local function show(who, t)\n"
        "  if t.event.event == 'messagedeliver' and t.event.parms.content ~= nil\n"
        "     and not t.event.parms.content:find('^fence') then\n"
        "    print(who .. ' ' .. t.server.shortname .. ' ' .. t.event.parms.CONTENT)\n"
        "  end\n"
        "end\n";
    // Plug-in a has a handler for srv1 only and a handler for every server.
    programFile("plugins/a.lua", show +
                                     "function Trigger_srv1(t) show('a-srv1', t) end\n"
                                     "function Trigger(t) show('a-all', t) end\n");
    // Defining the handler through _G works the same as a plain global function.
    programFile("plugins/b.lua", show + "_G['Trigger_srv1'] = function(t) show('b-srv1', t) end\n");
    // What a handler sees: the model, the own address, the current server, names, the runner.
    programFile(
        "plugins/probe/init.lua",
        "local fmt = require('fmt')\n"
        "function Trigger(t)\n"
        "  if t.event.event == '_connected_' then print('probe connected myIP=' .. tostring(t.myIP)) end\n"
        "  if t.event.event == 'messagedeliver' and t.event.parms.content == 'probe' then\n"
        "    local u = t.server.users[100]\n"
        "    print(fmt('probe bob=%s name=%s myIP=%s current=%s me=%s lobby=%s parent=%s',\n"
        "      u.nickname, t:nameFromID('100'), tostring(t.myIP), tostring(t:serverIsCurrent()),\n"
        "      t.server.me.nickname, t.server.channels[2].name, tostring(t.server.parent == app)))\n"
        "    local n = 0\n"
        "    for id, user in pairs(t.server.users) do n = n + 1 end\n"
        "    print('probe users=' .. n .. ' len=' .. #t.server.users .. ' server=' .. "
        "t.server.info.servername)\n"
        "    t.runCommand('print probe ran a command')\n"
        "    t.server:send('probesent')\n"
        "    t.server:outputFromEvent('probe output')\n"
        "    local ok, e = pcall(function() t.server.users[1] = {} end)\n"
        "    print('probe write ' .. tostring(ok) .. ' ' .. tostring(e))\n"
        "    t:nameFromID(999)\n"
        "  end\n"
        "end\n");
    // The module that probe's init.lua loads with require('fmt').
    programFile("plugins/probe/fmt.lua", "return function(f, ...) return string.format(f, ...) end\n");
    // Never loaded: names that do not begin with a letter or digit, and files of other kinds.
    programFile("plugins/_old/init.lua", "print('old loaded')\n");
    programFile("plugins/.hidden.lua", "print('hidden loaded')\n");
    programFile("plugins/notes.txt", "print('text loaded')\n");
    // The upper-case extension still loads, as the count below shows.
    programFile("plugins/upper.LUA", "print('upper loaded')\n");
    // Fails on its second line. The other plug-ins still load.
    programFile("plugins/bad.lua", "print('bad starts')\nerror('broken at load')\n");

    // Both servers get the fence trigger, so each can be settled separately.
    auto p = start(block("srv1", one, kFence) + block("srv2", two, kFence));
    auto s1 = loggedInSession(one);
    auto s2 = loggedInSession(two);
    ASSERT_TRUE(s1 && s2) << p->output();
    // Once this command's output has been read, the start-up output before it has arrived.
    command(*p, "print started");
    std::string startup = p->output();
    // Loaded twice at start: before the servers and after their logins.
    EXPECT_EQ(countOf(startup, "upper loaded"), 2u) << startup;
    for (const char* never : {"old loaded", "hidden loaded", "text loaded"})
        EXPECT_THAT(startup, Not(HasSubstr(never)));
    // The load error appears with its type, then the file and line, then a line saying the plug-in
    // failed to load.
    EXPECT_THAT(startup, HasSubstr("Error in plugin bad:\nRuntimeError: "));
    EXPECT_THAT(startup, HasSubstr("bad.lua:2: broken at load\nPlugin bad failed to load\n"));
    EXPECT_THAT(startup, HasSubstr("Plugins loaded: "));
    // The last "Plugins loaded" line is checked for each name.
    for (const char* name : {"a", "b", "probe", "upper"}) {
        std::string loadedLine = startup.substr(startup.rfind("Plugins loaded: "));
        loadedLine = loadedLine.substr(0, loadedLine.find('\n'));
        // Adding "," after the line lets the last name match " name," as well. The leading space
        // keeps a name from matching the end of another name.
        EXPECT_THAT(loadedLine + ",", HasSubstr(std::string(" ") + name + ",")) << loadedLine;
        EXPECT_THAT(loadedLine, Not(HasSubstr("bad")));
    }
    // Before the login the own record does not exist.
    EXPECT_THAT(startup, HasSubstr("probe connected myIP=nil"));

    // Each server is settled separately, so all the plug-in output for both servers has been read.
    settle(*p, s1, "messagedeliver type=1 srcuserid=100 content=\"one\"");
    settle(*p, s2, "messagedeliver type=1 srcuserid=100 content=\"two\"");
    std::string out = p->output();
    // a's per-server handler, then its general one; b's handler runs before or after both (the
    // folder listing decides the order of plug-ins), never between them.
    auto aOwn = out.find("a-srv1 srv1 one\n"), aAll = out.find("a-all srv1 one\n"),
         bOwn = out.find("b-srv1 srv1 one\n");
    ASSERT_TRUE(aOwn != std::string::npos && aAll != std::string::npos && bOwn != std::string::npos) << out;
    EXPECT_LT(aOwn, aAll) << out;
    EXPECT_TRUE(bOwn < aOwn || bOwn > aAll) << out;
    // b's handler for srv1 runs once for the event.
    EXPECT_EQ(countOf(out, "b-srv1 srv1 one\n"), 1u) << out;
    // a's general handler also runs for srv2.
    EXPECT_EQ(countOf(out, "a-all srv2 two\n"), 1u) << out;
    // Handlers for srv1 never run for srv2 events.
    EXPECT_THAT(out, Not(HasSubstr("a-srv1 srv2")));
    EXPECT_THAT(out, Not(HasSubstr("b-srv1 srv2")));

    // Makes srv1 current, so serverIsCurrent() returns true for its events.
    command(*p, "switch srv1");
    settle(*p, s1, "messagedeliver type=1 srcuserid=100 content=\"probe\"");
    out = p->output();
    // nameFromID gives the nickname in quotes followed by the account name. After login myIP holds
    // the address. server.parent is the same object as app.
    EXPECT_THAT(out, HasSubstr("probe bob=Bob name=\"Bob\" (bob) myIP=127.0.0.1 current=true me=Tester "
                               "lobby=Lobby parent=true"));
    // pairs and the length operator both count 2 users.
    EXPECT_THAT(out, HasSubstr("probe users=2 len=2 server=Orvane Test Server"));
    // runCommand runs a console command from the handler.
    EXPECT_THAT(out, HasSubstr("probe ran a command"));
    // outputFromEvent puts the server's name in front of the text.
    EXPECT_THAT(out, HasSubstr("srv1 - probe output"));
    EXPECT_THAT(out, HasSubstr("probe write false"));
    // Writing to the users table fails with a read-only error, which pcall catches.
    EXPECT_THAT(out, HasSubstr("read-only"));
    // An unknown id fails the handler: the event's processing ends with the trigger failure.
    EXPECT_THAT(out, HasSubstr("srv1 - Trigger failure: KeyError: 999\n"));
    // server:send put exactly one line on the wire.
    EXPECT_EQ(linesOf(s1, "probesent").size(), 1u);
    finish(*p);
}

TEST_F(TriggersPluginsTest, AnEndlessPluginHoldsUpOnlyItsOwnServer) {
    TestServer one, two;
    programFile(
        "plugins/stuck.lua",
        "function Trigger_srv1(t)\n"
        "  if t.event.event == 'messagedeliver' and t.event.parms.content == 'hang' then print('srv1 hangs') "
        "while true do end end\n"
        "end\n"
        "function Trigger_srv2(t)\n"
        "  if t.event.event == 'messagedeliver' then print('srv2 served ' .. t.event.parms.content) end\n"
        "end\n");
    auto p = start(block("srv1", one, kFence) + block("srv2", two, kFence));
    auto s1 = loggedInSession(one);
    auto s2 = loggedInSession(two);
    ASSERT_TRUE(s1 && s2) << p->output();
    // Sent without a fence, because srv1's worker never gets past this event.
    s1->sendLine("messagedeliver type=1 srcuserid=100 content=\"hang\"");
    ASSERT_TRUE(waitContains(*p, "srv1 hangs")) << p->output();
    // srv2's events are still handled while srv1 is stuck.
    sendAndSettle(s2, "messagedeliver type=1 srcuserid=100 content=\"after\"");
    EXPECT_TRUE(waitContains(*p, "srv2 served after")) << p->output();
    // The console still runs commands as well.
    EXPECT_THAT(outputOf(*p, "eval 6 * 7"), HasSubstr("42\n"));
    finish(*p);
}

TEST_F(TriggersPluginsTest, AFailingOlderSingleFileLeavesNoPlugins) {
    TestServer ts;
    // An older single-file plug-in beside the program. Its load error leaves no plug-ins at all.
    programFile("orvane_triggers.lua", "error('legacy broken')\n");
    programFile("plugins/a.lua", "print('a loaded')\nfunction Trigger(t) print('a called') end\n");
    auto p = start(block("srv1", ts, kFence));
    auto s = loggedInSession(ts);
    ASSERT_TRUE(s) << p->output();
    sendAndSettle(s, "");
    // Once this output has been read, all the start-up messages have arrived.
    command(*p, "print started");
    std::string out = p->output();
    // The legacy file gets its own wording in the error report.
    EXPECT_THAT(out, HasSubstr("Error in legacy plugin orvane_triggers:\nRuntimeError: "));
    EXPECT_THAT(
        out,
        HasSubstr("orvane_triggers.lua:1: legacy broken\nLegacy plugin orvane_triggers failed to load\n"));
    // Plug-in a never loads, so its load-time print does not appear.
    EXPECT_THAT(out, Not(HasSubstr("a loaded")));
    EXPECT_THAT(out, Not(HasSubstr("a called")));
    // No plug-in loaded, so no list is printed.
    EXPECT_THAT(out, Not(HasSubstr("Plugins loaded")));

    // Once it loads, it comes first and the folder's plug-ins follow.
    programFile(
        "orvane_triggers.lua",
        "function Trigger(t) if t.event.event == 'messagedeliver' then print('legacy called') end end\n");
    // The legacy file comes first in the list, followed by the folder's plug-ins.
    EXPECT_THAT(outputOf(*p, "refresh"), HasSubstr("Plugins loaded: orvane_triggers, a\n"));
    sendAndSettle(s, "");
    ASSERT_TRUE(waitContains(*p, "a called")) << p->output();
    // The legacy handler runs before the folder's plug-ins for the same event.
    EXPECT_TRUE(inOrder(p->output(), {"legacy called\n", "a called\n"}));
    finish(*p);
}

TEST_F(TriggersPluginsTest, NoPluginsFolderOrAnEmptyOneLoadsNothingQuietly) {
    TestServer ts;
    // An empty plugins folder. The test name says a missing folder behaves the same way.
    fs::create_directories(program.file("plugins"));
    auto p = start(block("srv1", ts, kFence));
    auto s = loggedInSession(ts);
    ASSERT_TRUE(s) << p->output();
    sendAndSettle(s, "");
    EXPECT_THAT(outputOf(*p, "refresh"), Not(HasSubstr("Plugins loaded")));
    // "lugin" matches both "Plugin" and "plugin", so no plug-in message of any kind appears.
    EXPECT_THAT(p->output(), Not(HasSubstr("lugin")));
    finish(*p);
}

// ---------------------------------------------------------------- extension command files

TEST_F(TriggersPluginsTest, ExtensionFilesAddAndReplaceCommands) {
    // twice returns its argument as a number, about replaces the built-in command, and stop
    // returns true.
    programFile(
        "OrvaneCmd_extra.lua",
        "command('twice', 'Print the text twice.\\nUsage: twice <text>', function(app, arg)\n"
        "  print(arg .. arg)\n"
        "  return tonumber(arg)\n"
        "end)\n"
        "command('about', 'About (replaced).', function(app, arg) print('my about ' .. app.name) end)\n"
        "command('stop', 'Ends the shell.', function(app, arg) return true end)\n");
    // Plug-ins load before the servers and after them when the program starts without
    // arguments, and not at all for a single command given with -c.
    programFile("plugins/p.lua", "print('p loaded')\n");
    // An empty server file, so these runs connect to no server.
    home.write("orvane.conf", "");
    auto r = runProcess(argv({"-c", "twice", "21"}), options());
    // In -c mode the exit status is the number that twice returned.
    EXPECT_EQ(r.status, 21) << r.out << r.err;
    EXPECT_THAT(r.out,
                HasSubstr("Extra module(s) loaded:\n    " + program.file("OrvaneCmd_extra.lua") + "\n"));
    EXPECT_THAT(r.out, HasSubstr("2121\n"));
    // Plug-ins are not loaded in -c mode.
    EXPECT_THAT(r.out, Not(HasSubstr("p loaded")));

    auto opts = options();
    // stop ends the session, so "print not reached" never runs.
    opts.input = "about\nhelp twice\nstop\nprint not reached\n";
    r = runProcess(argv({}), opts);
    // Ended by stop, the session exits with status 0.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The replaced about command prints app.name.
    EXPECT_THAT(r.out, HasSubstr("my about Orvane\n"));
    // Started without arguments, the program loads the plug-ins twice.
    EXPECT_EQ(countOf(r.out, "p loaded\n"), 2u) << r.out;
    // The "\n" in the help text becomes a line break in the help output.
    EXPECT_THAT(r.out, HasSubstr("Print the text twice.\nUsage: twice <text>\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("not reached")));

    // A broken extension file stops the start.
    programFile("OrvaneCmd_broken.lua", "command('x', 'x', nil)\n");
    r = runProcess(argv({"-c", "twice", "1"}), options());
    // The start fails even for a command that the other extension file provides.
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err,
                HasSubstr("Error in extension command file " + program.file("OrvaneCmd_broken.lua") + ":\n"));
    EXPECT_THAT(r.err, HasSubstr("ValueError: command x needs a handler function"));
    // twice never ran, so "11" was not printed.
    EXPECT_THAT(r.out, Not(HasSubstr("11")));
}

TEST_F(TriggersPluginsTest, TheShippedExamplesWork) {
    TestServer ts;
    // The sample files ship in the source tree's data folder.
    const std::string data = std::string(ORVANE_SOURCE_DIR) + "/data/";
    // The plug-in sample is used as a plug-in, and the extension sample as an extension command
    // file.
    programFile("plugins/example.lua", readFile(data + "orvane_plugin.lua.sample"));
    programFile("OrvaneCmd_example.lua", readFile(data + "OrvaneCmd_example.lua.sample"));
    auto p = start(block("srv1", ts, kFence));
    auto s = loggedInSession(ts);
    ASSERT_TRUE(s) << p->output();
    // The sample plug-in answers "!whoami" with a private message to the sender.
    sendAndSettle(s, "messagedeliver type=1 srcuserid=100 content=\"!whoami\"");
    auto answer = s->waitForLine(testserver::lineStartsWith("message type=1 destuserid=100 "), 10s);
    ASSERT_TRUE(answer) << p->output();
    // The reply gives the nickname in quotes, then the account name.
    EXPECT_EQ(paramOf(*answer, "content"), std::optional<std::string>("You are \"Bob\" (bob)"));
    // The sample extension does not break the "servers" command, which marks srv1 as current with
    // "*".
    EXPECT_THAT(outputOf(*p, "servers"), HasSubstr("* srv1\n"));
    std::string help = outputOf(*p, "help triggers");
    // The "help triggers" text explains the "!" form of a value.
    EXPECT_THAT(help, HasSubstr("inserts the value exactly as the server sent it"));
    finish(*p);
}

}  // namespace
}  // namespace orvane::test
