// Summaries of the server object: summary flags, selecting users by them, the channel summary and
// the version summary, and the state text written instead of a summary when not logged in.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "support/errors.h"
#include "testserver/testserver.h"

namespace orvane::test {
namespace {

using Texts = std::vector<std::string>;
using Flags = std::set<char>;

// Each case maps the typed flags to the set standardizeSummaryFlags returns. Upper case counts as
// lower case. An empty string or "a" gives the default a, c, n, t, v, and "m" adds m to that
// default. A flag from only one of the pairs c/n and t/v brings in both flags of the other pair:
// "c" gives c, t, v. All four letters also add a, as "cnvt" shows, while "cnt" does not.
TEST(SummaryFlags, Standardize) {
    struct Case {
        std::string in;
        Flags expected;
    };
    const std::vector<Case> cases = {
        {"", {'a', 'c', 'n', 't', 'v'}},
        {"a", {'a', 'c', 'n', 't', 'v'}},
        {"m", {'a', 'c', 'n', 't', 'v', 'm'}},
        {"M", {'a', 'c', 'n', 't', 'v', 'm'}},
        {"c", {'c', 't', 'v'}},
        {"t", {'t', 'c', 'n'}},
        {"cnvt", {'a', 'c', 'n', 't', 'v'}},
        {"vn", {'v', 'n'}},
        {"VN", {'v', 'n'}},
        {"cm", {'c', 't', 'v', 'm'}},
        {"ac", {'a', 'c', 'n', 't', 'v'}},
        {"cnt", {'c', 'n', 't'}},
    };
    // Streaming the input names the failing case, since the loop otherwise gives no clue which
    // entry broke.
    for (const auto& c : cases) EXPECT_EQ(TeamtalkServer::standardizeSummaryFlags(c.in), c.expected) << c.in;

    struct Bad {
        std::string in;
        std::string message;
    };
    // The message names each unknown letter once, in sorted order and separated by blanks: "cxx"
    // reports only x and "zyc" reports "y z". Known letters in the same string, such as c or m,
    // are left out of it.
    const std::vector<Bad> bad = {
        {"x", "Unrecognized flag or flags: x"},
        {"cxx", "Unrecognized flag or flags: x"},
        {"zyc", "Unrecognized flag or flags: y z"},
        {"mq", "Unrecognized flag or flags: q"},
    };
    for (const auto& b : bad) {
        try {
            TeamtalkServer::standardizeSummaryFlags(b.in);
            // Reached only when no ValueError was thrown. An exception of another type is not
            // caught here and escapes the loop, failing the whole test.
            ADD_FAILURE() << "no failure for " << b.in;
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), b.message);
        }
    }
}

// Summaries are only produced in the logged-in state, which SetUp sets last. The own user is
// needed because the "m" flag alone brings it into any selection.
class SummariesTest : public ReportFixture {
  protected:
    // Root (1), /Lobby/ (2) and /Lobby/Quiet/ (3); the own user "Me" (id 1) outside any channel.
    void SetUp() override {
        ReportFixture::SetUp();
        addChannel("1", "0", "");
        addChannel("2", "1", "Lobby");
        addChannel("3", "2", "Quiet");
        addUser("1", {{"nickname", "Me"}, {"packetprotocol", "1"}});
        // Marking user 1 as the own user is what keeps "Me" out of every selection and count below
        // unless "m" is given.
        setMe("1");
        // Without this the summaries write the state text instead, as StateInsteadOfSummary
        // checks.
        s->setState(ServerState::loggedIn);
    }
    // Keeps the order of the given users, so comparisons check order as well as membership.
    std::vector<std::string> ids(const std::vector<UserPtr>& users) {
        std::vector<std::string> out;
        for (const auto& u : users) out.push_back(u->str("userid"));
        return out;
    }
};

// User 5 has no packetprotocol and no chanid, yet counts as text ("t" selects 3 and 5) and as not
// in a channel ("n" selects 4 and 5). An empty chanid, as for user 4, also means not in a channel.
TEST_F(SummariesTest, ApplyFlags) {
    addUser("2", {{"nickname", "voice in"}, {"packetprotocol", "1"}, {"chanid", "2"}});
    addUser("3", {{"nickname", "text in"}, {"packetprotocol", "0"}, {"chanid", "2"}});
    addUser("4", {{"nickname", "voice out"}, {"packetprotocol", "3"}, {"chanid", ""}});
    addUser("5", {{"nickname", "text out, no protocol"}});
    std::vector<UserPtr> all;
    // The expected lists assume s->users yields the users in id order 1 to 5.
    for (const auto& [id, u] : s->users) all.push_back(u);
    struct Case {
        std::string flags;
        Texts expected;
    };
    const std::vector<Case> cases = {
        {"", {"2", "3", "4", "5"}},
        {"m", {"1", "2", "3", "4", "5"}},
        {"c", {"2", "3"}},
        {"n", {"4", "5"}},
        {"t", {"3", "5"}},
        {"v", {"2", "4"}},
        {"vn", {"4"}},
        {"tc", {"3"}},
        {"vnm", {"1", "4"}},
    };
    // applySummaryFlags takes the standardized set, so each flag string goes through
    // standardizeSummaryFlags first.
    for (const auto& c : cases)
        EXPECT_EQ(ids(s->applySummaryFlags(all, TeamtalkServer::standardizeSummaryFlags(c.flags))),
                  c.expected)
            << c.flags;
    // The order of the given sequence is kept.
    std::vector<UserPtr> reversed(all.rbegin(), all.rend());
    // Without "m" the own user 1 is dropped from the reversed sequence, leaving 5, 4, 3, 2.
    EXPECT_EQ(ids(s->applySummaryFlags(reversed, TeamtalkServer::standardizeSummaryFlags("a"))),
              (Texts{"5", "4", "3", "2"}));
}

// The header counts the selected users: Dave plus the three in the root channel make 4, and "Me"
// is left out without "m". The not-in-a-channel line is not counted as an active channel. The root
// channel is named in words, and the names are listed ignoring case.
TEST_F(SummariesTest, ChannelSummary) {
    addUser("10", {{"nickname", "carol"}, {"chanid", "1"}});
    addUser("11", {{"nickname", "Alice"}, {"chanid", "1"}});
    addUser("12", {{"nickname", "bob"}, {"chanid", "1"}});
    addUser("13", {{"nickname", "Dave"}});
    s->summarizeChannels();
    EXPECT_EQ(takeOut(), Texts{"main - Users 4, active channels 1:\n"
                               "    1 not in a channel: \"Dave\"\n"
                               "    the root channel (3): \"Alice\", \"bob\", \"carol\""});
    // A summary only writes text; it queues no events.
    EXPECT_TRUE(takeEvents().empty());
}

// With "am" the count is 6: Me, Zed, anon, Old, Lost and out. Users in channels 2, 3 and 8 and the
// stored /Stored/ path make 4 active channels. A user without a nickname is shown by username in
// parentheses, unquoted. An unknown channel id is shown as <channel8>.
TEST_F(SummariesTest, ChannelSummaryPathsAndFlags) {
    addUser("10", {{"nickname", "Zed"}, {"chanid", "3"}, {"packetprotocol", "1"}});
    addUser("11", {{"username", "anon"}, {"chanid", "2"}, {"packetprotocol", "0"}});
    addUser("12", {{"nickname", "Old"}, {"chanid", "2"}, {"channel", "/Stored/"}});  // own entry wins
    addUser("13", {{"nickname", "Lost"}, {"chanid", "8"}});                          // channel not in model
    addUser("14", {{"nickname", "out"}, {"packetprotocol", "1"}});
    s->summarizeChannels("am");
    EXPECT_EQ(takeOut(), Texts{"main - Users 6, active channels 4:\n"
                               "    2 not in a channel: \"Me\", \"out\"\n"
                               "    /Lobby/ (1): (anon)\n"
                               "    /Lobby/Quiet/ (1): \"Zed\"\n"
                               "    /Stored/ (1): \"Old\"\n"
                               "    <channel8> (1): \"Lost\""});
    // "v" keeps packet protocol 1 only: Zed and out. Me is dropped without "m", anon has protocol
    // 0, and Old and Lost have none.
    s->summarizeChannels("v");
    EXPECT_EQ(takeOut(), Texts{"main - Users 2, active channels 1:\n"
                               "    1 not in a channel: \"out\"\n"
                               "    /Lobby/Quiet/ (1): \"Zed\""});
}

// Only the own user exists, so nobody is selected. The default flags report that no users are
// connected, while the explicit "vn" reports that none matched.
TEST_F(SummariesTest, NobodyToSummarize) {
    s->summarizeChannels();
    s->summarizeChannels("vn");
    s->summarizeVersions();
    EXPECT_EQ(takeOut(), (Texts{"main - No users are connected.", "main - No matching users are connected.",
                                "main - No users are connected."}));
    // Bad flags fail before anything is written.
    EXPECT_THROW(s->summarizeChannels("q"), ValueError);
    // The rejected flag string left no partial summary behind.
    EXPECT_TRUE(takeOut().empty());
}

// Users are grouped by packet protocol, client name and version, with names within a group ordered
// ignoring case ("A" before "b"). The argument filters by packet protocol: -1 drops protocol 0, 0
// keeps only it, and 7 matches nobody.
TEST_F(SummariesTest, VersionSummary) {
    addUser(
        "10",
        {{"nickname", "b"}, {"packetprotocol", "1"}, {"clientname", "TeamTalk"}, {"version", "5.15.0.5000"}});
    addUser(
        "11",
        {{"nickname", "A"}, {"packetprotocol", "1"}, {"clientname", "TeamTalk"}, {"version", "5.15.0.5000"}});
    addUser("12", {{"nickname", "Txt"}, {"packetprotocol", "0"}});
    s->summarizeVersions();
    EXPECT_EQ(takeOut(), Texts{"main - Users 3, versions/clients 2:\n"
                               "     1 pp0: \"Txt\"\n"
                               "     2 pp1 TeamTalk 5.15.0.5000: \"A\", \"b\""});

    s->summarizeVersions(-1);
    EXPECT_EQ(takeOut(), Texts{"main - Users 2, versions/clients 1:\n"
                               "     2 pp1 TeamTalk 5.15.0.5000: \"A\", \"b\""});
    s->summarizeVersions(0);
    EXPECT_EQ(takeOut(), Texts{"main - Users 1, versions/clients 1:\n"
                               "     1 pp0: \"Txt\""});
    s->summarizeVersions(7);
    EXPECT_EQ(takeOut(), Texts{"main - No users matched the filter."});
}

// A missing packet protocol shows as pp<unknown> and sorts after pp0 and pp1. A missing client
// name leaves an empty field, hence the two blanks in "pp1  5.9". A missing version adds nothing
// after the client name.
TEST_F(SummariesTest, VersionSummaryLabels) {
    addUser("10", {{"nickname", "Same"}, {"clientname", "Bot"}});  // no packet protocol
    addUser("11", {{"nickname", "Same"}, {"clientname", "Bot"}});  // identical name counts once
    addUser("12", {{"nickname", "v"}, {"packetprotocol", "1"}, {"version", "5.9"}});
    addUser("13", {{"nickname", "w"}, {"packetprotocol", "0"}, {"clientname", "TTCom"}});
    s->summarizeVersions();
    EXPECT_EQ(takeOut(), Texts{"main - Users 3, versions/clients 3:\n"
                               "     1 pp0 TTCom: \"w\"\n"
                               "     1 pp1  5.9: \"v\"\n"
                               "     1 pp<unknown> Bot: \"Same\""});
    // -1 leaves out only the packet protocol text "0"; an unknown one stays.
    s->summarizeVersions(-1);
    EXPECT_EQ(takeOut(), Texts{"main - Users 2, versions/clients 2:\n"
                               "     1 pp1  5.9: \"v\"\n"
                               "     1 pp<unknown> Bot: \"Same\""});
}

// A user is connected but none passes -1, so the text says no user matched the filter rather than
// that none is connected.
TEST_F(SummariesTest, VersionSummaryWithoutOthers) {
    addUser("12", {{"nickname", "Txt"}, {"packetprotocol", "0"}});
    s->summarizeVersions(-1);
    EXPECT_EQ(takeOut(), Texts{"main - No users matched the filter."});
}

TEST_F(SummariesTest, StateInsteadOfSummary) {
    s->setState(ServerState::disconnected);
    s->summarizeChannels();
    s->summarizeVersions();
    // Each summary call writes the server name followed by the state text, and no summary.
    EXPECT_EQ(takeOut(), (Texts{"main - disconnected", "main - disconnected"}));
    EXPECT_EQ(s->stateText(), "disconnected");
}

// A live connection to the test server gives the connection its own state. stateText joins the two
// states with "/" when they differ.
TEST_F(SummariesTest, StateWithConnectionState) {
    testserver::TestServer ts;
    auto srv = std::make_shared<TeamtalkServer>("127.0.0.1", ts.port(), "main", AttrDict{}, services);
    ASSERT_TRUE(srv->connect());
    srv->setState(ServerState::loggingIn);
    EXPECT_EQ(srv->stateText(), "loggingIn/connected");
    // Discards what connecting wrote, so the next comparison sees only the two summary lines.
    takeOut();
    srv->summarizeChannels();
    srv->summarizeVersions();
    EXPECT_EQ(takeOut(), (Texts{"main - loggingIn/connected", "main - loggingIn/connected"}));
    // The connection's state is left out when it is the same.
    srv->setState(ServerState::connected);
    EXPECT_EQ(srv->stateText(), "connected");
    srv->disconnect();
}

}  // namespace
}  // namespace orvane::test
