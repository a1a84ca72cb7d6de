// Aliases (expansion, the alias command, the options file they live in) and help (the listing,
// help on commands, sub-commands and topics, formatting and the fallbacks).
#include <gtest/gtest.h>

#include "shell_fixture.h"
#include "support/errors.h"
#include "test_cmd.h"

namespace orvane::test {
namespace {

class AliasTest : public ShellTest {
  protected:
    TestCmd cmd;
    // Runs lines and returns what they printed.
    std::string run(const std::vector<std::string>& lines) {
        for (const auto& l : lines) cmd.onecmd(l);
        return take();
    }
};

TEST_F(AliasTest, ExpansionWithPositionalParameters) {
    EXPECT_EQ(run({"alias pr1 print Parameter 1 is %1 and the rest are %2-"}),
              "pr1 aliased to print Parameter 1 is %1 and the rest are %2-\n");
    struct Case {
        std::string line, out;
    } cases[] = {
        {"pr1 blah a 'b c'", "Parameter 1 is blah and the rest are a 'b c'\n"},
        {"PR1 blah", "Parameter 1 is blah and the rest are\n"},
        {"pr1 \"x y\" z", "Parameter 1 is x y and the rest are z\n"},
        {"pr1", "SyntaxError: Alias pr1 needs argument %1, which was not given\n"},
        {"pr1 'open", "ValueError: No closing quotation\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run({c.line}), c.out) << c.line;

    EXPECT_EQ(run({"alias sw2 print %2 %1 %10"}), "sw2 aliased to print %2 %1 %10\n");
    EXPECT_EQ(run({"sw2 a b c d e f g h i j"}), "b a j\n");
    EXPECT_EQ(run({"sw2 a"}), "SyntaxError: Alias sw2 needs argument %2, which was not given\n");
}

TEST_F(AliasTest, ExpansionWithoutParametersAppendsTheRest) {
    run({"alias ll account list", "alias greet print hello", "alias deep ll -v"});
    cmd.onecmd("ll -a  'x y'");
    cmd.onecmd("LL");
    cmd.onecmd("deep");
    EXPECT_EQ(cmd.calls,
              (std::vector<std::string>{"account_list(-a 'x y')", "account_list()", "account_list(-v)"}));
    EXPECT_EQ(run({"greet  world "}), "hello world\n");
    // Only the first word is looked up; an alias is not a command word for abbreviation.
    EXPECT_EQ(run({"print greet", "gre"}), "greet\n*** Unknown syntax: gre\n");
}

TEST_F(AliasTest, ExpansionDepth) {
    // A chain of fourteen expansions works, fifteen are too many, and so is a self reference.
    std::string user = "[Aliases]\n";
    for (int i = 1; i <= 14; ++i)
        user += "c" + std::to_string(i) + " = " + (i < 14 ? "c" + std::to_string(i + 1) : "print end of c") +
                "\n";
    for (int i = 1; i <= 15; ++i)
        user += "d" + std::to_string(i) + " = " + (i < 15 ? "d" + std::to_string(i + 1) : "print end of d") +
                "\n";
    user += "a1 = a1\n";
    initConf(kDefaults, user);
    EXPECT_EQ(run({"c1"}), "end of c\n");
    EXPECT_EQ(run({"c2 x"}), "end of c x\n");
    EXPECT_EQ(run({"d1"}), "SyntaxError: Too many levels of alias expansion\n");
    EXPECT_EQ(run({"d2"}), "end of d\n");
    EXPECT_EQ(run({"a1"}), "SyntaxError: Too many levels of alias expansion\n");
}

TEST_F(AliasTest, ProtectedWordsAndTheirAbbreviationsAreRefused) {
    for (std::string w : {"a", "ab", "about", "al", "alias", "e", "ex", "exit", "eo", "eof", "err",
                          "ERRTRACE", "h", "help", "q", "Qu", "quit"}) {
        std::string lowered = w;
        for (auto& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(run({"alias " + w + " foo"}), "ValueError: " + lowered + " is not allowed as an alias\n")
            << w;
        EXPECT_EQ(run({"alias " + w}), "ValueError: " + lowered + " is not allowed as an alias\n") << w;
    }
    for (std::string w : {"ee", "helpme", "exits", "b", "qq", "aboutx"})
        EXPECT_EQ(run({"alias " + w + " foo"}), w + " aliased to foo\n") << w;
    EXPECT_EQ(conf().optGet("helpme", "Aliases"), "foo");
}

TEST_F(AliasTest, ShowListRemove) {
    EXPECT_EQ(run({"alias"}), "No aliases\n");
    EXPECT_EQ(run({"alias zz"}), "No zz alias\n");
    EXPECT_EQ(run({"alias Zeta print z", "alias beta   print  b ", "alias zeta"}),
              "zeta aliased to print z\nbeta aliased to print  b\nzeta aliased to print z\n");
    EXPECT_EQ(run({"alias"}), "Aliases:\n   beta = print  b\n   zeta = print z\n");
    // Changing an alias keeps one entry.
    EXPECT_EQ(run({"alias zeta print y", "alias"}),
              "zeta aliased to print y\nAliases:\n   beta = print  b\n   zeta = print y\n");
    EXPECT_EQ(run({"alias -ZETA -nope beta"}), "Alias zeta removed\nNo nope alias\nAlias beta removed\n");
    EXPECT_EQ(run({"alias"}), "No aliases\n");
    EXPECT_EQ(run({"alias -", "alias - -"}),
              "SyntaxError: Must specify an alias to remove\nSyntaxError: Must specify an alias to remove\n");
    // An empty Aliases section also lists as none.
    EXPECT_TRUE(conf().hasSection("Aliases"));
    EXPECT_EQ(run({"alias"}), "No aliases\n");
}

TEST_F(AliasTest, AliasesLiveInTheUserOptionsFile) {
    initConf(kDefaults, "# my options\n[Options]\nnickLimit = 5\n");
    run({"alias g print hello"});
    EXPECT_EQ(dir_.read("orvane.ini"),
              "# my options\n[Options]\nnickLimit = 5\n\n[Aliases]\ng = print hello\n");
    EXPECT_EQ(dir_.read("orvane_defaults.ini"), kDefaults);
    // A change made to the file outside the program is seen by the next alias command.
    dir_.write("orvane.ini", "[Aliases]\ng = print edited\nh2 = print two\n");
    EXPECT_EQ(run({"alias"}), "Aliases:\n   g = print edited\n   h2 = print two\n");
    EXPECT_EQ(run({"h2"}), "two\n");
    // Aliases from the defaults file count too, and a user alias of the same name wins.
    initConf("[Aliases]\nd = print default\ng = print shadowed\n", "[Aliases]\ng = print user\n");
    EXPECT_EQ(run({"d", "g"}), "default\nuser\n");
}

TEST_F(AliasTest, NamesThatTheOptionsFileCannotHoldAreRefused) {
    // A key that would read back as something else (a section header, a comment, another key)
    // must not reach the file: the file has to stay readable for the next start.
    initConf(kDefaults, "[Options]\nnickLimit = 5\n");
    for (std::string name : {"[Options]", "#x", ";x", "a=b", "a:b"}) {
        std::string o = run({"alias " + name + " print x"});
        EXPECT_EQ(o.rfind("ValueError: ", 0), 0u) << name << ": " << o;
    }
    EXPECT_EQ(dir_.read("orvane.ini"), "[Options]\nnickLimit = 5\n");
    conf().load();  // still readable
    EXPECT_EQ(conf().optGet("nickLimit"), "5");
}

// ---- help ----

class HelpTest : public AliasTest {};

TEST_F(HelpTest, ListingLayout) {
    EXPECT_EQ(run({"help"}),
              "\n"
              "Documented commands (type help <topic>):\n"
              "========================================\n"
              "about    alias       clear  eof       exit  help  option  quit\n"
              "account  allSummary  cls    errTrace  file  op    print \n"
              "\n"
              "Miscellaneous help topics:\n"
              "==========================\n"
              "selection\n"
              "\n"
              "Undocumented commands:\n"
              "======================\n"
              "count  mode  text  whoIs\n"
              "\n");
    // "eval" is hidden from the listing but still has help.
    cmd.allowEval(true);
    std::string listing = run({"?"});
    EXPECT_EQ(listing.find("eval"), std::string::npos);
    EXPECT_NE(run({"help eval"}).find("Evaluate"), std::string::npos);
}

TEST_F(HelpTest, ListingColumnsFitIn79AndGoDownFirst) {
    MyCmd big;
    for (int i = 0; i < 40; ++i) {
        char w[16];
        std::snprintf(w, sizeof w, "w%02d_", i);
        big.addCommand(
            std::string(w) + std::string(static_cast<std::size_t>(i % 7), 'x'),
            [](const std::string&) -> CmdResult { return {}; }, "h");
    }
    big.addCommand(
        "Zed", [](const std::string&) -> CmdResult { return {}; }, "h");
    big.addCommand(
        "Alpha", [](const std::string&) -> CmdResult { return {}; }, "h");
    big.onecmd("help");
    EXPECT_EQ(take(),
              "\n"
              "Documented commands (type help <topic>):\n"
              "========================================\n"
              "Alpha     exit     w04_xxxx    w12_xxxxx   w20_xxxxxx  w28_        w36_x   \n"
              "Zed       help     w05_xxxxx   w13_xxxxxx  w21_        w29_x       w37_xx  \n"
              "about     print    w06_xxxxxx  w14_        w22_x       w30_xx      w38_xxx \n"
              "alias     quit     w07_        w15_x       w23_xx      w31_xxx     w39_xxxx\n"
              "clear     w00_     w08_x       w16_xx      w24_xxx     w32_xxxx  \n"
              "cls       w01_x    w09_xx      w17_xxx     w25_xxxx    w33_xxxxx \n"
              "eof       w02_xx   w10_xxx     w18_xxxx    w26_xxxxx   w34_xxxxxx\n"
              "errTrace  w03_xxx  w11_xxxx    w19_xxxxx   w27_xxxxxx  w35_      \n"
              "\n"
              "Miscellaneous help topics:\n"
              "==========================\n"
              "selection\n"
              "\n");

    // A word too long for any row count: one word per line, unpadded.
    MyCmd wide;
    std::string longWord(85, 'L');
    wide.addCommand(
        longWord, [](const std::string&) -> CmdResult { return {}; }, "h");
    wide.onecmd("help");
    std::string o = take();
    EXPECT_NE(o.find("========\n" + longWord + "\nabout\nalias\nclear\ncls\n"), std::string::npos) << o;
}

TEST_F(HelpTest, HelpOnCommandsSubcommandsAndTopics) {
    struct Case {
        std::string line, out;
    } cases[] = {
        // Formatted: tabs to three blanks, common indentation removed, wrapped with the line's own indent.
        {"help allsum",
         "Summarize every server.\n"
         "Usage: allSummary [-v]\n"
         "   -v  also list the users of every channel on every server, which makes a long\n"
         "      listing\n"},
        {"? ALLSUMMARY", ""},  // same as above (checked below)
        // "op" is also the start of "option": the walk fails and the text is written unformatted.
        {"help op", "\n    Give or take operator status.\n    Usage: op user [channel]\n"},
        {"help opt", "Show or set options.\n"},
        {"help account l", "Help of account list.\n"},
        {"help acc DEL", "Help of account delete.\n"},
        {"help file sen", "Send a file.\n"},
        // Ambiguous sub-command word: no help found by the walk, no exact command or topic.
        {"help file s", "*** No help on file s\n"},
        {"help account x", "*** No help on account x\n"},
        {"help nosuch", "*** No help on nosuch\n"},
        {"help whoIs", "*** No help on whoIs\n"},
        {"help help", ""},
    };
    std::string allsumHelp;
    for (const auto& c : cases) {
        std::string o = run({c.line});
        if (c.line == "help allsum") allsumHelp = o;
        if (c.line == "? ALLSUMMARY") {
            EXPECT_EQ(o, allsumHelp);
        } else if (c.line == "help help") {
            EXPECT_EQ(o.rfind("List the commands", 0), 0u) << o;
        } else {
            EXPECT_EQ(o, c.out) << c.line;
        }
    }
    std::string sel = run({"help selection"});
    EXPECT_EQ(sel.rfind("Handling Selection Lists:\n", 0), 0u) << sel;
    for (const char* part : {"all", "!", "-", "Enter"}) EXPECT_NE(sel.find(part), std::string::npos) << part;
}

TEST_F(HelpTest, HelpOnAnAliasShowsItsExpansion) {
    run({"alias pr1 print Parameter 1 is %1 and the rest are %2-", "alias ll account list"});
    EXPECT_EQ(run({"help pr1", "? LL"}),
              "Aliased to print Parameter 1 is %1 and the rest are %2-\nAliased to account list\n");
}

TEST(FormatHelp, DedentAndTabs) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"One line.", "One line."},         {"First\n    a\n      b\n", "First\na\n  b"},
        {"\n    a\n      b", "a\n  b"},     {"\tFirst\n\t\tx\n\t\t\ty", "   First\nx\n   y"},
        {"First\n\n    a\n", "First\n\na"},
    };
    for (const auto& c : cases) EXPECT_EQ(MyCmd::formatHelp(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvane::test
