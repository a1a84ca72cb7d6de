// The application object's shorthand translations, standing prefix and prompt.
#include "app/orvane_cmd.h"

#include <gtest/gtest.h>

#include "shell/shell_fixture.h"

namespace orvane::test {
namespace {

// The app is built with true and an empty list. setPrefix goes through the prefix command itself,
// so the tests also cover its trimming.
class OrvaneCmdTest : public ShellTest {
  protected:
    OrvaneCmd app{true, {}};
    void setPrefix(const std::string& p) { app.onecmd("prefix " + p); }
};

// Without a prefix, a leading > (after any spaces) becomes "switch " and a leading : or ; becomes
// "summary ". The same happens right after ? or after a first word help in any case; other
// positions, and words such as helpme, are left alone. A leading / with the spaces after it is
// dropped and the rest is translated, and / alone gives "".
TEST_F(OrvaneCmdTest, LineTranslationsWithoutAPrefix) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"hello", "hello"},
        {">srv2", "switch srv2"},
        {">", "switch "},
        {"  >srv2", "  switch srv2"},
        {":", "summary "},
        {";", "summary "},
        {"; a", "summary  a"},
        {":)", "summary )"},
        {"?>", "?switch "},
        {"? >x", "? switch x"},
        {"?:", "?summary "},
        {"help :", "help summary "},
        {"HELP  ;x", "HELP  summary x"},
        {"help >srv", "help switch srv"},
        {"helpme :", "helpme :"},
        {"help", "help"},
        {"?", "?"},
        {"print a>b", "print a>b"},
        {"print :", "print :"},
        {"/", ""},
        {"/  whoIs bob", "whoIs bob"},
        {"  / whoIs", "whoIs"},
        {"/>srv", "switch srv"},
        {"/:", "summary "},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(app.precmd(c.in), c.out) << "[" << c.in << "]";
}

TEST_F(OrvaneCmdTest, LineTranslationsWithAPrefix) {
    // The command stores the prefix trimmed of spaces on both sides.
    setPrefix("  umsg bob  ");
    EXPECT_EQ(app.prefix(), "umsg bob");
    // With a prefix set, a line gets the prefix and one space before its trimmed text, with no
    // shorthand translation. A leading / skips the prefix and is translated as without one.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"hello", "umsg bob hello"}, {"  hello there  ", "umsg bob hello there"},
        {":)", "umsg bob :)"},       {">x", "umsg bob >x"},
        {"?", "umsg bob ?"},         {"/whoIs bob", "whoIs bob"},
        {"/prefix", "prefix"},       {"/", ""},
        {"/>srv1", "switch srv1"},   {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(app.precmd(c.in), c.out) << "[" << c.in << "]";
    // A line of spaces is not prefixed; only spaces come back.
    EXPECT_TRUE(app.precmd("   ").find_first_not_of(' ') == std::string::npos);
}

TEST_F(OrvaneCmdTest, PrefixCommandAndPrompt) {
    EXPECT_EQ(app.prompt(), "Orvane> ");
    setPrefix("umsg bob");
    // The prompt shows the prefix followed by one space, and "prefix" with no argument clears it.
    EXPECT_EQ(app.prompt(), "Orvane> umsg bob ");
    EXPECT_EQ(take(), "");  // the command prints nothing
    app.onecmd("prefix");
    EXPECT_EQ(app.prefix(), "");
    EXPECT_EQ(app.prompt(), "Orvane> ");
}

TEST_F(OrvaneCmdTest, TheLoopAppliesTranslationsAndThePrefix) {
    // In the loop each typed line goes through precmd: "hello" becomes "print > hello", "/print
    // plain" skips the prefix, and "/prefix" clears it. The end of input (nullopt) prints Quit and
    // returns 0. One prompt is recorded per read, six in all.
    type({"prefix print >", "hello", "/print plain", "/prefix", "print done", std::nullopt});
    EXPECT_EQ(app.runApp({}), 0);
    std::string o = take();
    std::string afterBanner = o.substr(o.find("for help.\n") + 10);
    EXPECT_EQ(afterBanner, "> hello\nplain\ndone\nQuit\n");
    EXPECT_EQ(prompts_, (std::vector<std::string>{"Orvane> ", "Orvane> print > ", "Orvane> print > ",
                                                  "Orvane> print > ", "Orvane> ", "Orvane> "}));
}

TEST_F(OrvaneCmdTest, AnInterruptAtThePromptIsNotPrefixed) {
    // The interrupt word reaches the shell as typed, without the print prefix in front, so it is
    // reported as unknown syntax.
    type({"prefix print", "KeyboardInterrupt", std::nullopt});
    app.runApp({});
    std::string o = take();
    EXPECT_NE(o.find("*** Unknown syntax: KeyboardInterrupt\n"), std::string::npos) << o;
}

TEST_F(OrvaneCmdTest, LinesGivenToOnecmdAreNotTranslated) {
    // onecmd runs a line as given, with neither the prefix nor the > shorthand applied, so both
    // lines are unknown syntax.
    setPrefix("print");
    app.onecmd(">x");
    app.onecmd("hello");
    EXPECT_EQ(take(), "*** Unknown syntax: >x\n*** Unknown syntax: hello\n");
    // One-command mode goes straight to onecmd too.
    EXPECT_EQ(app.runApp({"print", ">x"}), 0);
    EXPECT_EQ(take(), ">x\n");
}

TEST_F(OrvaneCmdTest, ExtraModulesAreListedBeforeTheShellStarts) {
    // The modules' paths are printed one per indented line at the very start of the output; rfind
    // at position 0 checks that the output begins with them.
    app.extras = {"/opt/orvane/OrvaneCmd_one.lua", "/opt/orvane/OrvaneCmd_two.lua"};
    type({std::nullopt});
    app.runApp({});
    std::string o = take();
    EXPECT_EQ(
        o.rfind(
            "Extra module(s) loaded:\n    /opt/orvane/OrvaneCmd_one.lua\n    /opt/orvane/OrvaneCmd_two.lua\n",
            0),
        0u)
        << o;
}

}  // namespace
}  // namespace orvane::test
