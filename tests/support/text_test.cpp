// The shared text helpers: replacing, protocol lists, joining, and URL, form and XML escapes.
#include "support/text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(TextTest, ReplaceAllDoesNotRescanWhatItPutIn) {
    // Only the literal "\r\n" pair is replaced; the later "\\n" stays as it was.
    EXPECT_EQ(replaceAll("a\\r\\nb\\nc", "\\r\\n", "\n"), "a\nb\\nc");
    // Each of the three a's becomes aa once, six in all, because inserted text is not scanned
    // again.
    EXPECT_EQ(replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(replaceAll("", "x", "y"), "");
    EXPECT_EQ(join({"a", "b", "c"}), "a, b, c");
    EXPECT_EQ(join({"a", "b"}, "/"), "a/b");
    EXPECT_EQ(join({}), "");
}

// Brackets and surrounding spaces are stripped and empty items are dropped; text without brackets
// is a single item.
TEST(TextTest, ListItemsAreWholeStrippedElements) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"[1,7,13]", {"1", "7", "13"}},
        {" [ 1 , 7 ] ", {"1", "7"}},
        {"[]", {}},
        {"[1,,2,]", {"1", "2"}},
        {"5", {"5"}},
        {"", {}},
    };
    for (const auto& [text, items] : cases) EXPECT_EQ(listItems(text), items) << text;
}

TEST(TextTest, PercentEncodingForLinksAndForms) {
    const std::string text = "a b/c~d_e.f-g&h=\xc3\xa9";
    // Letters, digits and ~_.- are kept. The second argument lists further characters to keep, and
    // the third writes a space as +.
    EXPECT_EQ(percentEncode(text), "a%20b%2Fc~d_e.f-g%26h%3D%C3%A9");
    EXPECT_EQ(percentEncode(text, "/"), "a%20b/c~d_e.f-g%26h%3D%C3%A9");
    EXPECT_EQ(percentEncode(text, "", true), "a+b%2Fc~d_e.f-g%26h%3D%C3%A9");
    // The explicit length 3 keeps the NUL byte in the string, and it is encoded as %00.
    EXPECT_EQ(percentEncode(std::string("a\0b", 3), "/"), "a%00b");
    EXPECT_EQ(xmlEscape("<a href=\"x\">&</a>", false), "&lt;a href=\"x\"&gt;&amp;&lt;/a&gt;");
    EXPECT_EQ(xmlEscape("say \"hi\"", true), "say &quot;hi&quot;");
}

}  // namespace
}  // namespace orvane
