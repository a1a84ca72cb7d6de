// Sending messages in pieces, and the chat and membership commands' own rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/chat_info_fixture.h"
#include "support/errors.h"
#include "support/utils.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// seen_ counts the lines the server has already received, so each messages() call returns only the
// new "message" lines.
class SendMessageTest : public ChatInfoAppTest {
  protected:
    // The "message" lines the server received since the last call.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        auto all = ts_.received();
        for (std::size_t i = seen_; i < all.size(); ++i)
            if (all[i].rfind("message ", 0) == 0) out.push_back(all[i]);
        seen_ = all.size();
        return out;
    }
    testserver::TestServer ts_;
    std::size_t seen_ = 0;
};

TEST_F(SendMessageTest, PiecesFitInBytesAtCharacterBoundaries) {
    loginServer("live", ts_);
    std::string cyrillic;
    // 600 two-byte characters make 1200 bytes. The 511-byte limit cannot cut a character in half,
    // so full pieces hold 510 bytes: 510 + 510 + 180.
    for (int i = 0; i < 600; ++i) cyrillic += "\xd0\x96";                  // U+0416, two bytes
    // The 510 ASCII bytes leave one byte below the limit, too few for the three-byte euro sign.
    // The sign therefore opens the second piece together with "b", making 4 bytes.
    std::string euroAtCut = std::string(510, 'a') + "\xe2\x82\xac" + "b";  // a 3-byte character at byte 510
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::size_t> byteSizes;
    } cases[] = {
        {"1200 ASCII characters", std::string(1200, 'x'), {511, 511, 178}},
        {"exactly 511", std::string(511, 'y'), {511}},
        {"512", std::string(512, 'z'), {511, 1}},
        {"600 Cyrillic characters", cyrillic, {510, 510, 180}},
        {"a character that would cross the limit moves on whole", euroAtCut, {510, 4}},
    };
    for (const auto& c : cases) {
        // Called first to discard any lines left over from the previous case.
        messages();
        app_->_sendMessage({{"type", "1"}, {"destuserid", "5"}}, c.text);
        auto lines = messages();
        ASSERT_EQ(lines.size(), c.byteSizes.size()) << c.what;
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_THAT(lines[i], StartsWith("message type=1 destuserid=5 content=\"")) << c.what;
            std::string content = testserver::paramOf(lines[i], "content").value_or("");
            EXPECT_EQ(content.size(), c.byteSizes[i]) << c.what << " piece " << i;
            EXPECT_TRUE(isValidUtf8(content)) << c.what << " piece " << i;
            // more is 1 on every piece except the last, which is how the receiver knows the pieces
            // belong together.
            EXPECT_EQ(testserver::paramOf(lines[i], "more"), i + 1 < lines.size() ? "1" : "0") << c.what;
            joined += content;
        }
        // Joining the pieces gives back the exact original bytes, so nothing is lost or added at a
        // cut.
        EXPECT_EQ(joined, c.text) << c.what;
    }
}

TEST_F(SendMessageTest, ContentIsEncodedAndEmptyTextRefused) {
    loginServer("live", ts_);
    app_->_sendMessage({{"type", "2"}, {"chanid", "2"}}, "say \"hi\"\nback\\slash");
    auto lines = messages();
    ASSERT_EQ(lines.size(), 1u);
    // The quotes, the line break and the backslash are all escaped inside content, so the message
    // stays on one protocol line.
    EXPECT_THAT(lines[0],
                StartsWith("message type=2 chanid=2 content=\"say \\\"hi\\\"\\nback\\\\slash\" more=0 id="));
    try {
        // Empty text throws ValueError before anything is sent; the check after the catch confirms
        // that no line went out.
        app_->_sendMessage({{"type", "1"}, {"destuserid", "5"}}, "");
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "No content to send");
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(SendMessageTest, UserMessageCommands) {
    loginServer("live", ts_);
    take();
    // "#" and digits go to that id without looking at the model; the message keeps its spacing.
    app_->onecmd("umsg #999 two  spaces");
    app_->onecmd("pmsg bob hello");
    auto lines = messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith("message type=1 destuserid=999 content=\"two  spaces\" more=0 id="));
    // pmsg sends type 4 and umsg sends type 1; the name bob resolves to id 100 from the test
    // server's users.
    EXPECT_THAT(lines[1], StartsWith("message type=4 destuserid=100 content=\"hello\" more=0 id="));

    // No message on the line: the multi-line input; empty there fails.
    type({"first", " second ", ".", "."});
    // The first umsg reads "first" and " second " up to "." (the blanks are trimmed); the second
    // reads "." at once, gets empty text and fails.
    app_->onecmd("umsg bob");
    app_->onecmd("umsg bob");
    lines = messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("content=\"first\\nsecond\""));
    EXPECT_THAT(take(), HasSubstr("SyntaxError: A message must be given"));
    app_->onecmd("umsg");
    EXPECT_THAT(take(), HasSubstr("SyntaxError: A user must be specified"));
}

TEST_F(SendMessageTest, ChannelAndBroadcastMessagesWithoutText) {
    loginServer("live", ts_);
    take();
    // One "." ends broadcast's multi-line input and the other ends cmsg's, so both commands get
    // empty text.
    type({".", "."});
    app_->onecmd("broadcast");
    EXPECT_THAT(take(), HasSubstr("No broadcast message specified."));
    app_->onecmd("cmsg @lobby");
    EXPECT_THAT(take(), HasSubstr("SyntaxError: A message must be specified"));
    EXPECT_TRUE(messages().empty());
    // The own user has not joined a channel on the test server.
    app_->onecmd("cmsg hello");
    EXPECT_THAT(take(), HasSubstr("You are not in a channel"));
    // The blanks around the text are dropped, and @lobby resolves to the test server's channel
    // with chanid 2.
    app_->onecmd("cmsg @lobby   hi there  ");
    app_->onecmd("broadcast all hands");
    auto lines = messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith("message type=2 chanid=2 content=\"hi there\" more=0 id="));
    EXPECT_THAT(lines[1], StartsWith("message type=3 content=\"all hands\" more=0 id="));
}

class OpTest : public ChatInfoAppTest {
  protected:
    void SetUp() override {
        ChatInfoAppTest::SetUp();
        s_ = addServer("home");
        // The operator lists are text, with and without blanks. Ids 13 and 131 and ids 1 and 21
        // share digits, so a partial-id comparison would give the wrong operators.
        addChannel(*s_, "1", "/", {{"operators", "[]"}});
        addChannel(*s_, "2", "/Lobby/", {{"operators", "[13]"}});
        addChannel(*s_, "3", "/Games/", {{"operators", "[7,13]"}});
        addChannel(*s_, "4", "/Quiet/", {{"operators", "[131, 21]"}});
        addUser(*s_, "1", {{"nickname", "al"}, {"chanid", "2"}});
        addUser(*s_, "13", {{"nickname", "Zed"}});
        addUser(*s_, "7", {{"nickname", "Bo"}});
        addUser(*s_, "21", {{"nickname", "Cy"}});
        setMe(*s_, "1");
    }
    std::shared_ptr<MyTeamtalkServer> s_;
};

TEST_F(OpTest, ListingUsesWholeIds) {
    app_->onecmd("op");
    // Sorted by display name with case counting; user 1 is no operator of [13] or [131, 21].
    EXPECT_EQ(take(), "\"Bo\": /Games/\n\"Cy\": /Quiet/\n\"Zed\": /Lobby/, /Games/\n");
    // al is user 1, who operates no channel, so nothing is printed; looking up "zed" finds "Zed",
    // so the name lookup ignores case.
    app_->onecmd("op al");
    EXPECT_EQ(take(), "");
    app_->onecmd("op zed");
    EXPECT_EQ(take(), "\"Zed\": /Lobby/, /Games/\n");
}

TEST_F(OpTest, UsageErrors) {
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"op -x al", "SyntaxError: Unknown option: -x"},
        {"op -a", "SyntaxError: Must specify a user."},
        {"op al /Lobby/", "SyntaxError: No channels needed when just listing ops"},
    };
    for (const auto& c : cases) {
        // Each line prints exactly its error message, one line, and nothing else.
        app_->onecmd(c.line);
        EXPECT_EQ(take(), std::string(c.error) + "\n") << c.line;
    }
}

TEST_F(ChatInfoAppTest, MoveAndSubscribeUsageErrors) {
    addServer("home");
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"move", "SyntaxError: No user(s) or channel specified"},
        {"move bob", "SyntaxError: At least one user and a channel are required"},
        {"subscribe", "SyntaxError: A user must be specified"},
    };
    for (const auto& c : cases) {
        // All three usage errors are reported before any user or channel lookup is made.
        app_->onecmd(c.line);
        EXPECT_EQ(take(), std::string(c.error) + "\n") << c.line;
    }
}

}  // namespace
}  // namespace orvane::test
