// The real orvane program against scripted test servers, driven through pipes: the helpers the
// server-list and reliability tests share (servers that answer logouts and joins as a real one
// does, the blocks of an orvane.conf and the program's start); the shared session helpers come
// from program_session.h.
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

#include "integration/program_session.h"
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

    TempDir home;
    std::map<std::string, std::string> extraEnv;
};

}  // namespace orvane::test
