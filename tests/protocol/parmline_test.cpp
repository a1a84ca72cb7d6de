#include "protocol/parmline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/errors.h"

namespace orvane {
namespace {

using Entries = std::vector<std::pair<std::string, Value>>;

Entries entriesOf(const AttrDict& d) {
    return Entries(d.begin(), d.end());
}

const Value kAbsent = std::nullopt;

struct SplitCase {
    const char* input;
    std::optional<std::string> event;
    Entries parms;
    const char* line;  // makeline of the result
};

TEST(Splitline, SplitsWordsLikeAShell) {
    const std::vector<SplitCase> cases = {
        // Received lines as servers send them.
        {R"(addchannel chanid=2 name="My \"best\" room" parentid=1)",
         "addchannel",
         {{"chanid", "2"}, {"name", R"(My "best" room)"}, {"parentid", "1"}},
         R"(addchannel chanid=2 name="My \"best\" room" parentid=1)"},
        {"ok", "ok", {}, "ok"},
        {"useraccount opchannels=[1,2]",
         "useraccount",
         {{"opchannels", "[1,2]"}},
         R"(useraccount opchannels="[1,2]")"},
        // Backslash-n stays two characters; backslash-backslash becomes one; makeline keeps them.
        {R"(serverupdate motd="a\nb \"q\" back\\slash")",
         "serverupdate",
         {{"motd", R"(a\nb "q" back\slash)"}},
         R"(serverupdate motd="a\nb \"q\" back\slash")"},
        {"messagedeliver content=\"tab\\\\there \xc3\xa6\xc3\xb8\xc3\xa5 \xe2\x98\x83\"",
         "messagedeliver",
         {{"content", "tab\\there \xc3\xa6\xc3\xb8\xc3\xa5 \xe2\x98\x83"}},
         "messagedeliver content=\"tab\\there \xc3\xa6\xc3\xb8\xc3\xa5 \xe2\x98\x83\""},
        // Empty and blank lines.
        {"", std::nullopt, {}, ""},
        {" \t\r\n", std::nullopt, {}, ""},
        // Surrounding white space and CR LF are removed; tabs and runs of blanks separate words.
        {"  pong \r\n", "pong", {}, "pong"},
        {"ev\ta=1 \t b=2\r\n", "ev", {{"a", "1"}, {"b", "2"}}, "ev a=1 b=2"},
        // Event keeps its case; names are lowered.
        {"PING UserId=3 NICK=Bob", "PING", {{"userid", "3"}, {"nick", "Bob"}}, R"(PING userid=3 nick="Bob")"},
        // Without "=": absent value; with "=" and nothing: empty text.
        {"ev a b=", "ev", {{"a", kAbsent}, {"b", ""}}, R"(ev a="" b="")"},
        // A repeated name keeps its first position and takes the later value.
        {"ev a=1 b=2 A=3 b", "ev", {{"a", "3"}, {"b", kAbsent}}, R"(ev a=3 b="")"},
        // Split at the first "=", wherever it came from.
        {"ev a=1=2", "ev", {{"a", "1=2"}}, R"(ev a="1=2")"},
        {R"(ev "a=b" 'c=d' e\=f=g)",
         "ev",
         {{"a", "b"}, {"c", "d"}, {"e", "f=g"}},
         R"(ev a="b" c="d" e="f=g")"},
        // Quoted and unquoted pieces that touch form one word.
        {R"(ev name="a b" x="a"b'c d'e)",
         "ev",
         {{"name", "a b"}, {"x", "abc de"}},
         R"(ev name="a b" x="abc de")"},
        {R"(ev a""=1 ""b=2)", "ev", {{"a", "1"}, {"b", "2"}}, "ev a=1 b=2"},
        {R"(ev "")", "ev", {{"", kAbsent}}, R"(ev ="")"},
        // Outside quotes a backslash makes the next character literal.
        {R"(ev a=x\ y b=\"q c=\\ d=\n)",
         "ev",
         {{"a", "x y"}, {"b", "\"q"}, {"c", "\\"}, {"d", "n"}},
         R"(ev a="x y" b="\"q" c="\" d="n")"},
        // Inside double quotes only \" and \\ are escapes; other pairs stay.
        {R"(ev a="x\"y\\z\nw\t")", "ev", {{"a", R"(x"y\z\nw\t)"}}, R"(ev a="x\"y\z\nw\t")"},
        {R"(ev a="it\'s" b="\=")", "ev", {{"a", R"(it\'s)"}, {"b", R"(\=)"}}, R"(ev a="it's" b="\=")"},
        // Inside single quotes everything is literal.
        {R"(ev a='x\"y "z" \')", "ev", {{"a", R"(x\"y "z" \)"}}, R"(ev a="x\\"y \"z\" \")"},
        // Digits only are written bare; anything else quoted.
        {"ev a=007 b=-5 c=1.5 d=0",
         "ev",
         {{"a", "007"}, {"b", "-5"}, {"c", "1.5"}, {"d", "0"}},
         R"(ev a=007 b="-5" c="1.5" d=0)"},
        // A "#" is an ordinary character.
        {"ev a=#1 #b", "ev", {{"a", "#1"}, {"#b", kAbsent}}, R"(ev a="#1" #b="")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        SplitResult r = splitline(c.input);
        EXPECT_EQ(r.event, c.event);
        EXPECT_EQ(entriesOf(r.parms), c.parms);
        EXPECT_EQ(makeline(r.event, r.parms), c.line);
        ParmLine p(c.input);
        EXPECT_EQ(p.initLine, c.input);
        EXPECT_EQ(p.event, c.event);
        EXPECT_EQ(p.line(), c.line);
    }
}

TEST(Splitline, RefusesBadLines) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"x=1 y=2", "No event keyword"},
        {"a=b", "No event keyword"},
        {R"("a=b" c)", "No event keyword"},
        {R"(a\=b)", "No event keyword"},
        {R"(ev a="open)", "No closing quotation"},
        {R"(ev a="open\" still)", "No closing quotation"},
        {"ev a='open", "No closing quotation"},
        {R"(ev ")", "No closing quotation"},
        {R"(ev a=x\)", "No escaped character"},
        {"ev a=x\\   \r\n", "No escaped character"},  // the backslash is last once blanks are stripped
        {R"(ev a="x\)", "No escaped character"},
        {R"(\)", "No escaped character"},
        // Quoting errors are found before the event check.
        {R"(x=1 "open)", "No closing quotation"},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(input);
        try {
            (void)ParmLine(input);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// A direct, character-at-a-time reading of the splitting rules, to check the optimised splitter.
struct RefResult {
    std::string error;
    std::optional<std::string> event;
    Entries parms;
};

RefResult referenceSplit(const std::string& text) {
    auto isSep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto isStrip = [&](char c) { return isSep(c) || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = text.size();
    while (b < e && isStrip(text[b])) ++b;
    while (e > b && isStrip(text[e - 1])) --e;
    std::vector<std::string> words;
    std::size_t i = b;
    RefResult r;
    while (i < e) {
        while (i < e && isSep(text[i])) ++i;
        if (i >= e) break;
        std::string w;
        while (i < e && !isSep(text[i])) {
            char c = text[i++];
            if (c == '\\') {
                if (i >= e) return {"No escaped character", {}, {}};
                w += text[i++];
            } else if (c == '"') {
                for (;;) {
                    if (i >= e) return {"No closing quotation", {}, {}};
                    char d = text[i++];
                    if (d == '"') break;
                    if (d == '\\') {
                        if (i >= e) return {"No escaped character", {}, {}};
                        if (text[i] == '"' || text[i] == '\\') {
                            w += text[i++];
                        } else {
                            w += '\\';
                        }
                    } else {
                        w += d;
                    }
                }
            } else if (c == '\'') {
                for (;;) {
                    if (i >= e) return {"No closing quotation", {}, {}};
                    char d = text[i++];
                    if (d == '\'') break;
                    w += d;
                }
            } else {
                w += c;
            }
        }
        words.push_back(w);
    }
    if (words.empty()) return r;
    if (words[0].find('=') != std::string::npos) return {"No event keyword", {}, {}};
    r.event = words[0];
    for (std::size_t k = 1; k < words.size(); ++k) {
        const auto eq = words[k].find('=');
        std::string name = words[k].substr(0, eq);
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        Value v;
        if (eq != std::string::npos) v = words[k].substr(eq + 1);
        bool found = false;
        for (auto& [n, old] : r.parms) {
            if (n == name) {
                old = v;
                found = true;
                break;
            }
        }
        if (!found) r.parms.emplace_back(name, v);
    }
    return r;
}

TEST(Splitline, AgreesWithAPlainReadingOfTheRulesOnRandomLines) {
    // Small alphabet rich in the characters that matter; long runs so that the 16-byte block
    // scanning meets every boundary.
    const std::string alphabet = "aZ=\"'\\ \t\r\nx=\"  b\xc3\xa6\v";
    std::uint32_t s = 2463534242u;
    auto rnd = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    const std::vector<std::string> heads = {"", "ev ", "ev a=", "ev name=\"",
                                            "addchannel chanid=2 name=\"x y\" "};
    int agreedErrors = 0;
    for (int n = 0; n < 40000; ++n) {
        std::string line = heads[rnd() % heads.size()];
        const std::size_t len = rnd() % 48;
        for (std::size_t k = 0; k < len; ++k) {
            // Mostly plain letters, so that many lines are valid.
            line += (rnd() % 3 == 0) ? alphabet[rnd() % alphabet.size()] : static_cast<char>('a' + rnd() % 6);
        }
        const RefResult want = referenceSplit(line);
        std::string error;
        SplitResult got;
        try {
            got = splitline(line);
        } catch (const ValueError& e) {
            error = e.what();
        }
        ASSERT_EQ(error, want.error) << line;
        if (!error.empty()) {
            ++agreedErrors;
            continue;
        }
        ASSERT_EQ(got.event, want.event) << line;
        ASSERT_EQ(entriesOf(got.parms), want.parms) << line;
    }
    EXPECT_GT(agreedErrors, 400);
    EXPECT_LT(agreedErrors, 36000);
}

// Lines of many parameters take another path (repeats merged in one pass, an index for look-ups):
// the result must not differ from the rules, wherever a repeat falls.
TEST(Splitline, ManyParametersWithRepeatsAgreeWithThePlainReading) {
    std::uint32_t s = 88172645u;
    auto rnd = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    for (int n = 0; n < 300; ++n) {
        std::string line = "updateuser";
        const std::size_t count = 20 + rnd() % 400;
        // A small pool of names, so that repeats come before and after the first few dozen.
        const std::size_t pool = 10 + rnd() % 500;
        for (std::size_t k = 0; k < count; ++k) {
            std::string name = "p" + std::to_string(rnd() % pool);
            if (rnd() % 7 == 0) name[0] = 'P';  // names are lowered
            line += " " + name;
            switch (rnd() % 3) {
                case 0: line += "=" + std::to_string(rnd() % 100); break;
                case 1: line += "=\"v " + std::to_string(k) + "\""; break;
                default: break;  // a bare name: absent value
            }
        }
        const RefResult want = referenceSplit(line);
        const SplitResult got = splitline(line);
        ASSERT_EQ(entriesOf(got.parms), want.parms) << line;
        for (const auto& [name, value] : want.parms) ASSERT_EQ(got.parms.get(name), value) << name;
        EXPECT_FALSE(got.parms.contains("nosuchname"));
    }
}

TEST(Makeline, WritesValuesByTheirForm) {
    struct Case {
        Value value;
        const char* written;
    };
    const std::vector<Case> cases = {
        {"4096", "4096"},
        {"0", "0"},
        {"007", "007"},
        {kAbsent, R"("")"},
        {"", R"("")"},
        {"-5", R"("-5")"},
        {"12a", R"("12a")"},
        {"\xd9\xa3", "\"\xd9\xa3\""},  // a non-ASCII digit is not a decimal digit here
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(it\'s)", R"("it's")"},
        {R"(a\\'b)", R"("a\'b")"},   // the first backslash stays, the pair \' becomes '
        {R"(a\nb\)", R"("a\nb\")"},  // backslashes are never doubled
        {"[1,2]", R"("[1,2]")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        AttrDict d;
        d.set("v", c.value);
        EXPECT_EQ(makeline("ev", d), std::string("ev v=") + c.written);
    }
    EXPECT_EQ(makeline("ok", AttrDict{}), "ok");
    EXPECT_EQ(makeline(std::nullopt, AttrDict{}), "");
}

TEST(ParmLine, BuildsFromKeywordAndMap) {
    ParmLine login =
        ParmLine::fromKeyword("login", {{"nickname", "Guest"}, {"version", "1574"}, {"protocol", "5.9"}});
    EXPECT_EQ(login.line(), R"(login nickname="Guest" version=1574 protocol="5.9")");
    EXPECT_EQ(login.initLine, "login");
    EXPECT_EQ(login.keyword(), "login");

    ParmLine status = ParmLine::fromKeyword("changestatus", {{"statusmode", "4096"}, {"statusmsg", kAbsent}});
    EXPECT_EQ(status.line(), R"(changestatus statusmode=4096 statusmsg="")");
}

TEST(ParmLine, OverridesKeepPositionsOfNamesInTheLine) {
    // The map's values win; names already in the line keep their place, new ones are appended in
    // the map's order, and override names are lowered.
    ParmLine p("ev b=1 a=2 c=3", AttrDict{{"c", "30"}, {"d", "4"}, {"A", "20"}, {"e", kAbsent}});
    EXPECT_EQ(entriesOf(p.parms),
              (Entries{{"b", "1"}, {"a", "20"}, {"c", "30"}, {"d", "4"}, {"e", kAbsent}}));
    EXPECT_EQ(p.line(), R"(ev b=1 a=20 c=30 d=4 e="")");
    EXPECT_EQ(p.initLine, "ev b=1 a=2 c=3");

    // Built from another line's text form.
    ParmLine q(p.line(), AttrDict{{"b", "x"}});
    EXPECT_EQ(q.line(), R"(ev b="x" a=20 c=30 d=4 e="")");
}

TEST(ParmLine, KeepsTheReceivedTextAsInitLine) {
    ParmLine p("  addchannel chanid=2\r\n");
    EXPECT_EQ(p.initLine, "  addchannel chanid=2\r\n");
    EXPECT_EQ(p.line(), "addchannel chanid=2");
    ParmLine empty("");
    EXPECT_FALSE(empty.event.has_value());
    EXPECT_EQ(empty.keyword(), "");
    EXPECT_TRUE(empty.parms.empty());
}

TEST(ParmLine, EqualityAndHashCoverEventParmsAndTextForm) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"ev a=1 b=2", R"(ev  a="1" 'b'=2)", true},
        {"EV A=1", "EV a=1", true},
        {"ev a=1 b=2", "ev b=2 a=1", false},  // same map, different text form
        {"ev a=1", "other a=1", false},
        {"ev a", "ev a=", false},  // absent and empty text write the same, but differ as maps
        {"ev a=1", "ev a=2", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        ParmLine a(c.a), b(c.b);
        EXPECT_EQ(a == b, c.equal);
        if (c.equal) {
            EXPECT_EQ(a.hash(), b.hash());
        }
    }
    std::unordered_set<ParmLine, ParmLineHash> set;
    set.insert(ParmLine("adduser userid=3"));
    set.insert(ParmLine(R"(adduser "userid"=3)"));
    set.insert(ParmLine("adduser userid=4"));
    EXPECT_EQ(set.size(), 2u);
}

TEST(ParmLine, AppendingGivesTheTextForm) {
    ParmLine p("ev A=\"x\"");
    EXPECT_EQ(p + " id=5", R"(ev a="x" id=5)");
    EXPECT_EQ(p + ParmLine("ok"), R"(ev a="x"ok)");
}

}  // namespace
}  // namespace orvane
