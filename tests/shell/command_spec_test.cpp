// Commands declared in a table: sub-command dispatch, parsers, help and the "-h" answer all come
// from the one declaration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/argparse.h"
#include "shell/command_spec.h"
#include "shell/shell_fixture.h"
#include "support/errors.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An application with an account-like command declared the way the program declares its own.
class TableApp : public MyCmd {
  public:
    // Each handler appends one line describing what it received, so the tests can see which
    // handler ran and with which values.
    std::vector<std::string> calls;
    TableApp();
};

// Each parsed value is written out as text. The flag shows as 0 or 1 and the repeat count as a
// number. given is shown beside value, so an explicitly empty owner ("--owner ''") differs from an
// absent one. Repeated -f values and the filter positionals are each joined with ";".
CmdResult account_list(TableApp& app, const ParsedArgs& a) {
    std::string call = "list admin=" + std::to_string(a.flag("admin")) +
                       " verbose=" + std::to_string(a.count("verbose")) + " owner=" + a.value("owner") +
                       " owner-given=" + std::to_string(a.given("owner")) + " field=";
    for (const auto& f : a.values("field")) call += f + ";";
    call += " filter=";
    for (const auto& f : a.values("filter")) call += f + ";";
    app.calls.push_back(call);
    return {};
}

CmdResult account_add(TableApp& app, const ParsedArgs& a) {
    app.calls.push_back("add " + a.value("username") + " " + a.value("password") + " [" +
                        std::to_string(a.values("field").size()) + "]");
    return {};
}

// Handed the raw words with no parser, so "-h" after another word reaches it unchanged. Only a
// lone "-h" is answered with help.
CmdResult account_flags(TableApp& app, const std::vector<std::string>& words) {
    std::string call = "flags";
    for (const auto& w : words) call += " " + w;
    app.calls.push_back(call);
    return {};
}

// Gets the rest of the line as one string, so "greet -x" passes "-x" through untouched.
CmdResult do_greet(TableApp& app, const std::string& args) {
    app.calls.push_back("greet " + args);
    return {};
}

// One table drives dispatch, help and completion. A sub-command with .run gets a parser built from
// its options and positionals, while one with .runWords gets the split words. The final true on
// --field lets it collect every occurrence, as "-f a=1 ... -f b=2" shows.
const std::vector<CommandSpec> kTable = {
    {.word = "greet",
     .help = "Greet someone.\nUsage: greet [user]",
     .run = on<do_greet>,
     .args = {optionalArg("user", ArgKind::user)}},
    {.word = "account",
     .help = "Account management.",
     .subs = {{.word = "list",
               .description = "List all or selected accounts.",
               .options = {flagOption("-a,--admin", "List only admin accounts."),
                           countOption("-v,--verbose", "Verbose; may be repeated."),
                           valueOption("-o,--owner", ArgKind::user, "USER", "Owner."),
                           valueOption("-f,--field", ArgKind::text, "FIELD", "A field; may be repeated.",
                                       true)},
               .args = {manyArgs("filter", ArgKind::text, "Record filters.")},
               .epilog = "Example: account list -a",
               .run = on<account_list>},
              {.word = "add",
               .description = "Add a new account",
               .args = {arg("username", ArgKind::text), arg("password", ArgKind::text),
                        manyArgs("field", ArgKind::text)},
               .run = on<account_add>},
              {.word = "Flags",
               .runWords = on<account_flags>,
               .help = "Show or change flags.\nUsage: account flags [changes ...]"}}},
};

TableApp::TableApp() {
    // Declaring in the constructor makes onecmd and helpText work on a freshly built app.
    declare(kTable);
}

class CommandSpecTest : public ShellTest {};

// Command and sub-command words match by prefix and ignore case ("acc li", "ACCOUNT ADD"). Words
// are split shell-style, so quotes keep blanks, and positionals may sit between options: x lands
// in filter between the two -f options.
TEST_F(CommandSpecTest, SubcommandsReadTheirWordsThroughTheDeclaredParser) {
    TableApp app;
    struct Case {
        const char* line;
        const char* call;
    } cases[] = {
        {"account list", "list admin=0 verbose=0 owner= owner-given=0 field= filter="},
        {"acc li -v -a --verbose -o 'Bob Smith' -f a=1 x -f b=2 \"y z\"",
         "list admin=1 verbose=2 owner=Bob Smith owner-given=1 field=a=1;b=2; filter=x;y z;"},
        {"account list --owner ''", "list admin=0 verbose=0 owner= owner-given=1 field= filter="},
        {"ACCOUNT ADD bob secret note=hi", "add bob secret [1]"},
        {"account f +c -h", "flags +c -h"},
        {"greet -x", "greet -x"},
    };
    for (const auto& c : cases) {
        app.calls.clear();
        app.onecmd(c.line);
        EXPECT_EQ(app.calls, std::vector<std::string>{c.call}) << c.line;
        // A successful command prints nothing of its own.
        EXPECT_EQ(take(), "") << c.line;
    }
}

// A missing or unreadable sub-command word, including one with an unclosed quote, lists the
// sub-commands ordered ignoring case. A parser error prints the usage and names the offending
// option or missing positional.
TEST_F(CommandSpecTest, FailuresAndHelpNeverReachTheHandler) {
    TableApp app;
    struct Case {
        const char* line;
        std::vector<std::string> shows;
    } cases[] = {
        {"account", {"Subcommand must be one of: add, Flags, list\n"}},
        {"account 'open", {"Subcommand must be one of: add, Flags, list\n"}},
        {"account zz", {"No valid command matches \"zz\"\n"}},
        {"account add bob", {"Usage: account add", "account add: error:", "password"}},
        {"account list --bad", {"Usage: account list", "--bad"}},
        {"account list -o", {"Usage: account list", "-o"}},
        // The parser's own help: description, options with their help, epilog.
        {"account list -h",
         {"List all or selected accounts.", "--verbose", "Owner.", "Example: account list -a"}},
        {"account flags -h", {"Show or change flags.\nUsage: account flags [changes ...]\n"}},
        // Any command answers a lone -h with its help.
        {"greet -h", {"Greet someone.\nUsage: greet [user]\n"}},
        {"account -h", {"Account management.\nSub-commands:\n"}},
    };
    for (const auto& c : cases) {
        app.calls.clear();
        app.onecmd(c.line);
        std::string out = take();
        for (const auto& part : c.shows) EXPECT_THAT(out, HasSubstr(part)) << c.line;
        EXPECT_EQ(app.calls, std::vector<std::string>{}) << c.line;
    }
}

// The command's help lists sub-commands in declaration order. Flags has no description, so the
// first line of its help is used instead.
TEST_F(CommandSpecTest, HelpComesFromTheDeclaration) {
    TableApp app;
    // The command's help lists its sub-commands with their summaries.
    EXPECT_EQ(app.helpText("account"),
              "Account management.\nSub-commands:\n"
              "   list    List all or selected accounts.\n"
              "   add     Add a new account\n"
              "   Flags   Show or change flags.");
    // A parsed sub-command's help: description, usage from its options and positionals, epilog.
    EXPECT_EQ(app.helpText("account_list"),
              "List all or selected accounts.\n"
              "Usage: account list [-h] [-a] [-v] [-o USER] [-f FIELD] [filter ...]\n"
              "Example: account list -a");
    // A sub-command's help is looked up as the command and sub-command joined with "_".
    EXPECT_EQ(app.helpText("account_add"),
              "Add a new account\nUsage: account add [-h] username password [field ...]");
    // A sub-command prefix also works for help and prints that sub-command's whole help.
    app.onecmd("help account fl");
    EXPECT_EQ(take(), "Show or change flags.\nUsage: account flags [changes ...]\n");
    app.onecmd("help");
    EXPECT_THAT(take(), HasSubstr("account"));

    // What completion reads: the kinds of the arguments and of option values.
    std::optional<MyCmd::Command> greet;
    // Completion reads argument and option kinds from these lists rather than from the help text.
    for (const auto& c : app.commandList())
        if (c.word == "greet") greet = c;
    ASSERT_TRUE(greet);
    ASSERT_EQ(greet->args.size(), 1u);
    EXPECT_EQ(greet->args[0].kind, ArgKind::user);
    auto subs = app.subcommandList("account");
    ASSERT_EQ(subs.size(), 3u);
    // subcommandList returns the sub-commands ordered ignoring case (add, Flags, list), unlike the
    // help listing. In that list, index 2 of the options is -o, the third declared, so the
    // implicit -h is not among them.
    const MyCmd::SubCommand* list = &subs[2];
    ASSERT_EQ(list->word, "list");
    ASSERT_NE(list->syntax, nullptr);
    EXPECT_EQ(list->syntax->options[2].kind, ArgKind::user);
    EXPECT_EQ(subs[1].syntax, nullptr);  // Flags reads its own words
}

TEST_F(CommandSpecTest, OptionKeysAndUsageShapes) {
    // The long name is the key whichever order the names are written in; a lone short name gives
    // its letter.
    EXPECT_EQ(optionKey("-v,--verbose"), "verbose");
    EXPECT_EQ(optionKey("--all,-a"), "all");
    EXPECT_EQ(optionKey("-C"), "C");
    Syntax s{"x y",
             "Does x.",
             {},
             {arg("a", ArgKind::text), optionalArg("b", ArgKind::text), someArgs("c", ArgKind::text)}};
    // The usage always starts with [-h]. A required positional is bare, an optional one is
    // bracketed, one that takes one or more is "c [c ...]", and one that takes any number is "[c
    // ...]".
    EXPECT_EQ(s.usage(), "x y [-h] a [b] c [c ...]");
    // A declared parser used on its own: "-h" prints and fails with an empty CommandError, so the
    // command loop prints nothing more and the program goes on.
    ArgumentParser p(s);
    try {
        // "-h" prints the help and then throws a CommandError whose message is empty.
        p.parseDeclared({"-h"});
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "");
    }
    EXPECT_THAT(take(), HasSubstr("Does x."));
    ArgumentParser q(s);
    // The optional b is filled before the remaining words go to c: "1 2 3 4" gives a=1, b=2 and
    // c={3, 4}.
    ParsedArgs got = q.parseDeclared({"1", "2", "3", "4"});
    EXPECT_EQ(got.value("a"), "1");
    EXPECT_EQ(got.value("b"), "2");
    EXPECT_EQ(got.values("c"), (std::vector<std::string>{"3", "4"}));
    // A name that was never declared reads as not given with no values, without throwing.
    EXPECT_FALSE(got.given("nothing"));
    EXPECT_EQ(got.values("nothing"), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::test
