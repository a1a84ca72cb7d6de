/*
 * Tests TeamTalkServerConnection against an in-process TestServer whose script, drop point and
 * line handler steer what the server sends back. Each test records everything the connection hands
 * its owner through an Events callback. connect() first reports "_connected_" with address and
 * port, then the server's first line rewritten to begin with "welcome". The tests then drive the
 * server session and check the lines delivered, state(), disconnectReason(), and that
 * "_disconnected_" is reported at most once. Further tests cover the ping schedule, TLS
 * verification, reader line splitting, the write backlog, and raw duplicates used for file
 * transfers. SSL_CERT_FILE is set per test to choose which CA TLS connections trust.
 */
#include "protocol/connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/errors.h"
#include "testserver/testcerts.h"
#include "testserver/testserver.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testserver::DropPoint;
using testserver::Session;
using testserver::TestServer;
using Clock = std::chrono::steady_clock;

// Everything a connection hands to its owner, in order.
class Events {
  public:
    // The lock is released before notify_all, so a woken waiter can take it at once and see the
    // new line.
    void add(const std::string& line) {
        {
            std::lock_guard lk(mu_);
            lines_.push_back(line);
        }
        cv_.notify_all();
    }
    // The lambda captures this, so Events must outlive the connection; tests declare it before the
    // connection, so it is destroyed after it.
    TeamTalkServerConnection::Callback callback() {
        return [this](const std::string& line) { add(line); };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lk(mu_);
        return lines_;
    }
    // Waits until `line` was received `times` times.
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout = 5s, int times = 1) const {
        // The predicate counts every occurrence, so a repeated line needs a higher `times`; false
        // means the timeout passed first.
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return countLocked(line) >= times; });
    }
    int count(const std::string& line) const {
        std::lock_guard lk(mu_);
        return countLocked(line);
    }
    // Lines after the "_connected_" and welcome lines.
    std::vector<std::string> afterWelcome() const {
        auto all = lines();
        // The min keeps begin()+2 inside the vector when fewer than two lines arrived.
        return std::vector<std::string>(all.begin() + std::min<std::size_t>(2, all.size()), all.end());
    }

  private:
    // The caller must already hold mu_.
    int countLocked(const std::string& line) const {
        int n = 0;
        for (const auto& l : lines_) n += l == line;
        return n;
    }
    // mutable so the const readers can lock and wait.
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::string> lines_;
};

std::unique_ptr<TeamTalkServerConnection> makeConnection(Events& events, int port, bool tls = false,
                                                         const std::string& host = "127.0.0.1") {
    // "main" becomes the prefix of the connection's thread names, as ConnectionStart checks.
    return std::make_unique<TeamTalkServerConnection>(nullptr, "main", host, port, tls, events.callback());
}

// The exact first line a connection reports once TCP is up; failures before that point report
// nothing.
std::string connectedLine(int port) {
    return "_connected_ ipaddr=\"127.0.0.1\" tcpport=" + std::to_string(port);
}

// Runs connect() and returns the failure's message ("" on success).
std::string connectError(TeamTalkServerConnection& conn) {
    // Only OSError is turned into text; any other exception escapes and fails the test.
    try {
        conn.connect();
        return "";
    } catch (const OSError& e) {
        return e.what();
    }
}

TEST(ConnectionPing, IntervalTable) {
    struct Case {
        double usertimeout;
        double interval;
        double first;
    };
    // Each row gives the regular interval and the first-ping delay for one usertimeout. For
    // example, 30 gives 9.375 (30 × 0.3125) and 31 gives 15.5 (half of 31). The first ping never
    // waits more than 5 s, and 0 gets the same 0.3 s as 1.
    const Case cases[] = {{1, 0.3, 0.3},   {4, 1, 1},      {10, 2.5, 2.5}, {15, 3.75, 3.75},
                          {16, 5, 5},      {30, 9.375, 5}, {31, 15.5, 5},  {60, 30, 5},
                          {61, 38.125, 5}, {90, 56.25, 5}, {120, 90, 5},   {0, 0.3, 0.3}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(TeamTalkServerConnection::pingInterval(c.usertimeout), c.interval) << c.usertimeout;
        EXPECT_DOUBLE_EQ(TeamTalkServerConnection::pingInterval(c.usertimeout, true), c.first)
            << c.usertimeout;
    }
}

TEST(ConnectionStart, WelcomeLineIsCheckedAndRewritten) {
    struct Case {
        std::string first;  // what the server sends first
        std::string error;  // expected failure, or ""
        std::string handedOn;
        std::string systemId;
    };
    // The first word becomes systemId and is replaced by "welcome". A line without usertimeout is
    // rejected, and the message quotes it with its newline.
    const Case cases[] = {
        {"teamtalk userid=3 usertimeout=60 protocol=\"5.9\"", "",
         "welcome userid=3 usertimeout=60 protocol=\"5.9\"\n", "teamtalk"},
        {"myserver userid=3 usertimeout=60", "", "welcome userid=3 usertimeout=60\n", "myserver"},
        {"teamtalk userid=3 protocol=\"5.9\"",
         "Teamtalk systemId line expected, got 'teamtalk userid=3 protocol=\"5.9\"\n' instead", "", ""},
        {"hello there", "Teamtalk systemId line expected, got 'hello there\n' instead", "", ""},
    };
    // One server serves all cases; updateScript changes what the next session sends first.
    TestServer server;
    for (const auto& c : cases) {
        server.updateScript([&](testserver::Script& s) { s.welcome = c.first; });
        Events events;
        auto conn = makeConnection(events, server.port());
        // Before connect() the state is "starting".
        EXPECT_EQ(conn->state(), "starting");
        // A rejected first line still throws from connect(), after "_connected_" and
        // "_disconnected_" were reported with an empty reason.
        EXPECT_EQ(connectError(*conn), c.error) << c.first;
        if (c.error.empty()) {
            EXPECT_EQ(events.lines(), (std::vector<std::string>{connectedLine(server.port()), c.handedOn}));
            EXPECT_EQ(conn->state(), "connected");
            EXPECT_EQ(conn->systemId(), c.systemId);
            EXPECT_EQ(conn->userid(), "3");
            EXPECT_EQ(conn->usertimeout(), 60);
            EXPECT_EQ(conn->welcomeParms().str("usertimeout"), "60");
        } else {
            EXPECT_EQ(events.lines(),
                      (std::vector<std::string>{connectedLine(server.port()), "_disconnected_"}));
            EXPECT_EQ(conn->state(), "disconnected");
            EXPECT_EQ(conn->disconnectReason(), "");
        }
    }
}

TEST(ConnectionStart, DefaultWelcomeGivesAllFields) {
    TestServer server;
    Events events;
    auto conn = makeConnection(events, server.port());
    conn->connect();
    EXPECT_EQ(conn->systemId(), "teamtalk");
    EXPECT_EQ(conn->userid(), "2");
    EXPECT_EQ(conn->protocol(), "5.14");
    EXPECT_EQ(conn->welcomeParms().str("servername"), "Orvane Test Server");
    EXPECT_EQ(conn->port(), server.port());
    // Thread names are "<connection name>_<role>_" plus a suffix; substr(13) skips the 13
    // characters of "main_watcher_" to check the suffix is not empty.
    EXPECT_EQ(conn->threadName("watcher").rfind("main_watcher_", 0), 0u);
    EXPECT_EQ(conn->threadName("pinger").rfind("main_pinger_", 0), 0u);
    EXPECT_NE(conn->threadName("watcher").substr(13), "");

    // Port 0 stands for the default port, 10333; the connection is only constructed, never
    // connected.
    TeamTalkServerConnection defaultPort(nullptr, "x", "127.0.0.1", 0, false, nullptr);
    EXPECT_EQ(defaultPort.port(), 10333);
}

TEST(ConnectionStart, NetworkFailuresRaiseWithoutCallback) {
    TestServer silent;
    silent.updateScript([](testserver::Script& s) { s.sendWelcome = false; });
    TestServer::Options stall;
    stall.tls = true;
    stall.certFile = testserver::testCertificates().serverCert;
    stall.keyFile = testserver::testCertificates().serverKey;
    stall.stallHandshake = true;
    TestServer stalled(stall);
    // The port comes from a server already destroyed, so the refused case expects nothing to
    // listen there.
    int closedPort;
    {
        TestServer gone;
        closedPort = gone.port();
    }
    // Makes the TLS case trust the test CA, so only the stalled handshake can end it.
    setenv("SSL_CERT_FILE", testserver::testCertificates().caCert.c_str(), 1);

    struct Case {
        const char* name;
        int port;
        bool tls;
        std::string error;  // start of the message
        bool reportsConnect;
    };
    const Case cases[] = {
        {"refused", closedPort, false, "Cannot connect to 127.0.0.1:" + std::to_string(closedPort) + ": ",
         false},
        {"handshake never answered", stalled.port(), true,
         "TLS handshake with 127.0.0.1:" + std::to_string(stalled.port()) + " timed out", false},
        {"no first line", silent.port(), false,
         "No first line from 127.0.0.1:" + std::to_string(silent.port()) + " within 0.3 seconds", true},
    };
    for (const auto& c : cases) {
        Events events;
        auto conn = makeConnection(events, c.port, c.tls);
        // Both timeouts are 300 ms; the "no first line" message reports them as 0.3 seconds.
        conn->setTimeouts({300ms, 300ms});
        const auto started = Clock::now();
        const std::string error = connectError(*conn);
        // Only a prefix is compared because the refused message ends with system error text.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
        // The 3 s bound shows the short timeouts were used rather than a default wait.
        EXPECT_LT(Clock::now() - started, 3s) << c.name;
        if (c.reportsConnect) {
            EXPECT_EQ(events.lines(), (std::vector<std::string>{connectedLine(c.port), "_disconnected_"}))
                << c.name;
        } else {
            EXPECT_TRUE(events.lines().empty()) << c.name;
            // Failures before TCP or TLS setup completes leave the state "connecting" and report
            // nothing.
            EXPECT_EQ(conn->state(), "connecting") << c.name;
        }
    }
}

TEST(ConnectionTls, CertificateAndHostNameAreVerified) {
    const auto& certs = testserver::testCertificates();
    struct Case {
        const char* name;
        std::string cert, key, trusted, host;
        std::string error;  // start of the message, "" for success
    };
    // Verification checks the certificate against the host string as given: an address is matched
    // as an IP, a name as a host name.
    const Case cases[] = {
        {"localhost by name", certs.serverCert, certs.serverKey, certs.caCert, "localhost", ""},
        {"localhost by address", certs.serverCert, certs.serverKey, certs.caCert, "127.0.0.1", ""},
        {"certificate for another host", certs.otherHostCert, certs.otherHostKey, certs.caCert, "127.0.0.1",
         "TLS handshake with 127.0.0.1:{port} failed: certificate verify failed: IP address mismatch"},
        {"another host by name", certs.otherHostCert, certs.otherHostKey, certs.caCert, "localhost",
         "TLS handshake with localhost:{port} failed: certificate verify failed: hostname mismatch"},
        {"untrusted CA", certs.serverCert, certs.serverKey, certs.otherCaCert, "127.0.0.1",
         "TLS handshake with 127.0.0.1:{port} failed: certificate verify failed: unable to get local issuer "
         "certificate"},
    };
    for (const auto& c : cases) {
        TestServer::Options options;
        options.tls = true;
        options.certFile = c.cert;
        options.keyFile = c.key;
        TestServer server(options);
        // Set before each connection so the trusted CA changes from case to case.
        setenv("SSL_CERT_FILE", c.trusted.c_str(), 1);
        Events events;
        auto conn = makeConnection(events, server.port(), true, c.host);
        const std::string error = connectError(*conn);
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.name;
            ASSERT_EQ(events.lines().size(), 2u) << c.name;
            EXPECT_EQ(events.lines()[1].rfind("welcome userid=", 0), 0u) << c.name;
            // Lines flow both ways over TLS.
            ASSERT_TRUE(conn->send("querystats id=4")) << c.name;
            EXPECT_TRUE(events.waitFor("end id=4\n")) << c.name;
        } else {
            std::string expected = c.error;
            // Replaces the 6-character "{port}" marker with the port this case's server got.
            expected.replace(expected.find("{port}"), 6, std::to_string(server.port()));
            EXPECT_EQ(error, expected) << c.name;
            EXPECT_TRUE(events.lines().empty()) << c.name;
        }
    }
}

TEST(ConnectionReader, DropsRewritesAndPassesLines) {
    TestServer server;
    Events events;
    auto conn = makeConnection(events, server.port());
    conn->connect();
    auto session = server.waitForSession(0);
    ASSERT_TRUE(session);
    // Mixes CRLF, bare LF and a lone CR; every one ends a line, and each handed-on line ends with
    // a single "\n".
    session->sendRaw(
        "pong\r\n"
        "begin id=4\r\npong\r\nend id=4\r\n"
        "pong\r\n"
        "teamtalk userid=9 usertimeout=5\r\n"
        "TeamTalk stays\n"
        "lone CR\rLF only\n"
        "content=\"\xff\"\r\n"
        "BEGIN ID=7 \r\nPONG \r\nEnd Id=7\r\n"
        "done\r\n");
    ASSERT_TRUE(events.waitFor("done\n"));
    // "pong" lines outside a begin/end pair are dropped, while the one between "begin id=4" and
    // "end id=4" is delivered. A later line starting with "teamtalk" is rewritten to "welcome",
    // but "TeamTalk" is not. The invalid byte 0xff arrives as the UTF-8 replacement character.
    EXPECT_EQ(events.afterWelcome(), (std::vector<std::string>{
                                         "begin id=4\n",
                                         "pong\n",
                                         "end id=4\n",
                                         "welcome userid=9 usertimeout=5\n",
                                         "TeamTalk stays\n",
                                         "lone CR\n",
                                         "LF only\n",
                                         "content=\"\xef\xbf\xbd\"\n",
                                         "BEGIN ID=7 \n",
                                         "PONG \n",
                                         "End Id=7\n",
                                         "done\n",
                                     }));
}

TEST(ConnectionReader, OversizedLineIsReportedAndSkipped) {
    TestServer server;
    Events events;
    auto conn = makeConnection(events, server.port());
    std::mutex mu;
    std::vector<std::pair<std::string, std::size_t>> oversized;
    conn->setOnOversizedLine([&](const std::string& start, std::size_t length) {
        std::lock_guard lk(mu);
        oversized.emplace_back(start, length);
    });
    conn->connect();
    const std::size_t big = 5 * 1024 * 1024;
    // A 5 MiB line sits between two normal ones to show that skipping it does not lose its
    // neighbours.
    server.waitForSession(0)->sendRaw("before\r\n" + std::string(big, 'z') + "\r\nafter\r\n");
    ASSERT_TRUE(events.waitFor("after\n", 10s));
    EXPECT_EQ(events.afterWelcome(), (std::vector<std::string>{"before\n", "after\n"}));
    std::lock_guard lk(mu);
    ASSERT_EQ(oversized.size(), 1u);
    // The hook gets the first 80 characters and the full length, not the line itself.
    EXPECT_EQ(oversized[0].first, std::string(80, 'z'));
    EXPECT_EQ(oversized[0].second, big);
}

TEST(ConnectionReader, BurstArrivesIntact) {
    TestServer server;
    std::mutex mu;
    std::condition_variable cv;
    std::size_t received = 0, bytes = 0;
    bool inOrder = true;
    // 70000 lines of 99 characters plus CRLF; each arrives as 100 characters with "\n".
    const std::size_t lines = 70000;
    auto conn = std::make_unique<TeamTalkServerConnection>(
        nullptr, "main", "127.0.0.1", server.port(), false, [&](const std::string& line) {
            // Skips "_connected_" and the welcome line.
            if (line.rfind("line ", 0) != 0) return;
            std::lock_guard lk(mu);
            inOrder =
                inOrder && line.rfind("line " + std::to_string(received) + " ", 0) == 0 && line.size() == 100;
            ++received;
            // The +1 stands for the "\r" lost when CRLF became "\n", so the total must equal the
            // bytes sent.
            bytes += line.size() + 1;
            cv.notify_all();
        });
    conn->connect();
    std::string burst;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(99, 'p');
        burst += line + "\r\n";
    }
    server.waitForSession(0)->sendRaw(burst);
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return received == lines; })) << received;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(bytes, burst.size());
}

TEST(ConnectionLifecycle, ServerDropsAtEachStep) {
    struct Case {
        const char* name;
        DropPoint drop;
        std::size_t closeAfterBytes;
        std::string connectError;               // "" when connect succeeds
        std::vector<std::string> afterWelcome;  // lines before "_disconnected_"
    };
    // Drops before the first line completes make connect() throw, and the message shows the
    // partial text. closeAfterBytes 25 cuts the welcome after "servern". Later drops let connect()
    // succeed and end with "EOF during read".
    const Case cases[] = {
        {"before welcome",
         DropPoint::BeforeWelcome,
         0,
         "Teamtalk systemId line expected, got '' instead",
         {}},
        {"cut welcome",
         DropPoint::Never,
         25,
         "Teamtalk systemId line expected, got 'teamtalk userid=2 servern' instead",
         {}},
        {"after welcome", DropPoint::AfterWelcome, 0, "", {}},
        {"mid login", DropPoint::MidLogin, 0, "", {"begin id=1\n", "accepted", "serverupdate"}},
        {"after login", DropPoint::AfterLogin, 0, "", {"begin id=1\n", "accepted", "serverupdate"}},
    };
    for (const auto& c : cases) {
        TestServer server;
        server.updateScript([&](testserver::Script& s) {
            s.drop = c.drop;
            s.closeAfterBytes = c.closeAfterBytes;
        });
        Events events;
        auto conn = makeConnection(events, server.port());
        EXPECT_EQ(connectError(*conn), c.connectError) << c.name;
        if (!c.connectError.empty()) {
            EXPECT_EQ(events.lines(),
                      (std::vector<std::string>{connectedLine(server.port()), "_disconnected_"}));
            continue;
        }
        if (!c.afterWelcome.empty()) {
            // Only the login cases send a login, so the server reaches its mid-login or
            // after-login drop point.
            EXPECT_TRUE(conn->send("login nickname=\"Ann\" id=1")) << c.name;
        }
        ASSERT_TRUE(events.waitFor("_disconnected_")) << c.name;
        EXPECT_EQ(conn->disconnectReason(), "EOF during read") << c.name;
        auto after = events.afterWelcome();
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), "_disconnected_") << c.name;
        after.pop_back();
        // After a full login the last line is "end id=1"; resize(3) keeps only the three lines
        // compared by prefix.
        if (c.drop == DropPoint::AfterLogin) {
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(after.back(), "end id=1\n") << c.name;
            after.resize(3);
        }
        ASSERT_EQ(after.size(), c.afterWelcome.size()) << c.name;
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].rfind(c.afterWelcome[i], 0), 0u) << c.name << ": " << after[i];
        }
        // After the disconnect send returns false, and no second "_disconnected_" appears.
        EXPECT_FALSE(conn->send("ping")) << c.name;
        EXPECT_EQ(events.count("_disconnected_"), 1) << c.name;
    }
}

TEST(ConnectionLifecycle, ConcurrentDisconnectsReportOnce) {
    TestServer server;
    for (int round = 0; round < 5; ++round) {
        Events events;
        auto conn = makeConnection(events, server.port());
        conn->connect();
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i) {
            threads.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                conn->disconnect("reason " + std::to_string(i));
            });
        }
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(events.count("_disconnected_"), 1);
        // The kept reason is one of the racing callers' reasons.
        EXPECT_EQ(conn->disconnectReason().rfind("reason ", 0), 0u);
        EXPECT_TRUE(conn->threadEnding());
        // The reader sees its stream end; that reports nothing more.
        ASSERT_TRUE(server.waitForSession(round)->waitClosed());
        conn.reset();
        EXPECT_EQ(events.count("_disconnected_"), 1);
    }
}

TEST(ConnectionLifecycle, CallbackMayDisconnectSendAndDestroy) {
    TestServer server;
    Events events;
    std::unique_ptr<TeamTalkServerConnection> conn;
    // Atomic because the callback runs on the reader thread while conn is assigned here; it is set
    // before connect(), so the callback always sees it.
    std::atomic<TeamTalkServerConnection*> self{nullptr};
    conn = std::make_unique<TeamTalkServerConnection>(nullptr, "main", "127.0.0.1", server.port(), false,
                                                      [&](const std::string& line) {
                                                          // Calls send and disconnect from inside the
                                                          // callback, on the connection's own reader thread.
                                                          if (line == "echo\n") self.load()->send("echoed");
                                                          if (line == "kick\n")
                                                              self.load()->disconnect("from callback");
                                                          events.add(line);
                                                      });
    self = conn.get();
    conn->connect();
    auto session = server.waitForSession(0);
    session->sendLine("echo");
    EXPECT_TRUE(session->waitForLine(testserver::lineEquals("echoed")));
    session->sendLine("kick");
    ASSERT_TRUE(events.waitFor("_disconnected_"));
    EXPECT_EQ(conn->disconnectReason(), "from callback");
    EXPECT_TRUE(session->waitClosed());

    // A failure escaping the callback ends the connection with the failure's text.
    Events events2;
    auto conn2 = std::make_unique<TeamTalkServerConnection>(nullptr, "main", "127.0.0.1", server.port(),
                                                            false, [&](const std::string& line) {
                                                                // An exception from the callback ends the
                                                                // connection; its text is prefixed with "Error
                                                                // during read: ".
                                                                if (line == "boom\n")
                                                                    throw std::runtime_error("bad");
                                                                events2.add(line);
                                                            });
    conn2->connect();
    server.waitForSession(1)->sendLine("boom");
    ASSERT_TRUE(events2.waitFor("_disconnected_"));
    EXPECT_EQ(conn2->disconnectReason(), "Error during read: bad");

    // The owner may drop the connection from inside its "_disconnected_" handling.
    Events events3;
    std::unique_ptr<TeamTalkServerConnection> conn3;
    std::mutex mu;
    std::condition_variable cv;
    bool dropped = false;
    conn3 = std::make_unique<TeamTalkServerConnection>(nullptr, "main", "127.0.0.1", server.port(), false,
                                                       [&](const std::string& line) {
                                                           if (line != "_disconnected_") return;
                                                           // mu is held during reset, so the main thread's wait
                                                           // sees dropped only after destruction has finished.
                                                           std::lock_guard lk(mu);
                                                           conn3.reset();
                                                           dropped = true;
                                                           cv.notify_all();
                                                       });
    conn3->connect();
    server.waitForSession(2)->close();
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, 5s, [&] { return dropped; }));
}

TEST(ConnectionLifecycle, TerminateStopsAtTheNextLine) {
    TestServer server;
    Events events;
    auto conn = makeConnection(events, server.port());
    conn->connect();
    // terminate sets the ending flag at once, but the disconnect happens only when the reader gets
    // its next line.
    conn->terminate();
    EXPECT_TRUE(conn->threadEnding());
    server.waitForSession(0)->sendLine("late line");
    ASSERT_TRUE(events.waitFor("_disconnected_"));
    EXPECT_EQ(conn->disconnectReason(), "Shutting down");
    // The line that woke the reader is not delivered.
    EXPECT_EQ(events.count("late line\n"), 0);
}

TEST(ConnectionLifecycle, DestroyingWithoutDisconnectReportsNothing) {
    TestServer server;
    Events events;
    // The temporary connection is destroyed at the end of this statement without disconnect(); its
    // socket closes and no report is made.
    makeConnection(events, server.port())->connect();
    EXPECT_TRUE(server.waitForSession(0)->waitClosed());
    EXPECT_EQ(events.count("_disconnected_"), 0);
}

TEST(ConnectionWriting, SendsFromManyThreadsArriveWhole) {
    TestServer server;
    Events events;
    auto conn = makeConnection(events, server.port());
    conn->connect();
    const int threads = 4, perThread = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                EXPECT_TRUE(conn->send("message content=\"" + std::string(200, char('a' + t)) +
                                       "\" n=" + std::to_string(i) + "   \t"));
            }
        });
    }
    for (auto& t : senders) t.join();
    auto session = server.waitForSession(0);
    int count = 0;
    // The predicate counts every received line and finishes once all 200 have arrived.
    ASSERT_TRUE(session->waitForLine([&](const std::string&) { return ++count == threads * perThread; }));
    std::set<std::string> got;
    for (const auto& line : session->received()) got.insert(line);
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            EXPECT_TRUE(got.count("message content=\"" + std::string(200, char('a' + t)) +
                                  "\" n=" + std::to_string(i)));
        }
    }
    EXPECT_EQ(session->received().size(), std::size_t(threads * perThread));
}

// A sender that keeps the backlog of unwritten lines bounded: every line arrives, in order, the
// backlog drains to nothing, and a wait ends when the connection does.
TEST(ConnectionWriting, BacklogDrainsAndWaitsEndWithTheConnection) {
    TestServer server;
    Events events;
    auto conn = makeConnection(events, server.port());
    // remoteAddress stays empty until connect().
    EXPECT_EQ(conn->remoteAddress(), "");
    conn->connect();
    EXPECT_EQ(conn->remoteAddress(), "127.0.0.1");
    const int lines = 20000;
    std::size_t highest = 0;
    for (int i = 0; i < lines; ++i) {
        ASSERT_TRUE(conn->send("message n=" + std::to_string(i)));
        // Above 64 KiB waiting to be written, the sender waits until the backlog is down to 16
        // KiB. A one-second timeout retries for as long as the connection lives.
        if (conn->unwrittenBytes() > 64 * 1024) {
            while (!conn->waitUntilWritten(16 * 1024, 1000ms)) ASSERT_FALSE(conn->threadEnding());
        }
        highest = std::max(highest, conn->unwrittenBytes());
    }
    auto session = server.waitForSession(0);
    ASSERT_TRUE(session->waitForLine(testserver::lineEquals("message n=" + std::to_string(lines - 1)), 20s));
    auto got = session->received();
    ASSERT_EQ(got.size(), std::size_t(lines));
    for (int i = 0; i < lines; ++i) EXPECT_EQ(got[i], "message n=" + std::to_string(i));
    // A limit of 0 waits for the backlog to drain completely.
    EXPECT_TRUE(conn->waitUntilWritten(0, 5000ms));
    EXPECT_EQ(conn->unwrittenBytes(), 0u);
    // Bounded by the threshold plus the lines sent before the next check.
    EXPECT_LE(highest, std::size_t(64 * 1024 + 64));

    // A wait around the connection's end returns (written or not) instead of waiting on.
    std::thread ender([&] {
        std::this_thread::sleep_for(100ms);
        conn->disconnect("test");
    });
    // The result is ignored: the wait started here must return once the other thread ends the
    // connection, whether or not "one more" was written.
    conn->send("one more");
    conn->waitUntilWritten(0, 10000ms);
    ender.join();
    EXPECT_TRUE(conn->threadEnding());
}

TEST(ConnectionPing, PingerPingsAndResetPingsAtOnce) {
    TestServer server;
    // usertimeout=1 gives a 0.3 s interval, per the interval table.
    server.updateScript([](testserver::Script& s) { s.welcome = "teamtalk userid={userid} usertimeout=1"; });
    Events events;
    auto conn = makeConnection(events, server.port());
    conn->connect();
    auto session = server.waitForSession(0);
    // 0.3 s apart: three pings within about a second.
    const auto started = Clock::now();
    int pings = 0;
    ASSERT_TRUE(
        session->waitForLine([&](const std::string& line) { return line == "ping" && ++pings == 3; }, 3s));
    EXPECT_LT(Clock::now() - started, 3s);
    // The server's answers to the pinger never reach the owner.
    conn->disconnect();
    // The pinger's pongs are dropped by the reader, so the owner sees none.
    EXPECT_EQ(events.count("pong\n"), 0);

    // A long time-out waits 5 s for the first ping; resetPing pings at once.
    server.updateScript(
        [](testserver::Script& s) { s.welcome = "teamtalk userid={userid} usertimeout=100"; });
    Events events2;
    auto conn2 = makeConnection(events2, server.port());
    conn2->connect();
    auto session2 = server.waitForSession(1);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(session2->received().empty());
    conn2->setUsertimeout(50);
    // resetPing sends a ping at once instead of waiting for the schedule.
    conn2->resetPing();
    EXPECT_TRUE(session2->waitForLine(testserver::lineEquals("ping"), 2s));
    EXPECT_EQ(conn2->usertimeout(), 50);
}

TEST(ConnectionRaw, DuplicateRunsTheTransferDialogue) {
    // The second connection of each server carries a download and an upload.
    class TransferHandler : public testserver::DefaultHandler {
      public:
        explicit TransferHandler(std::string payload) : payload_(std::move(payload)) {}
        // recvfile is answered with the file size, and filedeliver with the raw payload. sendfile
        // is answered and switches the session to raw input, so later bytes reach onBytes. Other
        // lines go to the default handling.
        void onLine(Session& s, const std::string& line) override {
            if (line == "recvfile transferid=1") {
                s.sendLine("fileready transferid=1 filesize=" + std::to_string(payload_.size()));
            } else if (line == "filedeliver") {
                s.sendRaw(payload_);
            } else if (line == "sendfile transferid=2") {
                s.sendLine("filedeliver filesize=" + std::to_string(payload_.size()) + " filename=\"a.bin\"");
                s.setRawInput(true);
            } else {
                DefaultHandler::onLine(s, line);
            }
        }
        void onBytes(Session& s, std::string_view bytes) override {
            // Bytes may arrive in any chunking; once the full payload size has come, the server
            // answers "filecompleted" on a match, otherwise "mismatch".
            upload_ += bytes;
            if (upload_.size() == payload_.size())
                s.sendLine(upload_ == payload_ ? "filecompleted" : "mismatch");
        }

      private:
        std::string payload_;
        std::string upload_;
    };
    std::string payload;
    // Fills 100000 bytes from a repeating pattern; with the "\n\r\n" prefix below the payload is
    // 100003 bytes.
    for (int i = 0; i < 100000; ++i) payload += static_cast<char>((i * 7919) % 256);
    payload.insert(0, "\n\r\n");  // line-ending bytes right at the start of the data

    const auto& certs = testserver::testCertificates();
    setenv("SSL_CERT_FILE", certs.caCert.c_str(), 1);
    // The same transfers run over plain TCP and then TLS.
    for (bool tls : {false, true}) {
        TestServer::Options options;
        options.tls = tls;
        options.certFile = certs.serverCert;
        options.keyFile = certs.serverKey;
        TestServer server(options);
        // Each session gets its own handler, so upload_ starts empty for every connection.
        server.setHandlerFactory([&] { return std::make_unique<TransferHandler>(payload); });
        Events events;
        auto conn = makeConnection(events, server.port(), tls);
        conn->connect();

        // dup gives a raw connection to the same host and port with the same encryption; it is not
        // connected yet.
        auto download = conn->dup();
        EXPECT_TRUE(download->raw());
        EXPECT_EQ(download->state(), "starting");
        EXPECT_EQ(download->port(), server.port());
        EXPECT_EQ(download->encrypted(), tls);
        {
            // ScopedConnection connects for this block and ends the connection on exit, as
            // threadEnding() shows after the block.
            ScopedConnection scoped(*download);
            EXPECT_EQ(scoped->state(), "connected");
            EXPECT_EQ(scoped->systemId(), "teamtalk");
            scoped->sendRaw("recvfile transferid=1");
            EXPECT_EQ(scoped->readLine(5s),
                      "fileready transferid=1 filesize=" + std::to_string(payload.size()) + "\n");
            scoped->sendRaw("filedeliver");
            std::string got;
            char buf[32768];
            // readBytes may return less than asked, so reading goes on until the whole payload is
            // in.
            while (got.size() < payload.size()) {
                const std::size_t n = scoped->readBytes(buf, sizeof buf, 5s);
                ASSERT_GT(n, 0u);
                got.append(buf, n);
            }
            EXPECT_EQ(got, payload) << "tls " << tls;
            // Nothing more comes: the read times out.
            EXPECT_THROW(scoped->readBytes(buf, sizeof buf, 200ms), OSError);
            scoped->sendRaw("quit");
            // After quit the stream ends: readLine gives nullopt and readBytes 0.
            EXPECT_EQ(scoped->readLine(5s), std::nullopt);
            EXPECT_EQ(scoped->readBytes(buf, sizeof buf, 5s), 0u);
        }
        EXPECT_TRUE(download->threadEnding());

        auto upload = conn->dup();
        ScopedConnection scoped(*upload);
        scoped->sendRaw("sendfile transferid=2");
        EXPECT_EQ(scoped->readLine(5s),
                  "filedeliver filesize=" + std::to_string(payload.size()) + " filename=\"a.bin\"\n");
        for (std::size_t at = 0; at < payload.size(); at += 32768) {
            // Written in 32 KiB pieces; the last piece is the remainder.
            scoped->writeBytes(payload.data() + at, std::min<std::size_t>(32768, payload.size() - at));
        }
        EXPECT_EQ(scoped->readLine(5s), "filecompleted\n") << "tls " << tls;
        // After "filecompleted" nothing else is sent, so this read times out.
        EXPECT_THROW(scoped->readLine(200ms), OSError);
        // The raw connections never reported anything to the main connection's owner.
        EXPECT_EQ(events.lines().size(), 2u);
    }
}

}  // namespace
}  // namespace orvane
