// The real orvane program against scripted test servers, driven through pipes: the helpers the
// server-list and reliability tests share (servers that answer logouts and joins as a real one
// does, the blocks of an orvane.conf, commands that wait for their end, and the program's start).
// The program runs with shortened reconnection and start-up delays (environment seams).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support_lib/testutil.h"
#include "testserver/testserver.h"

namespace orvane::test {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::LoginScript;
using testserver::paramOf;
using testserver::Script;
using testserver::Session;
using testserver::TestServer;

inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
    return n;
}

// Lines a session received that start with `keyword` and a blank (or are just the keyword).
inline std::vector<std::string> linesOf(const std::shared_ptr<Session>& s, const std::string& keyword) {
    std::vector<std::string> out;
    if (!s) return out;
    for (const auto& l : s->received())
        if (l == keyword || l.rfind(keyword + " ", 0) == 0) out.push_back(l);
    return out;
}

// A test server that also answers "logout" as a real server does (the own "loggedout", then
// "ok") and "join" with "joined" and the own "adduser".
inline std::unique_ptr<TestServer> makePeer(TestServer::Options options = {}) {
    auto ts = std::make_unique<TestServer>(options);
    ts->updateScript([](Script& s) {
        s.handlers["logout"] = [](Session&, const std::string&) {
            return std::vector<std::string>{"loggedout", "ok"};
        };
        s.handlers["join"] = [](Session& session, const std::string& line) {
            std::string chan = paramOf(line, "chanid").value_or("2");
            return std::vector<std::string>{
                "joined chanid=" + chan,
                "adduser userid=" + std::to_string(session.userid()) + " nickname=\"Tester\" chanid=" + chan};
        };
    });
    return ts;
}

// Waits until the program completed a login on the n-th connection to `ts`: after the login's "ok"
// it sends its initial status.
inline bool waitLogin(const TestServer& ts, std::size_t session, std::chrono::milliseconds timeout = 8s) {
    auto s = ts.waitForSession(session, timeout);
    return s && s->waitForLine(testserver::lineStartsWith("login "), timeout).has_value() &&
           s->waitForLine(testserver::lineStartsWith("changestatus "), timeout).has_value();
}

// Each part occurs in `text`, in the given order.
inline ::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const auto& part : parts) {
        auto found = text.find(part, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << part << "\" missing or out of order in:\n"
                                                 << text;
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

#define ASSERT_OUTPUT(proc, text) \
    ASSERT_TRUE((proc).expect(text)) << "waiting for: " << (text) << "\n---- output:\n" << (proc).output()

class ProgramFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(home.file(".config").c_str(), 0700);
        home.write("orvane.ini", "");  // no upgrade of an old configuration
    }

    static std::string block(const std::string& name, int port, const std::string& extra = "",
                             const std::string& host = "127.0.0.1") {
        return "[server " + name + "]\nhost = " + host + "\ntcpport = " + std::to_string(port) +
               "\nnickname = Tester\n" + extra + "\n";
    }
    static std::string block(const std::string& name, const TestServer& ts, const std::string& extra = "") {
        return block(name, ts.port(), extra);
    }

    ProcessOptions options() const {
        ProcessOptions o;
        o.cwd = home.path();
        o.env = {{"HOME", home.path()},
                 {"COLUMNS", "250"},
                 {"ORVANE_RECONNECT_DELAY", "0.3"},
                 {"ORVANE_CONNECT_RETRY_DELAY", "0.5"},
                 {"ORVANE_LOGIN_WAIT", "3"}};
        o.unsetEnv = {"APPDATA", "SAYPREFIX"};
        for (const auto& [k, v] : extraEnv) o.env[k] = v;
        return o;
    }

    std::unique_ptr<ChildProcess> start(const std::string& conf, const std::vector<std::string>& args = {}) {
        home.write("orvane.conf", conf);
        return std::make_unique<ChildProcess>(orvaneArgv(args), options());
    }

    // Runs a command and waits until the program has finished it (a marker printed after it).
    void command(ChildProcess& p, const std::string& line) {
        static int n = 0;
        std::string mark = "@@done-" + std::to_string(++n) + "@@";
        p.send(line + "\nprint " + mark + "\n");
        ASSERT_TRUE(p.expect(mark, 30s)) << "command did not finish: " << line << "\n---- output:\n"
                                         << p.output();
    }
    // The output a command produced (everything printed up to its end marker).
    std::string outputOf(ChildProcess& p, const std::string& line) {
        std::size_t from = p.output().size();
        command(p, line);
        std::string out = p.output().substr(from);
        auto mark = out.rfind("@@done-");
        return mark == std::string::npos ? out : out.substr(0, mark);
    }

    // Waits until the whole output (not only what follows the last expect) contains `text`.
    static bool waitContains(ChildProcess& p, const std::string& text,
                             std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (p.output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            p.drain(50ms);
        }
        return true;
    }

    void finish(ChildProcess& p) {
        p.send("quit\n");
        auto status = p.wait(15s);
        ASSERT_TRUE(status.has_value()) << p.output();
        EXPECT_EQ(*status, 0) << p.output();
    }

    TempDir home;
    std::map<std::string, std::string> extraEnv;
};

}  // namespace orvane::test
