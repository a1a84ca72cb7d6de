// The chat, movement, membership, summary and information commands of the real orvane program,
// driven through pipes (and a pseudo-terminal where echo matters) against the scripted test server.
// Each test checks the protocol lines the program sent, ids included, and the text it printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support_lib/testutil.h"
#include "testserver/testserver.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::LoginScript;
using testserver::paramOf;
using testserver::Script;
using testserver::Session;
using testserver::TestServer;

// The id a numbered command ended with, or -1.
int idOf(const std::string& line) {
    // paramOf yields an optional-like value; a line without an id parameter gives -1, so comparing
    // ids of two unnumbered lines would pass by accident.
    auto id = paramOf(line, "id");
    return id ? std::stoi(*id) : -1;
}

// Each test gets a fresh temporary home and a fresh scripted server, so no state carries over
// between tests.
class ChatInfoTest : public ::testing::Test {
  protected:
    // Creates the .config directory inside the temporary home with owner-only permissions before
    // orvane starts.
    void SetUp() override { ::mkdir(home_.file(".config").c_str(), 0700); }

    // The server block for a test server; `extra` holds more "key = value" lines.
    static std::string block(const std::string& name, const TestServer& ts, const std::string& extra = "") {
        // The block ends with a newline after the nickname, so several blocks can be concatenated
        // into one multi-server configuration; `extra` should end with its own newline.
        return "[server " + name + "]\nhost = 127.0.0.1\ntcpport = " + std::to_string(ts.port()) +
               "\nnickname = Tester\n" + extra;
    }

    // Runs orvane with the given server definitions and typed lines; returns what it printed.
    std::string run(const std::string& conf, const std::string& input) {
        // The configuration goes into the temporary home, which is both HOME and the working
        // directory, so orvane reads only this file.
        home_.write("orvane.conf", conf);
        ProcessOptions o;
        o.cwd = home_.path();
        // COLUMNS is pinned so the printed layout does not depend on the terminal running the
        // tests.
        o.env = {{"HOME", home_.path()}, {"COLUMNS", "250"}};
        // The typed lines are fed as standard input; orvane is expected to exit by itself at end
        // of input, with status 0, within the timeout.
        o.input = input;
        o.timeout = 40s;
        ProcessResult r = runProcess(orvaneArgv({}), o);
        // EXPECT rather than ASSERT, so a timeout or bad exit still returns the output for the
        // test's own checks.
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // The usual case: one server named "test" that logs in automatically, which is why prompts
    // read "Orvane test>".
    std::string run(const std::string& input) { return run(block("test", ts_, "autologin = 1\n"), input); }

    // Lines the test server received that start with the keyword and a blank.
    std::vector<std::string> sent(const std::string& keyword) const {
        std::vector<std::string> out;
        // The match is anchored at the start, so sent("subscribe") does not pick up "unsubscribe"
        // lines and sent("leave") does not pick up longer keywords.
        for (const auto& l : ts_.received())
            if (l.rfind(keyword + " ", 0) == 0 || l == keyword) out.push_back(l);
        return out;
    }

    void setBody(std::vector<std::string> body) {
        // Replaces only the login body of the server's script, which the server plays after a
        // login.
        ts_.updateScript([&](Script& s) { s.login.body = std::move(body); });
    }

    // Orvane on a pseudo-terminal, logging into the test server, whose Lobby is password protected.
    std::unique_ptr<PtySession> startWithProtectedLobby() {
        // Starts from the standard login body so Bob (userid 100) and the Lobby (chanid 2) stay as
        // the other tests expect.
        auto body = LoginScript::defaultBody();
        // A repeated parameter takes the later value.
        for (auto& l : body)
            if (l.find("name=\"Lobby\"") != std::string::npos) l += " protected=1";
        setBody(body);
        // Same configuration as run(input), but the process runs on a pseudo-terminal so echo
        // state and Ctrl+C can be exercised.
        home_.write("orvane.conf", block("test", ts_, "autologin = 1\n"));
        ProcessOptions o;
        o.cwd = home_.path();
        o.env = {{"HOME", home_.path()}, {"COLUMNS", "250"}};
        // The session starts at once; callers wait for the "Orvane test>" prompt before typing.
        return std::make_unique<PtySession>(orvaneArgv({}), o);
    }

    // Temporary directory used as HOME and working directory for every orvane run.
    TempDir home_;
    // Scripted server; received() holds every line orvane sent, in order.
    TestServer ts_;
};

// ---- messages ----

TEST_F(ChatInfoTest, LongMessagesGoOutInPieces) {
    // 600 characters of two bytes each make 1200 bytes, the same byte length as the 1200 ASCII x's
    // below.
    std::string cyrillic;
    for (int i = 0; i < 600; ++i) cyrillic += "\xd0\xaf";  // U+042F, two bytes each
    // Three commands: 1200 bytes to Bob become three pieces, 1200 Cyrillic bytes to the Lobby
    // become three more, and the short one to #999 is one line, seven in all.
    run("umsg bob " + std::string(1200, 'x') + "\ncmsg @lobby " + cyrillic + "\numsg #999 hello there\n");

    auto lines = sent("message");
    ASSERT_EQ(lines.size(), 7u);
    // 511 + 511 + 178 = 1200: ASCII fills each piece to 511 bytes and the rest goes into the last
    // one.
    const std::size_t asciiSizes[] = {511, 511, 178};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_THAT(lines[i], HasSubstr("message type=1 destuserid=100 content=\"")) << i;
        EXPECT_EQ(paramOf(lines[i], "content")->size(), asciiSizes[i]);
        // more=1 marks every piece but the last of a message.
        EXPECT_EQ(paramOf(lines[i], "more"), i < 2 ? "1" : "0");
    }
    // Numbered commands: each piece waited for its own reply, ids counting up.
    EXPECT_EQ(idOf(lines[1]), idOf(lines[0]) + 1);
    // Ids are compared only within the Bob message; ids of the Lobby pieces are not checked here.
    EXPECT_EQ(idOf(lines[2]), idOf(lines[1]) + 1);

    std::string joined;
    // Pieces are at most 511 bytes and even, so at most 510; two of them hold 1020 bytes, so 1200
    // needs a third.
    for (std::size_t i = 3; i < 6; ++i) {
        EXPECT_THAT(lines[i], HasSubstr("message type=2 chanid=2 content=\""));
        std::string content = *paramOf(lines[i], "content");
        EXPECT_LE(content.size(), 511u);
        EXPECT_EQ(content.size() % 2, 0u) << "never cut inside a character";
        EXPECT_EQ(paramOf(lines[i], "more"), i < 5 ? "1" : "0");
        joined += content;
    }
    // Joining the pieces in order gives back the full text, so no byte is lost or repeated at the
    // cuts.
    EXPECT_EQ(joined, cyrillic);

    // "#999" goes to that id although no such user is listed.
    EXPECT_THAT(lines[6],
                ContainsRegex("^message type=1 destuserid=999 content=\"hello there\" more=0 id=[0-9]+$"));
}

// ---- joining, leaving, moving ----

TEST_F(ChatInfoTest, JoinAsksForAPasswordWithoutEcho) {
    auto session = startWithProtectedLobby();
    PtySession& pty = *session;
    // Waits for the prompt so the command is not typed before orvane reads input.
    ASSERT_TRUE(pty.expect("Orvane test>"));
    pty.send("join lobby\r");
    // The Lobby is marked protected in the login body, so a join without a password asks for one.
    ASSERT_TRUE(pty.expect("Channel password: "));
    // Typing starts only once echo is off (the prompt may appear a moment before).
    for (int i = 0; i < 150 && pty.echoOn(); ++i) std::this_thread::sleep_for(20ms);
    // Checked after up to about three seconds of polling, so a slow switch does not fail the test
    // but echo staying on does.
    EXPECT_FALSE(pty.echoOn());
    pty.send("s3cret\r");
    // Waiting for the join on the server side makes sure the password line was consumed before the
    // next command.
    ASSERT_TRUE(ts_.waitForLine(testserver::lineStartsWith("join ")));
    ASSERT_TRUE(pty.expect("Orvane test>"));
    // A password given on the command line is used as is, with no prompt.
    pty.send("join lobby given\r");
    ASSERT_TRUE(pty.expect("Orvane test>"));
    pty.send("leave\r");
    ASSERT_TRUE(ts_.waitForLine(testserver::lineStartsWith("leave")));
    pty.send("quit\r");
    // quit must end the process within ten seconds; an empty result means it did not exit.
    EXPECT_TRUE(pty.wait(10s).has_value());

    EXPECT_THAT(stripAnsi(pty.output()), Not(HasSubstr("s3cret"))) << "the password is not echoed";
    // Exactly two joins: the prompted password and the inline one, both for chanid 2.
    auto joins = sent("join");
    ASSERT_EQ(joins.size(), 2u);
    EXPECT_THAT(joins[0], ContainsRegex("^join chanid=2 password=\"s3cret\" id=[0-9]+$"));
    EXPECT_THAT(joins[1], ContainsRegex("^join chanid=2 password=\"given\" id=[0-9]+$"));
    auto leaves = sent("leave");
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_THAT(leaves[0], ContainsRegex("^leave id=[0-9]+$"));
}

// Ctrl+C at a prompt for free text cancels the command: nothing is sent, not even the word
// "KeyboardInterrupt" as the message or the password.
TEST_F(ChatInfoTest, CtrlCAtTextPromptsSendsNothing) {
    auto session = startWithProtectedLobby();
    PtySession& pty = *session;
    ASSERT_TRUE(pty.expect("Orvane test>"));
    // Each of these opens the multi-line text prompt that ends with a lone period.
    for (const char* command : {"umsg bob\r", "broadcast\r", "cmsg @lobby\r"}) {
        pty.send(command);
        ASSERT_TRUE(pty.expect("Enter text, end with a period (.) on a line by itself.")) << command;
        pty.send("first line\r");
        // Byte 0x03 is Ctrl+C on a terminal, sent after one line of text has been typed.
        pty.send("\x03");
        ASSERT_TRUE(pty.expect("Keyboard interrupt")) << command << stripAnsi(pty.output());
        ASSERT_TRUE(pty.expect("Orvane test>"));
        pty.send(".\r");  // now a command line of its own, not the end of a message
        ASSERT_TRUE(pty.expect("Orvane test>"));
    }
    pty.send("join lobby\r");
    ASSERT_TRUE(pty.expect("Channel password: "));
    // Waits for echo to go off so the Ctrl+C reaches the password prompt rather than the command
    // line.
    for (int i = 0; i < 150 && pty.echoOn(); ++i) std::this_thread::sleep_for(20ms);
    pty.send("\x03");
    ASSERT_TRUE(pty.expect("Keyboard interrupt")) << stripAnsi(pty.output());
    ASSERT_TRUE(pty.expect("Orvane test>"));
    // A message sent afterwards shows the server has seen every line the program wrote before it.
    pty.send("umsg bob after\r");
    ASSERT_TRUE(ts_.waitForLine(testserver::lineStartsWith("message ")));
    pty.send("quit\r");
    EXPECT_TRUE(pty.wait(10s).has_value());

    auto messages = sent("message");
    // Only the "after" message reached the server, so none of the three cancelled texts was sent.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0],
                ContainsRegex("^message type=1 destuserid=100 content=\"after\" more=0 id=[0-9]+$"));
    // The cancelled password prompt sent no join at all, not even one with an empty password.
    EXPECT_TRUE(sent("join").empty());
    for (const auto& l : ts_.received()) EXPECT_THAT(l, Not(HasSubstr("KeyboardInterrupt")));
}

// The server leaves the channel its user is in, whatever channel a leave names: naming another one
// is refused before anything is sent.
TEST_F(ChatInfoTest, LeaveNamesOnlyTheOwnChannel) {
    auto body = LoginScript::defaultBody();
    // Adds a second channel so "leave games" can name a channel other than the own one.
    body.push_back("addchannel channel=\"/Games/\" chanid=3 parentid=1 name=\"Games\"");
    // Places the own user in the Lobby (chanid 2), which the refusal message names.
    body.push_back("adduser userid={userid} nickname=\"Tester\" chanid=2");
    setBody(body);
    // The first leave is refused locally; the second, with no channel, is sent.
    std::string out = run("leave games\nleave\n");
    EXPECT_THAT(out,
                HasSubstr("You are in /Lobby/, not in /Games/; leave leaves only the channel you are in\n"));
    auto leaves = sent("leave");
    ASSERT_EQ(leaves.size(), 1u);
    // A bare leave carries no channel parameter, only the id.
    EXPECT_THAT(leaves[0], ContainsRegex("^leave id=[0-9]+$"));
}

// Matching ignores letter case in every script, not only ASCII.
TEST_F(ChatInfoTest, MatchingIgnoresCaseBeyondAscii) {
    auto body = LoginScript::defaultBody();
    // Channel and nickname mix Cyrillic and Latin letters with diacritics, so case folding must
    // cover both.
    body.push_back(
        "addchannel channel=\"/Кафе Ñandú/\" chanid=3 parentid=1 name=\"Кафе Ñandú\" protected=0 "
        "diskquota=0 maxusers=100 type=1 userdata=0");
    body.push_back(
        "loggedin userid=101 nickname=\"Алиса Ödön\" username=\"alice\" statusmode=0 version=\"1\" "
        "packetprotocol=0 usertype=1 userdata=0 clientname=\"probe\"");
    body.push_back(
        "adduser userid=101 nickname=\"Алиса Ödön\" username=\"alice\" chanid=3 statusmode=0 "
        "version=\"1\" packetprotocol=0 usertype=1 userdata=0 clientname=\"probe\"");
    setBody(body);
    // Lower-case "кафе" must find "Кафе Ñandú", and both "алиса" and upper-case "ÖDÖN" must find
    // "Алиса Ödön".
    std::string out = run("join кафе\nwhoIs алиса\nwhoIs ÖDÖN\n");
    auto joins = sent("join");
    ASSERT_EQ(joins.size(), 1u);
    // The channel is not protected, so the join goes out with an empty password and no prompt.
    EXPECT_THAT(joins[0], ContainsRegex("^join chanid=3 password=\"\" id=[0-9]+$"));
    EXPECT_THAT(out, Not(HasSubstr("No matches found")));
    // Both whoIs commands found her.
    const std::string shown = "UserId 101, Username alice, Nickname Алиса Ödön\n";
    auto first = out.find(shown);
    ASSERT_NE(first, std::string::npos) << out;
    // Searching again from just past the first match proves the report appears twice, once per
    // whoIs.
    EXPECT_NE(out.find(shown, first + 1), std::string::npos) << out;
}

TEST_F(ChatInfoTest, MoveCollectsUsersBeforeTheDestination) {
    // The first command names a channel's users, a user and the root channel "/"; the other two
    // lack a destination or anything at all and must fail.
    std::string out = run("move @lobby bob /\nmove bob\nmove\n");
    auto moves = sent("moveuser");
    ASSERT_EQ(moves.size(), 2u) << "Bob is in Lobby and also named: moved twice";
    // Every move targets the root channel, chanid 1, named last on the line.
    for (const auto& m : moves) EXPECT_THAT(m, ContainsRegex("^moveuser userid=100 chanid=1 id=[0-9]+$"));
    EXPECT_THAT(out, HasSubstr("SyntaxError: At least one user and a channel are required"));
    // Both incomplete commands report their own error and send nothing.
    EXPECT_THAT(out, HasSubstr("SyntaxError: No user(s) or channel specified"));
}

TEST_F(ChatInfoTest, SimpleCommandsSendTheirLinesAndAreLogged) {
    auto body = LoginScript::defaultBody();
    // Puts the own user in the Lobby so "leave lobby" names the own channel and is sent.
    body.push_back("adduser userid={userid} nickname=\"Tester\" chanid=2");
    setBody(body);
    // The log starts empty so the checks below see only this run's lines.
    home_.write("orvane.log", "");
    // Covers a leave naming the own channel, a quoted nickname, a raw "send" line passed through,
    // a join with an inline password, and a broadcast whose double blank is kept.
    run("leave lobby\nnickname \"Radio Ann\"\nsend listbans chanid=2\njoin / pw\nbroadcast all  hands\n");
    auto has = [&](const std::string& keyword, const std::string& pattern) {
        auto lines = sent(keyword);
        // ASSERT inside the lambda only returns from the lambda, so the remaining keywords are
        // still checked.
        ASSERT_EQ(lines.size(), 1u) << keyword;
        EXPECT_THAT(lines[0], ContainsRegex("^" + pattern + " id=[0-9]+$"));
    };
    has("leave", "leave channel=2");
    has("changenick", "changenick nickname=\"Radio Ann\"");
    has("listbans", "listbans chanid=2");
    has("join", "join chanid=1 password=\"pw\"");
    // type=3 is what broadcast sends, compared with 1 for a user and 2 for a channel in the tests
    // above.
    has("message", "message type=3 content=\"all  hands\" more=0");
    // Each sent command is logged under the server's name, without the id and without passwords.
    std::string log = home_.read("orvane.log");
    EXPECT_THAT(log, HasSubstr("  test: _send_ leave channel=2\n"));
    // The password is logged as empty even though "pw" went to the server.
    EXPECT_THAT(log, HasSubstr("  test: _send_ join chanid=1 password=\"\"\n"));
    EXPECT_THAT(log, Not(HasSubstr("\"pw\"")));
}

// ---- subscriptions and operators ----

TEST_F(ChatInfoTest, SubscribeSendsUnsubscribeFirst) {
    ts_.updateScript([](Script& s) {
        // Bob starts with 383 (ucbtavds). The server accepts the removal of "a" and the intercept.
        s.replies["unsubscribe"] = {"updateuser userid=100 sublocal=367", "ok"};
        s.replies["subscribe"] = {"updateuser userid=100 sublocal=65903", "ok"};
    });
    // The bare subscribe commands only print the current letters; the middle one removes one and
    // adds one.
    std::string out = run("subscribe bob\nsubscribe bob -a +U\nsubscribe bob\n");
    auto subs = sent("unsubscribe");
    auto adds = sent("subscribe");
    ASSERT_EQ(subs.size(), 1u);
    ASSERT_EQ(adds.size(), 1u);
    // Only the changed bits are sent, not the whole new set.
    EXPECT_THAT(subs[0], ContainsRegex("^unsubscribe userid=100 sublocal=16 id=[0-9]+$"));
    EXPECT_THAT(adds[0], ContainsRegex("^subscribe userid=100 sublocal=65536 id=[0-9]+$"));
    // The removal goes out and is answered before the addition.
    EXPECT_LT(idOf(subs[0]), idOf(adds[0]));
    EXPECT_THAT(out, HasSubstr("Subscriptions: ucbtavds\n"));
    // After the change the letters show what the server accepted, and stay so without changes.
    auto first = out.find("Subscriptions: ucbtvdsU\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("Subscriptions: ucbtvdsU\n", first + 1), std::string::npos);
}

TEST_F(ChatInfoTest, OpListsWholeIdMembersAndSendsChanges) {
    auto body = LoginScript::defaultBody();
    // Inserted after the first three default lines; the default body must have at least that many.
    body.insert(
        body.begin() + 3,
        "addchannel channel=\"/Games/\" chanid=3 parentid=1 name=\"Games\" operators=[100] protected=0");
    for (auto& l : body)
        if (l.find("name=\"Lobby\"") != std::string::npos) l += " operators=[1000]";
    setBody(body);
    ts_.updateScript([](Script& s) {
        // The reply makes Bob an operator of the Lobby too, so later listings include it.
        s.replies["op"] = {"updatechannel chanid=2 operators=[1000,100]", "ok"};
    });
    // Listings, a bad option, and one real change; only "op bob lobby" should reach the server.
    std::string out = run("op\nop -a bob\nop -x bob\nop bob lobby\n");
    auto ops = sent("op");
    ASSERT_EQ(ops.size(), 1u);
    // opstatus=1 grants operator status for Bob (100) in the Lobby (2).
    EXPECT_THAT(ops[0], ContainsRegex("^op userid=100 chanid=2 opstatus=1 id=[0-9]+$"));
    // Listing: Bob (100) is no member of [1000]; after the change both channels show.
    EXPECT_THAT(out, HasSubstr("\"Bob\" (bob): /Games/\n"));
    EXPECT_THAT(out, HasSubstr("\"Bob\" (bob): /Lobby/, /Games/\n"));
    EXPECT_THAT(out, HasSubstr("SyntaxError: Unknown option: -x"));
    EXPECT_THAT(out, HasSubstr("SyntaxError: No channels needed when just listing ops"));
}

// ---- summaries ----

TEST_F(ChatInfoTest, SummariesOverSeveralServers) {
    auto body = LoginScript::defaultBody();
    // Vic is a second user in the Lobby with a different client name and packet protocol than Bob.
    body.push_back(
        "loggedin userid=101 nickname=\"Vic\" statusmode=0 version=\"5.15\" packetprotocol=1 usertype=1 "
        "clientname=\"TeamTalk\"");
    body.push_back(
        "adduser userid=101 nickname=\"Vic\" chanid=2 packetprotocol=1 usertype=1 clientname=\"TeamTalk\"");
    setBody(body);
    // A second server where only the own user is present.
    TestServer lonely;
    // The second server's login has only the root channel and the own user.
    lonely.updateScript([](Script& s) {
        s.login.body = {"addchannel channel=\"/\" chanid=1 parentid=0",
                        "loggedin userid={userid} nickname=\"{nickname}\" packetprotocol=1"};
    });
    // Four servers: alpha and gamma share the same test server, delta does not log in by itself,
    // and gamma is hidden.
    std::string conf = block("alpha", ts_, "autologin = 1\n") + block("beta", lonely, "autologin = 1\n") +
                       block("delta", ts_) + block("gamma", ts_, "autologin = 1\nhidden = 1\n");
    std::string out = run(conf, "allSummary\nshortSummary\nshortSummary -t\nsummary -m alp\nsummary -q\n");

    // Gamma is logged in and counted among the 3 but has no lines of its own in the summary; delta
    // is disconnected and beta has no other users.
    EXPECT_THAT(out, HasSubstr("disconnected: delta\n"
                               "No users: beta\n"
                               "alpha - Users 2, active channels 1:\n"
                               "    /Lobby/ (2): \"Bob\" (bob), \"Vic\"\n"
                               "Server count 4: 3 loggedIn, 1 disconnected\n"));
    // Short form: voice clients in a channel by default; delta does not log in by itself.
    EXPECT_THAT(out, HasSubstr("> alpha (1): \"Vic\"\nServer count 4: 3 loggedIn, 1 disconnected\n"));
    // With -t the short summary lists Bob instead of Vic.
    EXPECT_THAT(out, HasSubstr("> alpha (1): \"Bob\" (bob)\nServer count 4"));
    // Matching "alp" selects alpha, and the own user, who joined no channel, is counted apart.
    EXPECT_THAT(out, HasSubstr("alpha - Users 3, active channels 1:\n    1 not in a channel: \"Tester\"\n"));
    // An unknown flag is rejected with an error naming it.
    EXPECT_THAT(out, HasSubstr("ValueError: Unrecognized flag or flags: q"));
}

// ---- information ----

TEST_F(ChatInfoTest, StatsUptimeForms) {
    // The counter is shared by every copy of the handler through the shared pointer, so each
    // querystats sees the next call number.
    auto calls = std::make_shared<std::atomic<int>>(0);
    ts_.updateScript([calls](Script& s) {
        s.handlers["querystats"] = [calls](Session&, const std::string&) -> std::vector<std::string> {
            // First call: full statistics; second: only uptime; every later call: an error.
            switch ((*calls)++) {
                case 0:
                    return {
                        "stats totaltx=1048577 totalrx=0 voicetx=0 voicerx=2048 videocaptx=0 videocaprx=0 "
                        "mediafiletx=0 mediafilerx=0 desktoptx=0 desktoprx=0 uptime=90061789 "
                        "usersserved=12 userspeak=3 filestx=5 filesrx=1025 extra=\"x y\"",
                        "ok"};
                case 1:
                    return {"stats uptime=3723004", "ok"};
                default:
                    return {"error number=3000 message=\"Command not authorized\""};
            }
        };
    });
    std::string out = run("stats\nstats\nstats\n");
    // 90061789 ms = 86400000 (1 day) + 3600000 + 60000 + 1000 + 789, printed as 1 day +
    // 01:01:01.789; voicerx 2048 bytes prints as 2.00 kb.
    EXPECT_THAT(out, HasSubstr("Server test up 1 day + 01:01:01.789\n"
                               "Data Transfer Statistics:\n"
                               "    Data Type       Received (RX)  Sent (Tx)\n"
                               "    Voice              2.00 kb        0 bytes\n"));
    // totaltx 1048577 bytes prints as 1.00 mb, filesrx 1025 as 1.00 kb, while values like 5 stay
    // in bytes; the unknown field "extra" is printed with its quotes removed.
    EXPECT_THAT(out, HasSubstr("    Total              0 bytes        1.00 mb\n"
                               "    File Transfers     1.00 kb        5 bytes\n"
                               "Total login count 12   Peak 3\n"
                               "extra: x y\n"));
    // 3723004 ms = 3600000 + 120000 + 3000 + 4, so 01:02:03.004 with no day part.
    EXPECT_THAT(out, HasSubstr("Server test up 01:02:03.004\n"));
    // Fields missing from the second reply are shown as 0.
    EXPECT_THAT(out, HasSubstr("Total login count 0   Peak 0\n"));
    // The error reply is printed as the raw server line after "> ".
    EXPECT_THAT(out, HasSubstr("> error number=3000 message=\"Command not authorized\"\n"));
    EXPECT_EQ(sent("querystats").size(), 3u);
}

TEST_F(ChatInfoTest, WhoIsNeverShowsPasswords) {
    auto body = LoginScript::defaultBody();
    // Bob is an operator in Games, but voice user lists name only 1000.
    body.insert(body.begin() + 3,
                "addchannel channel=\"/Games/\" chanid=3 parentid=1 name=\"Games\" operators=[100] "
                "voiceusers=[1000]");
    for (auto& l : body)
        if (l.rfind("adduser userid=100", 0) == 0)
            l += " password=\"hunter2\" ipaddr=\"::FFFF:127.0.0.1\" statusmsg=\"out to lunch\"";
    setBody(body);
    // whoIs and address for Bob, then whoIs with no name for the own user.
    std::string out = run("whoIs bob\naddress bob\nwhoIs\n");
    EXPECT_THAT(out, Not(HasSubstr("hunter2")));
    EXPECT_THAT(out, HasSubstr("UserId 100, Username bob, Nickname Bob\n"
                               "UserType 1, StatusMode 0 (out to lunch) for "));
    // The hostname in front of the address is optional, depending on name lookup.
    EXPECT_THAT(out, ContainsRegex("\nIP Address (localhost \\()?127\\.0\\.0\\.1\\)?\n"));
    EXPECT_THAT(out,
                HasSubstr("\nClient probe version 1, Packet Protocol 0\n"
                          "On channel 2 (/Lobby/)\n"
                          "Operator in /Games/\n"
                          "Local subscriptions 0x17f (ucbtavds), peer subscriptions 0x17f (ucbtavds)\n"));
    // Bob is not in any voice user list, so no speaking line is printed.
    EXPECT_THAT(out, Not(HasSubstr("Can speak in")));
    // address keeps the "::ffff:" form of the address (and the report has no trailing blank line).
    EXPECT_THAT(out, HasSubstr("(ucbtavds)\nOrvane test> IP Address ::FFFF:127.0.0.1\n"));
    // The own user: the account's rights as words relative to all.
    EXPECT_THAT(out, HasSubstr("\nuserrights 0x00f3ffff (all minus nickLocked statusLocked)\n"));
}

TEST_F(ChatInfoTest, ServerInformationCommands) {
    // Each information command once, with bad subcommands, options and protocol numbers mixed in;
    // nickname with no argument ends the input.
    std::string out = run(
        "server info\nserver\nmotd\nadmins\nversion\nversion bob\nvlist -px\nvlist x\nvlist -p\nvlist\nping\n"
        "cltypes\nnickname\n");
    EXPECT_THAT(out, HasSubstr("Server name Orvane Test Server\nRaw MOTD:\nWelcome to the test server.\n"
                               "TCP and UDP ports 10333\nServer version 5.23.0.5202, Protocol version "
                               "5.14\nMax users 1000, User timeout "
                               "(seconds) 60\nEvent logging flags: 0x7ffffff (all)\n"));
    // No Autosave line appears in the server info output.
    EXPECT_THAT(out, Not(HasSubstr("Autosave")));
    // A bare "server" lists its valid subcommands instead of sending anything.
    EXPECT_THAT(out, HasSubstr("Subcommand must be one of: info\n"));
    EXPECT_THAT(out, HasSubstr("\nWelcome to the test server.\n"));
    // The admins line for the own user shows the address and None.
    EXPECT_THAT(out, ContainsRegex("\"Tester\": 127\\.0\\.0\\.1, None\n"));
    EXPECT_THAT(out, HasSubstr("test server version 5.23.0.5202\n"));
    EXPECT_THAT(out, HasSubstr("\"Bob\" (bob):\n    probe version 1\n"));
    EXPECT_THAT(out, HasSubstr("Unknown packet protocol number: x\n"));
    EXPECT_THAT(out, HasSubstr("Unknown options: x\n"));
    EXPECT_THAT(out, HasSubstr("test - No users matched the filter.\n"));
    EXPECT_THAT(out, HasSubstr("test - Users 1, versions/clients 1:\n     1 pp0 probe 1: \"Bob\" (bob)\n"));
    // The ping reply time is printed in milliseconds with two decimals.
    EXPECT_THAT(out, ContainsRegex("> pong [0-9]+\\.[0-9][0-9] ms\n"));
    // The client count is 2: orvane itself and Bob's probe client, on the one logged-in server.
    EXPECT_THAT(out, ContainsRegex(
                         "Client names across 1 logged-in servers \\(2 clients\\):\n +1  Orvane \\(linux\\)\n"
                         "       1  probe\n"));
    EXPECT_THAT(out, HasSubstr("You are now \"Tester\"\n"));
    // Exactly one ping line reached the server.
    EXPECT_EQ(sent("ping").size(), 1u);
}

}  // namespace
}  // namespace orvane::test
