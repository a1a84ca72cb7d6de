// The shallow XML reader used with the web-login service's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/xml.h"

namespace orvane {
namespace {

// Compared in order: the order elements were found is the order they are shown in.
using Dict = XmlDict;

TEST(XmlToDict, FindsLeafElementsAsTheServiceWritesThem) {
    struct Case {
        const char* what;
        std::string text;
        Dict expected;
    };
    const std::vector<Case> cases = {
        {"three-line answer",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" "
         "?>\n<username>alice@bearware.dk</username>\n<token>0123abcd</token>",
         {{"username", "alice@bearware.dk"}, {"token", "0123abcd"}}},
        {"leaves inside elements spanning lines",
         "<?xml version=\"1.0\"?>\n<teamtalk>\n    <bearware>\n        <username>bob@bearware.dk</username>\n"
         "        <nickname>Bob &amp; co</nickname>\n    </bearware>\n</teamtalk>\n",
         {{"username", "bob@bearware.dk"}, {"nickname", "Bob &amp; co"}}},
        {"CR LF line ends", "<a>1</a>\r\n<b>2</b>\r\n", {{"a", "1"}, {"b", "2"}}},
        {"nested on one line", "<a><b>1</b><c>2</c></a>", {{"b", "1"}, {"c", "2"}}},
        {"error answer", "<teamtalk><error>Invalid token</error></teamtalk>", {{"error", "Invalid token"}}},
        {"empty element", "<a></a>", {{"a", ""}}},
        {"a later element replaces an earlier one", "<a>1</a><a>2</a>", {{"a", "2"}}},
        {"non-ASCII content", "<name>Ærø ☃</name>", {{"name", "Ærø ☃"}}},
        // Text not beginning with "<" is a value, stored under its tag (the whole text under "xml").
        {"plain text", "not xml at all", {{"xml", "not xml at all"}}},
        {"leading white space", " <a>1</a>", {{"xml", " <a>1</a>"}}},
        {"empty text", "", {{"xml", ""}}},
        // Elements that are not found.
        {"content spanning lines", "<a>1\n2</a>", {}},
        {"closing tag must repeat the whole tag text", "<token kind=\"hex\">ab</token>", {}},
        {"content beginning with < but no element in it", "<a><b></a>", {}},
        {"unclosed", "<a>1", {}},
        {"lone bracket", "<", {}},
        {"empty tag", "<>x</>", {}},
        {"bracket inside a tag", "<a<b>1</a<b>", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(xmlToDict(c.text), c.expected) << c.what;
}

TEST(XmlToDict, ShortestContentWinsAndScanningGoesOnAfterEachElement) {
    // The first closing tag ends the element and the scan goes on after it; so an element inside
    // one of the same name is cut at its own closing tag and nothing is found in it.
    EXPECT_EQ(xmlToDict("<a>x</a>y</a><b>z</b>"), (Dict{{"a", "x"}, {"b", "z"}}));
    EXPECT_TRUE(xmlToDict("<a><a>in</a></a>").empty());
    // A tag that never closes does not hide the elements after it.
    EXPECT_EQ(xmlToDict("<open><c>3</c>"), (Dict{{"c", "3"}}));
}

TEST(XmlToDict, LongInputsEndWithoutReadingPastTheText) {
    std::string many(100000, '<');
    EXPECT_TRUE(xmlToDict(many).empty());
    std::string line = "<a>" + std::string(100000, 'x') + "</a>";
    EXPECT_EQ(xmlToDict(line).at("a").size(), 100000u);
}

}  // namespace
}  // namespace orvane
