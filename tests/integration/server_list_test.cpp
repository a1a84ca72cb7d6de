// The live server list of the real orvane program against several scripted test servers at once:
// automatic logins at start and the current server, names on the command line, reconnection after
// a drop or a kick, refresh in every form, switch, box, the connection commands, the report levels,
// the event log, the configuration upgrade and configuration errors at start, and the prompt.
// The program runs with shortened reconnection and start-up delays (environment seams).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/program_session.h"
#include "support_lib/testutil.h"
#include "testserver/testcerts.h"
#include "testserver/testserver.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::LoginScript;
using testserver::paramOf;
using testserver::Script;
using testserver::Session;
using testserver::TestServer;

// A test server that also answers "logout" as a real server does (the own "loggedout", then
// "ok") and "join" with "joined" and the own "adduser".
std::unique_ptr<TestServer> makePeer(TestServer::Options options = {}) {
    // Builds the server with the given options, then changes its script so that two more keywords
    // get replies. The program sees its own logout completed and, after a join, finds itself in
    // the channel it asked for.
    auto ts = std::make_unique<TestServer>(options);
    ts->updateScript([](Script& s) {
        s.handlers["logout"] = [](Session&, const std::string&) {
            return std::vector<std::string>{"loggedout", "ok"};
        };
        s.handlers["join"] = [](Session& session, const std::string& line) {
            // A join without chanid is treated as channel 2. For example "join chanid=5" is
            // answered with "joined chanid=5" and "adduser userid=<this session's id>
            // nickname=\"Tester\" chanid=5".
            std::string chan = paramOf(line, "chanid").value_or("2");
            return std::vector<std::string>{
                "joined chanid=" + chan,
                "adduser userid=" + std::to_string(session.userid()) + " nickname=\"Tester\" chanid=" + chan};
        };
    });
    // The caller owns the server, and the server lives as long as the test keeps the pointer.
    return ts;
}

// Waits until the program completed a login on the n-th connection to `ts`: after the login's "ok"
// it sends its initial status.
bool waitLogin(const TestServer& ts, std::size_t session, std::chrono::milliseconds timeout = 8s) {
    // `session` is a 0-based index of connections: 0 is the first, 1 the reconnection after it.
    // Each of the three waits gets the full timeout, so the whole call can take longer than
    // `timeout`.
    auto s = ts.waitForSession(session, timeout);
    // The "login" line must come before the "changestatus" line. A "changestatus" only follows the
    // login's "ok", so it marks a finished login, not just a sent one.
    return s && s->waitForLine(testserver::lineStartsWith("login "), timeout).has_value() &&
           s->waitForLine(testserver::lineStartsWith("changestatus "), timeout).has_value();
}

// Each test gets its own TempDir, which serves as HOME and working directory. orvane.conf and
// orvane.log sit at its top, and the program keeps its options under .config/orvane/orvane.ini.
class ServerListTest : public ::testing::Test {
  protected:
    // .config has to exist so the program can make .config/orvane/orvane.ini there. The box and
    // options tests read and append to that file.
    void SetUp() override {
        ::mkdir(home.file(".config").c_str(), 0700);
        // An orvane.ini at the top of home marks the configuration as already split.
        // AnOldConfigurationIsSplitBeforeTheServersAreRead deletes it to get the upgrade.
        home.write("orvane.ini", "");  // no upgrade of an old configuration
    }

    static std::string block(const std::string& name, int port, const std::string& extra = "",
                             const std::string& host = "127.0.0.1") {
        return "[server " + name + "]\nhost = " + host + "\ntcpport = " + std::to_string(port) +
               "\nnickname = Tester\n" + extra + "\n";
    }
    // Takes the port from a running test server, so the section points the program at it.
    static std::string block(const std::string& name, const TestServer& ts, const std::string& extra = "") {
        return block(name, ts.port(), extra);
    }

    // The program gets a clean environment with short reconnection, retry and start-up login
    // delays (0.3 s, 0.5 s, 3 s). The waits and sleeps in the tests are sized against these.
    // APPDATA and SAYPREFIX are removed from what the child inherits.
    ProcessOptions options() const {
        ProcessOptions o;
        o.cwd = home.path();
        o.env = {{"HOME", home.path()},
                 {"COLUMNS", "250"},
                 {"ORVANE_RECONNECT_DELAY", "0.3"},
                 {"ORVANE_CONNECT_RETRY_DELAY", "0.5"},
                 {"ORVANE_LOGIN_WAIT", "3"}};
        o.unsetEnv = {"APPDATA", "SAYPREFIX"};
        // extraEnv is applied last, so a test can override a default or add a variable.
        // AutomaticLoginsAtStartAndTheCurrentServer turns ORVANE_LOGIN_WAIT from "3" into "1" this
        // way.
        for (const auto& [k, v] : extraEnv) o.env[k] = v;
        return o;
    }

    // Writes orvane.conf before the process starts, because the program reads the server list at
    // start. A later call overwrites the file for the next process.
    std::unique_ptr<ChildProcess> start(const std::string& conf, const std::vector<std::string>& args = {}) {
        home.write("orvane.conf", conf);
        return std::make_unique<ChildProcess>(orvaneArgv(args), options());
    }

    TempDir home;
    std::map<std::string, std::string> extraEnv;
};

// ---------------------------------------------------------------- start-up

TEST_F(ServerListTest, AutomaticLoginsAtStartAndTheCurrentServer) {
    // Four definitions cover autologin 1 and 2, autologin 0 ("quiet"), and a port that refuses
    // connections ("down").
    auto one = makePeer(), quiet = makePeer(), three = makePeer();
    ClosedPort down;
    // This shortens the start-up login wait that ends with the summary line of servers that did
    // not connect.
    extraEnv["ORVANE_LOGIN_WAIT"] = "1";
    auto p = start(block("srv1", *one, "autologin = 1") + block("quiet", *quiet, "autologin = 0") +
                   block("down", down.port(), "autologin = 1") + block("srv3", *three, "autologin = 2"));
    // The start-up summary names only "down"; the three other definitions are absent from it.
    ASSERT_OUTPUT(*p, "Servers that did not connect: down\n");
    std::string startup = p->output();
    EXPECT_THAT(startup, HasSubstr("srv1 - Login successful"));
    EXPECT_THAT(startup, HasSubstr("srv3 - Login successful"));
    // "Connect failed" is what a typed login prints when it gives up. An automatic login goes on
    // trying in the background instead.
    EXPECT_THAT(startup, Not(HasSubstr("Connect failed")));  // an automatic login keeps retrying
    // The later automatic-login server that came up is current.
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is srv3\n"));
    EXPECT_TRUE(waitLogin(*one, 0));
    EXPECT_TRUE(waitLogin(*three, 0));
    EXPECT_EQ(quiet->sessions().size(), 0u) << "autologin 0 does not log in";
    // One session on srv1 shows the start did not open a second connection to a server that had
    // already logged in.
    EXPECT_EQ(one->sessions().size(), 1u);
    finish(*p);
}

// Each case starts its own program with the given command-line arguments against three fresh
// autologin servers. It checks which of them logged in and which one is current.
TEST_F(ServerListTest, NamesOnTheCommandLineChooseTheLogins) {
    struct Case {
        std::vector<std::string> args;
        std::vector<bool> loggedIn;  // srv1, srv2, srv3
        std::string current;
    } cases[] = {
        {{"srv2", "srv1"}, {true, true, false}, "srv1"},
        {{"-n"}, {false, false, false}, "srv1"},  // the first server of the file
        // Logins match names exactly; the start-up switch matches partially.
        {{"SRV3"}, {false, false, false}, "srv3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        // New peers per case: the previous case's program has ended, and its sessions must not be
        // counted here.
        std::vector<std::unique_ptr<TestServer>> peers;
        std::string conf;
        for (int i = 0; i < 3; ++i) {
            peers.push_back(makePeer());
            conf += block("srv" + std::to_string(i + 1), *peers.back(), "autologin = 1");
        }
        auto p = start(conf, c.args);
        // A bare "switch" reports the current server. Because outputOf waits for its end marker,
        // it also waits until the start-up has been processed.
        EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is " + c.current + "\n"));
        for (int i = 0; i < 3; ++i) {
            if (c.loggedIn[i]) {
                EXPECT_TRUE(waitLogin(*peers[i], 0)) << i;
                EXPECT_THAT(p->output(), HasSubstr("srv" + std::to_string(i + 1) + " - Login successful"));
            } else {
                // A server the arguments did not choose has had no connection at all, not even one
                // that stopped before logging in.
                EXPECT_EQ(peers[i]->sessions().size(), 0u) << i;
            }
        }
        finish(*p);
    }
}

// ---------------------------------------------------------------- reconnection

TEST_F(ServerListTest, ADropByTheServerIsFollowedByANewLogin) {
    auto one = makePeer(), two = makePeer();
    auto p = start(block("srv1", *one, "autologin = 1") + block("srv2", *two, "autologin = 1"));
    ASSERT_TRUE(waitLogin(*one, 0));
    ASSERT_TRUE(waitLogin(*two, 0));
    // Waits until start-up output is done, so the reports below come from the drop and not from
    // the start.
    command(*p, "print started");
    // Closes the server side of the first connection, which the program sees as a drop.
    one->waitForSession(0)->close();
    // Each expect resumes after the previous match, so these three lines also check the order:
    // Disconnected, then Reconnecting, then Login successful.
    ASSERT_OUTPUT(*p, "srv1 - Disconnected");
    ASSERT_OUTPUT(*p, "srv1 - Reconnecting");
    ASSERT_OUTPUT(*p, "srv1 - Login successful");
    // Index 1 is the second connection, which is the reconnection.
    EXPECT_TRUE(waitLogin(*one, 1));
    EXPECT_EQ(one->sessions().size(), 2u);
    // The other server was not touched.
    EXPECT_EQ(two->sessions().size(), 1u);
    EXPECT_FALSE(two->waitForSession(0)->closed());
    EXPECT_THAT(p->output(), Not(HasSubstr("srv2 - Disconnected")));
    finish(*p);
}

// Both servers kick and then close. Only the one with autologin = 2 comes back by itself.
TEST_F(ServerListTest, AKickOffTheServerReconnectsOnlyWithAutologin2) {
    auto once = makePeer(), always = makePeer();
    auto p = start(block("once", *once, "autologin = 1") + block("always", *always, "autologin = 2"));
    ASSERT_TRUE(waitLogin(*once, 0));
    ASSERT_TRUE(waitLogin(*always, 0));
    command(*p, "print started");
    for (auto* ts : {once.get(), always.get()}) {
        auto s = ts->waitForSession(0);
        // The kick is sent before the close, so the program knows why the connection ended.
        s->sendLine("kicked kickerid=100");
        s->close();
    }
    EXPECT_TRUE(waitLogin(*always, 1)) << p->output();
    // 1500 ms is five times the 0.3 s ORVANE_RECONNECT_DELAY, enough for the autologin 1 server to
    // have tried if it were going to.
    std::this_thread::sleep_for(1500ms);  // five reconnection delays
    command(*p, "print settled");
    std::string out = p->output();
    EXPECT_THAT(out, HasSubstr("once - \"Bob\" (bob) has kicked you from the server"));
    EXPECT_THAT(out, HasSubstr("always - \"Bob\" (bob) has kicked you from the server"));
    EXPECT_THAT(out, HasSubstr("once - Disconnected"));
    EXPECT_THAT(out, Not(HasSubstr("once - Reconnecting")));
    EXPECT_THAT(out, HasSubstr("always - Reconnecting"));
    // "once" still has a single session: no reconnection attempt reached it.
    EXPECT_EQ(once->sessions().size(), 1u);
    EXPECT_EQ(always->sessions().size(), 2u);
    // A login by hand is still possible, and it lifts the suspension.
    command(*p, "switch once login");
    EXPECT_TRUE(waitLogin(*once, 1));
    // Closing that connection must now bring a reconnection (session index 2). This shows the
    // manual login lifted the suspension.
    once->waitForSession(1)->close();
    EXPECT_TRUE(waitLogin(*once, 2)) << p->output();
    finish(*p);
}

// ---------------------------------------------------------------- refresh

TEST_F(ServerListTest, RefreshChangesServersInPlace) {
    // The client checks "sec" against the test CA, so its TLS login can succeed.
    const auto& certs = testserver::testCertificates();
    extraEnv["SSL_CERT_FILE"] = certs.caCert;
    TestServer::Options tlsOptions;
    tlsOptions.tls = true;
    tlsOptions.certFile = certs.serverCert;
    tlsOptions.keyFile = certs.serverKey;
    auto a = makePeer(), b = makePeer(), b2 = makePeer(), c = makePeer(), d = makePeer(), e = makePeer();
    auto sec = makePeer(tlsOptions);
    // Two versions of the file. With `changed` each server differs in one way: a's nickname, b's
    // port (moved to b2), c's autologin, d's report levels and trigger, sec's encryption and
    // autologin. A new server e is added.
    auto conf = [&](bool changed) {
        std::string text;
        text += block("a", *a, changed ? "autologin = 1\nnickname = Renamed" : "autologin = 1");
        text += block("b", changed ? *b2 : *b, "autologin = 1");
        text += block("c", *c, changed ? "autologin = 1" : "autologin = 0");
        text +=
            block("d", *d,
                  changed ? "autologin = 1\nsilent = 2\nhidden = 1\nmatch greet = adduser nickname=Carol\n"
                            "action greet = send hello"
                          : "autologin = 1");
        // "sec" is reached by the name localhost rather than 127.0.0.1. It does not log in at
        // first, because autologin is absent there.
        text += block("sec", sec->port(), changed ? "encrypted = TRUE\nautologin = 1" : "encrypted = 0",
                      "localhost");
        if (changed) text += block("e", *e, "autologin = 1");
        return text;
    };
    auto p = start(conf(false));
    // Only a, b and d have automatic login in the first version, so they are the logins to wait
    // for.
    for (auto* ts : {a.get(), b.get(), d.get()}) ASSERT_TRUE(waitLogin(*ts, 0));
    // d is the last automatic login in the file, which makes it current.
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is d\n"));

    home.write("orvane.conf", conf(true));
    // The program rereads the file changed on disk and applies the differences to the running
    // servers.
    std::string out = outputOf(*p, "refresh");
    // In file order, one message per change.
    std::vector<std::string> messages = {
        "Changing login information for a",
        "Changing connection information for b",
        "autoLogin for c changing to 1",
        "silent for d changing to 2",
        "hidden for d changing to 1",
        "Updating triggers for d",
        "Changing connection information for sec",
    };
    EXPECT_TRUE(inOrder(out, messages));
    // Adding e prints no change message, and it logs in like any automatic login.
    EXPECT_THAT(out, Not(HasSubstr("for e")));
    EXPECT_THAT(out, Not(HasSubstr("Servers that did not connect")));

    // a: logged out and in again with the new nickname, on the same connection.
    auto sa = a->waitForSession(0);
    EXPECT_EQ(linesOf(sa, "logout").size(), 1u);
    auto logins = linesOf(sa, "login");
    ASSERT_EQ(logins.size(), 2u) << out;
    EXPECT_EQ(paramOf(logins[1], "nickname"), "Renamed");
    EXPECT_EQ(a->sessions().size(), 1u);
    EXPECT_THAT(out, HasSubstr("a - You are logged out"));
    // b: the old connection ended, the new object logged in at the new place.
    EXPECT_TRUE(b->waitForSession(0)->waitClosed());
    EXPECT_TRUE(waitLogin(*b2, 0));
    // c and e logged in; sec over TLS.
    EXPECT_TRUE(waitLogin(*c, 0));
    EXPECT_TRUE(waitLogin(*e, 0));
    EXPECT_TRUE(waitLogin(*sec, 0));
    EXPECT_THAT(p->output(), HasSubstr("sec - Login successful"));
    // d kept its connection.
    EXPECT_FALSE(d->waitForSession(0)->closed());
    EXPECT_EQ(d->sessions().size(), 1u);
    // The servers that logged in became current in turn: the last one is current.
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is e\n"));
    // A second refresh of the same file changes nothing.
    out = outputOf(*p, "refresh");
    for (const char* word : {"Changing", "changing", "Updating", "Deleting", "Current server"})
        EXPECT_THAT(out, Not(HasSubstr(word))) << out;
    EXPECT_EQ(linesOf(sa, "login").size(), 2u);
    finish(*p);
}

TEST_F(ServerListTest, RefreshDropsServersAndMovesTheCurrentServer) {
    // q refuses connections and never logs in; it only needs to exist in the list.
    auto pp = makePeer(), rr = makePeer();
    ClosedPort nowhere;
    std::string full = block("p", *pp, "autologin = 1") + block("q", nowhere.port(), "autologin = 0") +
                       block("r", *rr, "autologin = 1");
    auto p = start(full);
    ASSERT_TRUE(waitLogin(*pp, 0));
    ASSERT_TRUE(waitLogin(*rr, 0));
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is r\n"));

    // The current server goes: the first remaining one becomes current.
    home.write("orvane.conf", block("p", *pp, "autologin = 1") + block("q", nowhere.port(), "autologin = 0"));
    std::string out = outputOf(*p, "refresh");
    EXPECT_TRUE(inOrder(out, {"Deleting r\n", "Current server is p\n"}));
    // Removing a server ends its connection.
    EXPECT_TRUE(rr->waitForSession(0)->waitClosed());
    // Its automatic login was switched off first: no reconnection.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(rr->sessions().size(), 1u);

    // Switching automatic login off leaves the login alone.
    home.write("orvane.conf", block("p", *pp, "autologin = 0") + block("q", nowhere.port(), "autologin = 0"));
    out = outputOf(*p, "refresh");
    EXPECT_THAT(out, HasSubstr("autoLogin for p changing to 0\n"));
    EXPECT_EQ(linesOf(pp->waitForSession(0), "logout").size(), 0u);
    EXPECT_FALSE(pp->waitForSession(0)->closed());

    // An error in the file: the command fails, the live list stays.
    home.write("orvane.conf", "[server p]\nhost = 127.0.0.1\nclientname = x\n");
    out = outputOf(*p, "refresh");
    EXPECT_THAT(out,
                HasSubstr("Error at orvane.conf line 3: clientname is not allowed in a server definition\n"
                          "    clientname = x\n"));
    EXPECT_THAT(out,
                HasSubstr("ConfigError: Server information not loaded. Fix the error and type Refresh or "
                          "reload Orvane\n"));
    EXPECT_THAT(out, Not(HasSubstr("Deleting")));
    EXPECT_THAT(outputOf(*p, "switch q"), HasSubstr("Current server is q\n"));
    // So does a trigger match line that is not a protocol line, wherever it stands.
    home.write("orvane.conf", block("q", nowhere.port(), "match x = a=b"));
    out = outputOf(*p, "refresh");
    EXPECT_THAT(out, HasSubstr("ValueError: No event keyword\n"));
    EXPECT_THAT(out, Not(HasSubstr("Deleting")));
    EXPECT_THAT(outputOf(*p, "switch p"), HasSubstr("Current server is p\n"));
    EXPECT_THAT(outputOf(*p, "switch q"), HasSubstr("Current server is q\n"));

    // "refresh" with an argument reloads the options only.
    home.write("orvane.conf", "");
    // The alias is appended to the options file the program already wrote. It is unknown until a
    // refresh rereads the file.
    writeFile(home.file(".config/orvane/orvane.ini"),
              readFile(home.file(".config/orvane/orvane.ini")) + "\n[Aliases]\nzz = print aliased text\n");
    EXPECT_THAT(outputOf(*p, "zz"), Not(HasSubstr("aliased text")));
    out = outputOf(*p, "refresh x");
    EXPECT_THAT(out, HasSubstr("Selective server refresh is not yet implemented\n"));
    EXPECT_THAT(out, Not(HasSubstr("Deleting")));
    EXPECT_THAT(outputOf(*p, "zz"), HasSubstr("aliased text\n"));
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is q\n"));

    // All servers go.
    out = outputOf(*p, "refresh");
    EXPECT_TRUE(inOrder(out, {"Deleting p\n", "Deleting q\n", "No current server\n"}));
    EXPECT_THAT(out, HasSubstr("Warning: No servers defined"));
    EXPECT_TRUE(pp->waitForSession(0)->waitClosed());
    // Each connection command needs a current server and reports that none is set.
    for (const char* cmd : {"switch", "connect", "disconnect", "login", "logout"})
        EXPECT_THAT(outputOf(*p, cmd), HasSubstr("No current server has been set.\n")) << cmd;

    // A server defined again becomes current without a message.
    home.write("orvane.conf", block("z", nowhere.port()));
    out = outputOf(*p, "refresh");
    EXPECT_THAT(out, Not(HasSubstr("Current server")));
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is z\n"));
    finish(*p);
}

// ---------------------------------------------------------------- switch

TEST_F(ServerListTest, SwitchFormsAndServerMatching) {
    // srv refuses connections and has no autologin. It is there for name matching and as a switch
    // target that is not logged in.
    auto one = makePeer(), two = makePeer();
    ClosedPort nowhere;
    // srv1 is the later automatic login, so it is current after start.
    auto p = start(block("srv2", *two, "autologin = 1") + block("srv", nowhere.port()) +
                   block("srv1", *one, "autologin = 1"));
    ASSERT_TRUE(waitLogin(*one, 0));
    ASSERT_TRUE(waitLogin(*two, 0));
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is srv1\n"));

    // A command for another server runs there; the current server stays, also when it fails.
    struct Case {
        std::string line, shows;
    } runs[] = {
        {"switch srv2 print hi", "hi\n"},
        {"switch srv2 send hello there", ""},
        {"switch srv2 nosuchcommand", "*** Unknown syntax: nosuchcommand"},
        {"switch srv2 umsg nobody hi", "No matches found"},
        {"switch srv2 switch srv", "Current server is srv\n"},
    };
    for (const auto& c : runs) {
        EXPECT_THAT(outputOf(*p, c.line), HasSubstr(c.shows)) << c.line;
        EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is srv1\n")) << c.line;
    }
    // The raw "send" reached only srv2, and the program added an id parameter to it.
    auto sent = linesOf(two->waitForSession(0), "hello");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(sent[0], ::testing::MatchesRegex("hello there id=[0-9]+"));
    EXPECT_TRUE(linesOf(one->waitForSession(0), "hello").empty());

    // Matching: an exact name wins over names that contain it; otherwise any part, any case.
    struct Match {
        std::string line, shows;
    } matches[] = {
        {"switch srv", "Current server is srv\n"},   {"switch 2", "Current server is srv2\n"},
        {"switch SRV1", "Current server is srv1\n"}, {">srv2", "Current server is srv2\n"},
        {"switch zzz", "No matches found\n"},        {"switch", "Current server is srv2\n"},
    };
    for (const auto& m : matches) EXPECT_THAT(outputOf(*p, m.line), HasSubstr(m.shows)) << m.line;
    finish(*p);
}

// ---------------------------------------------------------------- box

TEST_F(ServerListTest, BoxNamesAndTheirUseByRefresh) {
    // No servers are defined at first. The box is used later through a refresh.
    auto peer = makePeer();
    auto p = start("");
    struct Step {
        std::string line, shows;
    } steps[] = {
        {"box", "No boxes defined\n"},
        {"box office", "No office box\n"},
        {"box -", "SyntaxError: Must specify a box to remove\n"},
        {"box Office 10.1.2.3", "office is now 10.1.2.3\n"},
        {"box here 127.0.0.1", "here is now 127.0.0.1\n"},
        {"box", "Boxes:\n   here = 127.0.0.1\n   office = 10.1.2.3\n"},
        {"box OFFICE", "office is 10.1.2.3\n"},
        {"box -office -nothere here", "Box office removed\nNo nothere box\nBox here removed\n"},
        {"box", "No boxes defined\n"},
        {"box here 127.0.0.1", "here is now 127.0.0.1\n"},
    };
    for (const auto& s : steps) EXPECT_THAT(outputOf(*p, s.line), HasSubstr(s.shows)) << s.line;
    // The one remaining box is saved in the [Boxes] section of the options file.
    EXPECT_THAT(readFile(home.file(".config/orvane/orvane.ini")), HasSubstr("[Boxes]\nhere = 127.0.0.1\n"));

    // The box takes effect at the next reading of the server definitions.
    home.write("orvane.conf", block("boxed", peer->port(), "autologin = 1", "here"));
    outputOf(*p, "refresh");
    EXPECT_TRUE(waitLogin(*peer, 0)) << p->output();
    EXPECT_THAT(p->output(), HasSubstr("boxed - Login successful"));
    finish(*p);
}

// ---------------------------------------------------------------- connection commands

// Ignores "quit", so that the program has to end the connection itself.
class DeafToQuit : public testserver::DefaultHandler {
  public:
    // Every line except "quit" goes to the default handling. A quit gets no reply and does not
    // close the session, so only the program can end that connection.
    void onLine(Session& session, const std::string& line) override {
        if (testserver::keywordOf(line) != "quit") DefaultHandler::onLine(session, line);
    }
};

TEST_F(ServerListTest, ConnectLoginLogoutDisconnect) {
    auto one = makePeer(), again = makePeer(), deaf = makePeer();
    // The factory gives each new session on "deaf" its own DeafToQuit handler.
    deaf->setHandlerFactory([] { return std::make_unique<DeafToQuit>(); });
    // Only "again" logs in at start; srv1 and deaf wait for commands.
    auto p = start(block("again", *again, "autologin = 1") + block("deaf", *deaf) + block("srv1", *one));
    ASSERT_TRUE(waitLogin(*again, 0));
    command(*p, "switch srv1");

    // Before any connection, "disconnect" fails and "logout" reports nothing for srv1. Neither one
    // opens a connection.
    EXPECT_THAT(outputOf(*p, "disconnect"), HasSubstr("OSError: Not connected\n"));
    EXPECT_THAT(outputOf(*p, "logout"), Not(HasSubstr("srv1 -")));
    EXPECT_EQ(one->sessions().size(), 0u);

    // "connect" opens the connection without logging in; the test checks that no login line
    // arrived.
    EXPECT_THAT(outputOf(*p, "connect"), HasSubstr("srv1 - Connected"));
    auto s = one->waitForSession(0);
    ASSERT_TRUE(s);
    EXPECT_TRUE(linesOf(s, "login").empty());

    EXPECT_THAT(outputOf(*p, "login"), HasSubstr("srv1 - Login successful"));
    EXPECT_EQ(linesOf(s, "login").size(), 1u);
    EXPECT_THAT(outputOf(*p, "logout"), HasSubstr("srv1 - You are logged out"));
    EXPECT_EQ(linesOf(s, "logout").size(), 1u);
    // Without automatic login nothing follows a logout.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(linesOf(s, "login").size(), 1u);
    EXPECT_THAT(outputOf(*p, "login"), HasSubstr("srv1 - Login successful"));
    EXPECT_EQ(linesOf(s, "login").size(), 2u) << "logged in again on the same connection";

    EXPECT_THAT(outputOf(*p, "disconnect"), HasSubstr("srv1 - Disconnected"));
    // "disconnect" sends quit, the server ends the session, and no reconnection follows without
    // autologin.
    EXPECT_EQ(linesOf(s, "quit").size(), 1u);
    EXPECT_TRUE(s->waitClosed());
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(one->sessions().size(), 1u);

    // With automatic login the server logs in again after a disconnect.
    command(*p, "switch again disconnect");
    EXPECT_EQ(linesOf(again->waitForSession(0), "quit").size(), 1u);
    EXPECT_TRUE(waitLogin(*again, 1)) << p->output();
    EXPECT_THAT(p->output(), HasSubstr("again - Reconnecting"));

    // A server that ignores "quit" is disconnected from this side.
    command(*p, "switch deaf login");
    ASSERT_TRUE(waitLogin(*deaf, 0));
    // deaf ignores the quit, yet "disconnect" still reports Disconnected and the session closes.
    EXPECT_THAT(outputOf(*p, "switch deaf disconnect"), HasSubstr("deaf - Disconnected"));
    EXPECT_EQ(linesOf(deaf->waitForSession(0), "quit").size(), 1u);
    EXPECT_TRUE(deaf->waitForSession(0)->waitClosed());
    finish(*p);
}

// ---------------------------------------------------------------- report levels

TEST_F(ServerListTest, ReportLevelsFilterEventReports) {
    // Each level maps a silent value to the reports expected at it. cur1 comes last in the file,
    // so it is current, and at level 1 it still shows every kind of report.
    struct Level {
        std::string name;
        int silent;
        bool other, chat, disconnect;  // which reports are shown
    } levels[] = {
        {"s0", 0, true, true, true},    {"s1", 1, false, true, true},
        {"s2", 2, false, true, true},   {"s3", 3, false, false, false},
        {"s7", 7, false, false, false}, {"cur1", 1, true, true, true},  // level 1 while current
    };
    std::vector<std::unique_ptr<TestServer>> peers;
    std::string conf;
    for (const auto& l : levels) {
        peers.push_back(makePeer());
        conf += block(l.name, *peers.back(), "autologin = 1\nsilent = " + std::to_string(l.silent));
    }
    auto p = start(conf);
    for (auto& ts : peers) ASSERT_TRUE(waitLogin(*ts, 0));
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is cur1\n"));

    for (std::size_t i = 0; i < peers.size(); ++i) {
        auto s = peers[i]->waitForSession(0);
        // Four lines per server: another user joins (an "other" report), a channel message (chat),
        // an unknown keyword (an error report, expected at every level), and the own join.
        s->sendLine("adduser userid=101 nickname=\"Carol\" chanid=2");
        s->sendLine("messagedeliver type=2 srcuserid=100 chanid=2 content=\"note to " + levels[i].name +
                    "\"");
        s->sendLine("frobnicate x=1");  // an error report
        s->sendLine("joined chanid=2");
    }
    // waitContains scans the whole output, because reports from different servers can come in any
    // order.
    for (const auto& l : levels) ASSERT_TRUE(waitContains(*p, l.name + " - Joined ")) << p->output();
    // Marks where the drop starts, so the new logins' success reports are counted apart from the
    // ones at start.
    std::size_t beforeDrop = p->output().size();
    for (auto& ts : peers) ts->waitForSession(0)->close();
    for (auto& ts : peers) EXPECT_TRUE(waitLogin(*ts, 1)) << p->output();
    command(*p, "print settled");

    std::string out = p->output();
    for (const auto& l : levels) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(countOf(out, l.name + " - \"Carol\" joined"), l.other ? 1u : 0u);
        EXPECT_EQ(countOf(out, "note to " + l.name), l.chat ? 1u : 0u);
        EXPECT_EQ(countOf(out, l.name + " - Unrecognized line: frobnicate x=1"), 1u);
        EXPECT_EQ(countOf(out, l.name + " - Joined "), 1u);
        EXPECT_EQ(countOf(out, l.name + " - Disconnected"), l.disconnect ? 1u : 0u);
        // The new login's success report is an ordinary event report.
        EXPECT_EQ(countOf(out.substr(beforeDrop), l.name + " - Login successful"), l.other ? 1u : 0u)
            << out.substr(beforeDrop);
    }
    finish(*p);
}

// ---------------------------------------------------------------- event log

TEST_F(ServerListTest, TheEventLogHoldsEveryEventAndNoPassword) {
    auto peer = makePeer();
    peer->updateScript([](Script& s) {
        // The script puts passwords in the accepted line and in an extra protected channel. The
        // log must hold both lines with the values emptied.
        s.login.accepted = LoginScript::defaultAccepted() + " password=\"hunter2\"";
        s.login.body.push_back(
            "addchannel channel=\"/Secret/\" chanid=3 parentid=1 name=\"Secret\" protected=1 "
            "password=\"chanpw\"");
    });
    // Creating an empty orvane.log turns logging on. The next test shows that without it no file
    // appears.
    home.write("orvane.log", "");
    auto p = start(block("srv1", *peer, "autologin = 1\nusername = admin\npassword = hunter2"));
    ASSERT_TRUE(waitLogin(*peer, 0));
    auto s = peer->waitForSession(0);
    // The login line itself carries the real password: only the log leaves it out.
    EXPECT_EQ(paramOf(linesOf(s, "login").at(0), "password"), "hunter2");
    command(*p, "print started");
    s->sendLine("useraccount username=\"carol\" password=\"acctpw\" usertype=1");
    // The three trailing blanks must be gone in the logged line.
    s->sendLine("messagedeliver type=2 srcuserid=100 chanid=2 content=\"trailing\"   ");
    s->sendLine("joined chanid=2");
    ASSERT_OUTPUT(*p, "srv1 - Joined ");
    // A line the program sends appears in the log under "_send_", with its password emptied too.
    command(*p, "send newaccount username=\"x\" password=\"sendpw\" usertype=1");
    finish(*p);

    std::string log = home.read("orvane.log");
    for (const char* secret : {"hunter2", "chanpw", "acctpw", "sendpw"})
        EXPECT_THAT(log, Not(HasSubstr(secret)));
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 2u);
    // Each entry takes two lines: a time line, then the event, so the line count must be even.
    ASSERT_EQ(lines.size() % 2, 0u) << log;
    // The time line holds weekday, month, a day padded to two characters, the time and a
    // four-digit year, 24 characters in all.
    const std::regex timeLine(
        "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i].size(), 24u) << lines[i];
        EXPECT_TRUE(std::regex_match(lines[i], timeLine)) << lines[i];
        // The event line starts with two blanks, which are stripped before comparing entries.
        EXPECT_EQ(lines[i + 1].rfind("  ", 0), 0u) << lines[i + 1];
        entries.push_back(lines[i + 1].substr(2));
    }
    EXPECT_EQ(entries.front(), "*Orvane*: starting");
    auto has = [&](const std::string& entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    };
    auto startsWith = [&](const std::string& start) {
        return std::count_if(entries.begin(), entries.end(),
                             [&](const std::string& e) { return e.rfind(start, 0) == 0; });
    };
    // Received lines as they came, without trailing blanks; password values left out.
    ASSERT_EQ(startsWith("srv1: accepted userid="), 1) << log;
    auto accepted = *std::find_if(entries.begin(), entries.end(),
                                  [](const std::string& e) { return e.rfind("srv1: accepted ", 0) == 0; });
    // The password value of the accepted line is left empty, so the line ends in password="".
    EXPECT_THAT(accepted, ::testing::EndsWith(" lastlogin=0 password=\"\""));
    EXPECT_EQ(startsWith("srv1: addchannel "), 3) << log;
    EXPECT_TRUE(has("srv1: useraccount username=\"carol\" password=\"\" usertype=1")) << log;
    EXPECT_TRUE(has("srv1: messagedeliver type=2 srcuserid=100 chanid=2 content=\"trailing\"")) << log;
    EXPECT_TRUE(has("srv1: joined chanid=2")) << log;
    EXPECT_EQ(startsWith("srv1: ok"), 3) << "the login's, the status change's and the sent command's";
    EXPECT_EQ(startsWith("srv1: _send_ newaccount username=\"x\" password=\"\" usertype=1"), 1) << log;
    // Every line the server sent during the login was logged once.
    for (const auto& body : LoginScript::defaultBody()) {
        // Body lines that contain a brace are left out of this check.
        if (body.find("{") != std::string::npos) continue;
        EXPECT_TRUE(has("srv1: " + body)) << body;
    }
}

// The fixture never creates orvane.log, and after a login and a sent command the program still has
// not made one.
TEST_F(ServerListTest, WithoutALogFileNothingIsLogged) {
    auto peer = makePeer();
    auto p = start(block("srv1", *peer, "autologin = 1"));
    ASSERT_TRUE(waitLogin(*peer, 0));
    command(*p, "send hello");
    finish(*p);
    EXPECT_FALSE(home.exists("orvane.log"));
}

// ---------------------------------------------------------------- configuration at start

TEST_F(ServerListTest, AnOldConfigurationIsSplitBeforeTheServersAreRead) {
    auto peer = makePeer();
    ClosedPort nowhere;
    ::unlink(home.file("orvane.ini").c_str());
    std::string serverA =
        "[server a]\nhost = 127.0.0.1\ntcpport = " + std::to_string(peer->port()) + "\nautologin = 1\n";
    std::string serverB = "[server b]\nhost = 127.0.0.1\ntcpport = " + std::to_string(nowhere.port()) + "\n";
    // An [Options] section with a comment sits between the two servers.
    auto p = start(serverA + "\n[Options]\nstampInterval = 0\n; kept with the servers\n\n" + serverB);
    ASSERT_TRUE(waitLogin(*peer, 0));
    EXPECT_THAT(outputOf(*p, "switch b"), HasSubstr("Current server is b\n"));
    finish(*p);
    std::string out = p->output();
    // The upgrade notice is the very first output, so it comes before any server is read.
    EXPECT_EQ(out.rfind("Upgrading configuration ...\n", 0), 0u) << out;
    EXPECT_THAT(out, Not(HasSubstr("Unrecognized section")));
    EXPECT_THAT(out, HasSubstr("a - Login successful"));
    // The options key moves to orvane.ini. The comment and both servers stay in orvane.conf with
    // the [Options] header and key removed: serverA, a blank line, the comment, serverB.
    EXPECT_EQ(home.read("orvane.ini"), "[Options]\nstampInterval = 0\n\n");
    EXPECT_EQ(home.read("orvane.conf"), serverA + "\n; kept with the servers\n" + serverB);

    // The next start finds the split files and says nothing about it.
    auto again = start(home.read("orvane.conf"));
    command(*again, "print started");
    finish(*again);
    EXPECT_THAT(again->output(), Not(HasSubstr("Upgrading")));
}

TEST_F(ServerListTest, AnErrorInTheFileAtStartLeavesTheProgramRunning) {
    auto peer = makePeer();
    auto p = start(block("a", *peer, "autologin = 1") + "[server b]\nhost = x\nthree word key = 1\n");
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("No current server has been set.\n"));
    std::string out = p->output();
    EXPECT_THAT(out,
                HasSubstr("Error at orvane.conf line 8: Unrecognized key format\n    three word key = 1\n"));
    EXPECT_THAT(
        out, HasSubstr("Server information not loaded. Fix the error and type Refresh or reload Orvane\n"));
    // The error discards the whole file, so even the valid server "a" is not logged into.
    EXPECT_EQ(peer->sessions().size(), 0u);

    // Once the file is fixed, a refresh loads it and the automatic login happens.
    home.write("orvane.conf", block("a", *peer, "autologin = 1"));
    outputOf(*p, "refresh");
    EXPECT_TRUE(waitLogin(*peer, 0));
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is a\n"));
    finish(*p);
}

TEST_F(ServerListTest, AValueThatIsNotAWholeNumberLeavesThatServerOut) {
    auto peer = makePeer();
    struct Bad {
        std::string name, key, value;
    } bad[] = {
        {"badport", "tcpport", "10333x"},
        {"badauto", "autologin", "1.5"},
        {"badsilent", "silent", "loud"},
        {"badhidden", "hidden", "yes"},
    };
    std::string conf;
    for (const auto& b : bad)
        conf += "[server " + b.name + "]\nhost = 127.0.0.1\n" + b.key + " = " + b.value + "\n";
    conf += block("good", *peer, "autologin = 1\nsilent = 1\nhidden = 0");
    auto p = start(conf);
    ASSERT_TRUE(waitLogin(*peer, 0));
    EXPECT_THAT(outputOf(*p, "switch"), HasSubstr("Current server is good\n"));
    std::string out = p->output();
    for (const auto& b : bad) {
        // One message naming the server, the key and the value.
        auto at = out.find("Server " + b.name + ":");
        ASSERT_NE(at, std::string::npos) << b.name << "\n" << out;
        // The message line runs from "Server <name>:" to the next newline.
        std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_THAT(line, HasSubstr(b.key)) << line;
        EXPECT_THAT(line, HasSubstr(b.value)) << line;
        // Each bad server is left out of the list, so switch cannot match it.
        EXPECT_THAT(outputOf(*p, "switch " + b.name), HasSubstr("No matches found\n")) << b.name;
    }
    finish(*p);
}

// ---------------------------------------------------------------- the prompt

TEST_F(ServerListTest, ThePromptShowsTheCurrentServerAndChannel) {
    auto peer = makePeer();
    ClosedPort nowhere;
    home.write("orvane.conf", block("alpha", nowhere.port()) + block("alpine", nowhere.port()) +
                                  block("srv1", *peer, "autologin = 1\nchannel = /Lobby/"));
    // A pseudo-terminal 200 columns wide, so the interactive prompt and the selection list are
    // drawn as a person sees them.
    PtySession pty(orvaneArgv({}), options(), 200);
    ASSERT_TRUE(pty.expect("Orvane srv1")) << pty.output();
    // The channel in srv1's section makes the program join channel 2. Waiting for that line means
    // the makePeer join reply is on its way.
    ASSERT_TRUE(peer->waitForSession(0)->waitForLine(testserver::lineStartsWith("join chanid=2")));
    // Enter prints a fresh prompt, which now includes the channel from the join.
    pty.send("\r");
    ASSERT_TRUE(pty.expect("Orvane srv1/Lobby/> ")) << stripAnsi(pty.output());

    // Several servers fit: the user picks one from a list.
    pty.send("switch al\r");
    ASSERT_TRUE(pty.expect("Select a Server")) << stripAnsi(pty.output());
    ASSERT_TRUE(pty.expect("1 alpha"));
    ASSERT_TRUE(pty.expect("2 alpine"));
    ASSERT_TRUE(pty.expect("Selection (or Enter to cancel): "));
    pty.send("2\r");
    ASSERT_TRUE(pty.expect("Current server is alpine")) << stripAnsi(pty.output());
    ASSERT_TRUE(pty.expect("Orvane alpine> ")) << stripAnsi(pty.output());
    // Matching ignores case, so "AL" gives the same list. An empty answer cancels and keeps alpine
    // current.
    pty.send("switch AL\r");
    ASSERT_TRUE(pty.expect("Selection (or Enter to cancel): "));
    pty.send("\r");
    ASSERT_TRUE(pty.expect("No option selected")) << stripAnsi(pty.output());
    ASSERT_TRUE(pty.expect("Orvane alpine> ")) << stripAnsi(pty.output());
    // ">srv1" is the short form of "switch srv1". The prompt shows the server's channel again.
    pty.send(">srv1\r");
    ASSERT_TRUE(pty.expect("Orvane srv1/Lobby/> ")) << stripAnsi(pty.output());
    pty.send("quit\r");
    EXPECT_TRUE(pty.wait(10s).has_value());
}

}  // namespace
}  // namespace orvane::test
