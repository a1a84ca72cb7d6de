// The local commands in process: flags (every form and message), run against the test server
// (the rewrites, the userrights split, blank lines, a connection that breaks mid-file), geolocate
// against a small HTTP server on loopback, system's output arriving after the command returned,
// and beep.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/chat_info_fixture.h"
#include "support_lib/local_http.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::Script;
using testserver::Session;

class LocalCommandsTest : public ChatInfoAppTest {
  protected:
    // Waits until the captured output holds `text`; true when it came.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(outMutex_);
                if (out_.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Lines the server received after the login, without pings.
    std::vector<std::string> receivedAfterLogin() const {
        std::vector<std::string> out;
        bool afterLogin = false;
        for (const auto& l : ts_.received()) {
            if (l.rfind("login ", 0) == 0) {
                afterLogin = true;
                continue;
            }
            if (afterLogin && l.rfind("ping", 0) != 0) out.push_back(l);
        }
        return out;
    }

    testserver::TestServer ts_;
};

TEST_F(LocalCommandsTest, FlagsEveryFormAndMessage) {
    addServer("hand");
    take();
    struct Case {
        const char* line;
        const char* out;
    } cases[] = {
        {"flags u 0x3f607",
         "loginMultiple findUsers tempChannels upload download voice Video Desktop Input streamAudio "
         "StreamVideo\n"},
        {"flags -c ch 3", "Px\n"},
        {"flags Ch -c 3", "Px\n"},
        {"flags -l b 3", "Ban only applies to this channel, IP address ban\n"},
        {"flags -l CHAN 65", "Permanent channel (as opposed to temporary), Hidden channel\n"},
        {"flags log 0x3", "connect disconnect\n"},
        {"flags -w s 0x10001", "userMsg iUserMsg\n"},
        {"flags -c s -1", "ucbtavdisklmnopqUCBTAVDISKLMNOPQ\n"},
        {"flags -c ch 0x80", "\n"},
        {"flags u 0", "\n"},
        {"flags -c u 0x3 extra words", "lf\n"},
        // Only the first style word found is taken; another one is an ordinary word.
        {"flags -w -c ch 3", "Unrecognized flag type: -w\n"},
        {"flags", "Please specify a flag type\n"},
        {"flags -l", "Please specify a flag type\n"},
        {"flags x 1", "Unrecognized flag type: x\n"},
        {"flags '' 1", " matches 5 flag types\n"},
        {"flags s", "Please specify a flag value\n"},
        {"flags s zz", "Unrecognized flag value: zz\n"},
        {"flags s 0x", "Unrecognized flag value: 0x\n"},
        {"flags s 0xfg", "Unrecognized flag value: 0xfg\n"},
        {"flags s 1.5", "Unrecognized flag value: 1.5\n"},
    };
    for (const auto& c : cases) {
        app_->onecmd(c.line);
        EXPECT_EQ(take(), c.out) << c.line;
    }
}

TEST_F(LocalCommandsTest, RunRewritesSplitsAndSendsEveryLineAsItIs) {
    ::setenv("ORVANE_RUN_DIR", dir_.path().c_str(), 1);
    dir_.write("my cmds.txt",
               "addchannel chanid=5 channel=\"/x/\" type=1\n"
               "  serverupdate servername=\"S\" userrights=1024   maxusers=5  \r\n"
               "\n"
               "   \n"
               "useraccount username=\"a\" password=\"b\" usertype=1\n"
               "serverupdate maxusers=7 userrights=9\n"
               "updateserver userrights=3 motdraw=\"m\"\n"
               "join chanid=1\n"
               "last line without an ending");
    loginServer("live", ts_);
    take();
    app_->onecmd("run \"$ORVANE_RUN_DIR/my cmds.txt\"");
    ASSERT_TRUE(ts_.waitForLine(testserver::lineEquals("last line without an ending")));
    EXPECT_EQ(receivedAfterLogin(),
              (std::vector<std::string>{
                  "makechannel chanid=5 channel=\"/x/\" type=1", "updateserver userrights=1024",
                  "updateserver servername=\"S\" maxusers=5", "", "",
                  "newaccount username=\"a\" password=\"b\" usertype=1", "updateserver userrights=9",
                  "updateserver maxusers=7", "updateserver userrights=3", "updateserver motdraw=\"m\"",
                  "join chanid=1", "last line without an ending"}));
    // The server's "ok" answers to the run's lines may still be arriving while the next commands
    // run: those are set aside, and everything printed is checked for errors at the end.
    std::string printed;
    auto takeOwn = [&] {
        std::string text = take(), own;
        printed += text;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            if (text.compare(at, end - at, "live - ok\n") != 0) own += text.substr(at, end - at);
            at = end;
        }
        return own;
    };
    takeOwn();
    app_->onecmd("run");
    EXPECT_EQ(takeOwn(), "No file name specified.\n");
    app_->onecmd("run '" + dir_.file("missing.txt") + "'");
    EXPECT_EQ(takeOwn(), "File " + dir_.file("missing.txt") + " not found.\n");
    EXPECT_THAT(printed, Not(HasSubstr("Error")));
}

TEST_F(LocalCommandsTest, RunOnABrokenConnectionDropsTheLostLineAndThenStops) {
    ts_.updateScript([](Script& s) {
        s.handlers["dropnow"] = [](Session& session, const std::string&) {
            session.abort();
            return std::vector<std::string>{};
        };
    });
    // Long enough that the break is noticed while lines are still being sent.
    std::string file = "msg one\ndropnow\n";
    for (int i = 0; i < 200000; ++i) file += "after " + std::to_string(i) + "\n";
    dir_.write("drop.txt", file);
    auto server = loginServer("live", ts_);
    take();
    app_->onecmd("run " + dir_.file("drop.txt"));
    // The connection's own report may follow the command's end.
    EXPECT_TRUE(waitForOutput("Disconnected"));
    std::string out = take();
    // The run stops at the first line it cannot send: refused before it was queued when the drop
    // was already seen, or lost with the connection when the drop came while it was being written.
    EXPECT_THAT(out,
                ::testing::AnyOf(HasSubstr("OSError: Not connected"), HasSubstr("OSError: Connection lost")));
    auto got = receivedAfterLogin();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "msg one");
    EXPECT_EQ(got[1], "dropnow");
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(server->connection(), nullptr);

    // Without a connection the first line fails the command.
    app_->onecmd("run " + dir_.file("drop.txt"));
    EXPECT_EQ(take(), "OSError: Not connected\n");
}

TEST_F(LocalCommandsTest, GeolocateAddressesUsersAndTheServer) {
    const std::string oslo =
        R"({"status":"success","city":"Oslo","country":"Norway","countryCode":"NO","query":"10.1.2.3"})";
    const std::string osloSummary =
        "Information for IP address: 10.1.2.3\nCity: Oslo\nCountry: Norway (NO)\n";
    LocalHttp http({LocalHttp::ok(oslo), LocalHttp::ok(oslo), LocalHttp::ok(oslo), LocalHttp::ok(oslo),
                    LocalHttp::ok(R"({"status":"fail","message":"reserved range"})"), LocalHttp::ok("{}"),
                    LocalHttp::ok(oslo)});
    conf().optSet("geolocationUrl", http.url(), "Web");
    auto live = loginServer("live", ts_);
    addUser(*live, "7", {{"nickname", "Carol"}, {"ipaddr", "::ffff:10.9.8.7"}});
    addUser(*live, "8", {{"nickname", "Dave"}});
    take();

    app_->onecmd("geolocate -v 10.1.2.3");
    EXPECT_EQ(take(), "status: success\ncity: Oslo\ncountry: Norway\ncountryCode: NO\nquery: 10.1.2.3\n");
    app_->onecmd("geolocate ::FFFF:10.1.2.3");
    EXPECT_EQ(take(), osloSummary);
    app_->onecmd("geolocate carol");
    EXPECT_EQ(take(), osloSummary);
    app_->onecmd("geolocate dave");
    EXPECT_EQ(take(), "No address to locate\n");
    // The current server's own address.
    app_->onecmd("geolocate");
    EXPECT_EQ(take(), osloSummary);
    app_->onecmd("geolocate fe80::1");
    EXPECT_EQ(take(), "Geolocation failed.\n");
    app_->onecmd("geolocate -v fe80::2");
    EXPECT_EQ(take(), "No information returned\n");

    // A server without a connection: its host name is looked up.
    addServer("hand");
    app_->onecmd("switch hand");
    take();
    app_->onecmd("geolocate");
    EXPECT_EQ(take(), "Server not connected, using a host lookup\n" + osloSummary);

    EXPECT_EQ(http.requests(),
              (std::vector<std::string>{"GET /json/10.1.2.3 HTTP/1.1", "GET /json/10.1.2.3 HTTP/1.1",
                                        "GET /json/10.9.8.7 HTTP/1.1", "GET /json/127.0.0.1 HTTP/1.1",
                                        "GET /json/fe80::1 HTTP/1.1", "GET /json/fe80::2 HTTP/1.1",
                                        "GET /json/127.0.0.1 HTTP/1.1"}));
}

TEST_F(LocalCommandsTest, SystemReturnsAtOnceAndItsOutputFollows) {
    take();
    app_->onecmd("system sleep 0.3; echo late; echo 'to errors' >&2; printf 'no line end'");
    // The command has returned; the shell line is still running.
    EXPECT_THAT(take(), Not(HasSubstr("late")));
    ASSERT_TRUE(waitForOutput("no line end"));
    EXPECT_EQ(take(), "late\nto errors\nno line end\n");

    // The shell line reads no input: cat ends at once instead of waiting for the keyboard.
    app_->onecmd("system cat; echo after cat");
    ASSERT_TRUE(waitForOutput("after cat"));
    EXPECT_EQ(take(), "after cat\n");
}

TEST_F(LocalCommandsTest, BeepPrintsTheBellCharacter) {
    app_->onecmd("beep");
    EXPECT_EQ(take(), "\a\n");
}

}  // namespace
}  // namespace orvane::test
