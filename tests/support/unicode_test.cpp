/*
 * Checks UTF-8 decoding, display widths, prefix fitting, case folding and caseless comparison
 * against fixed strings. Decoding turns each byte that cannot begin a valid sequence into its own
 * U+FFFD with its own offset. The later helpers read text the same way, so an invalid byte takes
 * one column and folds to U+FFFD. Folding is full case folding followed by NFC composition, and
 * comparison, ending search and sorting all work on folded text.
 */
#include "support/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

TEST(UnicodeTest, CodePointsReadInvalidBytesAsReplacement) {
    struct Case {
        const char* text;
        std::u32string points;
        std::vector<std::size_t> offsets;
    };
    // Offsets are byte positions in the input: "日x" gives 0 and 3 because 日 takes three bytes. A
    // surrogate, an overlong form or a value above U+10FFFF gives one replacement per byte.
    const Case cases[] = {
        {"ab", U"ab", {0, 1}},
        {"Жё", U"Жё", {0, 2}},
        {"日x", U"日x", {0, 3}},
        {"😀!", U"😀!", {0, 4}},
        {"a\xff"
         "b",
         U"a\uFFFDb",
         {0, 1, 2}},
        {"a\xc3", U"a\uFFFD", {0, 1}},                                    // cut sequence
        {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD", {0, 1, 2}},               // surrogate
        {"\xc0\xaf", U"\uFFFD\uFFFD", {0, 1}},                            // overlong
        {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", {0, 1, 2, 3}},  // above U+10FFFF
        {"\xef\xbf\xbd", U"\uFFFD", {0}},                                 // a real U+FFFD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::u32string got;
        std::vector<std::size_t> offsets;
        CodePoints cps(c.text);
        for (auto it = cps.begin(); it != cps.end(); ++it) {
            got.push_back(*it);
            offsets.push_back(it.offset());
        }
        EXPECT_EQ(got, c.points);
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(toUtf32(c.text), c.points);
    }
    EXPECT_EQ(toUtf8(U"Ñandú 日本 😀"), "Ñandú 日本 😀");
    // Code points that UTF-8 cannot carry, here a surrogate and one above U+10FFFF, come out as
    // U+FFFD.
    EXPECT_EQ(toUtf8(std::u32string{0xD800, U'x', 0x110000}), "\uFFFDx\uFFFD");
}

TEST(UnicodeTest, DisplayWidths) {
    struct Case {
        const char* text;
        std::size_t width;
    };
    // Wide East Asian characters, full-width forms and emoji take two columns; combining marks,
    // control characters and U+200B take none. "a\tb\x1b[0m\x7f" counts a, b, [, 0 and m, which
    // gives 5.
    const Case cases[] = {
        {"", 0},
        {"hello, world", 12},
        {"Алиса Ödön", 10},  // Cyrillic and accented Latin: one column each
        {"Καλημέρα", 8},     // Greek
        {"日本語", 6},       // CJK: two columns each
        {"ｆｕｌｌ", 8},     // full-width Latin
        {"한국", 4},         // Hangul syllables
        {"😀🎉", 4},           // emoji
        {"a😀b", 4},
        {"e\xcc\x81", 1},              // e + combining acute
        {"Ñandu\xcc\x81", 5},          // precomposed and combining marks alike
        {"a\tb\x1b[0m\x7f", 5},        // controls take no column of their own
        {"\xc2\x85", 0},               // C1 control
        {"zero\xe2\x80\x8bwidth", 9},  // U+200B
        {"\xff", 1},                   // invalid byte: U+FFFD, one column
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(displayWidth(std::string_view(c.text)), c.width);
        // The UTF-32 overload must agree with the UTF-8 one on every case.
        EXPECT_EQ(displayWidth(std::u32string_view(toUtf32(c.text))), c.width);
    }
}

TEST(UnicodeTest, PrefixFittingColumns) {
    struct Case {
        std::u32string text;
        std::size_t columns;
        std::size_t count;
    };
    const Case cases[] = {
        {U"abcdef", 4, 4}, {U"abc", 10, 3},
        {U"日本語", 4, 2}, {U"日本語", 5, 2},    // the third would need a sixth column
        {U"日本語", 1, 0},                       // not even the first fits
        {U"a日", 2, 1},    {U"e\u0301x", 1, 2},  // the mark stays with its letter
        {U"😀😀", 3, 1},     {U"", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.text) + " in " + std::to_string(c.columns));
        EXPECT_EQ(prefixFitting(c.text, c.columns), c.count);
    }
}

TEST(UnicodeTest, CaseFolding) {
    struct Case {
        const char* text;
        const char* folded;
    };
    // Folding is full, not simple: ß and ẞ become ss, the Kelvin sign becomes k and final sigma
    // becomes σ. Compatibility forms such as superscript two are not folded, and full-width A only
    // changes case, to full-width a.
    const Case cases[] = {
        {"Hello WORLD 42", "hello world 42"},
        {"Алиса КАФЕ Ёж", "алиса кафе ёж"},
        {"ΚΑΛΗΜΈΡΑ Σοφός", "καλημέρα σοφόσ"},  // final sigma folds to sigma
        {"Ñandú ÖDÖN Ærø Çà", "ñandú ödön ærø çà"},
        {"Straße STRASSE ẞ", "strasse strasse ss"},
        {"Kelvin \u212A", "kelvin k"},
        {"Cafe\xcc\x81", "café"},  // combining form composes (NFC)
        {"\xc2\xb2 \xe2\x91\xa0 \xef\xbc\xa1",
         "\xc2\xb2 \xe2\x91\xa0 \xef\xbd\x81"},  // no compatibility folding
        {"日本 😀", "日本 😀"},
        {"A\xff"
         "B",
         "a\uFFFDb"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(foldCase(c.text), c.folded);
    }
}

TEST(UnicodeTest, ComparisonsIgnoringCase) {
    EXPECT_TRUE(equalIgnoringCase("STRASSE", "straße"));
    EXPECT_TRUE(equalIgnoringCase("/Кафе/", "/кафе/"));
    // Accents count: a composed é never equals a plain e.
    EXPECT_FALSE(equalIgnoringCase("cafe", "café"));

    EXPECT_TRUE(containsIgnoringCase("\"Кафе Ñandú\"", "кафе"));
    EXPECT_TRUE(containsIgnoringCase("\"Алиса Ödön\" (alice)", "алиса"));
    EXPECT_TRUE(containsIgnoringCase("Ñandú", "ÑANDÚ"));
    EXPECT_TRUE(containsIgnoringCase("Σοφός", "ΣΟΦΌΣ"));
    EXPECT_TRUE(containsIgnoringCase("anything", ""));
    EXPECT_FALSE(containsIgnoringCase("Алиса", "алисы"));

    EXPECT_TRUE(startsWithIgnoringCase("Ödön Straße", "öDÖN STR"));
    EXPECT_FALSE(startsWithIgnoringCase("Ödön", "dön"));

    // Where an ending begins, so that it can be cut off (the Kelvin sign is a k).
    const std::size_t none = std::string_view::npos;
    // The result is a byte offset into the unfolded text. "Ödön" is 6 bytes because Ö and ö take
    // two each. In the third case the three-byte Kelvin sign folds to k, so the ending starts
    // after the five bytes of "alice". An empty ending gives the text's length.
    EXPECT_EQ(endingIgnoringCase("report.TT", ".tt"), 6u);
    EXPECT_EQ(endingIgnoringCase("Ödön@BEARWARE.DK", "@bearware.dk"), 6u);
    EXPECT_EQ(endingIgnoringCase("alice@bearware.d\u212A", "@bearware.dk"), 5u);
    EXPECT_EQ(endingIgnoringCase("Кафе.ТТ", ".тт"), 8u);
    EXPECT_EQ(endingIgnoringCase("x.tt", ""), 4u);
    EXPECT_EQ(endingIgnoringCase("report.tt2", ".tt"), none);
    EXPECT_EQ(endingIgnoringCase("tt", ".tt"), none);

    EXPECT_TRUE(lessIgnoringCase("apple", "Banana"));
    // Ä and ä fold alike, so r against s decides the order.
    EXPECT_TRUE(lessIgnoringCase("Ärger", "äs"));
    // Strings that are equal after folding are not less in either direction.
    EXPECT_FALSE(lessIgnoringCase("ЯБЛОКО", "яблоко"));

    // The needle is folded once and reused for each search.
    CaselessNeedle needle("КАФЕ");
    EXPECT_TRUE(needle.foundIn("Кафе Ñandú"));
    EXPECT_TRUE(needle.foundIn("большое кафе"));
    EXPECT_FALSE(needle.foundIn("Kafe"));  // Latin K is not Cyrillic К

    std::vector<std::string> names = {"bob", "Ödön", "Алиса", "alice", "ödön", "Bob", "ALICE"};
    sortIgnoringCase(names);
    // Folded names order by code point, which puts Latin ö before Cyrillic а, and names equal
    // after folding keep their input order.
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "ALICE", "bob", "Bob", "Ödön", "ödön", "Алиса"}));
}

}  // namespace
}  // namespace orvane
