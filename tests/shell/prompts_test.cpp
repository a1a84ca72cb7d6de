// Interactive prompts (confirmation, selection lists, multi-line text) and the text utilities that go
// with them (lists, argument splitting, quote removal, opening a web page).
#include "shell/prompts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell_fixture.h"
#include "support/errors.h"

namespace orvane::test {
namespace {

using Answers = std::vector<std::optional<std::string>>;
using Indices = std::vector<std::size_t>;

// Tests for the interactive prompts and their text helpers, driven by scripted input. PromptTest
// adds nothing to ShellTest: its tests queue answers with type(), then check the return value, the
// printed text read back through take(), and the prompt strings collected in prompts_. The answer
// "KeyboardInterrupt" stands for Ctrl+C and std::nullopt for end of input. Table rows clear input_
// or prompts_ first, so answers or prompts left by one row cannot change the next. The pure
// helpers are called directly, and LaunchUrlTest installs a shell script as the browser to record
// what launchURL passes to it.
class PromptTest : public ShellTest {};

// confirm trims the answer and ignores case. "KeyboardInterrupt" counts as no, and any other
// answer prints "Please enter y or n." and asks again.
TEST_F(PromptTest, ConfirmAnswers) {
    struct Case {
        Answers answers;
        bool result;
        int reasks;  // times "Please enter y or n." is printed
    } cases[] = {
        {{"y"}, true, 0},
        {{"Yes"}, true, 0},
        {{"  YES  "}, true, 0},
        {{"n"}, false, 0},
        {{"No"}, false, 0},
        {{"KeyboardInterrupt"}, false, 0},
        {{"maybe", "", "yep", "y"}, true, 3},
        {{"", "N"}, false, 1},
    };
    // prompts_ is cleared per row, so it should hold reasks + 1 prompts: for {"maybe", "", "yep",
    // "y"} that is three complaints and four identical prompts.
    for (const auto& c : cases) {
        prompts_.clear();
        type(c.answers);
        EXPECT_EQ(confirm("Delete 3 bans (y/n)?"), c.result);
        std::string expected;
        for (int i = 0; i < c.reasks; ++i) expected += "Please enter y or n.\n";
        EXPECT_EQ(take(), expected);
        // The question has no trailing blank, so confirm adds one: "Delete 3 bans (y/n)?" is shown
        // as "Delete 3 bans (y/n)? ".
        EXPECT_EQ(prompts_,
                  std::vector<std::string>(static_cast<std::size_t>(c.reasks) + 1, "Delete 3 bans (y/n)? "));
    }
    // A prompt that already ends in a blank keeps it; answers stay out of the history.
    prompts_.clear();
    // histories_ gets one flag per prompt, and false means the answer is kept out of the input
    // history.
    histories_.clear();
    type({"y"});
    confirm("Sure? ");
    EXPECT_EQ(prompts_, std::vector<std::string>{"Sure? "});
    EXPECT_EQ(histories_, std::vector<bool>{false});
    // End of input fails the asking command.
    EXPECT_THROW(confirm("Sure?"), EOFError);
}

// A single item is returned as index 0 without printing or prompting, with or without
// allowMultiple, while an empty list fails with CommandError.
TEST_F(PromptTest, SelectWithoutAsking) {
    EXPECT_EQ(selectIndices({"only"}, {}), Indices{0});
    SelectOptions multi;
    multi.allowMultiple = true;
    EXPECT_EQ(selectIndices({"only"}, multi), Indices{0});
    EXPECT_EQ(take(), "");
    EXPECT_TRUE(prompts_.empty());
    // try with FAIL() is used instead of EXPECT_THROW so that the message text can be checked as
    // well.
    try {
        selectIndices({}, {});
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "No matches found");
    }
}

// promptOnSingle forces the list even for one item; the heading defaults to "Select an option:"
// and rows are numbered from 1 with three leading blanks.
TEST_F(PromptTest, SelectShowsTheSortedListWithItsHeading) {
    SelectOptions o;
    o.promptOnSingle = true;
    type({"1"});
    EXPECT_EQ(selectIndices({"only"}, o), Indices{0});
    EXPECT_EQ(take(), "Select an option:\n   1 only\n");

    o.prompt = "Select a User";
    type({"2"});
    // Sorted by character code: "Bob" < "alice" < "carol"; the answer counts in display order.
    EXPECT_EQ(selectIndices({"carol", "alice", "Bob"}, o), Indices{1});
    EXPECT_EQ(take(), "Select a User\n   1 Bob\n   2 alice\n   3 carol\n");
    EXPECT_EQ(prompts_.back(), "Selection (or Enter to cancel): ");

    o.sort = false;
    type({"1"});
    EXPECT_EQ(selectIndices({"carol", "alice"}, o), Indices{0});
    EXPECT_EQ(take(), "Select a User\n   1 carol\n   2 alice\n");

    SelectOptions m;
    m.allowMultiple = true;
    type({"all"});
    // "all" returns indices in display order: rows a, b are original positions 1 and 0.
    EXPECT_EQ(selectIndices({"b", "a"}, m), (Indices{1, 0}));
    EXPECT_EQ(take(), "Select one or more options:\n   1 a\n   2 b\n");
    EXPECT_EQ(prompts_.back(), "Selections (or Enter to cancel), ! to negate, \"all\" for all: ");

    // The typed selection helper returns the items themselves.
    type({"2"});
    std::vector<int> items{30, 10, 20};
    // Items are listed by their string form, 10, 20, 30, so answer "2" selects 20 and "1 3"
    // selects 10 and 30.
    EXPECT_EQ(selectMatch<int>(items, [](const int& i) { return std::to_string(i); }), 20);
    type({"1 3"});
    EXPECT_EQ(selectMatchMulti<int>(items, [](const int& i) { return std::to_string(i); }, {}),
              (std::vector<int>{10, 30}));
}

// Out-of-range numbers such as 4, -1 or 99 print "Invalid index number" and ask again, "+2" reads
// as 2, and 0 or a blank answer cancels with CommandError. Text that is not an integer, including
// "KeyboardInterrupt", gives ValueError, and end of input gives EOFError.
TEST_F(PromptTest, SingleChoiceAnswers) {
    const std::vector<std::string> three{"a", "b", "c"};
    struct Case {
        Answers answers;
        std::optional<std::size_t> result;  // nullopt: the call fails
        std::string failure;                // "CommandError: ..." or "ValueError"
        int invalid;                        // times "Invalid index number" is printed
    } cases[] = {
        {{"2"}, 1, "", 0},
        {{" 3 "}, 2, "", 0},
        {{"4", "1"}, 0, "", 1},
        {{"-1", "99", "+2"}, 1, "", 2},
        {{"0"}, std::nullopt, "CommandError: No option selected", 0},
        {{""}, std::nullopt, "CommandError: No option selected", 0},
        {{"   "}, std::nullopt, "CommandError: No option selected", 0},
        {{"4", ""}, std::nullopt, "CommandError: No option selected", 1},
        {{"abc"}, std::nullopt, "ValueError", 0},
        {{"1.5"}, std::nullopt, "ValueError", 0},
        {{"KeyboardInterrupt"}, std::nullopt, "ValueError", 0},
        {{std::nullopt}, std::nullopt, "EOFError", 0},
    };
    for (const auto& c : cases) {
        type(c.answers);
        SelectOptions o;
        std::string failure;
        std::optional<std::size_t> got;
        try {
            // Single selection returns a one-element vector, so at(0) is the chosen index.
            got = selectIndices(three, o).at(0);
        } catch (const Error& e) {
            failure = e.kind();
            // Only CommandError rows compare the message; the other rows compare the error kind
            // alone.
            if (e.kind() == "CommandError") failure += std::string(": ") + e.what();
        }
        std::string label = c.answers.front().value_or("<eof>");
        EXPECT_EQ(got, c.result) << label;
        EXPECT_EQ(failure, c.failure) << label;
        std::string expected = "Select an option:\n   1 a\n   2 b\n   3 c\n";
        for (int i = 0; i < c.invalid; ++i) expected += "Invalid index number\n";
        EXPECT_EQ(take(), expected) << label;
        input_.clear();
    }
}

// "!" negates, "-" and ".." give ranges, a reversed range selects nothing, and repeats are merged
// into an ascending result. "!2-4" over five items drops zero-based 1 to 3, leaving {0, 4}. A bad
// index prints "<n> is not a valid index" and asks again.
TEST_F(PromptTest, MultipleChoiceAnswers) {
    const std::vector<std::string> five{"e1", "e2", "e3", "e4", "e5"};
    struct Case {
        Answers answers;
        std::optional<Indices> result;
        std::string reprinted;  // messages before the result
    } cases[] = {
        {{"all"}, Indices{0, 1, 2, 3, 4}, ""},
        {{"ALL"}, Indices{0, 1, 2, 3, 4}, ""},
        {{"!2-4"}, Indices{0, 4}, ""},
        {{"! 2..4"}, Indices{0, 4}, ""},
        {{"4-2"}, Indices{}, ""},
        {{"5, 1 3"}, Indices{0, 2, 4}, ""},
        {{"3 3 2-3"}, Indices{1, 2}, ""},
        {{"6", "1"}, Indices{0}, "6 is not a valid index\n"},
        {{"0-2", "7-9", "2-6", "2"},
         Indices{1},
         "0 is not a valid index\n7 is not a valid index\n6 is not a valid index\n"},
        {{"abc"}, std::nullopt, ""},
        {{""}, std::nullopt, ""},
    };
    // ValueError ("abc") and CommandError ("") are both swallowed here, so both rows expect
    // nullopt; the checks after the loop tell them apart.
    for (const auto& c : cases) {
        type(c.answers);
        SelectOptions o;
        o.allowMultiple = true;
        std::optional<Indices> got;
        try {
            got = selectIndices(five, o);
        } catch (const ValueError&) {
        } catch (const CommandError&) {
        }
        std::string label = c.answers.front().value_or("<eof>");
        EXPECT_EQ(got, c.result) << label;
        std::string o2 = take();
        std::string head = "Select one or more options:\n   1 e1\n   2 e2\n   3 e3\n   4 e4\n   5 e5\n";
        EXPECT_EQ(o2, head + c.reprinted) << label;
        input_.clear();
    }
    type({"x"});
    SelectOptions o;
    o.allowMultiple = true;
    EXPECT_THROW(selectIndices(five, o), ValueError);
    type({""});
    EXPECT_THROW(selectIndices(five, o), CommandError);
}

// Answers are 1-based, results 0-based and ascending. "!3 5 6-9" over 10 selects {2, 4, 5, 6, 7,
// 8}, whose complement is {0, 1, 3, 9}. A range reports its first bad end: "5-9" over 3 names 5,
// "1-9" names 9. Repeated separators inside are accepted, but leading or trailing ones are not.
TEST(ParseMultipleSelection, Table) {
    struct Case {
        std::string answer;
        std::size_t count;
        std::optional<Indices> result;  // nullopt: rejected
        std::string error;              // "IndexError: <n> is not a valid index" or "ValueError"
    } cases[] = {
        {"2, 4, 6-9, 12", 12, Indices{1, 3, 5, 6, 7, 8, 11}, ""},
        {"2 4 6..9 12", 12, Indices{1, 3, 5, 6, 7, 8, 11}, ""},
        {"2,,4\t6", 6, Indices{1, 3, 5}, ""},
        {"!3 5 6-9", 10, Indices{0, 1, 3, 9}, ""},
        {"!all", 3, std::nullopt, "ValueError"},
        {"aLl", 2, Indices{0, 1}, ""},
        {"3-3", 4, Indices{2}, ""},
        {"4-2", 4, Indices{}, ""},
        {"!4-2", 4, Indices{0, 1, 2, 3}, ""},
        {"0", 3, std::nullopt, "IndexError: 0 is not a valid index"},
        {"4", 3, std::nullopt, "IndexError: 4 is not a valid index"},
        {"5-9", 3, std::nullopt, "IndexError: 5 is not a valid index"},
        {"1-9", 3, std::nullopt, "IndexError: 9 is not a valid index"},
        {"1-2-3", 3, std::nullopt, "ValueError"},
        {"-2", 3, std::nullopt, "ValueError"},
        {"2-", 3, std::nullopt, "ValueError"},
        {",1", 3, std::nullopt, "ValueError"},
        {"1,", 3, std::nullopt, "ValueError"},
        {"1 x", 3, std::nullopt, "ValueError"},
        {"!", 3, std::nullopt, "ValueError"},
        {"1.5", 3, std::nullopt, "ValueError"},
    };
    for (const auto& c : cases) {
        std::optional<Indices> got;
        std::string error;
        try {
            got = parseMultipleSelection(c.answer, c.count);
        } catch (const IndexError& e) {
            error = std::string("IndexError: ") + e.what();
        } catch (const ValueError&) {
            error = "ValueError";
        }
        EXPECT_EQ(got, c.result) << c.answer;
        EXPECT_EQ(error, c.error) << c.answer;
    }
}

// Each line is trimmed, and a line that trims to "." ends the text, while ".." is ordinary text.
// End of input also ends it, and blank lines stay as empty lines. left counts the lines still
// unread: "after" stays after " . ".
TEST_F(PromptTest, MultilineValue) {
    struct Case {
        Answers lines;
        std::string value;
        std::size_t left;  // lines not consumed
    } cases[] = {
        {{"  a ", "b", " . ", "after"}, "a\nb", 1}, {{"."}, "", 0},
        {{"one", std::nullopt}, "one", 0},          {{std::nullopt}, "", 0},
        {{"x", "", "  ", "y", "."}, "x\n\n\ny", 0}, {{"..", "."}, "..", 0},
    };
    for (const auto& c : cases) {
        input_.clear();
        prompts_.clear();
        type(c.lines);
        EXPECT_EQ(getMultilineValue(), c.value);
        EXPECT_EQ(take(), "Enter text, end with a period (.) on a line by itself.\n");
        EXPECT_EQ(input_.size(), c.left);
        for (const auto& p : prompts_) EXPECT_EQ(p, "");
    }
}

// Ctrl+C where free text is read cancels the command; it never becomes the text.
TEST_F(PromptTest, InterruptAtTextPromptsFails) {
    type({"first line", "KeyboardInterrupt", "."});
    EXPECT_THROW(getMultilineValue(), KeyboardInterrupt);
    EXPECT_EQ(input_.size(), 1u);  // the "." is left for whatever reads next
    input_.clear();
    take();
    type({"KeyboardInterrupt"});
    // inputPassword reads one answer, and once the queue is empty the next call fails with
    // EOFError.
    EXPECT_THROW(inputPassword("Channel password: "), KeyboardInterrupt);
    type({"secret"});
    EXPECT_EQ(inputPassword("Channel password: "), "secret");
    EXPECT_THROW(inputPassword("Channel password: "), EOFError);
}

// Empty names are dropped before counting, so {"b", "", "A"} gives a count of 2, and all-empty
// input reads "Users: 0". Sorting ignores case: /a/, /B/, /Lobby/.
TEST(Lists, LinearAndLineLists) {
    EXPECT_EQ(linearList("Users", {"b", "", "A"}), "Users (2): A, b.");
    EXPECT_EQ(linearList("Users", {}), "Users: 0");
    EXPECT_EQ(linearList("Users", {"", ""}), "Users: 0");
    EXPECT_EQ(linearList("Channels", {"/Lobby/", "/a/", "/B/"}), "Channels (3): /a/, /B/, /Lobby/.");
    // Every script sorts ignoring case, not only ASCII (in code point order, not a language's).
    EXPECT_EQ(linearList("Users", {"ödön", "Ярослав", "Öbb", "алиса", "Zed"}),
              "Users (5): Zed, Öbb, ödön, алиса, Ярослав.");
    // lineList puts each name on its own line indented by four blanks and ends without a period.
    EXPECT_EQ(lineList("Users", {"b", "", "A"}), "Users (2):\n    A\n    b");
    EXPECT_EQ(lineList("Users", {}), "Users: 0");
}

// One matching outer pair of quotes is removed and \" inside double quotes is unescaped.
// Mismatched quotes, a lone quote, an unclosed escape or two separate quoted parts leave the input
// unchanged, and "'it''s'" keeps its inner doubled quote.
TEST(Dequote, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\"a b\"", "a b"},
        {"'a b'", "a b"},
        {"\"say \\\"hi\\\"\"", "say \"hi\""},
        {"\"a\" \"b\"", "\"a\" \"b\""},
        {"\"", "\""},
        {"'", "'"},
        {"", ""},
        {"plain", "plain"},
        {"\"a'", "\"a'"},
        {"\"unclosed \\\"", "\"unclosed \\\""},
        {"\"\"", ""},
        {"'it''s'", "it''s"},
    };
    for (const auto& c : cases) EXPECT_EQ(dequote(c.in), c.out) << c.in;
}

// With count 0 every quoted word is split. With count n, n words are split and the rest becomes
// one string, re-spaced around punctuation, with quotes and "#" kept. Fewer words than count gives
// only the words there are, and an unclosed quote gives ValueError.
TEST(Getargs, Table) {
    using W = std::vector<std::string>;
    struct Case {
        std::string line;
        std::size_t count;
        W words;
    } cases[] = {
        {"a 'b c' d", 0, W{"a", "b c", "d"}},
        {"bob hello there, how are you?", 1, W{"bob", "hello there , how are you ?"}},
        {"bob 'hi there' # not a comment", 1, W{"bob", "'hi there'"}},
        {"a b c d", 2, W{"a", "b", "c d"}},
        {"a b", 5, W{"a", "b"}},
        {"a", 2, W{"a"}},
        {"x y", 3, W{"x", "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(getargs(c.line, c.count), c.words) << c.line;
    EXPECT_THROW(getargs("a 'b", 0), ValueError);
}

// ---- opening web pages ----

class LaunchUrlTest : public ShellTest {
  protected:
    // A browser that records its arguments, one per line, and ends with `status`.
    void useRecordingBrowser(int status) {
        // The script appends each argument on its own line and then "--", so args.txt shows where
        // every call's arguments end.
        std::string script = dir_.file("browser.sh");
        writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                              dir_.file("args.txt") + "'; done\nprintf '%s\\n' -- >> '" +
                              dir_.file("args.txt") + "'\nexit " + std::to_string(status) + "\n");
        ::chmod(script.c_str(), 0755);
        // Setting "browser" in the Settings section makes launchURL run this script.
        conf().optSet("browser", script, "Settings");
    }
};

// Blank, double quote and single quote are percent-encoded, while /, ?, & and = stay, and the
// whole URL arrives as a single argument.
TEST_F(LaunchUrlTest, TheConfiguredBrowserGetsTheEscapedUrlAsOneArgument) {
    useRecordingBrowser(0);
    EXPECT_TRUE(launchURL("https://example.org/a page?q=\"x\"&r='y'"));
    EXPECT_EQ(take(), "Web page launching.\n");
    EXPECT_EQ(dir_.read("args.txt"), "https://example.org/a%20page?q=%22x%22&r=%27y%27\n--\n");
    // "file:x" passes the scheme test.
    EXPECT_TRUE(launchURL("file:x"));
    // Each call appends to args.txt, so the first call's record is still there.
    EXPECT_EQ(dir_.read("args.txt"), "https://example.org/a%20page?q=%22x%22&r=%27y%27\n--\nfile:x\n--\n");
}

TEST_F(LaunchUrlTest, SchemeMustBeLettersDigitsOrUnderscore) {
    useRecordingBrowser(0);
    for (std::string url : {"my page", ":x", "", "ht tp://x", "h\xC3\xA9:x", "a-b:c", "no scheme here"}) {
        try {
            launchURL(url);
            ADD_FAILURE() << url;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "URL type not recognized") << url;
        }
    }
    EXPECT_EQ(take(), "");
    EXPECT_FALSE(dir_.exists("args.txt"));
    EXPECT_TRUE(launchURL("Tt_9:host"));
}

// A nonzero exit fails with OSError whose message ends with the status, after "Web page
// launching." is already printed. A browser path that does not exist also gives OSError.
TEST_F(LaunchUrlTest, ABrowserThatFailsFailsTheCall) {
    useRecordingBrowser(3);
    try {
        launchURL("http://x");
        FAIL();
    } catch (const OSError& e) {
        std::string what = e.what();
        EXPECT_EQ(what.substr(what.size() - 2), " 3") << what;
    }
    EXPECT_EQ(take(), "Web page launching.\n");
    conf().optSet("browser", dir_.file("no-such-browser"), "Settings");
    EXPECT_THROW(launchURL("http://x"), OSError);
}

}  // namespace
}  // namespace orvane::test
