// Account administration inside the program, with answers typed through the scripted console and
// with no person at the keyboard (as for trigger actions and plug-ins): nothing is deleted or
// created unless someone answered yes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/chat_info_fixture.h"
#include "shell/command_context.h"

namespace orvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class AdminAppTest : public ChatInfoAppTest {
  protected:
    void SetUp() override {
        ChatInfoAppTest::SetUp();
        ts_.updateScript([](testserver::Script& s) {
            s.replies["listaccounts"] = {
                "useraccount username=\"guest\" password=\"g\" usertype=1 userrights=12842503",
                "useraccount username=\"admin\" password=\"a\" usertype=2 userrights=15990783",
                "useraccount username=\"boss\" password=\"b\" usertype=2 userrights=12582912",
                "useraccount username=\"dis\" password=\"d\" usertype=0 userrights=0", "ok"};
        });
        loginServer("live", ts_);
        take();
        seen_ = ts_.received().size();
    }

    // Lines the server received since the last call, without the pinger's and the listings.
    std::vector<std::string> changes() {
        std::vector<std::string> out;
        auto all = ts_.received();
        for (std::size_t i = seen_; i < all.size(); ++i)
            if (all[i].rfind("ping", 0) != 0 && all[i].rfind("listaccounts", 0) != 0) out.push_back(all[i]);
        seen_ = all.size();
        return out;
    }

    testserver::TestServer ts_;
    std::size_t seen_ = 0;
};

TEST_F(AdminAppTest, NothingChangesWithoutAYes) {
    {
        ContextScope scope(CommandContext{.interactive = false, .server = "live"});
        app_->onecmd("account delete usertype=2");  // a choice nobody can make
        EXPECT_THAT(take(), HasSubstr("No option selected"));
        app_->onecmd("account delete -d");  // one account: only the confirmation, answered no
        app_->onecmd("account add GUEST pw 1");
        app_->onecmd("account add newbie pw dis");  // the disabled question, answered no: type 1
    }
    EXPECT_THAT(changes(),
                ElementsAre(::testing::ContainsRegex(
                    "^newaccount username=\"newbie\" password=\"pw\" usertype=1 userrights=0 id=[0-9]+$")));

    // A person: an end of input at the confirmation fails the command, then a choice and a yes.
    type({std::nullopt});
    app_->onecmd("account delete -d");
    EXPECT_THAT(take(), HasSubstr("EOFError"));
    type({"2", "y"});
    app_->onecmd("account delete usertype=2");
    EXPECT_THAT(take(), HasSubstr("Select One or More Accounts To Delete\n   1 admin\n   2 boss\n"));
    EXPECT_THAT(changes(), ElementsAre(::testing::ContainsRegex("^delaccount username=\"boss\" id=[0-9]+$")));
}

// A field value cannot end the protocol line early: a line break (possible in text handed to the
// program by a plug-in), a bare double quote and a final backslash are escaped.
TEST_F(AdminAppTest, FieldValuesStayInsideTheirLine) {
    app_->onecmd("account add lf pw 1 'note=one\ntwo \\\n\\' 'userdata=say \"x\"'");
    auto lines = changes();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith(
                              R"(newaccount username="lf" password="pw" usertype=1 userrights=12842503 )"
                              R"(note="one\ntwo \\\n\\" userdata="say \"x\"" id=)"));
}

}  // namespace
}  // namespace orvane::test
