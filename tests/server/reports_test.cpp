// Change reports and display names of the server object: merges with their reports, status
// changes with their age, flag change names, durations, user and channel names, incoming messages,
// UDP address splitting, and the .tt text and tt:// link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_fixture.h"
#include "support/errors.h"

namespace orvane::test {
namespace {

using Texts = std::vector<std::string>;

// Every event text starts with "main - ", the fixture server's name, then the category and the
// items. The fixture's clock drives all status ages below.
class ReportsTest : public ReportFixture {};

// ---- merging and change reports ----

struct MergeCase {
    const char* what;
    // Text placed after "main - " and before the colon. An empty category drops the colon too, as
    // the name-order case shows.
    std::string category;
    AttrDict old;
    AttrDict parms;
    Texts expected;  // event texts
};

// With the silent flag left off, updateParms merges parms into the record and writes one event
// listing the reported changes in name order, joined by ", ". A nickname change shows only the new
// value, and other names show old and new. motd and statustime are merged but not reported.
TEST_F(ReportsTest, MergeReportsWhatChanged) {
    const std::vector<MergeCase> cases = {
        {"nickname only",
         "\"Radio\" (radio)",
         {{"userid", "5"}, {"nickname", "Radio"}, {"username", "radio"}},
         {{"userid", "5"}, {"nickname", "Radio2"}, {"username", "radio"}},
         {"main - \"Radio\" (radio): nickname changed to \"Radio2\""}},
        {"topic set from empty",
         "/Lobby/",
         {{"topic", ""}},
         {{"topic", "Welcome"}},
         {"main - /Lobby/: topic \"Welcome\""}},
        {"topic set from absent",
         "/Lobby/",
         {},
         {{"topic", "Welcome"}},
         {"main - /Lobby/: topic \"Welcome\""}},
        {"topic cleared",
         "/Lobby/",
         {{"topic", "Welcome"}},
         {{"topic", ""}},
         {"main - /Lobby/: topic cleared"}},
        {"other name changed",
         "x",
         {{"usertype", "1"}},
         {{"usertype", "2"}},
         {"main - x: usertype changed from \"1\" to \"2\""}},
        {"list element changed",
         "x",
         {{"opchannels", "[1,2]"}},
         {{"opchannels", "[1,3]"}},
         {"main - x: opchannels[2] changed from \"2\" to \"3\""}},
        {"list elements changed",
         "x",
         {{"opchannels", "[1,2,3]"}},
         {{"opchannels", "[4,2,5]"}},
         {"main - x: opchannels[1] changed from \"1\" to \"4\", opchannels[3] changed from \"3\" to \"5\""}},
        {"list grew",
         "x",
         {{"opchannels", "[1]"}},
         {{"opchannels", "[1,3]"}},
         {"main - x: opchannels changed from \"[1]\" to \"[1,3]\""}},
        {"udp port only", "x", {{"udpaddr", "192.0.2.7:5000"}}, {{"udpaddr", "192.0.2.7:5001"}}, {}},
        {"udp address from none",
         "x",
         {{"udpaddr", "0.0.0.0:0"}},
         {{"udpaddr", "192.0.2.7:5000"}},
         {"main - x: udpaddr \"192.0.2.7\""}},
        {"udp address from IPv6 none",
         "x",
         {{"udpaddr", "[::]:0"}},
         {{"udpaddr", "[2001:db8::1]:5000"}},
         {"main - x: udpaddr \"[2001:db8::1]\""}},
        {"udp address gone",
         "x",
         {{"udpaddr", "192.0.2.7:5000"}},
         {{"udpaddr", "0.0.0.0:0"}},
         {"main - x: udpaddr cleared"}},
        {"local subscriptions",
         "x",
         {{"sublocal", "383"}},    // u c b t a v d s
         {{"sublocal", "65918"}},  // u off, U on
         {"main - x: local subscription changes -u +U"}},
        {"remote subscriptions from absent",
         "x",
         {},
         {{"subpeer", "3"}},
         {"main - x: remote subscription changes +uc"}},
        {"remote subscriptions removed only",
         "x",
         {{"subpeer", "7"}},
         {{"subpeer", "1"}},
         {"main - x: remote subscription changes -cb"}},
        {"log events",
         "Server update",
         {{"logevents", "3"}},
         {{"logevents", "6"}},
         {"main - Server update: log events removed connect added login"}},
        {"log events added only",
         "Server update",
         {{"logevents", "0"}},
         {{"logevents", "1536"}},
         {"main - Server update: log events added status join"}},
        {"items in name order, no category",
         "",
         {{"b", "1"}, {"a", "1"}},
         {{"b", "2"}, {"a", "2"}},
         {"main - a changed from \"1\" to \"2\", b changed from \"1\" to \"2\""}},
        {"derived and motd entries are not reported",
         "x",
         {{"motd", "old"}, {"statustime", "5.0"}},
         {{"motd", "new"}, {"statustime", "6.0"}},
         {}},
        {"nothing changed", "x", {{"nickname", "A"}}, {{"nickname", "A"}}, {}},
    };
    // Log events are traced the same way. 3 to 6 clears bit 0 and sets bit 2, read as removed
    // connect and added login, and 0 to 1536 sets bits 9 and 10, added status join.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AttrDict rec = c.old;
        s->updateParms(c.category, rec, c.parms);
        EXPECT_EQ(takeEvents(), c.expected);
        // Whether reported or not, every incoming value ends up in the record.
        for (const auto& [name, value] : c.parms) EXPECT_EQ(rec.get(name), value) << name;
    }
    // Change reports go only to the event output, never to the plain one.
    EXPECT_TRUE(takeOut().empty());
}

// Passing true as the fourth argument merges silently: new names are added, unmentioned ones are
// kept, and no event is written.
TEST_F(ReportsTest, SilentMergeUpdatesWithoutReport) {
    AttrDict rec{{"nickname", "A"}, {"topic", "x"}};
    s->updateParms("cat", rec, AttrDict{{"nickname", "B"}, {"extra", "1"}}, true);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(rec, (AttrDict{{"nickname", "B"}, {"topic", "x"}, {"extra", "1"}}));
}

// The last argument names old entries to keep. Other old entries missing from parms are dropped,
// and the drop is reported like any change, here as topic cleared.
TEST_F(ReportsTest, PreserveKeepsOnlyNamedOldEntries) {
    addChannel("1", "0", "");
    addChannel("2", "1", "Lobby");
    auto lock = s->lockModel();
    AttrDict& rec = s->channels["2"];
    rec.set("topic", "Welcome");
    rec.set("password", "pw");
    // password arrives unchanged, and chanid and name match the stored ones, so the dropped topic
    // is the only reportable change. parentid and channel survive because they are named.
    s->updateParms("/Lobby/", rec, AttrDict{{"chanid", "2"}, {"name", "Lobby"}, {"password", "pw"}}, false,
                   {"parentid", "channel"});
    // The report is written once the model lock is let go, never under it.
    EXPECT_TRUE(takeEvents().empty());
    lock.unlock();
    EXPECT_EQ(takeEvents(), Texts{"main - /Lobby/: topic cleared"});
    // topic is gone from the record, while the preserved parentid and channel still hold what
    // addChannel computed.
    EXPECT_FALSE(rec.contains("topic"));
    EXPECT_EQ(rec.str("parentid"), "1");
    EXPECT_EQ(rec.str("channel"), "/Lobby/");
}

// A channel's path is its parent's path plus its own name and a slash. The root, with an empty
// name, is "/".
TEST_F(ReportsTest, ChannelPaths) {
    addChannel("1", "0", "");
    addChannel("2", "1", "Lobby");
    addChannel("3", "2", "Quiet");
    addChannel("9", "42", "Orphan");  // parent not in the model
    auto lock = s->lockModel();
    EXPECT_EQ(s->channels["1"].str("channel"), "/");
    EXPECT_EQ(s->channels["2"].str("channel"), "/Lobby/");
    EXPECT_EQ(s->channels["3"].str("channel"), "/Lobby/Quiet/");
    // The unknown parent 42 contributes no prefix, so the path is just /Orphan/.
    EXPECT_EQ(s->channels["9"].str("channel"), "/Orphan/");

    // A root without parentid at all.
    AttrDict root;
    // A missing parentid gives the same result as a root: chanid 1 with an empty name still yields
    // "/".
    s->updateParms("", root, AttrDict{{"chanid", "1"}, {"name", ""}}, true);
    EXPECT_EQ(root.str("channel"), "/");

    // Moving a known channel recomputes only its own path.
    s->updateParms("", s->channels["2"], AttrDict{{"parentid", "3"}}, true);
    // Channel 2 now sits under 3, and 3's stored path /Lobby/Quiet/ is used as it stands. So 2
    // gets /Lobby/Quiet/Lobby/, while 3 keeps its old path although it lies under 2.
    EXPECT_EQ(s->channels["2"].str("channel"), "/Lobby/Quiet/Lobby/");
    EXPECT_EQ(s->channels["3"].str("channel"), "/Lobby/Quiet/");

    // Neither name nor parentid (or parentid without a known chanid): the path stays.
    AttrDict rec{{"name", "A"}, {"channel", "/kept/"}};
    s->updateParms("", rec, AttrDict{{"topic", "t"}}, true);
    s->updateParms("", rec, AttrDict{{"parentid", "2"}}, true);
    EXPECT_EQ(rec.str("channel"), "/kept/");
}

// statustime is stamped from the clock, written with six decimals, when a status field first
// arrives. A nickname alone does not stamp.
TEST_F(ReportsTest, StatusTimeStampedOnFirstStatus) {
    clock = 1234.5;
    AttrDict rec{{"userid", "5"}};
    s->updateParms("", rec, AttrDict{{"nickname", "A"}}, true);
    EXPECT_FALSE(rec.contains("statustime"));
    s->updateParms("", rec, AttrDict{{"statusmsg", "x"}}, true);
    EXPECT_EQ(rec.str("statustime"), "1234.500000");
    clock = 2000;
    s->updateParms("", rec, AttrDict{{"statusmode", "1"}}, true);  // silent merges keep the stamp
    EXPECT_EQ(rec.str("statustime"), "1234.500000");
}

// ---- status reports ----

struct StatusStep {
    double at;  // clock
    AttrDict parms;
    Texts expected;
};

// Each case replays its steps on one record, and each step sets the clock, merges and checks the
// event. The age is clock minus statustime, rounded to whole seconds and shown as HH:MM:SS. With
// no stamp, no age is shown.
TEST_F(ReportsTest, StatusChangesWithAge) {
    struct Case {
        const char* what;
        AttrDict old;
        std::vector<StatusStep> steps;
    };
    // Known bits have names: bit 0 idle or active, bit 1 question (reported only when set), bits 8
    // and 12 together as gender (0 m, 1 f, 2 n, 3 gender4), bit 9 video and bit 11 streaming.
    // Other bits read onN or offN, with N their 1-based position among the remaining bits: 1024 is
    // bit 10, the seventh of them, and 2147483648 is the 26th.
    const std::vector<Case> cases = {
        {"idle with message, then active two minutes later",
         {{"statusmode", "0"}},
         {{100, {{"statusmode", "1"}, {"statusmsg", "Away"}}, {"main - u: status idle (Away)"}},
          {220,
           {{"statusmode", "0"}, {"statusmsg", ""}},
           {"main - u: status active, last status change 00:02:00 ago"}}}},
        {"twelve minutes",
         {{"statusmode", "0"}, {"statustime", "100.0"}},
         {{820,
           {{"statusmode", "1"}, {"statusmsg", "Away"}},
           {"main - u: status idle (Away), last status change 00:12:00 ago"}}}},
        {"question cleared alone", {{"statusmode", "2"}}, {{100, {{"statusmode", "0"}}, {}}}},
        {"question cleared while going active",
         {{"statusmode", "3"}},
         {{100, {{"statusmode", "0"}}, {"main - u: status active"}}}},
        {"question set",
         {{"statusmode", "0"}},
         {{100, {{"statusmode", "2"}}, {"main - u: status question"}}}},
        {"unnamed bit 0x400",
         {{"statusmode", "0"}},
         {{100, {{"statusmode", "1024"}}, {"main - u: status on7"}}}},
        {"unnamed bit 0x4 off",
         {{"statusmode", "4"}},
         {{100, {{"statusmode", "0"}}, {"main - u: status off1"}}}},
        {"highest bit",
         {{"statusmode", "0"}},
         {{100, {{"statusmode", "2147483648"}}, {"main - u: status on26"}}}},
        {"gender female", {{"statusmode", "0"}}, {{100, {{"statusmode", "256"}}, {"main - u: status f"}}}},
        {"gender both bits",
         {{"statusmode", "256"}},
         {{100, {{"statusmode", "4352"}}, {"main - u: status gender4"}}}},
        {"gender neutral to male",
         {{"statusmode", "4096"}},
         {{100, {{"statusmode", "0"}}, {"main - u: status m"}}}},
        {"video and streaming",
         {{"statusmode", "512"}},
         {{100, {{"statusmode", "2049"}}, {"main - u: status idle, disabled video, started streaming"}}}},
        {"video on, streaming off",
         {{"statusmode", "2048"}},
         {{100, {{"statusmode", "512"}}, {"main - u: status enabled video, stopped streaming"}}}},
        {"message only",
         {{"statusmode", "0"}},
         {{100, {{"statusmsg", "Back soon"}}, {"main - u: status message \"Back soon\""}}}},
        {"message cleared",
         {{"statusmode", "0"}, {"statusmsg", "Away"}},
         {{100, {{"statusmsg", ""}}, {"main - u: status message cleared"}}}},
        {"message cleared while a bit changes",
         {{"statusmode", "0"}, {"statusmsg", "Away"}},
         {{100, {{"statusmode", "1"}, {"statusmsg", ""}}, {"main - u: status idle"}}}},
        {"absent mode counts as 0", {}, {{100, {{"statusmode", "1"}}, {"main - u: status idle"}}}},
        {"age under half a second is no age",
         {{"statusmode", "0"}, {"statustime", "99.6"}},
         {{100, {{"statusmode", "1"}}, {"main - u: status idle"}}}},
        {"status with another change: one status item in name order",
         {{"statusmode", "0"}, {"nickname", "A"}},
         {{100,
           {{"statusmode", "1"}, {"statusmsg", "x"}, {"nickname", "B"}},
           {"main - u: nickname changed to \"B\", status idle (x)"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AttrDict rec = c.old;
        // A status message goes in parentheses after the mode items. Alone it reports message
        // "..." or message cleared. Clearing it during a bit change is not mentioned.
        for (const auto& step : c.steps) {
            // In the first case the step at 100 stamps the record, then 220 - 100 = 120 s prints
            // 00:02:00. A stamp of 99.6 at clock 100 is 0.4 s, which rounds to no age.
            clock = step.at;
            s->updateParms("u", rec, step.parms);
            EXPECT_EQ(takeEvents(), step.expected);
        }
    }
}

// The change from 2 to 0 clears only the question bit, so nothing is reported and the stamp stays.
// The next reported change measures 400 - 100 = 300 s and then restamps to 400.
TEST_F(ReportsTest, StatusStampMovesOnlyWhenReported) {
    AttrDict rec{{"statusmode", "2"}, {"statustime", "100.000000"}};
    clock = 400;
    s->updateParms("u", rec, AttrDict{{"statusmode", "0"}});  // nothing reported
    EXPECT_EQ(rec.str("statustime"), "100.000000");
    s->updateParms("u", rec, AttrDict{{"statusmode", "1"}});
    EXPECT_EQ(takeEvents(), Texts{"main - u: status idle, last status change 00:05:00 ago"});
    EXPECT_EQ(rec.str("statustime"), "400.000000");
}

TEST_F(ReportsTest, StatusChangedBeforeLogin) {
    // The stamp was set while the login burst arrived (within 5 s of the login).
    {
        auto lock = s->lockModel();
        s->logintime = 103.0;
    }
    AttrDict rec{{"statusmode", "0"}, {"statustime", "100.0"}};
    clock = 700;
    // The stamp 100.0 is 3 s before logintime 103.0, so the age 700 - 100 = 600 s is flagged as
    // predating the login.
    s->updateParms("u", rec, AttrDict{{"statusmode", "1"}});
    EXPECT_EQ(takeEvents(),
              Texts{"main - u: status idle, last status change was before your login 00:10:00 ago"});
    // The next change is measured from a stamp made after the login.
    clock = 760;
    // The previous report restamped the record at 700, which is after the login, so 760 - 700 = 60
    // s carries no login remark.
    s->updateParms("u", rec, AttrDict{{"statusmode", "0"}});
    EXPECT_EQ(takeEvents(), Texts{"main - u: status active, last status change 00:01:00 ago"});
}

// doStatus appends its item to the caller's list rather than replacing it. It stamps the record
// with the current clock, just as a reported change does.
TEST_F(ReportsTest, DoStatusAddsToList) {
    AttrDict old{{"statusmode", "0"}};
    AttrDict rec{{"statusmode", "1"}};
    std::vector<std::string> items{"first"};
    clock = 50;
    s->doStatus(items, rec, old);
    EXPECT_EQ(items, (Texts{"first", "status idle"}));
    EXPECT_EQ(rec.str("statustime"), "50.000000");
}

// ---- flag change names ----

TEST(ReportBits, DoFlagBits) {
    // doFlagBits compares old and new within the chosen bits, where bits 0 means all 32. Names can
    // be one per chosen bit: a single name is used only when the bit turns on, and a pair gives
    // the off and on names. With four names for two bits, they name each packed value, so 2 picks
    // the third. Without names, bits read onN or offN by 1-based position, and an empty name
    // reports nothing.
    struct Case {
        std::uint32_t old, nw, bits;
        std::vector<BitName> names;
        Texts expected;
    };
    const std::vector<Case> cases = {
        {0, 2, 3, {"b1", "b2"}, {"b2"}},
        {0, 2, 3, {"a", "b", "c", "d"}, {"c"}},
        {0, 2, 3, {}, {"on2"}},
        {2, 0, 3, {"b1", "b2"}, {}},
        {2, 0, 3, {"a", "b", "c", "d"}, {"a"}},
        {2, 0, 3, {}, {"off2"}},
        {1, 1, 3, {"a", "b", "c", "d"}, {}},                                // no change, no name
        {0, 2, 3, {"a", "b", "", "d"}, {}},                                 // empty name: nothing
        {0, 5, 0, {}, {"on1", "on3"}},                                      // all 32 bits in place
        {0x80000000u, 0, 0, {}, {"off32"}},                                 //
        {0, 0x41, 0x41, {{"gone", "here"}, "second"}, {"here", "second"}},  // pairs and singles
        {0x41, 0, 0x41, {{"gone", "here"}, "second"}, {"gone"}},
        {0, 0x400, 0xFFFFE4FCu, {}, {"on7"}},  // positions among the chosen bits
        {0, 0x1100, 0x1100, {"m", "f", "n", "gender4"}, {"gender4"}},
        {0x1000, 0x100, 0x1100, {"m", "f", "n", "gender4"}, {"f"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(TeamtalkServer::doFlagBits(c.old, c.nw, c.bits, c.names), c.expected) << "case " << i;
    }
}

// collectBits packs the chosen bits into the low positions in their order. mask has count low
// bits, and old and nw hold the matching values. For bits 0x8000000A (bits 1, 3 and 31), old
// 0x80000002 sets packed bits 0 and 2, giving 0x5, and nw 0x8 sets packed bit 1, giving 0x2. No
// chosen bits gives all zeros.
TEST(ReportBits, CollectBits) {
    struct Case {
        std::uint32_t bits, old, nw;
        CollectedBits expected;
    };
    const std::vector<Case> cases = {
        {0x1100, 0x100, 0x1000, {0x3, 0x1, 0x2, 2}},
        {0x1100, 0xFFFFFFFFu, 0, {0x3, 0x3, 0x0, 2}},
        {0x1, 0, 1, {0x1, 0, 1, 1}},
        {0x8000000Au, 0x80000002u, 0x8, {0x7, 0x5, 0x2, 3}},
        {0, 0xFF, 0xFF, {0, 0, 0, 0}},
        {0xFFFFFFFFu, 0x12345678u, 0x9ABCDEF0u, {0xFFFFFFFFu, 0x12345678u, 0x9ABCDEF0u, 32}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = TeamtalkServer::collectBits(cases[i].bits, cases[i].old, cases[i].nw);
        const auto& e = cases[i].expected;
        EXPECT_EQ(r.mask, e.mask) << "case " << i;
        EXPECT_EQ(r.old, e.old) << "case " << i;
        EXPECT_EQ(r.nw, e.nw) << "case " << i;
        EXPECT_EQ(r.count, e.count) << "case " << i;
    }
}

// ---- durations ----

TEST(ReportDurations, SecsToTime) {
    // secsToTime rounds to whole seconds (0.4 to 0, 0.5 to 1) and turns negatives into zero. Hours
    // never wrap, so 360000 s is 100:00:00. With days set, a day count is put in front only from
    // 86400 s on: 90061 is 1 day, 1 h, 1 min and 1 s.
    struct Case {
        double secs;
        bool days;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {0, false, "00:00:00"},      {0.4, false, "00:00:00"},      {0.5, false, "00:00:01"},
        {3725, false, "01:02:05"},   {59.6, false, "00:01:00"},     {360000, false, "100:00:00"},
        {90061, true, "1:01:01:01"}, {86400, true, "1:00:00:00"},   {86399, true, "23:59:59"},
        {90061, false, "25:01:01"},  {864000, true, "10:00:00:00"}, {-3, false, "00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(TeamtalkServer::secsToTime(c.secs, c.days), c.expected) << c.secs;

    // The string form trims spaces before parsing. Empty, non-numeric, trailing-text, infinite,
    // NaN or too-large values throw ValueError, as does 1e300 passed as a double.
    EXPECT_EQ(TeamtalkServer::secsToTime(std::string("3725"), false), "01:02:05");
    EXPECT_EQ(TeamtalkServer::secsToTime(std::string(" 59.6 "), false), "00:01:00");
    EXPECT_EQ(TeamtalkServer::secsToTime(std::string("90061"), true), "1:01:01:01");
    EXPECT_THROW(TeamtalkServer::secsToTime(1e300), ValueError);
    for (const char* bad : {"", "abc", "12x", "inf", "nan", "1e300"})
        EXPECT_THROW(TeamtalkServer::secsToTime(std::string(bad), false), ValueError) << bad;
}

// The first three names match the letters u, c and b traced for bits 0 to 2 in the merge cases.
TEST(ReportNames, SubBitNames) {
    EXPECT_EQ(TeamtalkServer::subBitNames(),
              (Texts{"user messages", "channel messages", "broadcast messages", "typing notifications",
                     "audio", "video", "desktop", "desktopAccess", "stream"}));
}

// ---- display names ----

TEST_F(ReportsTest, UserDisplayNames) {
    const AttrDict radio{
        {"userid", "12"},           {"nickname", "Radio"},   {"username", "radio"},        {"usertype", "2"},
        {"clientname", "TeamTalk"}, {"ipaddr", "192.0.2.7"}, {"udpaddr", "192.0.2.7:5000"}};
    struct Case {
        const char* what;
        AttrDict user;
        std::string flags;
        std::string expected;
    };
    // Copies radio and overwrites the given entries, so each case differs from it in one or two
    // values.
    auto with = [&](std::initializer_list<AttrDict::Entry> changes) {
        AttrDict u = radio;
        for (const auto& [k, v] : changes) u.set(k, v);
        return u;
    };
    const std::vector<Case> cases = {
        {"no flags", radio, "", "\"Radio\" (radio)"},
        {"all flags", radio, "tdc", "Admin \"Radio\" (radio) TeamTalk from 192.0.2.7 (userid 12)"},
        {"flag order does not matter", radio, "cdt",
         "Admin \"Radio\" (radio) TeamTalk from 192.0.2.7 (userid 12)"},
        {"details", radio, "d", "\"Radio\" (radio) from 192.0.2.7 (userid 12)"},
        {"client", radio, "c", "\"Radio\" (radio) TeamTalk"},
        {"client name absent", with({{"clientname", ""}}), "c", "\"Radio\" (radio)"},
        {"user type 1", with({{"usertype", "1"}}), "t", "User \"Radio\" (radio)"},
        {"other user type", with({{"usertype", "7"}}), "t", "UserType7 \"Radio\" (radio)"},
        {"no username", with({{"username", ""}}), "", "\"Radio\""},
        {"username only", with({{"nickname", ""}}), "", "(radio)"},
        {"UDP address", with({{"ipaddr", ""}, {"udpaddr", "192.0.2.8:5000"}}), "d",
         "\"Radio\" (radio) from UDP 192.0.2.8 (userid 12)"},
        {"unset addresses", with({{"ipaddr", "0.0.0.0"}, {"udpaddr", "0.0.0.0:0"}}), "d",
         "\"Radio\" (radio) (userid 12)"},
        {"nameless", with({{"nickname", ""}, {"username", ""}}), "", "<nameless user 12> from 192.0.2.7"},
        {"nameless without address", AttrDict{{"userid", "5"}}, "", "<nameless user 5>"},
        {"nameless with type", AttrDict{{"userid", "5"}, {"usertype", "1"}}, "td", "User <nameless user 5>"},
    };
    // A user with neither nickname nor username becomes <nameless user N>. The address then shows
    // even without d, and d adds no second user id.
    for (const auto& c : cases) EXPECT_EQ(s->nonEmptyNickname(c.user, c.flags), c.expected) << c.what;

    // The three choices add the flags d, t and n.
    EXPECT_EQ(s->nonEmptyNickname(radio, "", true, true),
              "Admin \"Radio\" (radio) from 192.0.2.7 (userid 12)");
    EXPECT_EQ(s->nonEmptyNickname(radio, "c", false, true), "Admin \"Radio\" (radio) TeamTalk");

    // By id: looked up in the model.
    addUser("12", radio);
    // An id is looked up in the model's users. An unknown id gives <userid N> whatever the flags.
    EXPECT_EQ(s->nonEmptyNickname(std::string("12"), "t"), "Admin \"Radio\" (radio)");
    EXPECT_EQ(s->nonEmptyNickname(std::string("99")), "<userid 99>");
    EXPECT_EQ(s->nonEmptyNickname(std::string("99"), "tdc"), "<userid 99>");
}

// nickLimit is read through the fixture's option hook on each call. A positive limit cuts the
// nickname to that many characters and puts ... after the closing quote. Zero, negative or
// non-numeric values, and the n flag, turn the cut off.
TEST_F(ReportsTest, NicknameLengthLimit) {
    struct Case {
        std::string limit;
        std::string nickname;
        std::string flags;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"5", "Radiohead", "", "\"Radio\"... (radiohead)"},
        {"5", "Radiohead", "n", "\"Radiohead\" (radiohead)"},
        {"5", "Radio", "", "\"Radio\" (radiohead)"},
        {"0", "Radiohead", "", "\"Radiohead\" (radiohead)"},
        {"-2", "Radiohead", "", "\"Radiohead\" (radiohead)"},
        {"junk", "Radiohead", "", "\"Radiohead\" (radiohead)"},
        // Characters, not bytes: each of these letters takes two or three bytes.
        {"5", "Ørjan Søren", "", "\"Ørjan\"... (radiohead)"},
        {"3", "ÆØÅæøå", "", "\"ÆØÅ\"... (radiohead)"},
        {"2", "☃☃", "", "\"☃☃\" (radiohead)"},
        {"1", "日本", "td", "UserType \"日\"... (radiohead) (userid 3)"},
    };
    for (const auto& c : cases) {
        conf().optSet("nickLimit", c.limit);
        AttrDict user{{"userid", "3"}, {"nickname", c.nickname}, {"username", "radiohead"}};
        // The last case shows that t without a usertype gives a bare UserType, and that d adds the
        // id even with no address known.
        EXPECT_EQ(s->nonEmptyNickname(user, c.flags), c.expected) << c.limit << " " << c.nickname;
    }
    conf().optSet("nickLimit", "5");
    AttrDict user{{"userid", "3"}, {"nickname", "Radiohead"}};
    // The fifth argument adds n, so the limit of 5 is ignored. The record has no username, so
    // nothing follows the quotes.
    EXPECT_EQ(s->nonEmptyNickname(user, "", false, false, true), "\"Radiohead\"");
}

// channelname maps an id to its stored path, but the root's "/" reads as "the root channel" unless
// the third argument asks for the bare path. With the second argument true, the first is taken as
// a path itself. Unknown or empty ids throw KeyError.
TEST_F(ReportsTest, ChannelNames) {
    addChannel("1", "0", "");
    addChannel("2", "1", "Lobby");
    addChannel("3", "2", "Quiet");
    EXPECT_EQ(s->channelname("1"), "the root channel");
    EXPECT_EQ(s->channelname("1", false, true), "/");
    EXPECT_EQ(s->channelname("2"), "/Lobby/");
    EXPECT_EQ(s->channelname("3"), "/Lobby/Quiet/");
    EXPECT_EQ(s->channelname("/", true), "the root channel");
    EXPECT_EQ(s->channelname("/", true, true), "/");
    EXPECT_EQ(s->channelname("/x/y/", true), "/x/y/");
    EXPECT_THROW(s->channelname("7"), KeyError);
    EXPECT_THROW(s->channelname(""), KeyError);
}

// ---- incoming messages ----

TEST_F(ReportsTest, FormattedMessages) {
    addChannel("1", "0", "");
    addChannel("2", "1", "Lobby");
    addUser("1", {{"nickname", "Me"}, {"chanid", "2"}});
    addUser("12", {{"nickname", "Radio"}, {"username", "radio"}, {"chanid", "2"}});
    addUser("13", {{"nickname", "Bob"}});
    setMe("1");
    struct Case {
        const char* what;
        AttrDict parms;
        std::optional<std::string> expected;
    };
    // Markers: user messages *...*, channel messages <...>, broadcasts !...! and custom messages
    // =...=. A user or custom message is Intercepted and names its target when destuserid is not
    // the own user. A channel message is Intercepted only when it carries a channel parameter that
    // differs from the own channel's path, so a differing chanid alone does not mark it.
    const std::vector<Case> cases = {
        {"user message to me",
         {{"type", "1"}, {"srcuserid", "12"}, {"destuserid", "1"}, {"content", "hi"}},
         "*\"Radio\" (radio)* hi"},
        {"intercepted user message",
         {{"type", "1"}, {"srcuserid", "12"}, {"destuserid", "13"}, {"content", "hi"}},
         "Intercepted *\"Radio\" (radio) to \"Bob\"* hi"},
        {"channel message in my channel",
         {{"type", "2"}, {"srcuserid", "12"}, {"chanid", "2"}, {"content", "hi"}},
         "<\"Radio\" (radio)> hi"},
        {"channel message from another channel",
         {{"type", "2"}, {"srcuserid", "12"}, {"chanid", "3"}, {"channel", "/Other/"}, {"content", "hi"}},
         "Intercepted <\"Radio\" (radio) to /Other/> hi"},
        {"channel message from another channel without a channel parameter",
         {{"type", "2"}, {"srcuserid", "12"}, {"chanid", "3"}, {"content", "hi"}},
         "<\"Radio\" (radio)> hi"},
        {"channel parameter of my own channel",
         {{"type", "2"}, {"srcuserid", "12"}, {"chanid", "2"}, {"channel", "/Lobby/"}, {"content", "hi"}},
         "<\"Radio\" (radio)> hi"},
        {"broadcast",
         {{"type", "3"}, {"srcuserid", "12"}, {"content", "hello all"}},
         "!\"Radio\" (radio)! hello all"},
        {"custom message",
         {{"type", "4"}, {"srcuserid", "12"}, {"destuserid", "1"}, {"content", "data"}},
         "=\"Radio\" (radio)= data"},
        {"intercepted custom message",
         {{"type", "4"}, {"srcuserid", "12"}, {"destuserid", "13"}, {"content", "data"}},
         "Intercepted =\"Radio\" (radio) to \"Bob\"= data"},
        {"typing started",
         {{"type", "4"}, {"srcuserid", "12"}, {"destuserid", "1"}, {"content", "typing\\r\\n1"}},
         std::nullopt},
        {"typing stopped",
         {{"type", "4"}, {"srcuserid", "12"}, {"destuserid", "1"}, {"content", "typing\\r\\n0"}},
         std::nullopt},
        {"intercepted typing",
         {{"type", "4"}, {"srcuserid", "12"}, {"destuserid", "13"}, {"content", "typing\\r\\n1"}},
         std::nullopt},
        {"typing text in a user message is shown",
         {{"type", "1"}, {"srcuserid", "12"}, {"destuserid", "1"}, {"content", "typing\\r\\n1"}},
         "*\"Radio\" (radio)* typing\n1"},
        {"line breaks decoded",
         {{"type", "1"}, {"srcuserid", "12"}, {"destuserid", "1"}, {"content", "a\\r\\nb\\nc\r\nd"}},
         "*\"Radio\" (radio)* a\nb\nc\nd"},
        {"unknown sender", {{"type", "3"}, {"srcuserid", "99"}, {"content", "x"}}, "!<userid 99>! x"},
        {"unknown type",
         {{"type", "9"}, {"srcuserid", "12"}, {"content", "a\\nb"}, {"more", "0"}},
         "messagedeliver type=9 srcuserid=12 content=a\\nb more=0"},
        {"no type", {{"srcuserid", "12"}, {"content", "x"}}, "messagedeliver srcuserid=12 content=x"},
    };
    // Custom messages whose decoded content is typing, a line break and a digit give no text,
    // whether intercepted or not, but the same content in a user message is shown. Escaped \r\n,
    // escaped \n and a real CR LF each become one newline. Unknown or missing types fall back to
    // messagedeliver with every parameter as received, content left undecoded.
    for (const auto& c : cases) EXPECT_EQ(s->formattedMessage(c.parms), c.expected) << c.what;

    // Outside any channel every channel message names its channel.
    {
        auto lock = s->lockModel();
        s->users["1"]->erase("chanid");
    }
    EXPECT_EQ(
        s->formattedMessage(
            {{"type", "2"}, {"srcuserid", "12"}, {"chanid", "2"}, {"channel", "/Lobby/"}, {"content", "hi"}}),
        "Intercepted <\"Radio\" (radio) to /Lobby/> hi");
}

// Bracketed IPv6 addresses lose their brackets. Otherwise the split is at the first colon, so
// a:b:c gives a and b:c, and with no colon the port is empty.
TEST(ReportAddresses, AddrAndPort) {
    using P = std::pair<std::string, std::string>;
    struct Case {
        std::string in;
        P expected;
    };
    const std::vector<Case> cases = {
        {"", {"", ""}},
        {"192.0.2.7:5000", {"192.0.2.7", "5000"}},
        {"[2001:db8::1]:5000", {"2001:db8::1", "5000"}},
        {"[::]:0", {"::", "0"}},
        {"192.0.2.7", {"192.0.2.7", ""}},
        {"a:b:c", {"a", "b:c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(TeamtalkServer::addrAndPort(c.in), c.expected) << c.in;
}

// ---- .tt text and tt:// link ----

class JoinTextTest : public ReportFixture {
  protected:
    // A logged-in server at 192.0.2.10 with the channel /Lobby/ (password pw&1).
    std::shared_ptr<TeamtalkServer> server(std::optional<int> port, const std::string& version) {
        // The server is named home and shares the fixture's services. Its channels are built
        // through updateParms so their paths exist, with root 1 as the parent of 2.
        auto srv = std::make_shared<TeamtalkServer>("192.0.2.10", port, "home", AttrDict{}, services);
        auto lock = srv->lockModel();
        srv->info.set("version", version);
        srv->updateParms("", srv->channels["1"], AttrDict{{"chanid", "1"}, {"parentid", "0"}, {"name", ""}},
                         true);
        srv->updateParms(
            "", srv->channels["2"],
            AttrDict{{"chanid", "2"}, {"parentid", "1"}, {"name", "Lobby"}, {"password", "pw&1"}}, true);
        // Without loggedIn, both text makers return empty text, as the next test shows.
        srv->setState(ServerState::loggedIn);
        return srv;
    }
};

// The fixture server never connected, and loggingIn is still too early: both texts need the
// logged-in state.
TEST_F(JoinTextTest, TTStringNeedsLogin) {
    EXPECT_EQ(s->makeTTString(), "");
    EXPECT_EQ(s->makeURLString(), "");
    s->setState(ServerState::loggingIn);
    EXPECT_EQ(s->makeTTString(), "");
    EXPECT_EQ(s->makeURLString(), "");
}

TEST_F(JoinTextTest, TTStringDocument) {
    auto srv = server(10334, "5.15.0.5000");
    srv->encrypted = true;
    AttrDict account{{"username", "guest"}, {"password", "a<b>&c"}};
    // The account fills the auth part, and channel id 2 fills the join part with the channel's
    // path and its password from the model. Values are XML-escaped for &, < and >. The UDP port
    // repeats the TCP port when nothing else sets it.
    EXPECT_EQ(srv->makeTTString(&account, std::string("2")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<teamtalk version=\"5.15\">\n"
              "    <host>\n"
              "        <name>home</name>\n"
              "        <address>192.0.2.10</address>\n"
              "        <tcpport>10334</tcpport>\n"
              "        <udpport>10334</udpport>\n"
              "        <encrypted>true</encrypted>\n"
              "        <auth>\n"
              "            <username>guest</username>\n"
              "            <password>a&lt;b&gt;&amp;c</password>\n"
              "        </auth>\n"
              "        <join>\n"
              "            <channel>/Lobby/</channel>\n"
              "            <password>pw&amp;1</password>\n"
              "        </join>\n"
              "    </host>\n"
              "</teamtalk>\n");
}

TEST_F(JoinTextTest, TTStringDefaults) {
    auto srv = server(std::nullopt, "5.9.3.5100");
    // With no port given, the default 10333 is written and encrypted is false. The auth and join
    // elements still appear, with empty values.
    EXPECT_EQ(srv->makeTTString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<teamtalk version=\"5.9\">\n"
              "    <host>\n"
              "        <name>home</name>\n"
              "        <address>192.0.2.10</address>\n"
              "        <tcpport>10333</tcpport>\n"
              "        <udpport>10333</udpport>\n"
              "        <encrypted>false</encrypted>\n"
              "        <auth>\n"
              "            <username></username>\n"
              "            <password></password>\n"
              "        </auth>\n"
              "        <join>\n"
              "            <channel></channel>\n"
              "            <password></password>\n"
              "        </join>\n"
              "    </host>\n"
              "</teamtalk>\n");
}

TEST_F(JoinTextTest, TTStringVersionAndPorts) {
    auto versionLine = [](const std::string& tt) {
        auto start = tt.find('\n') + 1;
        return tt.substr(start, tt.find('\n', start) - start);
    };
    struct Case {
        std::string serverVersion;
        std::optional<std::string> given;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"5.15.0.5000", std::nullopt, "<teamtalk version=\"5.15\">"},
        {"5.9.3.5100", std::nullopt, "<teamtalk version=\"5.9\">"},
        {"4.3", std::nullopt, "<teamtalk version=\"4.0\">"},
        {"5.0", std::nullopt, "<teamtalk version=\"5.0\">"},
        {"5", std::nullopt, "<teamtalk version=\"4.0\">"},  // sorts before 5.0 as text
        {"6", std::nullopt, "<teamtalk version=\"6\">"},
        {"", std::nullopt, "<teamtalk version=\"4.0\">"},
        {"5.15.0.5000", "5.2", "<teamtalk version=\"5.2\">"},
        {"5.15.0.5000", "a\"<b", "<teamtalk version=\"a&quot;&lt;b\">"},
    };
    // The version attribute takes the first two dot parts of the server version. Anything that
    // sorts as text before 5.0 becomes 4.0, so 5 and an empty version give 4.0, while 6 stays 6. A
    // given version wins and is escaped, quote and < included.
    for (const auto& c : cases) {
        auto srv = server(std::nullopt, c.serverVersion);
        EXPECT_EQ(versionLine(srv->makeTTString(nullptr, std::nullopt, c.given)), c.expected)
            << c.serverVersion;
    }

    // The UDP port: login settings, else the server's property, else the TCP port.
    auto srv = server(std::nullopt, "5.15");
    {
        auto lock = srv->lockModel();
        srv->info.set("udpport", "10400");
    }
    EXPECT_NE(srv->makeTTString().find("<udpport>10400</udpport>"), std::string::npos);
    {
        auto lock = srv->lockModel();
        srv->loginParms.set("udpport", "10500");
    }
    EXPECT_NE(srv->makeTTString().find("<udpport>10500</udpport>"), std::string::npos);
    // An unknown channel id throws KeyError rather than writing an empty join.
    EXPECT_THROW(srv->makeTTString(nullptr, std::string("77")), KeyError);
}

TEST_F(JoinTextTest, URLs) {
    AttrDict guest{{"username", "guest"}};
    EXPECT_EQ(server(10334, "5.15")->makeURLString(&guest, std::string("2")),
              "tt://192.0.2.10?tcpport=10334&udpport=10334&username=guest&channel=/Lobby/&chanpasswd=pw%261");
    EXPECT_EQ(server(std::nullopt, "5.15")->makeURLString(), "tt://192.0.2.10");
    // Channel 1 is the root, so the link carries its bare path /, not the root channel text.
    EXPECT_EQ(server(std::nullopt, "5.15")->makeURLString(nullptr, std::string("1")),
              "tt://192.0.2.10?channel=/");

    auto srv = server(std::nullopt, "5.15");
    srv->encrypted = true;
    AttrDict account{{"username", "Jörg Ä"}, {"password", "p&w=d ~x"}};
    // Values are percent-encoded with %20 for spaces, unlike formEncode's +. &, = and each UTF-8
    // byte are escaped, ~ is kept, and the channel path keeps its slashes.
    EXPECT_EQ(srv->makeURLString(&account),
              "tt://192.0.2.10?username=J%C3%B6rg%20%C3%84&password=p%26w%3Dd%20~x&encrypted=true");

    // Only the UDP port differs: both ports are given.
    {
        auto lock = srv->lockModel();
        srv->info.set("udpport", "10444");
    }
    srv->encrypted = false;
    // Once the UDP port differs, the TCP port is written too, as the default 10333.
    EXPECT_EQ(srv->makeURLString(), "tt://192.0.2.10?tcpport=10333&udpport=10444");
}

}  // namespace
}  // namespace orvane::test
