// Matching users, channels and files, and the record filter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/chat_info_fixture.h"
#include "support/errors.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One row of the filter table: a label printed on failure, the filters (all of which must pass),
// whether an empty username counts as the anonymous account, and the expected result.
struct FilterCase {
    const char* what;
    std::vector<std::string> filters;
    bool nullIsAnonymous;
    bool passes;
};

TEST(FilterPasses, Table) {
    // The account's values drive the table: usertype 1 and userrights 259591 for the numeric rows,
    // a mixed-case note and a location with non-ASCII letters for the case-folding rows.
    const AttrDict account{{"username", "ann"}, {"usertype", "1"},     {"userrights", "259591"},
                           {"type", "3"},       {"note", "Likes Tea"}, {"location", "Кафе Ñandú, Straße"}};
    const AttrDict anonymous{{"username", ""}, {"usertype", "1"}};
    // From the rows: field=value looks the field up ignoring case but compares the value with
    // case, and a leading ! inverts. A 0x or 0X value is compared as a number when it parses, so
    // 0x3 equals 3 while 03 does not, and 0xZZ falls back to text. A missing field reads as empty.
    // Any other filter is text searched without case, with full folding, across the values joined
    // by ", ".
    const FilterCase cases[] = {
        {"no filters", {}, false, true},
        {"field equal", {"usertype=1"}, false, true},
        {"field differs", {"usertype=2"}, false, false},
        {"field name case ignored", {"UserType=1"}, false, true},
        {"value case counts", {"username=Ann"}, false, false},
        {"inverted equal", {"!usertype=1"}, false, false},
        {"inverted differs", {"!usertype=2"}, false, true},
        {"hex equal numerically (0x3f607 is 259591)", {"userrights=0x3f607"}, false, true},
        {"hex with upper-case prefix", {"userrights=0X3F607"}, false, true},
        {"inverted hex", {"!userrights=0x3f607"}, false, false},
        {"hex 0x3 against 3", {"type=0x3"}, false, true},
        {"decimal text 03 is not 3", {"type=03"}, false, false},
        {"bad hex compares as text", {"type=0xZZ"}, false, false},
        {"missing field reads empty", {"missing="}, false, true},
        {"missing field inverted", {"!note="}, false, true},
        {"plain text ignores case", {"likes tea"}, false, true},
        {"plain text spans joined values", {"1, 259591"}, false, true},
        {"plain text absent", {"coffee"}, false, false},
        {"plain text ignores case in every script", {"кафе ñANDÚ"}, false, true},
        {"full case folding: SS finds ß", {"STRASSE"}, false, true},
        {"every filter must pass", {"usertype=1", "coffee"}, false, false},
        {"empty filter is plain text without the anonymous rule", {""}, false, true},
        {"empty filter with the anonymous rule", {""}, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrvaneCmd::filterPasses(account, c.filters, c.nullIsAnonymous), c.passes) << c.what;
    // With the anonymous rule, the empty filter keeps a record whose username is empty or absent
    // and drops ann, as the table's last row shows.
    EXPECT_TRUE(OrvaneCmd::filterPasses(anonymous, {""}, true));
    EXPECT_TRUE(OrvaneCmd::filterPasses(AttrDict{{"userid", "5"}}, {""}, true)) << "no username at all";
}

// Five channels on one server: the root, /Lobby/ and /Games/Lobby/ (both protected), /Lobby/Sub/
// and /Games/.
class ChannelMatchTest : public ChatInfoAppTest {
  protected:
    void SetUp() override {
        ChatInfoAppTest::SetUp();
        s_ = addServer("home");
        addChannel(*s_, "1", "/", {{"protected", "0"}});
        addChannel(*s_, "2", "/Lobby/", {{"protected", "1"}});
        addChannel(*s_, "3", "/Lobby/Sub/", {{"protected", "0"}});
        addChannel(*s_, "4", "/Games/", {{"protected", "0"}});
        addChannel(*s_, "5", "/Games/Lobby/", {{"protected", "1"}});
    }
    std::shared_ptr<MyTeamtalkServer> s_;
};

// Each pattern here fits exactly one channel, so channelMatch returns it with nothing printed. A
// pattern with a slash is read against whole paths or as part of the full path, one without a
// slash against last components, and name=value as a filter.
TEST_F(ChannelMatchTest, SingleMatchesWithoutPrompt) {
    // Channel 6 adds a non-ASCII name for the rows that ignore case beyond ASCII.
    addChannel(*s_, "6", "/Кафе Ñandú/", {{"protected", "0"}});
    struct Case {
        const char* pattern;
        const char* chanid;
    } cases[] = {
        {"/", "1"},                                // the root even though every path contains "/"
        {"/lobby/", "2"},                          // a whole path, case ignored; /Lobby/Sub/ does not count
        {"/LOBBY/SUB/", "3"}, {"games/lob", "5"},  // a slash inside: part of the full path
        {"root", "1"},                             // the root's last component reads "the root channel"
        {"chanid=5", "5"},    {"sub", "3"},
        {"кафе", "6"},        {"/КАФЕ ñandú/", "6"},  // case ignored beyond ASCII too
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app_->channelMatch(c.pattern).str("chanid"), c.chanid) << c.pattern;
        EXPECT_EQ(take(), "") << c.pattern << ": no list shown";
    }
    // No prompt was shown for any row.
    EXPECT_TRUE(prompts_.empty());
    // The multi-match form also gives the root alone for "/", as a list of one.
    auto list = app_->channelMatchMulti("/");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].str("chanid"), "1");
}

TEST_F(ChannelMatchTest, SeveralMatchesAsk) {
    // Answer "1" takes the first listed channel; /Games/Lobby/ sorts before /Lobby/, so chanid 5
    // comes back.
    type({"1"});
    // "lob" fits the last components of /Lobby/ and /Games/Lobby/, listed sorted by path.
    EXPECT_EQ(app_->channelMatch("lob").str("chanid"), "5");
    EXPECT_EQ(take(), "Select a Channel\n   1 /Games/Lobby/\n   2 /Lobby/\n");

    // "all" takes every listed channel; protected=1 fits chanids 2 and 5.
    type({"all"});
    auto prot = app_->channelMatchMulti("protected=1");
    ASSERT_EQ(prot.size(), 2u);

    // An empty pattern offers every channel.
    type({"3"});
    // The empty pattern lists all five by their shown names: /Games/, /Games/Lobby/, /Lobby/,
    // /Lobby/Sub/, and then the root as "the root channel", since "/" sorts before "t". Answer 3
    // is therefore /Lobby/, chanid 2.
    EXPECT_EQ(app_->channelMatch("").str("chanid"), "2");
    EXPECT_THAT(take(), HasSubstr("   5 the root channel"));
}

// A pattern fitting nothing raises "No matches found" without asking, and an empty answer to the
// prompt raises "No option selected".
TEST_F(ChannelMatchTest, NoMatchAndCancel) {
    try {
        app_->channelMatch("nowhere");
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "No matches found");
    }
    type({""});
    try {
        app_->channelMatch("lob");
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "No option selected");
    }
}

// The base fixture adds no server, so any user lookup fails at once.
TEST_F(ChatInfoAppTest, NoCurrentServer) {
    try {
        app_->userMatch("x");
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "No current server has been set.");
    }
}

// Five users on one server, given an address, a client name and a non-ASCII nickname so that each
// can be found by text.
TEST_F(ChatInfoAppTest, UserMatchByIdOrText) {
    auto s = addServer("home");
    addUser(*s, "17", {{"nickname", "Ann"}, {"username", "ann"}});
    addUser(*s, "170", {{"nickname", "Bob"}});
    addUser(*s, "3", {{"nickname", "Cy"}, {"ipaddr", "10.0.17.3"}});
    addUser(*s, "4", {{"nickname", "Dee"}, {"clientname", "TeamTalk"}});
    addUser(*s, "5", {{"nickname", "Алиса Ödön"}});

    // "#17" compares ids exactly, so 170 does not match, and a single hit prints nothing.
    UserPtr u = app_->userMatch("#17");
    EXPECT_EQ(u->str("userid"), "17");
    EXPECT_EQ(take(), "");

    // "17" is plain text: the id 17 in "userid 17", the id 170 and the address part.
    type({"all"});
    auto all = app_->userMatchMulti("17");
    EXPECT_EQ(all.size(), 3u);
    // Each listed user shows a detailed name: the nickname in quotes, the username in parentheses
    // when set, the address after "from", and the id.
    std::string listing = take();
    EXPECT_THAT(listing, HasSubstr("Select a User\n"));
    EXPECT_THAT(listing, HasSubstr("\"Cy\" from 10.0.17.3 (userid 3)"));
    EXPECT_THAT(listing, HasSubstr("\"Ann\" (ann) (userid 17)"));

    // The client name is part of the detailed name; one match with several allowed is a list of one.
    auto one = app_->userMatchMulti("teamtalk");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]->str("userid"), "4");
    // Text matching ignores case beyond ASCII as well.
    EXPECT_EQ(app_->userMatch("алиса öDÖN")->str("userid"), "5");

    try {
        // An id that no user has raises "No matches found".
        app_->userMatch("#999");
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "No matches found");
    }
}

// The fixture sets up channels / and /Lobby/, the own user 7 (ann, usertype 1) standing in channel
// 2, and four 2048-byte files in the server's files map keyed "chanid:filename". anon.txt has an
// empty owner and no upload time.
class FileMatchTest : public ChatInfoAppTest {
  protected:
    void SetUp() override {
        ChatInfoAppTest::SetUp();
        s_ = addServer("home");
        addChannel(*s_, "1", "/");
        addChannel(*s_, "2", "/Lobby/");
        addUser(*s_, "7", {{"username", "ann"}, {"usertype", "1"}, {"chanid", "2"}});
        setMe(*s_, "7");
        // The model lock is held across the whole map setup, and makeAdmin takes it again to
        // change the own user's usertype to 2.
        auto lock = s_->lockModel();
        auto file = [&](const char* id, const char* name, const char* owner, const char* cid,
                        std::optional<std::string> up) {
            AttrDict f{
                {"fileid", id}, {"filename", name}, {"owner", owner}, {"chanid", cid}, {"filesize", "2048"}};
            if (up) f.set("uploadtime", *up);
            // For example, mine.txt in channel 2 is stored under "2:mine.txt".
            s_->files[std::string(cid) + ":" + name] = f;
        };
        file("3", "mine.txt", "ann", "2", "1700000000");
        file("2", "theirs.txt", "bob", "2", "1600000000");
        file("4", "anon.txt", "", "2", std::nullopt);
        file("1", "root.txt", "bob", "1", "1500000000");
    }
    void makeAdmin() {
        auto lock = s_->lockModel();
        s_->me->set("usertype", "2");
    }
    // Reduces matches to their filenames, in the order they were returned.
    std::vector<std::string> names(const std::vector<AttrDict>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.str("filename"));
        return out;
    }
    std::shared_ptr<MyTeamtalkServer> s_;
};

// With no channel part, only the current channel, /Lobby/, is searched, so root.txt is left out.
// Files come ordered by upload time, with anon.txt, which has none, first, and the list is shown
// before the answer picks.
TEST_F(FileMatchTest, CurrentChannelSortedByUploadTimeAndAlwaysAsks) {
    type({"all"});
    auto files = app_->fileMatch("");
    EXPECT_EQ(names(files), (std::vector<std::string>{"anon.txt", "theirs.txt", "mine.txt"}));
    std::string listing = take();
    // The listing names the owner as "username ann", or "the anonymous account" for an empty
    // owner, and adds the upload time only when the file has one.
    EXPECT_THAT(listing,
                HasSubstr("Select Files\n   1 anon.txt from the anonymous account in /Lobby/, size 2048\n"));
    EXPECT_THAT(listing, HasSubstr("   3 mine.txt from username ann in /Lobby/, size 2048, uploaded "));

    // A single file still asks.
    type({"1"});
    EXPECT_EQ(names(app_->fileMatch("mine")), (std::vector<std::string>{"mine.txt"}));
    EXPECT_THAT(take(), HasSubstr("Select Files"));
}

// With the third argument true, a user of usertype 1 gets only files owned by their own username,
// and asking for another owner is refused.
TEST_F(FileMatchTest, OwnerRestriction) {
    // A non-admin checking permissions sees only own files.
    type({"all"});
    EXPECT_EQ(names(app_->fileMatch("", {}, true)), (std::vector<std::string>{"mine.txt"}));
    try {
        app_->fileMatch("", {"bob"}, true);
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "You can only access your own files with this command");
    }
    // Without the permission check an owner pattern just narrows; the empty pattern is the anonymous account.
    type({"all"});
    // Owner patterns are matched as text: "bo" fits bob, whose only file in /Lobby/ is theirs.txt,
    // and "" fits only the empty owner.
    EXPECT_EQ(names(app_->fileMatch("", {"bo"})), (std::vector<std::string>{"theirs.txt"}));
    type({"all"});
    EXPECT_EQ(names(app_->fileMatch("", {""})), (std::vector<std::string>{"anon.txt"}));
    // An owner pattern fitting nobody asks among the wanted owners, of which there are none.
    try {
        app_->fileMatch("", {"zed"});
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "No matches found");
    }
    // "*" asks which owners.
    take();
    // "*" first lists the owners of the searched files for a choice. Answer "2" picks one owner,
    // then "all" takes that owner's files, and each owner here has one file in /Lobby/.
    type({"2", "all"});
    auto picked = app_->fileMatch("", {"*"});
    EXPECT_THAT(take(), HasSubstr("Select One or More File Owners"));
    EXPECT_EQ(picked.size(), 1u);
}

TEST_F(FileMatchTest, OtherChannelsNeedAdmin) {
    try {
        app_->fileMatch("/*");
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(),
                     "You must be an admin in order to reference non-current channels with this command");
    }
    EXPECT_EQ(take(), "") << "refused before anything is looked up";
    makeAdmin();
    type({"all"});
    EXPECT_EQ(names(app_->fileMatch("/*")), (std::vector<std::string>{"root.txt"}));
    type({"all"});
    EXPECT_EQ(names(app_->fileMatch("*/*")).size(), 4u);
    type({"all"});
    EXPECT_EQ(names(app_->fileMatch("*/.TXT")).size(), 4u);
    // Admins checking permissions are not limited to their own files.
    type({"all"});
    EXPECT_EQ(names(app_->fileMatch("*/*", {}, true)).size(), 4u);
}

// Without a chanid on the own user there is no current channel to search, and a ValueError is
// raised rather than a CommandError.
TEST_F(FileMatchTest, NotInAChannel) {
    {
        auto lock = s_->lockModel();
        s_->me->erase("chanid");
    }
    try {
        app_->fileMatch("x");
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Not in a channel");
    }
}

// Setting TZ to UTC and calling tzset makes the local-time conversion independent of the host's
// zone, so the expected text is fixed; the result is the 24-character ctime layout with no
// newline.
TEST(Ctime, CLayoutWithoutNewline) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(OrvaneCmd::ctime(1736172309), "Mon Jan  6 14:05:09 2025");
}

}  // namespace
}  // namespace orvane::test
