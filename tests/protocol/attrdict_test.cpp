/*
 * Tests AttrDict, an ordered record of names to optional text values. set, get, str, contains and
 * at lowercase the name, so any spelling finds one entry. Names given in the brace list, erase,
 * and assignMember with an absent value are used unchanged. A name can be present with an absent
 * value: get and at return absent, str returns "", contains returns true. Equality compares
 * entries as maps and ignores order. A seeded random run checks a large record against a std::map
 * plus a list that records insertion order.
 */
#include "protocol/attrdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/errors.h"

namespace orvane {

namespace {
// Upper-cases only 'a'..'z' by subtracting 32, e.g. "n42" becomes "N42", so mixed-case writes and
// reads in the large test can be predicted by hand.
std::string toUpperForTest(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}
}  // namespace
namespace {

// Collects entry names in iteration order, so tests check both the stored spelling and the
// position.
std::vector<std::string> names(const AttrDict& d) {
    std::vector<std::string> out;
    for (const auto& e : d) out.push_back(e.first);
    return out;
}

TEST(AttrDict, NamesAreStoredAndLookedUpInLowerCase) {
    AttrDict d;
    d.set("UserId", "12");
    EXPECT_EQ(names(d), std::vector<std::string>{"userid"});
    for (const char* n : {"userid", "USERID", "UserId", "uSeRiD"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(d.get(n), Value("12"));
        EXPECT_EQ(d.str(n), "12");
        EXPECT_TRUE(d.contains(n));
        EXPECT_EQ(d.at(n), Value("12"));
    }
    // Setting the same name in other case replaces in place.
    d.set("NICKNAME", "bob");
    // "USERid" lowers to "userid", which already sits first, so the value is replaced there and
    // "nickname" stays second.
    d.set("USERid", "13");
    EXPECT_EQ(names(d), (std::vector<std::string>{"userid", "nickname"}));
    EXPECT_EQ(d.get("userid"), Value("13"));
}

TEST(AttrDict, MissingMembersReadAbsentButIndexingFails) {
    // The brace list puts "topic" in with an absent value, which is different from leaving it out.
    AttrDict d{{"chanid", "1"}, {"topic", std::nullopt}};
    EXPECT_EQ(d.get("nickname"), std::nullopt);
    EXPECT_EQ(d.str("nickname"), "");
    EXPECT_FALSE(d.contains("nickname"));
    try {
        (void)d.at("NickName");
        FAIL() << "no KeyError";
    } catch (const KeyError& e) {
        // The KeyError text is the lowered name: "NickName" was asked for, "nickname" is reported.
        EXPECT_EQ(std::string(e.what()), "nickname");
        EXPECT_EQ(e.kind(), "KeyError");
    }
    // A present name with absent value is present; it reads as absent and str gives "".
    EXPECT_TRUE(d.contains("topic"));
    EXPECT_EQ(d.at("topic"), std::nullopt);
    EXPECT_EQ(d.str("topic"), "");
}

TEST(AttrDict, SetKeepsPositionAndAppendsNewNames) {
    AttrDict d{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    d.set("b", "20");
    d.set("d", std::nullopt);
    // Unlike assignMember, set with an absent value keeps the name and only empties its value.
    d.set("a", std::nullopt);  // indexed write of absent stores absent
    EXPECT_EQ(names(d), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(d.get("b"), Value("20"));
    EXPECT_TRUE(d.contains("a"));
    EXPECT_EQ(d.get("a"), std::nullopt);
}

TEST(AttrDict, MemberAssignmentOfAbsentRemovesExactlyThatName) {
    AttrDict d{{"a", "1"}, {"b", "2"}};
    d.assignMember("a", std::nullopt);
    EXPECT_EQ(names(d), std::vector<std::string>{"b"});
    d.assignMember("missing", std::nullopt);  // no failure
    // Removal by assignMember compares the name as given, so "B" matches nothing and "b" survives.
    d.assignMember("B", std::nullopt);        // not lowered: "b" stays
    EXPECT_EQ(names(d), std::vector<std::string>{"b"});
    // A present value goes through set's lowering, so "Nick" is stored as "nick" at the end.
    d.assignMember("Nick", "x");  // a present value is stored like an indexed write
    EXPECT_EQ(names(d), (std::vector<std::string>{"b", "nick"}));
}

TEST(AttrDict, EraseAndCopiedInNamesUseNamesUnchanged) {
    // The brace list keeps "Mixed" as written; the repeated "low" keeps its first position and
    // takes the last value, "3".
    AttrDict d{{"Mixed", "1"}, {"low", "2"}, {"low", "3"}};
    EXPECT_EQ(names(d), (std::vector<std::string>{"Mixed", "low"}));
    EXPECT_EQ(d.get("low"), Value("3"));
    // erase does not lower, so "mixed" misses the stored "Mixed".
    EXPECT_FALSE(d.erase("mixed"));
    EXPECT_TRUE(d.erase("Mixed"));
    EXPECT_FALSE(d.erase("Mixed"));
    EXPECT_EQ(d.size(), 1u);
}

TEST(AttrDict, EqualityIsAsMapsIgnoringOrder) {
    const AttrDict base{{"a", "1"}, {"b", std::nullopt}};
    struct Case {
        AttrDict other;
        bool equal;
    };
    const std::vector<Case> cases = {
        {{{"a", "1"}, {"b", std::nullopt}}, true},
        {{{"b", std::nullopt}, {"a", "1"}}, true},
        {{{"a", "1"}, {"b", ""}}, false},  // absent differs from empty text
        {{{"a", "1"}}, false},
        {{{"a", "1"}, {"c", std::nullopt}}, false},
        {{{"a", "2"}, {"b", std::nullopt}}, false},
        {{{"a", "1"}, {"b", std::nullopt}, {"c", "3"}}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(base == cases[i].other, cases[i].equal);
        // Both operand orders are checked so that neither side's entry count or order decides the
        // result.
        EXPECT_EQ(cases[i].other == base, cases[i].equal);
    }
}

// Large records keep an index: every operation must agree with a plain map of the same entries.
TEST(AttrDict, LargeRecordsBehaveAsSmallOnes) {
    AttrDict d;
    std::map<std::string, Value> model;
    std::vector<std::string> order;
    // A fixed seed makes the 20000 steps repeat identically on every run, so a failing name can be
    // reproduced.
    std::uint32_t s = 12345u;
    auto rnd = [&s] {
        s = s * 1103515245u + 12345u;
        return (s >> 8) & 0xFFFF;
    };
    for (int step = 0; step < 20000; ++step) {
        // 700 names over 20000 steps make each name set, read and erased many times. rnd()%10
        // picks the operation: 0–6 set (0 stores absent, 1 writes the upper-case spelling), 7–8
        // read, 9 erase.
        const std::string name = "n" + std::to_string(rnd() % 700);
        const int op = rnd() % 10;
        if (op < 7) {
            Value v = (op == 0) ? Value() : Value(std::to_string(step));
            d.set(op == 1 ? toUpperForTest(name) : name, v);
            // Overwriting keeps a name's place in order; a name erased and set again is appended
            // at the end, as in AttrDict.
            if (!model.count(name)) order.push_back(name);
            model[name] = v;
        } else if (op < 9) {
            ASSERT_EQ(d.contains(name), model.count(name) > 0) << name;
            // Reading through the upper-case spelling checks lowering on lookup; a missing name
            // must read as an empty Value.
            ASSERT_EQ(d.get(toUpperForTest(name)), model.count(name) ? model[name] : Value()) << name;
        } else {
            ASSERT_EQ(d.erase(name), model.erase(name) > 0) << name;
            order.erase(std::remove(order.begin(), order.end(), name), order.end());
        }
    }
    ASSERT_EQ(d.size(), order.size());
    // Positional entries() must match the modelled insertion order exactly, not just the same set
    // of names.
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(d.entries()[i].first, order[i]);
    AttrDict copy = d;
    EXPECT_TRUE(copy == d);
    // The inequality holds only if changing the copy leaves d as it was.
    copy.set(order.front(), "changed");
    EXPECT_FALSE(copy == d);
}

TEST(AttrDict, ToLowerAsciiTouchesOnlyAsciiLetters) {
    EXPECT_EQ(toLowerAscii("UserID_9-X"), "userid_9-x");
    const std::string ae = "\xc3\x86";  // Æ stays
    // Only ASCII letters change; bytes of the two-byte character pass through untouched.
    EXPECT_EQ(toLowerAscii(ae + "Bc"), ae + "bc");
}

}  // namespace
}  // namespace orvane
