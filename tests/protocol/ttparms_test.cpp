/*
 * These tests cover the protocol parameter reader: TTParms::parse splits a line into TTParm values
 * of four kinds (Keyword, String, Int, List), and text() writes them back in one normal form. A
 * strict mode takes only ASCII keyword names, while a relaxed mode reads any token by the string
 * rule. Errors are thrown as ValueError, and the message quotes the text left where reading
 * stopped. Parser gives the same parameters one at a time. The TTParm factories (keyword, integer,
 * string, list) build single values that keep their literal text, while values read by the reader
 * are written in normal form.
 */
#include "protocol/ttparms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/errors.h"

namespace orvane {
namespace {

using Kind = TTParm::Kind;

// The kind, name and text form of one parameter. A whole parse result can then be checked against
// a case table with a single EXPECT_EQ.
struct Expect {
    Kind kind;
    std::string name;
    std::string text;
};

std::vector<Expect> describe(const TTParms& t) {
    std::vector<Expect> out;
    for (const auto& p : t.parms()) out.push_back({p.kind(), p.name(), p.text()});
    return out;
}

bool operator==(const Expect& a, const Expect& b) {
    return a.kind == b.kind && a.name == b.name && a.text == b.text;
}

// Prints the kind as its integer so gtest can show mismatched Expect values.
std::ostream& operator<<(std::ostream& os, const Expect& e) {
    return os << "{" << static_cast<int>(e.kind) << ", " << e.name << ", " << e.text << "}";
}

TEST(TTParms, ReadsTheAccountLine) {
    // 0x3 is read as Int 3 and written in decimal, and "note=" with nothing after it becomes an
    // empty String that is written quoted.
    TTParms t =
        TTParms::parse(R"(useraccount username="guest" usertype=1 userrights=0x3 opchannels=[1,2] note=)");
    ASSERT_EQ(t.parms().size(), 6u);
    const auto& p = t.parms();
    EXPECT_EQ(p[0].kind(), Kind::Keyword);
    EXPECT_EQ(p[0].name(), "useraccount");
    EXPECT_EQ(p[1].kind(), Kind::String);
    EXPECT_EQ(p[1].strValue(), "guest");
    EXPECT_EQ(p[2].kind(), Kind::Int);
    EXPECT_EQ(p[2].intValue(), 1);
    EXPECT_EQ(p[3].kind(), Kind::Int);
    EXPECT_EQ(p[3].intValue(), 3);
    EXPECT_EQ(p[3].text(), "userrights=3");
    EXPECT_EQ(p[4].kind(), Kind::List);
    EXPECT_EQ(p[4].listValue(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(p[5].kind(), Kind::String);
    EXPECT_EQ(p[5].strValue(), "");
    EXPECT_EQ(p[5].text(), R"(note="")");
    EXPECT_EQ(t.text(), R"(useraccount username="guest" usertype=1 userrights=3 opchannels=[1,2] note="")");
    ASSERT_NE(t.find("usertype"), nullptr);
    EXPECT_EQ(t.find("usertype")->intValue(), 1);
    // find gives nullptr for a name that no parameter has.
    EXPECT_EQ(t.find("missing"), nullptr);
}

TEST(TTParms, ReaderCases) {
    struct Case {
        const char* input;
        bool relaxed;
        std::vector<Expect> parms;
    };
    const std::vector<Case> cases = {
        // White space before "=" makes a bare keyword; nothing after "=" an empty string.
        {"a= b", false, {{Kind::String, "a", R"(a="")"}, {Kind::Keyword, "b", "b"}}},
        {"a=", false, {{Kind::String, "a", R"(a="")"}}},
        // A quoted value ends at its closing quote; what touches it is the next parameter.
        {R"(a="x"y)", false, {{Kind::String, "a", R"(a="x")"}, {Kind::Keyword, "y", "y"}}},
        {"chanid=007", false, {{Kind::String, "chanid", R"(chanid="007")"}}},
        {"ok ", false, {{Kind::Keyword, "ok", "ok"}}},
        {"  \t\r\n", false, {}},
        {"", false, {}},
        // Unquoted strings are always written quoted; they end at space, tab, CR or LF.
        {"nickname=Admin protocol=5.9\tx=1e3",
         false,
         {{Kind::String, "nickname", R"(nickname="Admin")"},
          {Kind::String, "protocol", R"(protocol="5.9")"},
          {Kind::String, "x", R"(x="1e3")"}}},
        // Backslash pairs are copied and never end a value.
        {R"(a=x\ y b="p\"q" c="r\\")",
         false,
         {{Kind::String, "a", R"(a="x\ y")"},
          {Kind::String, "b", R"(b="p\"q")"},
          {Kind::String, "c", R"(c="r\\")"}}},
        // A quoted value without closing quote runs to the end.
        {R"(a="x\" y)", false, {{Kind::String, "a", R"(a="x\" y")"}}},
        // Integers are written in decimal.
        {"a=-0x10 b=+7 c=0b1_0 d=0 e=1_000",
         false,
         {{Kind::Int, "a", "a=-16"},
          {Kind::Int, "b", "b=7"},
          {Kind::Int, "c", "c=2"},
          {Kind::Int, "d", "d=0"},
          {Kind::Int, "e", "e=1000"}}},
        // Beyond 64 bits the literal is kept as text.
        {"big=99999999999999999999", false, {{Kind::String, "big", R"(big="99999999999999999999")"}}},
        // A list runs to the first "]", blanks included, and needs no blank after it.
        {"a=[x y] b=[]c",
         false,
         {{Kind::List, "a", "a=[x y]"}, {Kind::List, "b", "b=[]"}, {Kind::Keyword, "c", "c"}}},
        // Keyword characters: letters, digits, underscore, hyphen.
        {"_a-1=2 b-c", false, {{Kind::Int, "_a-1", "_a-1=2"}, {Kind::Keyword, "b-c", "b-c"}}},
        // Relaxed mode reads anything as a keyword by the string rule.
        {"-m", true, {{Kind::Keyword, "-m", "-m"}}},
        {R"(msg "hi there" -x=1 "a b"=5)",
         true,
         {{Kind::Keyword, "msg", "msg"},
          {Kind::Keyword, "hi there", "hi there"},
          {Kind::Keyword, "-x=1", "-x=1"},
          {Kind::Int, "a b", "a b=5"}}},
        {"a =5", true, {{Kind::Keyword, "a", "a"}, {Kind::Keyword, "=5", "=5"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The second argument picks the reader mode. The same "a =5" is two keywords in relaxed
        // mode but an error in strict mode.
        EXPECT_EQ(describe(TTParms::parse(c.input, c.relaxed)), c.parms);
    }
}

TEST(TTParms, ReaderRefusals) {
    struct Case {
        const char* input;
        bool relaxed;
        const char* message;
    };
    // A parse error's message shows the rest of the line from the first parameter that cannot be
    // read, without outer blanks. For example, "  ok -m x=1  " reports "-m x=1". A trailing
    // backslash with nothing to pair with fails even when only blanks follow it.
    const std::vector<Case> cases = {
        {"-m", false, "Line not parsable; remaining text: -m"},
        {"  ok -m x=1  ", false, "Line not parsable; remaining text: -m x=1"},
        {"a =5", false, "Line not parsable; remaining text: =5"},
        {R"(a"b")", false, R"(Line not parsable; remaining text: "b")"},
        {"a=[1]] b", false, "Line not parsable; remaining text: ] b"},
        {"1a=2", false, "Line not parsable; remaining text: 1a=2"},
        {"\xc3\xa6=1", false, "Line not parsable; remaining text: \xc3\xa6=1"},  // ASCII keywords only
        {"a=[1,2 b=3", false, "List value without closing bracket: [1,2 b=3"},
        {"a=[", true, "List value without closing bracket: ["},
        {R"(a=x\)", false, "Lone backslash at end of value"},
        {R"(a="x\)", false, "Lone backslash at end of value"},
        {R"(a=x\   )", false, "Lone backslash at end of value"},
        {R"("x\)", true, "Lone backslash at end of value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            (void)TTParms::parse(c.input, c.relaxed);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(TTParms, ParserConsumesOneParameterAtATime) {
    // getParms reads all three parameters without moving the position. next() then consumes one
    // parameter per call and keeps returning an empty result at the end.
    Parser p(R"(  msg id=5 content="a b" )");
    EXPECT_EQ(p.getParms().size(), 3u);
    EXPECT_EQ(p.remaining(), R"(  msg id=5 content="a b" )");  // getParms does not consume
    auto a = p.next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(), "msg");
    auto b = p.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->text(), "id=5");
    auto c = p.next();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->strValue(), "a b");
    EXPECT_FALSE(p.next());
    EXPECT_FALSE(p.next());
}

// Accepted literals have an optional sign, a 0x/0o/0b prefix in either case, and single
// underscores between digits. They must also fit in int64, so INT64_MIN is accepted but one past
// either end is refused. A prefix followed directly by an underscore is refused, as in "0x_1".
TEST(TTParm, IntegerLiterals) {
    struct Case {
        const char* literal;
        bool ok;
        std::int64_t value;
    };
    const std::vector<Case> cases = {
        {"0", true, 0},
        {"00", true, 0},
        {"0_0", true, 0},
        {"42", true, 42},
        {"-5", true, -5},
        {"+5", true, 5},
        {"-0", true, 0},
        {"1_000_000", true, 1000000},
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"0xFF_ff", true, 65535},
        {"-0x10", true, -16},
        {"0o17", true, 15},
        {"0O7", true, 7},
        {"0b101", true, 5},
        {"0B1", true, 1},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"007", false, 0},
        {"08", false, 0},
        {"1e3", false, 0},
        {"1.5", false, 0},
        {"12a", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+-1", false, 0},
        {"1__0", false, 0},
        {"_1", false, 0},
        {"1_", false, 0},
        {"0x_1", false, 0},
        {"0x", false, 0},
        {"0b2", false, 0},
        {"0o8", false, 0},
        {"0xg", false, 0},
        {" 1", false, 0},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        if (c.ok) {
            // Built from text: the text form keeps the literal, the value is converted.
            TTParm p = TTParm::integer("n", c.literal);
            EXPECT_EQ(p.kind(), Kind::Int);
            EXPECT_EQ(p.intValue(), c.value);
            EXPECT_EQ(p.text(), std::string("n=") + c.literal);
            // Read by the parameter reader: the converted integer, written in decimal.
            TTParms t = TTParms::parse(std::string("n=") + c.literal);
            ASSERT_EQ(t.parms().size(), 1u);
            EXPECT_EQ(t.parms()[0].kind(), Kind::Int);
            EXPECT_EQ(t.parms()[0].text(), "n=" + std::to_string(c.value));
        } else {
            EXPECT_THROW(TTParm::integer("n", c.literal), ValueError);
        }
    }
    // A value built from an int64 is written in decimal.
    EXPECT_EQ(TTParm::integer("x", std::int64_t{-5}).text(), "x=-5");
    EXPECT_EQ(TTParm::integer("x", INT64_MIN).intValue(), INT64_MIN);
}

// Values are decoded by whole-string replacements done one after another, so an earlier
// replacement can create a pair for a later one. For example, backslash-backslash-n first becomes
// backslash-n and then a line feed. Pairs with no replacement stay as they are, and the text form
// keeps the wire spelling.
TEST(TTParm, StringValuesDecodeBySuccessiveReplacements) {
    struct Case {
        const char* wire;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {R"(a\nb)", "a\nb"},
        {R"(a\rb)", "a\rb"},
        {R"(say \"hi\")", R"(say "hi")"},
        {R"(back\\slash)", R"(back\slash)"},
        // Successive replacements, not one escape scan:
        {R"(\\n)", "\n"},              // \\ -> \ first, then \n -> LF
        {R"(\\")", "\""},              // \\ -> \, then \" -> "
        {R"(\\\\)", R"(\\)"},          // non-overlapping
        {R"(\t \x \)", R"(\t \x \)"},  // unknown pairs stay
        {R"(\\r\\n)", "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        TTParm p = TTParm::string("s", c.wire);
        EXPECT_EQ(p.kind(), Kind::String);
        EXPECT_EQ(p.strValue(), c.value);
        EXPECT_EQ(p.text(), std::string("s=\"") + c.wire + "\"");
    }
}

TEST(TTParm, RawStringValuesAreEncodedAndReadBack) {
    const std::string text = "line1\nline2 \"quoted\" back\\slash\r end";
    // With the raw flag the value is plain text. Line feed, CR, quote and backslash are escaped
    // for the wire, and reading that wire form back gives the same text.
    TTParm p = TTParm::string("content", text, true);
    EXPECT_EQ(p.strValue(), text);
    EXPECT_EQ(p.text(), R"(content="line1\nline2 \"quoted\" back\\slash\r end")");
    TTParms back = TTParms::parse(p.text());
    ASSERT_EQ(back.parms().size(), 1u);
    EXPECT_EQ(back.parms()[0].strValue(), text);
    EXPECT_EQ(back.text(), p.text());
}

// The outer brackets are dropped and the rest is split at every comma without trimming. So "[]",
// "[" and "" each give one empty element, and a trailing comma adds an empty last element.
TEST(TTParm, ListElementsAreSplitAtEveryComma) {
    struct Case {
        const char* bracketed;
        std::vector<std::string> elements;
    };
    const std::vector<Case> cases = {
        {"[1,2]", {"1", "2"}},
        {"[]", {""}},
        {"[ a , b ]", {" a ", " b "}},
        {"[1,,2,]", {"1", "", "2", ""}},
        {"[3,48000,1]", {"3", "48000", "1"}},
        {"[", {""}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bracketed);
        TTParm p = TTParm::list("l", c.bracketed);
        EXPECT_EQ(p.listValue(), c.elements);
        EXPECT_EQ(p.text(), std::string("l=") + c.bracketed);
    }
}

TEST(TTParms, BuiltFromParametersJoinsTheirTexts) {
    // Building from parameters and then editing parms() in place both change text(). This holds
    // because text() joins the parameters' own texts with single spaces, so id keeps its "0x7f"
    // literal.
    TTParms t(
        {TTParm::keyword("message"), TTParm::integer("type", 1), TTParm::string("content", "a \"b\"", true)});
    t.add(TTParm::list("ids", "[1,2]"));
    t.parms().insert(t.parms().begin() + 1, TTParm::integer("id", "0x7f"));
    EXPECT_EQ(t.text(), R"(message id=0x7f type=1 content="a \"b\"" ids=[1,2])");
    // An empty parameter list gives an empty text.
    EXPECT_EQ(TTParms().text(), "");
}

}  // namespace
}  // namespace orvane
