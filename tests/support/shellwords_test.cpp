/*
 * Checks shell-style word splitting, quoting and the first-word helpers against tables of inputs
 * and expected results. shellSplit follows shell quoting rules without comments and throws
 * ValueError for an open quote or a trailing backslash. shellQuote and shellJoin produce text that
 * shellSplit reads back into the same words. splitFirstWord ignores quotes, and afterFirstWord
 * does not.
 */
#include "support/shellwords.h"

#include <gtest/gtest.h>

#include <tuple>

#include "support/errors.h"

namespace orvane {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
    const char* text;
    Words words;
};

TEST(ShellSplitTest, Words) {
    // Backslashes, quotes and whitespace follow shell rules, and "#" is an ordinary word. An empty
    // pair of quotes yields an empty word only when nothing else touches it, so "a''" is the
    // single word "a".
    const SplitCase cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"  lead trail  ", {"lead", "trail"}},
        {"a\tb\nc\rd", {"a", "b", "c", "d"}},
        {"'a b'", {"a b"}},
        {"\"a b\"", {"a b"}},
        {"'a\\b'", {"a\\b"}},  // single quotes: all literal
        {"'a\"b'", {"a\"b"}},
        {"\"a'b\"", {"a'b"}},
        {"\"a\\\"b\"", {"a\"b"}},  // double quotes: \" is a quote
        {"\"a\\\\b\"", {"a\\b"}},  // and \\ a backslash
        {"\"a\\nb\"", {"a\\nb"}},  // before anything else the backslash stays
        {"a\\ b", {"a b"}},        // outside quotes: next character literal
        {"\\'x", {"'x"}},
        {"\\\\", {"\\"}},
        {"\\n", {"n"}},
        {"a\\\nb", {"a\nb"}},
        {"\"a\"b", {"ab"}},  // touching pieces form one word
        {"a'b c'd", {"ab cd"}},
        {"''", {""}},  // an empty pair of quotes is an empty word
        {"\"\"", {""}},
        {"a '' b", {"a", "", "b"}},
        {"a''", {"a"}},
        {"# no comments", {"#", "no", "comments"}},
        {"h\xc3\xa9llo w\xc3\xb6rld", {"h\xc3\xa9llo", "w\xc3\xb6rld"}},
        {"\\\xc3\xa9", {"\xc3\xa9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shellSplit(c.text), c.words);
    }
}

TEST(ShellSplitTest, Failures) {
    // An open single quote is reported before a trailing backslash, because inside single quotes
    // the backslash is literal: "'abc\\" reports the quote, while "\"abc\\" reports the backslash.
    const std::pair<const char*, const char*> cases[] = {
        {"'abc", "No closing quotation"},    {"a \"abc", "No closing quotation"},
        {"'abc\\", "No closing quotation"},  {"abc\\", "No escaped character"},
        {"\"abc\\", "No escaped character"}, {"\\", "No escaped character"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            shellSplit(text);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(ShellQuoteTest, QuotesOnlyWhatNeedsIt) {
    // Words made only of letters, digits and @%+=:,./-_ stay bare. Anything else, including the
    // empty word and non-ASCII bytes, is wrapped in single quotes, and a single quote inside
    // becomes '"'"' (close, a double-quoted quote, reopen).
    const std::pair<const char*, const char*> cases[] = {
        {"", "''"},
        {"abcXYZ019@%+=:,./-_", "abcXYZ019@%+=:,./-_"},
        {"a b", "'a b'"},
        {"it's", "'it'\"'\"'s'"},
        {"$x", "'$x'"},
        {"a\\b", "'a\\b'"},
        {"\xc3\xa9", "'\xc3\xa9'"},
    };
    for (const auto& [word, quoted] : cases) {
        SCOPED_TRACE(word);
        EXPECT_EQ(shellQuote(word), quoted);
    }
    EXPECT_EQ(shellJoin({"say", "hi there", ""}), "say 'hi there' ''");
    EXPECT_EQ(shellJoin({}), "");
}

TEST(ShellQuoteTest, JoinedWordsSplitBackUnchanged) {
    // The list holds each kind of word that needs quoting, so any quoting that shellSplit cannot
    // undo shows up here.
    const Words words = {"",          "plain", "two words", "it's",    "\"dq\"", "back\\slash",
                         "new\nline", "tab\t", "'",         "\xc3\xa9"};
    EXPECT_EQ(shellSplit(shellJoin(words)), words);
}

TEST(FirstWordTest, SplitsOffTheFirstWord) {
    // splitFirstWord cuts at the first whitespace and trims the rest but keeps its inner spacing,
    // so "'my server'" is split inside the quotes. afterFirstWord reads the first word with its
    // quotes and escapes, giving "summary -v".
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        // line, first word, rest, after a first word read with quotes
        {"  @lobby   hi  there ", "@lobby", "hi  there", "hi  there"},
        {"one", "one", "", ""},
        {"", "", "", ""},
        {"'my server' summary -v", "'my", "server' summary -v", "summary -v"},
        {"\"a \\\" b\" c", "\"a", "\\\" b\" c", "c"},
        {"a\\ b c", "a\\", "b c", "c"},
    };
    for (const auto& [line, first, rest, after] : cases) {
        SCOPED_TRACE(line);
        auto [f, r] = splitFirstWord(line);
        EXPECT_EQ(f, first);
        EXPECT_EQ(r, rest);
        EXPECT_EQ(afterFirstWord(line), after);
    }
}

}  // namespace
}  // namespace orvane
