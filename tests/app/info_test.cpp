// Summary commands over hand-filled server models: flag parsing, several servers, hidden and
// disconnected servers, text and voice clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/chat_info_fixture.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds server models by hand through the fixture's helpers; no server is contacted, so every
// expected line follows only from the users and channels added here.
class SummaryTest : public ChatInfoAppTest {
  protected:
    // One logged-in server: the own user (voice, in Lobby), a voice and a text client in Lobby,
    // and a voice client in no channel.
    std::shared_ptr<MyTeamtalkServer> populated(const std::string& name) {
        auto s = addServer(name);
        addChannel(*s, "1", "/");
        addChannel(*s, "2", "/Lobby/");
        // User 1 becomes the own user through setMe below, which is why plain summary reports 3
        // users and only -m brings the count to 4.
        addUser(*s, "1", {{"nickname", "Me"}, {"chanid", "2"}, {"packetprotocol", "1"}});
        addUser(*s, "2", {{"nickname", "Voice"}, {"chanid", "2"}, {"packetprotocol", "1"}});
        addUser(*s, "3", {{"nickname", "Text"}, {"chanid", "2"}, {"packetprotocol", "0"}});
        // No chanid, so this user is the one counted on the "not in a channel" line; channel 1
        // ("/") stays empty and is never listed as active.
        addUser(*s, "4", {{"nickname", "Away"}, {"packetprotocol", "1"}});
        setMe(*s, "1");
        return s;
    }
    // A logged-in server where only the own user is present.
    std::shared_ptr<MyTeamtalkServer> lonely(const std::string& name) {
        auto s = addServer(name);
        // With no other user present, allSummary reports this server on a "No users" line instead
        // of a summary.
        addUser(*s, "1", {{"nickname", "Me"}});
        setMe(*s, "1");
        return s;
    }
};

// Both servers are built alike; a command without a server word reports on home, and "-ct oth"
// picks other from the word oth. Flags combine: -vn keeps voice clients outside channels, leaving
// only Away and 0 active channels, while -t keeps the single text client. Unknown letters are
// listed in order and separated by blanks, as "q z" for -aqz, where a is accepted.
TEST_F(SummaryTest, FlagsOnTheCommandLine) {
    populated("home");
    populated("other");
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"summary",
         "home - Users 3, active channels 1:\n    1 not in a channel: \"Away\"\n"
         "    /Lobby/ (2): \"Text\", \"Voice\"\n"},
        {"summary -m",
         "home - Users 4, active channels 1:\n    1 not in a channel: \"Away\"\n"
         "    /Lobby/ (3): \"Me\", \"Text\", \"Voice\"\n"},
        {"summary -vn", "home - Users 1, active channels 0:\n    1 not in a channel: \"Away\"\n"},
        {"summary -t", "home - Users 1, active channels 1:\n    /Lobby/ (1): \"Text\"\n"},
        {"summary -ct oth", "other - Users 1, active channels 1:\n    /Lobby/ (1): \"Text\"\n"},
        {"summary -x", "ValueError: Unrecognized flag or flags: x\n"},
        {"summary -aqz", "ValueError: Unrecognized flag or flags: q z\n"},
    };
    // take() drains the captured output after each command, so every case is compared with its own
    // text alone.
    for (const auto& c : cases) {
        app_->onecmd(c.line);
        EXPECT_EQ(take(), c.expected) << c.line;
    }
}

// Four servers in all: the hidden one prints nothing yet is still one of the 3 loggedIn, the
// disconnected and lonely ones get one-line notes, and only a-busy gets a full summary.
TEST_F(SummaryTest, AllSummaryOverSeveralServers) {
    auto hidden = populated("c-hidden");
    hidden->hidden = 1;
    populated("a-busy");
    auto down = addServer("b-down");
    down->setState(ServerState::disconnected);
    lonely("d-lonely");
    app_->onecmd("allSummary");
    EXPECT_EQ(take(),
              "disconnected: b-down\n"
              "No users: d-lonely\n"
              "a-busy - Users 3, active channels 1:\n    1 not in a channel: \"Away\"\n"
              "    /Lobby/ (2): \"Text\", \"Voice\"\n"
              "Server count 4: 3 loggedIn, 1 disconnected\n");
}

TEST_F(SummaryTest, ShortSummary) {
    auto s = populated("home");
    // A second Voice, in channel "/", joins the Voice in Lobby to give "2 x Voice"; by default
    // Away and Text are left out, as is Me without -m, so home counts 3.
    addUser(*s, "5", {{"nickname", "Voice"}, {"chanid", "1"}, {"packetprotocol", "1"}});
    // packetprotocol 2 still counts as a voice client, since alpha is listed by the default
    // summary.
    addUser(*s, "6", {{"nickname", "alpha"}, {"chanid", "1"}, {"packetprotocol", "2"}});
    lonely("lonely");
    auto manual = addServer("manual");
    manual->setState(ServerState::disconnected);
    auto autoServer = addServer("auto");
    autoServer->setState(ServerState::disconnected);
    autoServer->autoLogin = 1;

    // Default: voice clients in a channel; equal names merged where the first stands. The
    // disconnected server that logs in automatically is listed, the other one only counted.
    app_->onecmd("shortSummary");
    // Server count 4 covers home, lonely, manual and auto; lonely has no line because only its own
    // user is present.
    EXPECT_EQ(take(),
              "disconnected: auto\n"
              "home (3): \"alpha\", 2 x \"Voice\"\n"
              "Server count 4: 2 disconnected, 2 loggedIn\n");
    // Text clients wherever they are; with "m" a server holding only the own user has a line.
    app_->onecmd("shortSummary -t");
    // The newline before and "Server count" after pin home's line as the last one before the
    // count, with Text as its single client.
    EXPECT_THAT(take(), HasSubstr("\nhome (1): \"Text\"\nServer count"));
    app_->onecmd("shortSummary -m");
    EXPECT_THAT(take(), HasSubstr("\nlonely (1): \"Me\"\n"));
}

// Without a "version" entry in the server's info the command says it is not available.
TEST_F(ChatInfoAppTest, VersionOfTheServer) {
    auto s = addServer("home");
    app_->onecmd("version");
    EXPECT_EQ(take(), "Server home version not available\n");
    {
        // The lock guard lives only in this block, so it is no longer held when setState and the
        // command run.
        auto lock = s->lockModel();
        s->info.set("version", "5.15.0.5000");
    }
    // Connected but not logged in: the stored version is shown, followed by the warning.
    s->setState(ServerState::connected);
    app_->onecmd("version");
    EXPECT_EQ(
        take(),
        "home server version 5.15.0.5000\nWarning: Not logged in, version information may be out of date.\n");
}

TEST_F(ChatInfoAppTest, ServerInfoAndMotdFromALiveServer) {
    testserver::TestServer ts;
    ts.updateScript([](testserver::Script& sc) {
        // The login reply carries a serverupdate with escaped motd and motdraw texts, zero and
        // non-zero limits, and the extra keys zeta, alpha and beta.
        sc.login.body = {
            "serverupdate servername=\"S\" motd=\"Line1\\nSay \\\"hi\\\" in C:\\\\new back\\\\\\\\slash\" "
            "motdraw=\"Raw1\\r\\nRaw2\\nRaw3\" "
            "tcpport=10333 udpport=10334 voicetxlimit=64 videotxlimit=0 desktoptxlimit=32 mediafiletxlimit=0 "
            "totaltxlimit=128 logevents=3 version=\"5.15\" autosave=1 zeta=\"z\" alpha=0 beta=\"b\"",
            "loggedin userid={userid} nickname=\"{nickname}\"",
        };
    });
    loginServer("live", ts);
    // Drops the login's own output so the next take() holds only the command's text.
    take();
    app_->onecmd("server info");
    // Zero-valued entries are left out: videotxlimit and mediafiletxlimit have no line, and
    // alpha=0 is missing while beta and zeta follow in name order. In motdraw both \r\n and \n end
    // a line, and logevents=3 is shown as 0x3 with its names.
    EXPECT_EQ(
        take(),
        "Server name S\nRaw MOTD:\nRaw1\nRaw2\nRaw3\nTCP port 10333\nUDP port 10334\n"
        "Server version 5.15, Protocol version 5.14\nMax users 1000, User timeout (seconds) 60, Autosave 1\n"
        "Bandwidth transmit limits (KBPS):\n   Voice 64, Desktop 32\n   Total 128\n"
        "Event logging flags: 0x3 (connect disconnect)\nbeta b\nzeta z\n");
    // The escapes are resolved once: an escaped backslash before "n" stays a backslash.
    app_->onecmd("motd");
    // In the wire text two backslashes before "new" become one backslash, not a line break, and
    // four backslashes before "slash" become two.
    EXPECT_EQ(take(), "Line1\nSay \"hi\" in C:\\new back\\\\slash\n");
    // With an extra word the reply is only required to mention "server info".
    app_->onecmd("server info extra");
    EXPECT_THAT(take(), HasSubstr("server info"));
    // rfind at position 0 is a prefix test: the last line the server got is still the login, so
    // neither command sent anything and the texts above came from the login reply.
    EXPECT_EQ(ts.received().back().rfind("login ", 0), 0u) << "nothing was asked of the server";
}

TEST_F(ChatInfoAppTest, HelpSummaryLines) {
    const std::pair<const char*, const char*> lines[] = {
        {"join", "Join a channel."},
        {"leave", "Leave a channel."},
        {"nickname", "Set a new nickname or check the current one."},
        {"move", "Move one or more users to a new channel."},
        {"umsg", "Send a message to a user."},
        {"subscribe", "Change or just display subscriptions and intercepts for a user."},
        {"op", "Op or deop a user in one or more channels or check ops."},
        {"send", "Send a raw command to the current server."},
        {"summary", "Summarize the users and active channels on this or a given server."},
        {"allSummary", "Summarize user/channel info on all connected servers."},
        {"shortSummary", "Short summary of who's on all logged-in servers with people."},
        {"server", "Server management."},
        {"stats", "Show statistics for a server."},
        {"whoIs", "Show information about a user."},
        {"address", "Show IP address for a user when available."},
        {"motd", "Show the message of the day (motd) for the current server."},
        {"admins", "List the admins currently on server and where they are and come from."},
        {"ping", "Send a ping to the server. A pong should come back."},
        {"version", "Shows the version of the currently selected server when connected."},
        {"vlist", "List users sorted by TeamTalk packet protocol, client name, and client version number."},
        {"cltypes", "Summarize clientnames across all logged-in servers."},
    };
    for (const auto& [word, summary] : lines) {
        // Only the text up to the first newline is compared; with no newline, find gives npos and
        // substr keeps the whole text.
        std::string help = app_->helpText(word);
        EXPECT_EQ(help.substr(0, help.find('\n')), summary) << word;
    }
    // These words are only required to have some help text.
    for (const char* word : {"broadcast", "cmsg", "pmsg"}) EXPECT_NE(app_->helpText(word), "") << word;
    app_->onecmd("help summary_flags");
    std::string topic = take();
    EXPECT_THAT(topic, HasSubstr("-c alone means -ctv, -n means -ntv, -t means -tcn and -v means -vcn"));
}

}  // namespace
}  // namespace orvane::test
