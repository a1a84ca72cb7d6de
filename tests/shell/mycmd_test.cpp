// The command interpreter: line parsing, command-word completion, sub-command dispatch, failure
// reporting, the end-of-input rule, one-command mode and the command loop.
#include "shell/mycmd.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "shell_fixture.h"
#include "support/errors.h"
#include "support/interrupt.h"
#include "test_cmd.h"

namespace orvane::test {
namespace {

// Fixture whose TestCmd supplies the commands the tests run; output is collected with take().
class MyCmdTest : public ShellTest {
  protected:
    TestCmd cmd;
};

// ---- lineFromArgs and parseLine ----

TEST(LineFromArgs, QuotesEachArgumentForTheOneCommandLine) {
    // Arguments that are empty or hold a blank, tab, newline or carriage return are put in double
    // quotes. Double quotes inside are escaped with a backslash, a backslash before a single quote
    // is dropped, and any other backslash stays.
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{}, ""},
        {{"print", "hi"}, "print hi"},
        {{"print", ""}, "print \"\""},
        {{"print", "a b"}, "print \"a b\""},
        {{"a\tb", "c\nd", "e\rf"}, "\"a\tb\" \"c\nd\" \"e\rf\""},
        {{"say", "\"x\""}, "say \\\"x\\\""},
        {{"say \"x\""}, "\"say \\\"x\\\"\""},
        {{"it\\'s"}, "it's"},
        {{"back\\slash"}, "back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(MyCmd::lineFromArgs(c.args), c.line);
}

// The command word is the leading run of letters, digits and underscores. "a_b1,c" stops at the
// comma, and "h\xC3\xA9llo" stops at the first non-ASCII byte. "?" becomes "help " and keeps any
// blank after it, so "? allsum" gives two blanks. A leading "!" gives an empty word.
TEST(ParseLine, SplitsCommandWordAndArguments) {
    struct Case {
        std::string in, word, args, line;
    } cases[] = {
        {"  print  hi there ", "print", "hi there", "print  hi there"},
        {"?allsum", "help", "allsum", "help allsum"},
        {"? allsum", "help", "allsum", "help  allsum"},
        {"a_b1,c", "a_b1", ",c", "a_b1,c"},
        {"!2+3", "", "!2+3", "!2+3"},
        {"h\xC3\xA9llo x", "h", "\xC3\xA9llo x", "h\xC3\xA9llo x"},
        {"   ", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        ParsedLine p = parseLine(c.in);
        EXPECT_EQ(p.word, c.word) << c.in;
        EXPECT_EQ(p.args, c.args) << c.in;
        EXPECT_EQ(p.line, c.line) << c.in;
    }
}

// ---- word matching and line fixing ----

TEST_F(MyCmdTest, FixLineCompletesTheCommandWordAndHelpForms) {
    // The escape must be on, or "!2+3" and "ev 1" are not rewritten to "eval".
    cmd.allowEval(true);
    // Only the command word, and after help the word it asks about, is completed. "pri pri" leaves
    // its argument alone. An exact "op" beats the prefix "option", and unknown words are left
    // unchanged. Outer blanks are trimmed but inner ones are kept, except that a blank-only line
    // stays as it is.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ALLSUMMARY", "allSummary"},
        {"allsum -v", "allSummary -v"},
        {"he allsum", "help allSummary"},
        {"HELP ALLSUM", "help allSummary"},
        {"?allsum", "help allSummary"},
        {"? allsum x", "help allSummary x"},
        {"he account l", "help account l"},
        {"op x", "op x"},
        {"OP", "op"},
        {"opt", "option"},
        {"help op", "help op"},
        {"he he", "help help"},
        {"pri pri", "print pri"},
        {"  print   hi  ", "print   hi"},
        {"!2+3", "eval 2+3"},
        {"  !x", "eval x"},
        {"ev 1", "eval 1"},
        {"nosuch x", "nosuch x"},
        {"who", "whoIs"},
        {"#x", "#x"},
        {"", ""},
        {"   ", "   "},
    };
    for (const auto& c : cases) EXPECT_EQ(cmd.fixLine(c.in), c.out) << c.in;
    EXPECT_EQ(take(), "");  // no choice was needed for any of them
}

// Matching ignores case, and an exact word wins over a longer word it begins. The no-match message
// shows the word lowered.
TEST_F(MyCmdTest, MatchWordExactBeatsPrefixAndReportsNoMatch) {
    std::vector<std::string> words{"op", "option", "allSummary", "account"};
    EXPECT_EQ(cmd.matchWord("op", words), "op");
    EXPECT_EQ(cmd.matchWord("OPT", words), "option");
    EXPECT_EQ(cmd.matchWord("allS", words), "allSummary");
    try {
        cmd.matchWord("XyZ", words);
        FAIL() << "no error";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "No valid command matches \"xyz\"");
    }
}

// Several prefix matches are listed sorted by character code, so "Alias" comes before lower-case
// words. The typed "2" picks "about". The selection prompt is not added to history.
TEST_F(MyCmdTest, MatchWordOffersSortedChoicesWhenSeveralFit) {
    std::vector<std::string> words{"allSummary", "account", "about", "Alias"};
    type({"2"});
    EXPECT_EQ(cmd.matchWord("a", words), "about");
    EXPECT_EQ(take(),
              "Which command did you mean?\n"
              "   1 Alias\n"
              "   2 about\n"
              "   3 account\n"
              "   4 allSummary\n");
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_EQ(prompts_[0], "Selection (or Enter to cancel): ");
    EXPECT_FALSE(histories_[0]);
}

TEST_F(MyCmdTest, AbbreviationsAtTheTopLevel) {
    cmd.allowEval(true);
    // "q" quits.
    EXPECT_TRUE(isStop(cmd.onecmd("q")));
    EXPECT_EQ(take(), "Quit\n");

    // "e" offers eof, errTrace, eval and exit; Enter at that choice leaves an unknown command.
    type({""});
    EXPECT_FALSE(isStop(cmd.onecmd("e")));
    EXPECT_EQ(take(),
              "Which command did you mean?\n"
              "   1 eof\n"
              "   2 errTrace\n"
              "   3 eval\n"
              "   4 exit\n"
              "*** Unknown syntax: e\n");

    // A number picks the command.
    type({"4"});
    // Answer 4 is exit, which stops like quit.
    EXPECT_TRUE(isStop(cmd.onecmd("e")));
    EXPECT_NE(take().find("Quit\n"), std::string::npos);

    // A cancelled or invalid choice, or an end of input, also ends as an unknown command.
    for (std::optional<std::string> answer :
         {std::optional<std::string>("x"), std::optional<std::string>("0"), std::optional<std::string>()}) {
        type({answer});
        cmd.onecmd("e  1");
        std::string o = take();
        EXPECT_NE(o.find("*** Unknown syntax: e  1\n"), std::string::npos) << o;
    }

    // An unknown word and a line with an empty command word (",comma") both print unknown syntax
    // and return nothing; only allSummary reaches a handler.
    EXPECT_TRUE(nothing(cmd.onecmd("ALLSUMMARY -v")));
    EXPECT_TRUE(nothing(cmd.onecmd("zzz top")));
    EXPECT_TRUE(nothing(cmd.onecmd(",comma")));
    EXPECT_EQ(take(), "*** Unknown syntax: zzz top\n*** Unknown syntax: ,comma\n");
    EXPECT_EQ(cmd.calls, (std::vector<std::string>{"allSummary(-v)"}));
}

// Without allowEval the "e" choice has three entries, and "!" is not rewritten.
TEST_F(MyCmdTest, WithoutTheEscapeEvalIsNotOffered) {
    type({""});
    cmd.onecmd("e");
    EXPECT_EQ(take(),
              "Which command did you mean?\n"
              "   1 eof\n"
              "   2 errTrace\n"
              "   3 exit\n"
              "*** Unknown syntax: e\n");
    cmd.onecmd("!2+3");
    EXPECT_EQ(take(), "*** Unknown syntax: !2+3\n");
}

// ---- sub-commands ----

TEST_F(MyCmdTest, SubcommandsAreMatchedAndGetTheirArguments) {
    // The test command records each handler with its arguments re-quoted in shell form. For
    // example it's becomes 'it'"'"'s', and an empty argument shows as ''.
    struct Case {
        std::string line, call;
    } cases[] = {
        {"account l", "account_list()"},
        {"account LIST -a", "account_list(-a)"},
        {"acc m bob 'a b'  c", "account_modify(bob 'a b' c)"},
        {"account add bob \"x y\" it\\'s", "account_add(bob 'x y' 'it'\"'\"'s')"},
        {"account users ''", "account_users('')"},
        {"file send x", "file_Send(x)"},
        {"file Sh", "file_show()"},
    };
    for (const auto& c : cases) {
        cmd.calls.clear();
        cmd.onecmd(c.line);
        EXPECT_EQ(take(), "") << c.line;
        EXPECT_EQ(cmd.calls, std::vector<std::string>{c.call}) << c.line;
    }
    // The list form passes the remaining words as they are.
    cmd.calls.clear();
    // The list form takes the words as given, with no splitting: "us" abbreviates users, and the
    // record joins "a b" and "" with '|'.
    cmd.dispatchSubcommand("account_", SubArgs::fromList({"us", "a b", ""}));
    EXPECT_EQ(cmd.calls, std::vector<std::string>{"account_users([a b|])"});
}

TEST_F(MyCmdTest, SubcommandFailures) {
    const std::string accountMustBe = "Subcommand must be one of: add, delete, list, modify, users\n";
    struct Case {
        std::string line;
        std::vector<std::optional<std::string>> answers;
        std::string out;  // the end of the output
    } cases[] = {
        {"account", {}, accountMustBe},
        {"account   ", {}, accountMustBe},
        {"account 'unbalanced", {}, accountMustBe},
        {"account \"x", {}, accountMustBe},
        {"account XY z", {}, "No valid command matches \"xy\"\n"},
        {"file", {}, "Subcommand must be one of: get, Send, show\n"},
        {"file s", {""}, "No option selected\n"},
        {"file s", {"0"}, "No option selected\n"},
        {"file s", {"two"}, "Subcommand must be one of: get, Send, show\n"},
    };
    // Only the end of the output is compared, because a choice list may come first. No failure may
    // call a handler.
    for (const auto& c : cases) {
        type(c.answers);
        cmd.calls.clear();
        EXPECT_TRUE(nothing(cmd.onecmd(c.line)));
        std::string o = take();
        ASSERT_GE(o.size(), c.out.size()) << c.line << ": " << o;
        EXPECT_EQ(o.substr(o.size() - c.out.size()), c.out) << c.line;
        EXPECT_TRUE(cmd.calls.empty()) << c.line;
    }
    // The choice lists the registered words sorted by character code.
    type({"1"});
    cmd.onecmd("file s a");
    EXPECT_EQ(take(), "Which command did you mean?\n   1 Send\n   2 show\n");
    EXPECT_EQ(cmd.calls, std::vector<std::string>{"file_Send(a)"});
    // The empty list form.
    EXPECT_THROW(cmd.dispatchSubcommand("account_", SubArgs::fromList({})), CommandError);
}

// ---- failures inside commands ----

TEST_F(MyCmdTest, OnecmdTurnsEveryFailureIntoOneLine) {
    struct Case {
        std::string name;
        std::function<void()> raise;
        std::string out;
    } cases[] = {
        {"value", [] { throw ValueError("bad value"); }, "ValueError: bad value\n"},
        {"syntax", [] { throw SyntaxError("Usage: x"); }, "SyntaxError: Usage: x\n"},
        {"os", [] { throw OSError("gone"); }, "OSError: gone\n"},
        {"bare", [] { throw CommandError("No option selected"); }, "No option selected\n"},
        {"empty", [] { throw CommandError(""); }, ""},
        {"extra",
         [] {
             // extraValues follow the message, joined with ", ".
             ValueError e("first");
             e.extraValues = {"second", "third"};
             throw e;
         },
         "ValueError: first, second, third\n"},
        {"library", [] { throw std::invalid_argument("stoi"); }, "invalid_argument: stoi\n"},
        {"interrupt", [] { throw KeyboardInterrupt(); }, "Keyboard interrupt\n"},
    };
    // Each case registers a command under its own name that throws. onecmd must catch every kind
    // and return nothing.
    for (const auto& c : cases) {
        auto raise = c.raise;
        cmd.addCommand(c.name, [raise](const std::string&) -> CmdResult {
            raise();
            return {};
        });
        EXPECT_TRUE(nothing(cmd.onecmd(c.name))) << c.name;
        EXPECT_EQ(take(), c.out) << c.name;
    }
    // The loop goes on: the next command works.
    cmd.onecmd("print still here");
    EXPECT_EQ(take(), "still here\n");
}

TEST_F(MyCmdTest, AnInterruptWhileACommandWaitsIsReported) {
    cmd.addCommand("wait", [](const std::string&) -> CmdResult {
        // The interrupt is requested before the sleep, so the 5-second wait ends at once with
        // KeyboardInterrupt instead of running to the end.
        setCommandThread();
        simulateInterrupt();
        interruptibleSleep(std::chrono::seconds(5));
        return {};
    });
    cmd.onecmd("wait");
    EXPECT_EQ(take(), "Keyboard interrupt\n");
    EXPECT_FALSE(interruptRequested());
}

// ---- end of input ----

TEST_F(MyCmdTest, ThreeEndsOfInputInARowQuitAtATerminal) {
    // At a terminal an end of input only quits on the third in a row; each earlier one prints the
    // notice.
    Console::instance().setTerminalForTest(true);
    const std::string notice = "EOF ignored; need three to quit from a terminal\n";
    EXPECT_FALSE(isStop(cmd.onecmd("EOF")));
    EXPECT_FALSE(isStop(cmd.onecmd("EOF")));
    EXPECT_EQ(take(), notice + notice);
    // Any other line resets the count.
    cmd.onecmd("print x");
    EXPECT_FALSE(isStop(cmd.onecmd("EOF")));
    cmd.onecmd("");
    EXPECT_FALSE(isStop(cmd.onecmd("EOF")));
    EXPECT_FALSE(isStop(cmd.onecmd("EOF")));
    EXPECT_EQ(take(), "x\n" + notice + notice + notice);
    EXPECT_TRUE(isStop(cmd.onecmd("EOF")));
    EXPECT_EQ(take(), "Quit\n");
}

// The fixture's input is not a terminal, so the first end of input quits.
TEST_F(MyCmdTest, OneEndOfInputQuitsWhenInputIsNotATerminal) {
    EXPECT_TRUE(isStop(cmd.onecmd("EOF")));
    EXPECT_EQ(take(), "Quit\n");
}

// ---- running ----

TEST_F(MyCmdTest, OneCommandModeExitStatus) {
    // Exit codes as the cases expect: quit gives 1, an unknown command or a sub-command list gives
    // 0, "count abc" gives 3, and "text" and "mode" write to stderr and give 1.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"print", "hi"}, 0, "hi\n", ""},
        {{"print", "a b", ""}, 0, "\"a b\" \"\"\n", ""},
        {{"quit"}, 1, "Quit\n", ""},
        {{"nosuchcmd"}, 0, "*** Unknown syntax: nosuchcmd\n", ""},
        {{"account"}, 0, "Subcommand must be one of: add, delete, list, modify, users\n", ""},
        {{"count", "abc"}, 3, "", ""},
        {{"text", "some", "text"}, 1, "", "some text\n"},
        {{"mode"}, 1, "", "one\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream err;
        // cerr is sent to the string stream only around run and restored before the checks, so
        // gtest output is not captured.
        auto* old = std::cerr.rdbuf(err.rdbuf());
        int status = cmd.run(c.args);
        std::cerr.rdbuf(old);
        EXPECT_EQ(status, c.status) << c.args[0];
        EXPECT_EQ(take(), c.out) << c.args[0];
        EXPECT_EQ(err.str(), c.err) << c.args[0];
    }
    EXPECT_TRUE(prompts_.empty());  // no prompt in one-command mode
}

// The typed lines end with nullopt, an end of input that quits at once because input is not a
// terminal, so "print never" is never read. Five lines are read, giving five prompts, each added
// to history.
TEST_F(MyCmdTest, TheLoopPrintsTheBannerAndReadsUntilQuit) {
    cmd.bannerText = "\n\n  Test heading\nLegal notice.\n\n";
    type({"print one", "mode", "", "print two", std::nullopt, "print never"});
    EXPECT_EQ(cmd.run({}), 0);
    // Leading and trailing blank lines of bannerText are dropped, but the first line keeps its
    // indent. A version without a dot is shown as a revision.
    EXPECT_EQ(take(),
              "  Test heading\n"
              "Legal notice.\n"
              "\n"
              "Orvane revision 1574, type \"help\" or \"?\" for help.\n"
              "one\n"
              "two\n"
              "Quit\n");
    EXPECT_EQ(prompts_, std::vector<std::string>(5, "Orvane> "));
    EXPECT_EQ(histories_, std::vector<bool>(5, true));
    EXPECT_FALSE(justOneCommand);
}

TEST_F(MyCmdTest, BannerSaysVersionWhenTheVersionHasADot) {
    cmd.bannerText = "Heading";
    cmd.programName = "Tester";
    cmd.version = "2.5";
    // With a dot in the version the banner says "version". The about command prints the same
    // banner.
    EXPECT_EQ(cmd.banner(), "Heading\n\nTester version 2.5, type \"help\" or \"?\" for help.");
    cmd.onecmd("about");
    EXPECT_EQ(take(), cmd.banner() + "\n");
}

TEST_F(MyCmdTest, PrintAndErrTrace) {
    // print with no arguments prints an empty line. The ends of its text are trimmed and inner
    // blanks kept.
    cmd.onecmd("print");
    cmd.onecmd("print   a  b ");
    EXPECT_EQ(take(), "\na  b\n");
    // raiseLine is the line of the throw on the next line. The trace must end with this file and
    // that number, and start in mycmd.cpp, where onecmd caught the failure.
    const int raiseLine = __LINE__ + 1;
    cmd.addCommand("fail", [](const std::string&) -> CmdResult { throw ValueError("failed here"); });
    cmd.onecmd("fail");
    EXPECT_EQ(take(), "ValueError: failed here\n");
    cmd.onecmd("errtr");
    std::string trace = take();
    // From the catching shell to this file, where the failure was raised.
    EXPECT_EQ(trace.rfind("mycmd.cpp ", 0), 0u) << trace;
    EXPECT_NE(trace.find(", mycmd_test.cpp " + std::to_string(raiseLine) + "\n"), std::string::npos) << trace;
}

TEST_F(MyCmdTest, DebuggingFollowsTheSettingsSection) {
    EXPECT_FALSE(MyCmd::debugging());
    // The debug option is read from the Settings section; an empty value still counts as off.
    conf().optSet("debug", "", "Settings");
    EXPECT_FALSE(MyCmd::debugging());
    conf().optSet("debug", "1", "Settings");
    EXPECT_TRUE(MyCmd::debugging());
}

}  // namespace
}  // namespace orvane::test
