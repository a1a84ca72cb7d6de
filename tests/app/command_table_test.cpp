// One check over every declared command and sub-command of the application: a help text whose
// first line says what it does, a "-h" answer that shows the help and sends nothing, and a place in
// the help listing (commands) or in the command's help (sub-commands).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/chat_info_fixture.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class CommandTableTest : public ChatInfoAppTest {
  protected:
    // Lines the server received since the last call, without the pinger's.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        auto all = ts_.received();
        for (std::size_t i = seen_; i < all.size(); ++i)
            if (all[i].rfind("ping", 0) != 0) out.push_back(all[i]);
        seen_ = all.size();
        return out;
    }
    static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    testserver::TestServer ts_;
    std::size_t seen_ = 0;
};

TEST_F(CommandTableTest, EveryCommandAndSubcommandHasHelpAnswersDashHAndIsListed) {
    loginServer("live", ts_);
    app_->allowEval(true);
    take();
    sent();
    app_->onecmd("help");
    const std::string listing = take();

    std::size_t commands = 0, subcommands = 0;
    for (const auto& cmd : app_->commandList()) {
        ++commands;
        const std::string& word = cmd.word;
        SCOPED_TRACE(word);
        EXPECT_NE(firstLine(cmd.help), "");
        // A listed word stands in the listing's columns, followed by blanks or a line end.
        bool listed = listing.find("\n" + word + " ") != std::string::npos ||
                      listing.find(" " + word + " ") != std::string::npos ||
                      listing.find(" " + word + "\n") != std::string::npos ||
                      listing.find("\n" + word + "\n") != std::string::npos;
        EXPECT_EQ(listed, !cmd.hidden);

        app_->onecmd(word + " -h");
        std::string out = take();
        EXPECT_THAT(out, HasSubstr(firstLine(cmd.help)));
        EXPECT_THAT(out, Not(HasSubstr("Error")));
        EXPECT_EQ(sent(), std::vector<std::string>{});

        auto subs = app_->subcommandList(word);
        if (subs.empty()) continue;
        app_->onecmd("help " + word);
        const std::string commandHelp = take();
        for (const auto& sub : subs) {
            ++subcommands;
            SCOPED_TRACE(word + " " + sub.word);
            EXPECT_NE(firstLine(sub.help), "");
            EXPECT_THAT(commandHelp, HasSubstr("\n   " + sub.word + " "));
            app_->onecmd(word + " " + sub.word + " -h");
            out = take();
            EXPECT_THAT(out, HasSubstr(firstLine(sub.help)));
            EXPECT_THAT(out, Not(HasSubstr("Error")));
            EXPECT_EQ(sent(), std::vector<std::string>{});
            // A word the parser does not know fails before anything is sent.
            if (sub.syntax) {
                app_->onecmd(word + " " + sub.word + " --no-such-option");
                EXPECT_THAT(take(), HasSubstr("Usage: " + sub.syntax->prog));
                EXPECT_EQ(sent(), std::vector<std::string>{});
            }
        }
    }
    // The whole table was walked (the shell's commands, the application's and one sub-command).
    EXPECT_GE(commands, 40u);
    EXPECT_GE(subcommands, 1u);
}

}  // namespace
}  // namespace orvane::test
