// Kicks and bans of the real orvane program, driven through pipes against the scripted test server.
// The server keeps a ban list and answers listbans and unban as a TeamTalk 5 server does (recorded
// in transcript 11): an unban must name the ban's type and, for each kind the type holds, the field
// that kind names, or it is refused with 3007 (channel bans: "ok" and nothing removed).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support_lib/testutil.h"
#include "testserver/testserver.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using testserver::LoginScript;
using testserver::paramOf;
using testserver::Script;
using testserver::Session;
using testserver::TestServer;

// A line without its " id=N" ending.
std::string withoutId(const std::string& line) {
    // rfind cuts only the last " id=", so "kick userid=\"100\" id=7" becomes "kick
    // userid=\"100\"". The userid= inside is kept because no blank stands right before its "id=".
    // A line without " id=" is returned whole.
    auto at = line.rfind(" id=");
    return at == std::string::npos ? line : line.substr(0, at);
}

// The bans of the test server: "userbanned" lines of the server list and of each channel.
struct BanStore {
    // Guards both lists. The test seeds them under this lock while the server's handlers read and
    // change them.
    std::mutex mutex;
    std::vector<std::string> server;
    // Keyed by the chanid text exactly as the command sends it, for example "2".
    std::map<std::string, std::vector<std::string>> channels;

    // With a chanid, this answers with that channel's lines, and operator[] makes an unknown
    // channel an empty list. Without one, it answers with the server list. Either way the answer
    // ends with "ok", even when there are no bans.
    std::vector<std::string> answerList(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        auto chanid = paramOf(line, "chanid");
        std::vector<std::string> out = chanid ? channels[*chanid] : server;
        out.push_back("ok");
        return out;
    }

    // Removes the first ban whose type and named fields equal the command's.
    std::vector<std::string> answerUnban(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        // A command without a type is treated as type 2. stoi throws on text that is not a number.
        std::string type = paramOf(line, "type").value_or("2");
        int bits = std::stoi(type);
        // The ban's type must equal the command's as text. Then each bit of the type names one
        // field that must match: 2 ipaddr, 4 username, 1 channel. For example, type 5 compares
        // username and channel and ignores ipaddr. A field missing on both sides counts as equal.
        auto same = [&](const std::string& ban) {
            if (paramOf(ban, "type") != type) return false;
            for (auto [bit, field] : {std::pair{2, "ipaddr"}, {4, "username"}, {1, "channel"}})
                if ((bits & bit) && paramOf(ban, field) != paramOf(line, field)) return false;
            return true;
        };
        // Returns right after the erase, so the invalidated iterator is never advanced. Only the
        // first matching ban in a list is removed.
        auto removeFrom = [&](std::vector<std::string>& list) {
            for (auto it = list.begin(); it != list.end(); ++it)
                if (same(*it)) {
                    list.erase(it);
                    return true;
                }
            return false;
        };
        // The server list is searched first. Because || short-circuits, the channel lists are
        // skipped once a ban is gone, so one unban removes at most one ban.
        bool removed = removeFrom(server);
        for (auto& [id, list] : channels) removed = removed || removeFrom(list);
        // With the channel bit set, the answer is "ok" whether or not anything was removed. Other
        // types get 3007 when nothing matched.
        if (removed || (bits & 1)) return {"ok"};
        return {"error number=3007 message=\"Ban no found\""};
    }
};

// Every test logs the program in to the scripted server, with five extra users and a shared ban
// store behind listbans and unban.
class ModerationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(home_.file(".config").c_str(), 0700);
        auto body = LoginScript::defaultBody();
        // Three "Ann" nicknames give a name with several matches. The IPv4-mapped address serves
        // the "someone/24" requests, and the IPv6 link-local address serves the refused
        // "sixer/24".
        const char* users[][4] = {
            {"101", "Ann One", "ann1", "10.0.0.1"},   {"102", "Ann Two", "ann2", "10.0.0.2"},
            {"103", "Ann Three", "ann3", "10.0.0.3"}, {"104", "Someone", "some", "::ffff:10.1.2.3"},
            {"105", "Sixer", "six", "fe80::1"},
        };
        for (auto& u : users)
            body.push_back(std::string("loggedin userid=") + u[0] + " nickname=\"" + u[1] + "\" username=\"" +
                           u[2] + "\" ipaddr=\"" + u[3] +
                           "\" statusmode=0 version=\"1\" packetprotocol=0 usertype=1 userdata=0 "
                           "clientname=\"probe\"");
        // The handlers capture this copy of the shared pointer, so they share the store with bans_
        // and keep it alive as long as the script holds them.
        auto bans = bans_;
        ts_.updateScript([&](Script& s) {
            s.login.body = body;
            s.handlers["listbans"] = [bans](Session&, const std::string& l) { return bans->answerList(l); };
            s.handlers["unban"] = [bans](Session&, const std::string& l) { return bans->answerUnban(l); };
            // Joining puts the own user into Lobby.
            s.handlers["join"] = [](Session& session, const std::string&) -> std::vector<std::string> {
                return {"joined chanid=2", "adduser userid=" + std::to_string(session.userid()) +
                                               " nickname=\"Tester\" chanid=2 usertype=2"};
            };
        });
    }

    // The server entry with autologin is rewritten on each run. All commands arrive at once
    // through the piped input.
    std::string run(const std::string& input) {
        home_.write("orvane.conf", "[server test]\nhost = 127.0.0.1\ntcpport = " +
                                       std::to_string(ts_.port()) + "\nnickname = Tester\nautologin = 1\n");
        ProcessOptions o;
        o.cwd = home_.path();
        // TZ=UTC fixes how ban times print: bantime 1700000000 shows as "Tue Nov 14 22:13:20
        // 2023".
        o.env = {{"HOME", home_.path()}, {"COLUMNS", "250"}, {"TZ", "UTC"}};
        o.input = input;
        o.timeout = 40s;
        ProcessResult r = runProcess(orvaneArgv({}), o);
        // EXPECT rather than ASSERT, so the output is still returned for the test's own checks.
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // Lines the server received with one of the keywords, without their ids, in order.
    std::vector<std::string> sent(std::initializer_list<std::string> keywords) const {
        std::vector<std::string> out;
        for (const auto& l : ts_.received())
            for (const auto& k : keywords)
                if (l.rfind(k + " ", 0) == 0 || l == k) out.push_back(withoutId(l));
        return out;
    }

    TempDir home_;
    TestServer ts_;
    std::shared_ptr<BanStore> bans_ = std::make_shared<BanStore>();
};

// The usage error that a kick command without a user name prints.
const char* const kNoUser = "SyntaxError: A user name or partial name must be specified\n";

TEST_F(ModerationTest, KicksFromTheServerAndFromChannels) {
    std::string out =
        run("kick\n"
            "kick bob\n"
            "kick -c @lobby #100\n"
            "ckick @lobby bob\n"
            "ckick bob\n"  // not in a channel yet
            "kick -c @lobby\n"
            "kick ann\nall\n"
            "join lobby\n"
            "ckick bob\n"
            "ckick\n");
    // Seven kicks in all. "kick bob", "kick -c @lobby #100" and "ckick @lobby bob" give one each,
    // "kick ann" with "all" gives three, and "ckick bob" after the join gives one. The bare
    // commands and the "ckick bob" before the join send nothing.
    auto kicks = sent({"kick"});
    ASSERT_EQ(kicks.size(), 7u) << out;
    EXPECT_EQ(kicks[0], "kick userid=\"100\"");
    EXPECT_EQ(kicks[1], "kick userid=\"100\" chanid=2");
    EXPECT_EQ(kicks[2], "kick userid=\"100\" chanid=2");
    // The three Anns may be kicked in any order, so only the set is checked.
    EXPECT_THAT(std::vector<std::string>(kicks.begin() + 3, kicks.begin() + 6),
                UnorderedElementsAre("kick userid=\"101\"", "kick userid=\"102\"", "kick userid=\"103\""));
    EXPECT_EQ(kicks[6], "kick userid=\"100\" chanid=2");
    EXPECT_THAT(out, HasSubstr("Select a User"));
    EXPECT_THAT(out, HasSubstr("You are not in a channel\n"));
    // "kick" alone, "kick -c @lobby" and "ckick" alone.
    std::size_t n = 0;
    // Each find starts one past the last match, counting every occurrence of the message.
    for (auto at = out.find(kNoUser); at != std::string::npos; at = out.find(kNoUser, at + 1)) ++n;
    EXPECT_EQ(n, 3u) << out;
}

TEST_F(ModerationTest, BanListingLayouts) {
    {
        std::lock_guard<std::mutex> lock(bans_->mutex);
        // Three server bans: a username ban, an address ban with every field filled, and a subnet
        // pattern whose backslashes are doubled as the server sends them.
        bans_->server = {
            // Listed newest first: the listing sorts by ban time.
            "userbanned type=4 ipaddr=\"\" channel=\"\" nickname=\"\" username=\"guest\" bantime=1797309733 "
            "owner=\"\"",
            "userbanned type=2 ipaddr=\"127.0.0.2\" channel=\"/BanRoom/\" nickname=\"Guest\" "
            "username=\"guest\" "
            "bantime=1797309720 owner=\"admin\"",
            "userbanned type=2 ipaddr=\"(::ffff:)?10\\\\.1\\\\.2\\\\..*\" channel=\"\" nickname=\"\" "
            "username=\"\" bantime=1797309600 owner=\"admin\"",
        };
        // One type 3 ban, address plus channel, in the channel with id 2.
        bans_->channels["2"] = {
            "userbanned type=3 ipaddr=\"127.0.0.2\" channel=\"/Lobby/\" nickname=\"Guest\" "
            "username=\"guest\" "
            "bantime=1700000000 owner=\"admin\""};
    }
    std::string out =
        run("ban list\n"
            "ban list -c\n"
            "ban list nickname=Guest\n"
            "ban list nobody\n"
            "ban list -C\n"
            "ban list -a -c\n"
            "ban count\n"
            "ban count \"\"\n");
    // The output channel drops the blank that ends a "banned user ..." or "address ..." line.
    const std::string ban2 =
        "  1 Tue Dec 15 04:42:00 2026\n"
        "    User admin banned address \"127.0.0.2\"\n"
        "    Username was \"guest\"\n"
        "    Nickname was \"Guest\"\n"
        "    Channel was /BanRoom/\n";
    // The listing is numbered by ban time, oldest first, so the server's three appear in reverse
    // of their stored order. "ban count" counts only the server's three, and "ban count \"\""
    // matches just the pattern ban, which has no username.
    EXPECT_THAT(out, HasSubstr("Orvane test> Bans (3):\n"
                               "  1 Tue Dec 15 04:40:00 2026\n"
                               "    User admin banned address \"(::ffff:)?10\\.1\\.2\\..*\"\n"
                               "  2" +
                               ban2.substr(3) +
                               "  3 Tue Dec 15 04:42:13 2026\n"
                               "    Banned user \"guest\"\n"
                               "Orvane test> 3\n"
                               "Orvane test> Matching Bans (1):\n" +
                               ban2 +
                               "Orvane test> Matching Bans: 0\n"
                               // A type 3 ban shows the address and the channel on its first line.
                               "Orvane test> Collecting bans for 2 channels\n"
                               "Bans (1):\n"
                               "  1 Tue Nov 14 22:13:20 2023\n"
                               "    User admin banned address \"127.0.0.2\" from channel \"/Lobby/\"\n"
                               "    Username was \"guest\"\n"
                               "    Nickname was \"Guest\"\n"
                               // -a: the server's three and the channel's one; count: the server's
                               // only; "" picks the bans without a username.
                               "Orvane test> Collecting bans for 2 channels\n"
                               "4\n"
                               "Orvane test> 3\n"
                               "Orvane test> 1\n"));
    // Eleven requests: one for each of the first four commands. "-C" asks each of the two channels
    // without the server list, "-a -c" asks the server and both channels, and each count asks
    // once.
    EXPECT_THAT(
        sent({"listbans"}),
        ElementsAre("listbans", "listbans", "listbans", "listbans", "listbans chanid=1", "listbans chanid=2",
                    "listbans", "listbans chanid=1", "listbans chanid=2", "listbans", "listbans"));
}

TEST_F(ModerationTest, BanNumbersFromOneThousandAreIndentedFurther) {
    {
        std::lock_guard<std::mutex> lock(bans_->mutex);
        for (int i = 0; i < 1001; ++i)
            bans_->server.push_back("userbanned type=2 ipaddr=\"10.0." + std::to_string(i / 256) + "." +
                                    std::to_string(i % 256) + "\" bantime=" + std::to_string(1700000000 + i) +
                                    " owner=\"\"");
    }
    std::string out = run("ban list\n");
    EXPECT_THAT(out,
                HasSubstr("Bans (1001):\n  1 Tue Nov 14 22:13:20 2023\n    Banned address \"10.0.0.0\"\n"));
    // Numbers fill at least three columns, and the detail line is indented one column past the
    // number. So from 1000 on it gets five blanks instead of four.
    EXPECT_THAT(out, HasSubstr("\n999 Tue Nov 14 22:29:58 2023\n    Banned address \"10.0.3.230\"\n"
                               "1000 Tue Nov 14 22:29:59 2023\n     Banned address \"10.0.3.231\"\n"
                               "1001 Tue Nov 14 22:30:00 2023\n     Banned address \"10.0.3.232\"\n"));
}

TEST_F(ModerationTest, AddressBanRequests) {
    // The printed pattern has single backslashes. The sent one doubles each backslash inside the
    // quoted field.
    struct Case {
        const char* request;
        const char* type;
        const char* pattern;  // as printed
        const char* wire;     // as sent
    } good[] = {
        {"10.1.2.3", "pattern", "(::ffff:)?10.1.2.3", "(::ffff:)?10.1.2.3"},
        {"::FFFF:10.1.2.3", "pattern", "(::ffff:)?10.1.2.3", "(::ffff:)?10.1.2.3"},
        {"fe80::1", "address", "fe80::1", "fe80::1"},
        {"10.1.2", "subnet pattern", "(::ffff:)?10.1.2\\..*", "(::ffff:)?10.1.2\\\\..*"},
        {"10.1.2.0/24", "subnet pattern", "(::ffff:)?10.1.2\\..*", "(::ffff:)?10.1.2\\\\..*"},
        {"10.1.2.77/24", "subnet pattern", "(::ffff:)?10.1.2\\..*", "(::ffff:)?10.1.2\\\\..*"},
        {"10.1", "subnet pattern", "(::ffff:)?10.1\\..*\\..*", "(::ffff:)?10.1\\\\..*\\\\..*"},
        {"10.1.0.0/16", "subnet pattern", "(::ffff:)?10.1\\..*\\..*", "(::ffff:)?10.1\\\\..*\\\\..*"},
        {"someone/24", "user someone/24 subnet pattern", "(::ffff:)?10.1.2\\..*", "(::ffff:)?10.1.2\\\\..*"},
        {"someone/16", "user someone/16 subnet pattern", "(::ffff:)?10.1\\..*\\..*",
         "(::ffff:)?10.1\\\\..*\\\\..*"},
    };
    // Each of these is refused with its message and sends no ban. /8 is not accepted, sixer's
    // address is IPv6, and bob has no address to use.
    struct Bad {
        const char* args;
        const char* message;
    } bad[] = {
        {"10.1.2.3/8", "Invalid address ban request: 10.1.2.3/8"},
        {"somename", "Invalid address ban request: somename"},
        {"10.1.2.3.4", "Invalid address ban request: 10.1.2.3.4"},
        {"sixer/24", "Invalid address ban request: sixer/24"},
        {"bob/24", "No IP address available for user bob"},
        {"", "No address specified"},
        {"10.1.2.3 10.1.2.4", "Only one address, subnet, or pattern can be banned at a time"},
        {"-k 10.1.2.3", "-k and -a cannot be used at the same time"},
    };
    std::string input;
    // Every request goes into one run, the good ones first, so their bans come first and in order.
    for (const auto& c : good) input += std::string("ban add -a ") + c.request + "\n";
    for (const auto& b : bad) input += std::string("ban add -a ") + b.args + "\n";
    std::string out = run(input);

    std::vector<std::string> expected;
    for (const auto& c : good) {
        EXPECT_THAT(out, HasSubstr(std::string("> Banning ") + c.type + " " + c.pattern + "\n")) << c.request;
        expected.push_back(std::string("ban type=2 ipaddr=\"") + c.wire + "\"");
    }
    for (const auto& b : bad) EXPECT_THAT(out, HasSubstr(std::string("> ") + b.message + "\n")) << b.args;
    // ElementsAreArray checks exact order, so the good requests sent one ban each and the bad ones
    // sent none.
    EXPECT_THAT(sent({"ban"}), ElementsAreArray(expected));
}

TEST_F(ModerationTest, BanAddOffersTheFilteredUsersAndKbKicksEachAfterItsBan) {
    std::string out =
        run("ban add ann\nall\n"
            "ban add ipaddr=10.0.0.2\n"
            "ban add usertype=1 !nickname=Bob ann\n1-2\n"
            "kb bob\n"
            "kb ann\nall\n");
    auto lines = sent({"ban", "kick"});
    // Fourteen lines: three from "ann" with "all", one from the ipaddr filter, two from the
    // filtered "1-2", a ban and a kick for bob, then a ban and a kick for each of the three Anns.
    ASSERT_EQ(lines.size(), 14u) << out;
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                UnorderedElementsAre("ban userid=101", "ban userid=102", "ban userid=103"));
    EXPECT_EQ(lines[3], "ban userid=102");  // a single match is taken without a prompt
    // Which two Anns are chosen by "1-2" depends on the menu's order, so only the prefix is
    // checked.
    EXPECT_THAT(lines[4], HasSubstr("ban userid=10"));
    EXPECT_THAT(lines[5], HasSubstr("ban userid=10"));
    EXPECT_EQ(lines[6], "ban userid=100");
    EXPECT_EQ(lines[7], "kick userid=100");
    // Each chosen user: ban, then kick.
    std::vector<std::string> kicked;
    // From index 8 the lines come in pairs. Each kick must follow its own ban.
    for (std::size_t i = 8; i + 1 < lines.size(); i += 2) {
        ASSERT_THAT(lines[i], HasSubstr("ban userid="));
        // substr(3) drops "ban" and keeps " userid=N", so the kick names the same user as the ban
        // before it.
        EXPECT_EQ(lines[i + 1], "kick" + lines[i].substr(3));
        kicked.push_back(lines[i + 1]);
    }
    EXPECT_THAT(kicked, UnorderedElementsAre("kick userid=101", "kick userid=102", "kick userid=103"));
    EXPECT_THAT(out, HasSubstr("Select One or More Users"));
}

TEST_F(ModerationTest, BanDeleteSendsEachChosenBanAsTheServerStoresIt) {
    {
        std::lock_guard<std::mutex> lock(bans_->mutex);
        // The test server keeps one list for every kind, so one deletion shows every field.
        bans_->server = {
            "userbanned type=2 ipaddr=\"(::ffff:)?10\\\\.1\\\\.2\\\\..*\" channel=\"\" nickname=\"\" "
            "username=\"\" bantime=1797309600 owner=\"admin\"",
            "userbanned type=4 ipaddr=\"\" channel=\"\" nickname=\"\" username=\"guest\" bantime=1797309720 "
            "owner=\"admin\"",
            "userbanned type=2 ipaddr=\"127.0.0.2\" channel=\"/BanRoom/\" nickname=\"Guest\" "
            "username=\"guest\" "
            "bantime=1797309720 owner=\"admin\"",
            "userbanned type=5 ipaddr=\"\" channel=\"/OtherRoom/\" nickname=\"\" username=\"guest\" "
            "bantime=1797309737 owner=\"admin\"",
        };
    }
    // The single Guest match is chosen and then declined with n, so it sends no unban. The later
    // "all" with y deletes all four.
    std::string out =
        run("ban delete nickname=Guest\n1\nn\n"  // one match: still a prompt, then the question
            "ban delete nobody\n"
            "ban delete\nall\ny\n"
            "ban list\n");
    EXPECT_THAT(out, HasSubstr("Select One or More Bans To Remove"));
    EXPECT_THAT(out, HasSubstr("type 2, ipaddr 127.0.0.2, channel /BanRoom/, nickname Guest, username guest, "
                               "bantime 1797309720, owner admin"));
    EXPECT_THAT(out, HasSubstr("Delete 1 bans (y/n)?"));
    EXPECT_THAT(out, HasSubstr("No matching bans\n"));
    EXPECT_THAT(out, HasSubstr("Delete 4 bans (y/n)?"));
    // Each unban carries only the fields its type's bits name, for example type 5 sends username
    // and channel but no ipaddr. The store removes all four, so no 3007 appears and the final list
    // is empty.
    EXPECT_THAT(sent({"unban"}),
                UnorderedElementsAre("unban type=2 ipaddr=\"(::ffff:)?10\\\\.1\\\\.2\\\\..*\"",
                                     "unban type=4 username=\"guest\"", "unban type=2 ipaddr=\"127.0.0.2\"",
                                     "unban type=5 username=\"guest\" channel=\"/OtherRoom/\""));
    EXPECT_THAT(out, Not(HasSubstr("3007")));
    EXPECT_THAT(out, HasSubstr("> Bans: 0\n"));
}

TEST_F(ModerationTest, RefusedListbansEndsTheCommand) {
    // The refusal is for channel 2 only. Every other listbans gets a bare "ok", which is an empty
    // list.
    ts_.updateScript([](Script& s) {
        s.handlers["listbans"] = [](Session&, const std::string& line) -> std::vector<std::string> {
            if (paramOf(line, "chanid") == "2")
                return {"error number=2006 message=\"Command not authorized\""};
            return {"ok"};
        };
    });
    // "ban list -a" asks the server, channel 1 and then channel 2. Channel 2's refusal is printed
    // and no listing follows. "ban delete" then finds nothing to offer and sends no unban.
    std::string out = run("ban list -a\nban delete\n");
    EXPECT_THAT(out, HasSubstr("Collecting bans for 2 channels\n"
                               "error number=2006 message=\"Command not authorized\"\n"));
    EXPECT_THAT(out, Not(HasSubstr("Bans")));
    EXPECT_THAT(out, HasSubstr("No matching bans\n"));
    EXPECT_TRUE(sent({"unban"}).empty());
}

}  // namespace
}  // namespace orvane::test
