// The server object against the scripted test server over loopback TCP and TLS: logging in (and
// failing to), numbered commands with their replies and time-outs, reply collection cut short by
// a drop, automatic reconnection, logging out, hostile input, and concurrent use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/conf.h"
#include "output_sink.h"
#include "protocol/connection.h"
#include "protocol/parmline.h"
#include "server/teamtalk_server.h"
#include "support/errors.h"
#include "support_lib/testutil.h"
#include "testserver/testcerts.h"
#include "testserver/testserver.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testserver::DefaultHandler;
using testserver::DropPoint;
using testserver::LoginMode;
using testserver::Session;
using testserver::TestServer;
using Clock = std::chrono::steady_clock;
using Texts = std::vector<std::string>;
using test::Sink;

// The report that marks the end of a successful login; tests wait for it before clearing the sink,
// so no login report arrives after the clear. The version in it comes from the test server's
// script: the late login at 468 reports an empty one.
const std::string kLoginOk = "main - Login successful (server version 5.23.0.5202)";

// Records the application hook's calls.
class HookedServer : public TeamtalkServer {
  public:
    using TeamtalkServer::TeamtalkServer;
    // Runs on the server's threads for each dispatched line, once before and once after the
    // dispatch, so every dispatched line adds two entries. Four lines therefore add eight, as
    // checked at 535.
    void hookEvents(ParmLine& line, bool afterDispatch) override {
        std::lock_guard lk(mu);
        calls.push_back((afterDispatch ? "after " : "before ") + line.line());
    }
    // Returns a copy taken under the lock, so the test can compare sizes while the server's
    // threads go on appending.
    Texts hookCalls() {
        std::lock_guard lk(mu);
        return calls;
    }
    // Guards `calls`, which the server's threads write and the test thread reads.
    std::mutex mu;
    Texts calls;
};

// Each test gets a fresh sink and services object, and every server made through makeServer is
// terminated in TearDown, even when an assertion ended the test early.
class ServerNet : public ::testing::Test {
  protected:
    void SetUp() override {
        // Runs before any server is made, so every server reads its options from the private
        // folder.
        test::useTestOptions();
        // Makes TLS clients trust the test CA, so the test server's certificate is accepted. The
        // final 1 overwrites any value already in the environment.
        setenv("SSL_CERT_FILE", testserver::testCertificates().caCert.c_str(), 1);
        sink = std::make_shared<Sink>();
        auto svc = std::make_shared<ServerServices>();
        // The lambdas hold the sink by shared_ptr, so a server's background thread that writes
        // after the fixture is gone still has a live sink. Each tag, "[cmd] " or "[evt] ", is
        // exactly six characters, which Sink::texts and countLocked skip with offset 6.
        svc->write = [s = sink](const std::string& t) { s->add("[cmd] " + t); };
        svc->writeEvent = [s = sink](const std::string& t) { s->add("[evt] " + t); };
        // Short delays keep reconnection tests fast. With 0.3 s between connect retries, the
        // one-second sleep at 401 covers about three attempts.
        svc->reconnectDelay = 0.2;
        svc->connectRetryDelay = 0.3;
        // Published only after it is filled in. A test may still change fields, as 790 does,
        // before its first makeServer call, because each server receives this same object.
        services = svc;
    }

    void TearDown() override {
        // Stops each server's background threads before the next test starts; clearing then drops
        // the fixture's references.
        for (auto& s : servers) s->terminate();
        servers.clear();
    }

    // T lets a test use a subclass such as HookedServer while the list keeps base pointers.
    // autoLogin is set before any login call, because login and reconnection behave differently
    // with it set.
    template <class T = TeamtalkServer>
    std::shared_ptr<T> makeServer(int port, AttrDict loginParms = {{"nickname", "Tester"}}, int autoLogin = 0,
                                  const std::string& name = "main") {
        // Always connects to loopback. `name` becomes the prefix of every report, such as "main -
        // Connected".
        auto s = std::make_shared<T>("127.0.0.1", port, name, std::move(loginParms), services);
        s->autoLogin = autoLogin;
        servers.push_back(s);
        return s;
    }

    // A TLS test server whose certificate chains to the CA set in SSL_CERT_FILE at 142.
    static TestServer::Options tlsOptions() {
        TestServer::Options o;
        o.tls = true;
        o.certFile = testserver::testCertificates().serverCert;
        o.keyFile = testserver::testCertificates().serverKey;
        return o;
    }

    // The lines a session received up to and excluding the first one that starts with `mark`.
    static Texts receivedBefore(const Session& session, const std::string& mark) {
        // Example: for received lines "login ...", "join chanid=2", "ping id=1" and the mark "ping
        // id=", the result holds the first two lines.
        Texts out;
        for (const auto& l : session.received()) {
            // rfind with position 0 only matches at the start, so this is a prefix test;
            // collection stops at the first match.
            if (l.rfind(mark, 0) == 0) break;
            out.push_back(l);
        }
        return out;
    }

    std::shared_ptr<Sink> sink;
    // What the servers get; a test may change it before it makes its servers.
    std::shared_ptr<ServerServices> services;
    // Every server a test made, kept so TearDown can terminate it.
    std::vector<std::shared_ptr<TeamtalkServer>> servers;
};

// A session handler that leaves some commands to the test: "hold" gets no answer at all,
// "abortme" closes the connection at once, "truncme" starts a reply and then closes.
class ScriptedHandler : public DefaultHandler {
  public:
    // Every keyword except the three scripted ones goes to the default handler, so logins and
    // pings still work on these sessions.
    void onLine(Session& session, const std::string& line) override {
        const std::string keyword = testserver::keywordOf(line);
        // A line without an id yields an empty string, and "truncme" then sends "begin id=" with
        // nothing after it.
        const std::string id = testserver::paramOf(line, "id").value_or("");
        // No reply ever comes, so a waiting client runs into its reply time-out (about 8 s at
        // 439).
        if (keyword == "hold") return;
        if (keyword == "abortme") {
            // Closes before any reply line, so a collecting wait ends with nothing collected.
            session.close();
        } else if (keyword == "truncme") {
            // A begin marker and one reply line, then the close: a collecting wait ends with
            // exactly that one line.
            session.sendRaw("begin id=" + id + "\r\nuseraccount username=\"a\"\r\n");
            session.close();
        } else {
            DefaultHandler::onLine(session, line);
        }
    }
};

// ---- logging in ----

TEST_F(ServerNet, FullLoginOverTcpAndTls) {
    // The same expectations run once over plain TCP and once over TLS. Each round uses a new test
    // server, so session 0 is always this round's connection.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        sink->clear();
        TestServer server(tls ? tlsOptions() : TestServer::Options{});
        // The quote in the password checks escaping on the login line; the empty gender leaves
        // statusmode 4096 unchanged.
        auto s = makeServer(server.port(), {{"nickname", "Tester"},
                                            {"username", "tester"},
                                            {"password", "se\"cret"},
                                            {"statusmode", "4096"},
                                            {"statusmsg", "busy"},
                                            {"channel", "/Lobby/"},
                                            {"gender", ""}});
        // Must match the server's tls option, or the handshake and the plain text would not meet.
        s->encrypted = tls;
        ASSERT_TRUE(s->login());
        EXPECT_EQ(s->state(), ServerState::loggedIn);
        EXPECT_TRUE(s->loggedIn());
        // A waited command goes out after everything the login sent.
        s->sendWithWait("ping");
        // Session 0 is the first connection this TestServer instance accepted.
        auto session = server.waitForSession(0);
        ASSERT_TRUE(session);
        // The client adds clientname, version and protocol to the login line and escapes the quote
        // as \". The statusmode and statusmsg settings give the changestatus line, "/Lobby/" is
        // resolved to chanid 2, and the first waited command gets id 1.
        EXPECT_EQ(session->received(),
                  (Texts{"login nickname=\"Tester\" username=\"tester\" password=\"se\\\"cret\" "
                         "clientname=\"Orvane (linux)\" version=1574 protocol=\"5.9\"",
                         "changestatus statusmode=4096 statusmsg=\"busy\"", "join chanid=2", "ping id=1"}));
        // The server answers the status change and the join, sent without ids, with a plain "ok".
        EXPECT_EQ(sink->texts(),
                  (Texts{"main - Connected", kLoginOk, "main - ok", "main - ok", "main - pong"}));
        {
            // Holding the model lock keeps dispatch from changing info, users, channels and files
            // while they are read.
            auto lock = s->lockModel();
            // The userid the test server assigned to this session; the client must take it over as
            // its own.
            const std::string own = std::to_string(session->userid());
            EXPECT_EQ(s->info.str("userid"), own);
            EXPECT_EQ(s->info.str("servername"), "Orvane Test Server");
            ASSERT_TRUE(s->me);
            // Pointer equality: `me` is the same record as the user's own entry, not a copy.
            EXPECT_EQ(s->me, s->users.at(own));
            EXPECT_EQ(s->me->str("nickname"), "Tester");
            EXPECT_EQ(s->users.at("100")->str("chanid"), "2");
            EXPECT_EQ(s->channels.at("2").str("channel"), "/Lobby/");
            // Files are keyed as "chanid:name".
            EXPECT_EQ(s->files.count("2:rules.txt"), 1u);
            EXPECT_EQ(s->systemId, "teamtalk");
            ASSERT_TRUE(s->logintime);
        }
        // After terminate, the state is disconnected and "Disconnected" is reported; waitFor
        // allows for that report arriving from another thread.
        s->terminate();
        EXPECT_TRUE(sink->waitFor("main - Disconnected"));
        EXPECT_EQ(s->state(), ServerState::disconnected);
    }
}

// Each case adds parms to the nickname; `sent` is what follows the login line up to the first
// waited ping. The table shows that gender replaces the 256 and 4096 bits of statusmode and keeps
// the rest. For example, 4353 = 4096 + 256 + 1 with "male" becomes 1, and 257 with "Neutral"
// becomes 4097. An empty gender keeps the value as given, and empty parms send no changestatus at
// all. A channel path without a trailing slash, or one that is not known, sends no join; chanid
// takes precedence over channel.
TEST_F(ServerNet, InitialStatusAndChannelFollowTheLoginSettings) {
    struct Case {
        AttrDict parms;
        Texts sent;  // after the login line
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{{"gender", "Woman"}, {"statusmode", "4096"}}, {"changestatus statusmode=256 statusmsg=\"\""}},
        {{{"gender", "x"}}, {"changestatus statusmode=0 statusmsg=\"\""}},
        {{{"gender", "male"}, {"statusmode", "4353"}}, {"changestatus statusmode=1 statusmsg=\"\""}},
        {{{"gender", "Neutral"}, {"statusmode", "257"}}, {"changestatus statusmode=4097 statusmsg=\"\""}},
        {{{"gender", "f"}}, {"changestatus statusmode=256 statusmsg=\"\""}},
        {{{"gender", ""}, {"statusmode", "2"}}, {"changestatus statusmode=2 statusmsg=\"\""}},
        {{{"statusmsg", "gone \"fishing\""}},
         {"changestatus statusmode=0 statusmsg=\"gone \\\"fishing\\\"\""}},
        {{{"channel", "/Lobby"}}, {}},
        {{{"channel", "/Lobby/"}}, {"join chanid=2"}},
        {{{"channel", "/"}}, {"join chanid=1"}},
        {{{"channel", "/Nowhere/"}}, {}},
        {{{"chanid", "2"}, {"channel", "/"}, {"chanpassword", "pw"}}, {"join chanid=2 password=\"pw\""}},
        {{{"channel", "/Lobby/"}, {"chanpassword", "a\"b"}}, {"join chanid=2 password=\"a\\\"b\""}},
        {{{"statusmode", "1"}, {"channel", "/Lobby/"}},
         {"changestatus statusmode=1 statusmsg=\"\"", "join chanid=2"}},
    };
    // One test server serves every case; each login opens a new session, so case i is session i.
    TestServer server;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        AttrDict parms = cases[i].parms;
        parms.set("nickname", std::string("Tester"));
        auto s = makeServer(server.port(), parms);
        ASSERT_TRUE(s->login()) << i;
        s->sendWithWait("ping");
        // The waited ping returns after its reply, so every earlier line has reached the session
        // by now.
        auto session = server.waitForSession(i);
        ASSERT_TRUE(session);
        // Cut at the waited ping; the erase then drops the login line, which is always first.
        Texts sent = receivedBefore(*session, "ping id=");
        ASSERT_FALSE(sent.empty()) << i;
        sent.erase(sent.begin());
        EXPECT_EQ(sent, cases[i].sent) << "case " << i;
        // Closes this case's connection before the next case logs in.
        s->terminate();
    }
}

TEST_F(ServerNet, AnotherSystemIdIsReported) {
    TestServer server;
    server.updateScript([](testserver::Script& sc) {
        // Only the first word of the welcome differs, and that word becomes systemId.
        sc.welcome = "myserver userid={userid} usertimeout=60 protocol=\"5.14\"";
    });
    auto s = makeServer(server.port());
    ASSERT_TRUE(s->login());
    ASSERT_TRUE(sink->waitFor(kLoginOk));  // reported just after the login ends
    // The system id report sits between "Connected" and the login report.
    EXPECT_EQ(sink->texts(), (Texts{"main - Connected", "main - SystemId is myserver", kLoginOk}));
    auto lock = s->lockModel();
    EXPECT_EQ(s->systemId, "myserver");
}

TEST_F(ServerNet, RejectedLoginEndsInLoginErrorAndCanBeRetriedOnTheSameConnection) {
    TestServer server;
    // The test server refuses every login until the script is changed back.
    server.updateScript([](testserver::Script& sc) { sc.login.mode = LoginMode::Reject; });
    auto s = makeServer(server.port());
    const auto started = Clock::now();
    // login() still returns true on a refusal; the outcome is in the state. The 3 s bound shows it
    // did not wait for the login time-out.
    EXPECT_TRUE(s->login());
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_EQ(s->state(), ServerState::loginError);
    EXPECT_FALSE(s->loggedIn());
    EXPECT_FALSE(s->ev_loggedIn.isSet());
    ASSERT_TRUE(sink->waitFor("main - *** Error 2002: Invalid username or password"));
    EXPECT_EQ(sink->texts(),
              (Texts{"main - Connected", "main - *** Error 2002: Invalid username or password"}));

    // The second login goes over the same connection: the session count stays 1 and that session
    // has two login lines.
    server.updateScript([](testserver::Script& sc) { sc.login.mode = LoginMode::Accept; });
    EXPECT_TRUE(s->login());
    EXPECT_EQ(s->state(), ServerState::loggedIn);
    EXPECT_EQ(server.sessions().size(), 1u);
    auto session = server.waitForSession(0);
    // Waits for the login line so the count below sees both logins.
    ASSERT_TRUE(session->waitForLine(testserver::lineStartsWith("login "), 1s));
    int logins = 0;
    for (const auto& l : session->received()) logins += l.rfind("login ", 0) == 0;
    EXPECT_EQ(logins, 2);
    EXPECT_TRUE(sink->waitFor(kLoginOk));
}

// Each case drops the connection at a different point; `result` is what login() returns there.
TEST_F(ServerNet, DropsAtEachLoginStep) {
    struct Case {
        DropPoint drop;
        bool result;
        // Reports that must come, in this order (others may come between them).
        Texts reports;
    };
    const std::vector<Case> cases = {
        {DropPoint::BeforeWelcome,
         false,
         {"main - Connected", "main - Disconnected", "main - Connect failed, login aborted"}},
        // The end of the stream may be seen before or after the login line goes out.
        {DropPoint::AfterWelcome, false, {"main - Connected", "main - Disconnected (EOF during read)"}},
        {DropPoint::MidLogin, false, {"main - Connected", "main - Disconnected (EOF during read)"}},
        {DropPoint::AfterLogin,
         true,
         {"main - Connected", kLoginOk, "main - Disconnected (EOF during read)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.drop));
        sink->clear();
        TestServer server;
        server.updateScript([&](testserver::Script& sc) { sc.drop = c.drop; });
        auto s = makeServer(server.port());
        const auto started = Clock::now();
        // Only a drop after the login completed still returns true.
        EXPECT_EQ(s->login(), c.result);
        // A login whose connection ends does not wait for its time-out.
        EXPECT_LT(Clock::now() - started, 3s);
        // Waiting for the last expected report means all earlier ones are in the sink too.
        ASSERT_TRUE(sink->waitFor(c.reports.back()));
        Texts texts = sink->texts();
        // `at` only moves forward across the expected reports, so each one must come after the
        // previous one; other reports between them are skipped.
        std::size_t at = 0;
        for (const auto& r : c.reports) {
            while (at < texts.size() && texts[at] != r) ++at;
            EXPECT_LT(at, texts.size()) << "missing or out of order: " << r;
        }
        // A drop must end the login without a time-out report.
        EXPECT_EQ(sink->count("main - Login timed out"), 0);
        // The report comes first; the dispatch that made it holds the model until it is done.
        auto lock = s->lockModel();
        EXPECT_EQ(s->state(), ServerState::disconnected);
        // After a drop the model is emptied and no connection object remains.
        EXPECT_TRUE(s->info.empty() && s->channels.empty() && s->users.empty() && s->files.empty());
        EXPECT_FALSE(s->connection());
    }
}

TEST_F(ServerNet, ConnectFailureWithAndWithoutAutomaticLogin) {
    // The port of a server that is destroyed at the end of the block, so nothing listens there and
    // connecting is refused.
    int port;
    {
        TestServer gone;
        port = gone.port();
    }
    const std::string refused =
        "main - Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused";
    // Without automatic login, one failed attempt ends the login.
    auto once = makeServer(port, {}, 0);
    EXPECT_FALSE(once->login());
    // The reason comes first, as a line of its own.
    EXPECT_EQ(sink->texts(), (Texts{refused, "main - Connect failed, login aborted"}));
    EXPECT_EQ(once->state(), ServerState::disconnected);

    // With automatic login the attempt goes on until the server is there; the reason is said once
    // while it stays the same.
    sink->clear();
    auto retrying = makeServer(port, {}, 1);
    // With autoLogin set, login(true) returns true while the attempts go on in the background.
    EXPECT_TRUE(retrying->login(true));
    std::this_thread::sleep_for(1s);  // about three attempts
    EXPECT_EQ(sink->count("main - Connect failed, login aborted"), 0);
    // Repeated identical failures report the reason only once.
    EXPECT_EQ(sink->count(refused), 1);
    EXPECT_EQ(retrying->state(), ServerState::disconnected);
    // A new server on the same port; the background retry finds it and logs in without another
    // call.
    TestServer::Options at;
    at.port = static_cast<std::uint16_t>(port);
    TestServer server(at);
    EXPECT_TRUE(sink->waitFor(kLoginOk));
    EXPECT_EQ(retrying->state(), ServerState::loggedIn);
    EXPECT_EQ(sink->count("main - Connect failed, login aborted"), 0);
}

// Each timed call runs on its own thread and returns its result with the time it took. The three
// waits therefore overlap: the whole test takes about 10 s instead of 28.
TEST_F(ServerNet, LoginReplyAndLogoutTimeOuts) {
    // The waits are fixed (10 s for a login or a logout, 8 s for a reply); three servers run them
    // side by side.
    auto timed = [](auto f) {
        return std::async(std::launch::async, [f] {
            const auto started = Clock::now();
            const bool result = f();
            return std::make_pair(result, Clock::now() - started);
        });
    };
    TestServer stalling;
    stalling.updateScript([](testserver::Script& sc) { sc.login.mode = LoginMode::Stall; });
    auto stalled = makeServer(stalling.port(), {}, 0, "stall");
    // The stalled login's waiting starts here and runs while the other two servers are set up.
    auto loginDone = timed([stalled] { return stalled->login(); });

    TestServer quiet;  // answers "logout" with a plain "ok"
    auto staying = makeServer(quiet.port(), {}, 0, "quiet");
    ASSERT_TRUE(staying->login());
    // The logout only gets "ok", returns false after about 10 s and leaves the state loggedIn
    // (460-464).
    auto logoutDone = timed([staying] { return staying->logout(); });

    TestServer holding;
    // Every session on this server uses ScriptedHandler, so "hold" goes unanswered.
    holding.setHandlerFactory([] { return std::make_unique<ScriptedHandler>(); });
    auto waiting = makeServer(holding.port(), {}, 0, "hold");
    ASSERT_TRUE(waiting->login());
    auto session = holding.waitForSession(0);
    const auto started = Clock::now();
    // The collected result is empty after the reply time-out; 7900 ms leaves a little slack below
    // 8 s.
    EXPECT_TRUE(waiting->sendWithWait("hold", true).empty());
    EXPECT_GE(Clock::now() - started, 7900ms);
    // waitID returns to 0, so later replies are no longer tied to the dropped wait.
    EXPECT_EQ(waiting->waitID.load(), 0);
    EXPECT_EQ(sink->count("hold - Timeout on hold command"), 1);
    // The reply comes after all: its lines are events now, its markers shown as they came.
    session->sendRaw("begin id=1\r\nok\r\nend id=1\r\n");
    ASSERT_TRUE(sink->waitFor("hold - end id=1"));
    Texts late;
    // Keeps only this server's reports; the other two servers report into the same sink at the
    // same time.
    for (const auto& l : sink->lines())
        if (l.find("] hold - ") != std::string::npos) late.push_back(l);
    EXPECT_EQ(late,
              (Texts{"[evt] hold - Connected", "[evt] hold - Login successful (server version 5.23.0.5202)",
                     "[cmd] hold - Timeout on hold command", "[evt] hold - begin id=1", "[evt] hold - ok",
                     "[evt] hold - end id=1"}));

    // get() blocks until the stalled login's thread ends.
    const auto [loginResult, loginTook] = loginDone.get();
    EXPECT_FALSE(loginResult);
    EXPECT_GE(loginTook, 9900ms);
    EXPECT_EQ(sink->count("stall - Login timed out"), 1);
    // A timed-out login does not disconnect; the state stays loggingIn with the connection open.
    EXPECT_EQ(stalled->state(), ServerState::loggingIn);

    const auto [logoutResult, logoutTook] = logoutDone.get();
    EXPECT_FALSE(logoutResult);
    EXPECT_GE(logoutTook, 9900ms);
    EXPECT_EQ(sink->count("quiet - Timeout on logging out"), 1);
    EXPECT_EQ(staying->state(), ServerState::loggedIn);

    // The stalled login's connection stays open; a late "ok" still completes the login.
    stalling.waitForSession(0)->sendLine("ok");
    EXPECT_TRUE(sink->waitFor("stall - Login successful (server version )"));
    EXPECT_EQ(stalled->state(), ServerState::loggedIn);
}

// ---- numbered commands and replies ----

TEST_F(ServerNet, CommandIdsRunFromOneTo127AndStartAgainAfterAReconnection) {
    TestServer server;
    auto s = makeServer(server.port());
    ASSERT_TRUE(s->login());
    // The trailing blanks and tab are dropped, so each line goes out as "ping id=N". Ids run 1 to
    // 127 and then wrap: the 127th ping is id 127 and the 128th is id 1.
    for (int i = 0; i < 128; ++i) s->sendWithWait("ping  \t");
    auto session = server.waitForSession(0);
    Texts pings;
    for (const auto& l : session->received())
        if (l.rfind("ping", 0) == 0) pings.push_back(l);
    ASSERT_EQ(pings.size(), 128u);
    EXPECT_EQ(pings[0], "ping id=1");
    EXPECT_EQ(pings[126], "ping id=127");
    EXPECT_EQ(pings[127], "ping id=1");
    // Each ping's reply is reported, but its begin marker never is.
    EXPECT_EQ(sink->count("main - pong"), 128);
    EXPECT_EQ(sink->count("main - begin id=1"), 0);

    // A new connection starts the ids again at 1, seen on the second session at 495.
    s->disconnect();
    ASSERT_TRUE(s->login());
    s->sendWithWait("ping");
    auto second = server.waitForSession(1);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->waitForLine(testserver::lineEquals("ping id=1"), 2s));
}

TEST_F(ServerNet, CollectedRepliesAreReturnedAndNeitherReportedNorHooked) {
    TestServer server;
    server.updateScript([](testserver::Script& sc) {
        // The reply block includes an event about another user, which must be returned with the
        // reply rather than applied.
        sc.replies["listaccounts"] = {
            "useraccount username=\"guest\" password=\"guest\" usertype=1 userrights=3 opchannels=[1,2]",
            "useraccount username=\"admin\" password=\"admin\" usertype=2 note=\"x\\ny\"",
            // An event about another user inside the block belongs to the reply too.
            "loggedin userid=300 nickname=\"Late\"",
            "ok",
        };
    });
    auto s = makeServer<HookedServer>(server.port());
    ASSERT_TRUE(s->login());
    // Returns only after earlier lines were dispatched, so hook calls from the login are all
    // counted before hooksBefore is taken.
    s->sendWithWait("ping");  // returns once everything before its reply was dispatched
    sink->clear();
    const std::size_t hooksBefore = s->hookCalls().size();
    const auto lines = s->sendWithWait("listaccounts", true);
    Texts got;
    for (const auto& l : lines) got.push_back(l.line());
    // opchannels=[1,2] comes back quoted, because line() writes the parsed value again.
    EXPECT_EQ(got, (Texts{"useraccount username=\"guest\" password=\"guest\" usertype=1 userrights=3 "
                          "opchannels=\"[1,2]\"",
                          "useraccount username=\"admin\" password=\"admin\" usertype=2 note=\"x\\ny\"",
                          "loggedin userid=300 nickname=\"Late\"", "ok"}));
    // Collected lines are neither reported, hooked nor applied to the model: no user 300 appears.
    EXPECT_TRUE(sink->lines().empty());
    EXPECT_EQ(s->hookCalls().size(), hooksBefore);
    {
        auto lock = s->lockModel();
        EXPECT_EQ(s->users.count("300"), 0u);
    }
    // Without collection the same reply is dispatched and shown as command output.
    s->sendWithWait("listaccounts");
    EXPECT_EQ(
        sink->lines(),
        (Texts{"[cmd] main - useraccount username=\"guest\" password=\"guest\" usertype=1 userrights=3 "
               "opchannels=\"[1,2]\"",
               "[cmd] main - useraccount username=\"admin\" password=\"admin\" usertype=2 note=\"x\\ny\"",
               "[cmd] main - UserType \"Late\" logged in", "[cmd] main - ok"}));
    EXPECT_EQ(s->hookCalls().size(), hooksBefore + 8);  // before and after each of the four lines
}

TEST_F(ServerNet, ADropEndsTheWaitForAReplyAtOnce) {
    // The report of the connection's end; it is always the last one in each case.
    const std::string dropped = "main - Disconnected (EOF during read)";
    struct Case {
        const char* command;
        bool collect;
        Texts collected;
        Texts reports;
    };
    // A collecting wait reports an extra line: "aborted" when nothing was collected, "truncated"
    // when some lines were. Without collection, the partial line is simply reported as output.
    const std::vector<Case> cases = {
        {"abortme",
         true,
         {},
         {"main - Output collection aborted by server connection interruption", dropped}},
        {"truncme",
         true,
         {"useraccount username=\"a\""},
         {"main - Output collection truncated by server connection interruption", dropped}},
        {"abortme", false, {}, {dropped}},
        {"truncme", false, {}, {"main - useraccount username=\"a\"", dropped}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.collect ? " collected" : ""));
        TestServer server;
        server.setHandlerFactory([] { return std::make_unique<ScriptedHandler>(); });
        auto s = makeServer(server.port());
        ASSERT_TRUE(s->login());
        // Waiting before the clear keeps late login reports out of the comparison.
        ASSERT_TRUE(sink->waitFor(kLoginOk));  // reported just after the login ends
        sink->clear();
        const auto started = Clock::now();
        // Returns soon after the drop, not after the 8 s reply time-out.
        const auto lines = s->sendWithWait(c.command, c.collect);
        EXPECT_LT(Clock::now() - started, 3s);
        Texts got;
        for (const auto& l : lines) got.push_back(l.line());
        EXPECT_EQ(got, c.collected);
        ASSERT_TRUE(sink->waitFor(dropped));
        EXPECT_EQ(sink->texts(), c.reports);
        // Taking the model lock waits until the dispatch that reported the drop has finished, so
        // the state checks below see its result.
        auto lock = s->lockModel();  // the dispatch that reported the end is over
        EXPECT_EQ(s->waitID.load(), 0);
        EXPECT_EQ(s->state(), ServerState::disconnected);
    }
}

TEST_F(ServerNet, CommandsWithoutAConnectionFail) {
    // Port 1 and no login: the server never had a connection.
    auto s = makeServer(1);
    // send throws OSError; sendWithWait throws one with the text "Not connected" and leaves no
    // pending wait.
    EXPECT_THROW(s->send("ping"), OSError);
    try {
        s->sendWithWait("ping");
        ADD_FAILURE() << "no failure";
    } catch (const OSError& e) {
        EXPECT_STREQ(e.what(), "Not connected");
    }
    EXPECT_EQ(s->waitID.load(), 0);
    EXPECT_EQ(s->state(), ServerState::disconnected);
}

// ---- reconnection and logout ----

TEST_F(ServerNet, ReconnectsAfterADrop) {
    TestServer server;
    auto s = makeServer(server.port(), {{"nickname", "Tester"}}, 1);
    ASSERT_TRUE(s->login());
    // Ends the first connection from the server side; autoLogin 1 makes the client reconnect by
    // itself.
    server.waitForSession(0)->abort();
    // times = 2 waits for the second login report, the one from the reconnection.
    ASSERT_TRUE(sink->waitFor(kLoginOk, 5s, 2));
    auto second = server.waitForSession(1);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->waitForLine(testserver::lineStartsWith("login nickname=\"Tester\""), 1s));
    Texts texts = sink->texts();
    EXPECT_EQ(texts, (Texts{"main - Connected", kLoginOk, texts.at(2), "main - Reconnecting",
                            "main - Connected", kLoginOk}));
    EXPECT_EQ(texts.at(2).rfind("main - Disconnected (", 0), 0u) << texts.at(2);
    EXPECT_EQ(s->state(), ServerState::loggedIn);
}

TEST_F(ServerNet, ReconnectsAfterADropInTheMiddleOfTheLogin) {
    TestServer server;
    // The first login is dropped midway, so login() returns false.
    server.updateScript([](testserver::Script& sc) { sc.drop = DropPoint::MidLogin; });
    auto s = makeServer(server.port(), {{"nickname", "Tester"}}, 1);
    EXPECT_FALSE(s->login());
    // Later attempts succeed, so the background reconnection can log in.
    server.updateScript([](testserver::Script& sc) { sc.drop = DropPoint::Never; });
    EXPECT_TRUE(sink->waitFor(kLoginOk, 5s));
    EXPECT_EQ(s->state(), ServerState::loggedIn);
    EXPECT_EQ(sink->count("main - Login timed out"), 0);
}

TEST_F(ServerNet, LoggingOut) {
    // Both with and without automatic login; each round has its own server and sink contents.
    for (int autoLogin : {0, 1}) {
        SCOPED_TRACE(autoLogin);
        sink->clear();
        TestServer server;
        server.updateScript([](testserver::Script& sc) {
            // The logout reply: the channel is left, the own user removed, then "loggedout" and
            // the final "ok".
            sc.replies["logout"] = {"left chanid=2", "removeuser userid=2 chanid=2", "loggedout", "ok"};
        });
        auto s = makeServer(server.port(), {{"nickname", "Tester"}}, autoLogin);
        ASSERT_TRUE(s->login());
        ASSERT_TRUE(sink->waitFor(kLoginOk));  // reported just after the login ends
        AttrDict info;
        {
            auto lock = s->lockModel();
            // A copy of info taken under the lock, compared after the logout to show that info is
            // kept.
            info = s->info;
        }
        sink->clear();
        EXPECT_TRUE(s->logout());
        Texts expected{"[cmd] main - Left channel /Lobby/", "[cmd] main - \"Tester\" left /Lobby/",
                       "[cmd] main - You are logged out", "[cmd] main - ok"};
        // With automatic login, "Reconnecting" comes right after "You are logged out" and before
        // the final "ok".
        if (autoLogin) expected.insert(expected.begin() + 3, "[cmd] main - Reconnecting");
        EXPECT_EQ(sink->lines(), expected);
        if (autoLogin) {
            // Logged in again on the same connection.
            EXPECT_TRUE(sink->waitFor(kLoginOk));
            // A single session: the new login uses the open connection.
            EXPECT_EQ(server.sessions().size(), 1u);
            EXPECT_EQ(s->state(), ServerState::loggedIn);
            continue;
        }
        // Without automatic login the connection stays open and the state falls back to connected.
        EXPECT_EQ(s->state(), ServerState::connected);
        // A logout while not logged in returns true without waiting.
        EXPECT_TRUE(s->logout());  // not logged in: nothing to do
        auto lock = s->lockModel();
        EXPECT_TRUE(s->channels.empty());
        EXPECT_TRUE(s->users.empty());
        // The logout clears channels and users but keeps files and info, and reduces `me` to just
        // its userid.
        EXPECT_EQ(s->files.count("2:rules.txt"), 1u);
        EXPECT_EQ(s->info, info);
        ASSERT_TRUE(s->me);
        EXPECT_EQ(s->me->size(), 1u);
        EXPECT_EQ(s->me->str("userid"), info.str("userid"));
    }
}

// ---- hostile input and the ping interval ----

TEST_F(ServerNet, OversizedAndInvalidLinesAreReportedAndReadingGoesOn) {
    TestServer server;
    auto s = makeServer(server.port());
    ASSERT_TRUE(s->login());
    ASSERT_TRUE(sink->waitFor(kLoginOk));  // reported just after the login ends
    sink->clear();
    auto session = server.waitForSession(0);
    // 5 * 1024 * 1024 = 5242880 bytes. Head, filler and the closing quote add up to exactly that,
    // without the CRLF.
    const std::size_t big = 5 * 1024 * 1024;
    const std::string head = "messagedeliver type=3 srcuserid=100 content=\"";
    session->sendRaw(head + std::string(big - head.size() - 1, 'x') + "\"\r\n");
    // Bytes that are not valid text are replaced in the reports (see 683) instead of ending the
    // read.
    session->sendRaw("messagedeliver type=3 srcuserid=100 content=\"\xff\xfe bad \xc3\"\r\n");
    // An invalid keyword is reported as an invalid line with the same replacement.
    session->sendRaw("bogus\xff line=1\r\n");
    // A normal line after the bad ones shows that reading went on; waiting for its report means
    // all earlier reports are in.
    session->sendRaw("messagedeliver type=3 srcuserid=100 content=\"still here\"\r\n");
    ASSERT_TRUE(sink->waitFor("main - !\"Bob\" (bob)! still here"));
    // The oversized line is reported by its first 80 bytes, "..." and its total size.
    const std::string start = head + std::string(80 - head.size(), 'x');
    EXPECT_EQ(sink->texts(),
              (Texts{"main - Invalid line: " + start + "... (" + std::to_string(big) + " bytes)",
                     "main - !\"Bob\" (bob)! \xef\xbf\xbd\xef\xbf\xbd bad \xef\xbf\xbd",
                     "main - Invalid line: bogus\xef\xbf\xbd line=1", "main - !\"Bob\" (bob)! still here"}));
    EXPECT_EQ(s->state(), ServerState::loggedIn);
}

TEST_F(ServerNet, LowerUserTimeOutPingsAtOnce) {
    TestServer server;
    auto s = makeServer(server.port());
    ASSERT_TRUE(s->login());
    auto session = server.waitForSession(0);
    // A higher time-out changes the interval only; the first ping is still up to 5 s away.
    session->sendLine("serverupdate usertimeout=90");
    EXPECT_FALSE(session->waitForLine(testserver::lineEquals("ping"), 1s));
    EXPECT_EQ(s->connection()->usertimeout(), 90);
    // Lowering it to 20 s brings a ping within 1.5 s, and the new value shows in usertimeout().
    session->sendLine("serverupdate usertimeout=20");
    EXPECT_TRUE(session->waitForLine(testserver::lineEquals("ping"), 1500ms));
    EXPECT_EQ(s->connection()->usertimeout(), 20);
    EXPECT_EQ(sink->count("main - Server update: usertimeout changed from \"60\" to \"90\""), 1);
    EXPECT_EQ(sink->count("main - Server update: usertimeout changed from \"90\" to \"20\""), 1);
}

// ---- concurrent use ----

TEST_F(ServerNet, DisconnectFromSeveralThreadsAtOnce) {
    TestServer server;
    auto s = makeServer(server.port());
    ASSERT_TRUE(s->login());
    auto session = server.waitForSession(0);
    // Events keep coming while commands, readers of the model and the disconnects run.
    std::atomic<bool> stop{false};
    // Sends a user update about every millisecond, cycling through seven nicknames, so dispatch
    // keeps changing the model.
    std::thread feeder([&] {
        for (int i = 0; !stop; ++i) {
            session->sendLine("updateuser userid=100 nickname=\"Bob" + std::to_string(i % 7) +
                              "\" username=\"bob\"");
            std::this_thread::sleep_for(1ms);
        }
    });
    // Takes and releases the model lock in a loop while users is read, against dispatch and
    // against the disconnects emptying the model.
    std::thread reader([&] {
        while (!stop) {
            auto lock = s->lockModel();
            std::size_t n = 0;
            for (const auto& [id, rec] : s->users) n += rec->size();
            (void)n;
            lock.unlock();
            std::this_thread::yield();
        }
    });
    // Sends waited pings until stopped; a disconnect makes the wait throw, which ends the loop.
    std::thread commander([&] {
        try {
            while (!stop) s->sendWithWait("ping");
        } catch (const std::exception&) {
            // The connection went away under the command.
        }
    });
    // Lets events, reads and commands run for a while before the disconnects.
    std::this_thread::sleep_for(200ms);
    std::vector<std::thread> closers;
    std::atomic<int> ready{0};
    // Each closer spins until all six have started, so the six disconnect calls overlap as far as
    // possible.
    for (int i = 0; i < 6; ++i)
        closers.emplace_back([&] {
            ++ready;
            while (ready < 6) std::this_thread::yield();
            s->disconnect();
        });
    for (auto& t : closers) t.join();
    // Stopped only after every disconnect returned, so the other threads ran through the whole
    // teardown.
    stop = true;
    feeder.join();
    reader.join();
    commander.join();
    // Six disconnects give exactly one report, an empty model, no connection and no pending wait.
    EXPECT_EQ(sink->count("main - Disconnected"), 1);
    EXPECT_EQ(s->state(), ServerState::disconnected);
    EXPECT_FALSE(s->connection());
    auto lock = s->lockModel();
    EXPECT_TRUE(s->users.empty() && s->channels.empty() && s->info.empty());
    EXPECT_EQ(s->waitID.load(), 0);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// ---- servers that stop answering ----

// A typed login makes one attempt and says why it failed; a server that logs in by itself then
// goes on in the background.
TEST_F(ServerNet, ATypedLoginTriesOnceAndLeavesTheRetriesToTheBackground) {
    // A port where nothing listens, as at 383.
    int port;
    {
        TestServer gone;
        port = gone.port();
    }
    auto s = makeServer(port, {}, 1);
    const auto started = Clock::now();
    // loginOnce makes a single attempt and reports its failure even with autoLogin set; the
    // background then goes on and logs in once a server listens on the port (784-785).
    EXPECT_FALSE(s->loginOnce());
    EXPECT_LT(Clock::now() - started, 3s) << "the attempt came back";
    EXPECT_EQ(sink->texts(),
              (Texts{"main - Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused",
                     "main - Connect failed, login aborted"}));
    TestServer::Options at;
    at.port = static_cast<std::uint16_t>(port);
    TestServer server(at);
    EXPECT_TRUE(sink->waitFor(kLoginOk));
}

// With automatic login, a login the server never answers counts as a dropped connection.
TEST_F(ServerNet, AnUnansweredLoginIsRetriedLikeADrop) {
    // A 0.5 s login time-out so the stalled login fails quickly.
    services->loginTimeout = 0.5;
    TestServer silent;
    silent.updateScript([](testserver::Script& sc) { sc.login.mode = LoginMode::Stall; });
    auto s = makeServer(silent.port(), {}, 1);
    // The stalled login fails; with automatic login the time-out is handled like a drop.
    EXPECT_FALSE(s->login());
    EXPECT_TRUE(sink->waitFor("main - Reconnecting"));
    // Session 1 is the second connection, opened by the retry.
    EXPECT_TRUE(silent.waitForSession(1)) << "a new connection logs in again";
    const Texts t = sink->texts();
    ASSERT_GE(t.size(), 4u);
    // t[0] is "Connected"; the next three reports must follow in exactly this order.
    EXPECT_EQ(Texts(t.begin() + 1, t.begin() + 4),
              (Texts{"main - Login timed out", "main - Disconnected", "main - Reconnecting"}));
}

// A logged-in server that goes quiet (stopped, or a path that dropped without a word) is noticed
// after three ping intervals, and treated as any drop.
TEST_F(ServerNet, AServerThatStopsAnsweringIsNoticed) {
    TestServer server;
    server.updateScript([](testserver::Script& sc) {
        // A user time-out of 2 s in both the welcome and the login reply makes the client ping at
        // short intervals.
        sc.welcome = "teamtalk userid={userid} servername=\"S\" usertimeout=2 protocol=\"5.14\"";
        for (auto& line : sc.login.body) {
            const auto at = line.find("usertimeout=60");
            // 14 is the length of "usertimeout=60", so exactly that text is replaced.
            if (at != std::string::npos) line.replace(at, 14, "usertimeout=2");
        }
    });
    auto s = makeServer(server.port(), {{"nickname", "Tester"}}, 1);
    ASSERT_TRUE(s->login());
    // Pings are answered: a few intervals pass without a drop.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(sink->count("main - Disconnected"), 0);
    // From now on pings go unanswered, which must end in the drop report and a reconnection.
    server.updateScript([](testserver::Script& sc) { sc.answerPing = false; });
    EXPECT_TRUE(sink->waitFor("main - Disconnected (No answer from the server for 1 s)", 5s))
        << ::testing::PrintToString(sink->texts());
    EXPECT_TRUE(sink->waitFor("main - Reconnecting"));
    // The reconnection opens a second session.
    EXPECT_TRUE(server.waitForSession(1));
}

// ---- the event worker ----

TEST_F(ServerNet, AWaitedCommandFromTheEventWorkerCompletes) {
    TestServer server;
    server.updateScript(
        [](testserver::Script& sc) { sc.replies["listaccounts"] = {"useraccount username=\"a\""}; });
    auto s = makeServer(server.port());
    ASSERT_TRUE(s->login());
    std::promise<std::vector<std::string>> got;
    // The closure runs on the event worker and does a collecting wait there.
    s->runOnWorker([&] {
        std::vector<std::string> lines;
        for (const auto& l : s->sendWithWait("listaccounts", true)) lines.push_back(l.line());
        got.set_value(lines);
    });
    auto result = got.get_future();
    // 7 s is shorter than the 8 s reply time-out, so a result produced only by the time-out would
    // still fail here.
    ASSERT_EQ(result.wait_for(7s), std::future_status::ready) << "the reply never reached the worker";
    EXPECT_EQ(result.get(), (Texts{"useraccount username=\"a\""}));
    EXPECT_EQ(sink->count("main - Timeout on listaccounts command"), 0);
}

TEST_F(ServerNet, AWorkerThatBlocksDelaysNothingElse) {
    // The first server pings every half second (a user time-out of 2 s).
    TestServer slowServer, otherServer;
    // Same edit as at 808: usertimeout=2 in the welcome and the login reply.
    slowServer.updateScript([](testserver::Script& sc) {
        sc.welcome = "teamtalk userid={userid} servername=\"Slow\" usertimeout=2 protocol=\"5.14\"";
        for (auto& line : sc.login.body) {
            const auto at = line.find("usertimeout=60");
            if (at != std::string::npos) line.replace(at, 14, "usertimeout=2");
        }
    });
    auto slow = makeServer(slowServer.port(), {{"nickname", "Tester"}}, 0, "slow");
    auto other = makeServer(otherServer.port(), {{"nickname", "Tester"}}, 0, "other");
    ASSERT_TRUE(slow->login());
    ASSERT_TRUE(other->login());
    auto slowSession = slowServer.waitForSession(0);
    auto otherSession = otherServer.waitForSession(0);

    // A handler on the slow server's worker takes 5 s (a plug-in that speaks or sleeps).
    std::promise<void> started, finished;
    // Blocks the slow server's event worker for 5 s; the checks below must all pass during that
    // time.
    slow->runOnWorker([&] {
        started.set_value();
        std::this_thread::sleep_for(5s);
        finished.set_value();
    });
    // Waits until the handler runs, so everything below happens while the worker is blocked.
    started.get_future().wait();
    // Marks the end of the lines received so far; only pings sent after this point are counted.
    const auto pingsBefore = slowSession->received().size();

    // Meanwhile both servers' events are read, put in the model and reported ...
    slowSession->sendLine("updateuser userid=100 nickname=\"Bobby\"");
    otherSession->sendLine("updateuser userid=100 nickname=\"Robert\"");
    // The report still shows the old name, "Bob". The 3 s limit is inside the 5 s block.
    EXPECT_TRUE(sink->waitFor("slow - \"Bob\" (bob): nickname changed to \"Bobby\"", 3s))
        << ::testing::PrintToString(sink->texts());
    EXPECT_TRUE(sink->waitFor("other - \"Bob\" (bob): nickname changed to \"Robert\"", 3s));
    // ... commands are answered, and the slow server is still pinged.
    EXPECT_NO_THROW(slow->sendWithWait("ping"));
    // Another 2 s; the check below makes sure the handler is still running, so the waits above
    // happened while it blocked.
    std::this_thread::sleep_for(2s);
    auto finishedFuture = finished.get_future();
    EXPECT_EQ(finishedFuture.wait_for(0s), std::future_status::timeout)
        << "the handler ended too early to tell";
    std::size_t pings = 0;
    const auto received = slowSession->received();
    // Counts keep-alive lines that are exactly "ping"; waited pings carry an id and do not match.
    for (std::size_t i = pingsBefore; i < received.size(); ++i) pings += received[i] == "ping";
    EXPECT_GE(pings, 2u);
    // The handler refers to `started` and `finished`, so it must finish before they go out of
    // scope.
    finishedFuture.wait();
    EXPECT_EQ(slow->state(), ServerState::loggedIn);
}

}  // namespace
}  // namespace orvane
