/*
 * Checks TableFormatter, which lays out an optional title, a header row, cell rows and indented
 * text rows in columns sized by terminal columns, and TextBlock, which joins name and value items
 * on shared or separate lines and leaves out empty values and, under the zero rule, zero-like
 * text. Every expected output is a whole string, so spacing, trailing spaces and line ends are all
 * part of each check.
 */
#include "support/formatting.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/errors.h"

namespace orvane {
namespace {

// With a title, headers and cell rows get a four-space margin and text rows eight, with their
// trailing spaces cut; each column is its widest cell plus a two-space gutter and the last is not
// padded: "chanid" is 6 wide, so "1" is followed by 7 spaces.
TEST(TableFormatterTest, TitleHeadersRowsAndTextRows) {
    TableFormatter t("Channels", {"chanid", "Channel"});
    t.addRow({"1", "/"});
    t.addTextRow("topic: none   ");
    // Cells need not be text; the number 22 is shown in its text form.
    t.addRow({22, "/Lobby/"});
    EXPECT_EQ(t.format(),
              "Channels (2):\n"
              "    chanid  Channel\n"
              "    1       /\n"
              "        topic: none\n"
              "    22      /Lobby/");
}

// With no rows and no title nothing at all is printed, even when headers are given.
TEST(TableFormatterTest, EmptyTables) {
    EXPECT_EQ(TableFormatter().format(), "");
    EXPECT_EQ(TableFormatter("", {"a", "b"}).format(), "");
    EXPECT_EQ(TableFormatter("Accounts").format(), "Accounts: 0");
    // A true third argument hides the count, but an empty table with a title still reads ": 0".
    EXPECT_EQ(TableFormatter("Accounts", {"a", "b"}, true).format(), "Accounts: 0");
}

// The title counts only cell rows added without the true flag; text rows are never counted, so two
// of the five rows count here.
TEST(TableFormatterTest, CountsOnlyCountedCellRows) {
    TableFormatter t("Users", {"name"});
    t.addRow({"a"});
    t.addRow({"b"}, true);
    t.addTextRow("x");
    t.addRow({"c"});
    t.addTextRow("y");
    EXPECT_EQ(t.rowCount(), 2);
    EXPECT_EQ(t.format().substr(0, 11), "Users (2):\n");

    // In the uncounted form the title is followed by ":" alone.
    TableFormatter n("Users", {"name"}, true);
    n.addRow({"a"});
    EXPECT_EQ(n.format(), "Users:\n    name\n    a");
}

// Without a title there is no margin and the first row serves as the header, while later rows may
// be shorter; text rows still get a four-space indent, and "5" padded to 6 plus the empty cell
// padded to 6 leave 11 spaces before "last".
TEST(TableFormatterTest, NoTitleMeansNoMarginAndWidthsFromTheFirstRow) {
    TableFormatter t;
    t.addRow({"id", "name", "x"});
    t.addRow({"1234", "b"});
    t.addTextRow("note");
    t.addRow({"5", "", "last"});
    EXPECT_EQ(t.format(),
              "id    name  x\n"
              "1234  b\n"
              "    note\n"
              "5           last");
}

// Cells are trimmed, an empty last cell ends the line after the cell before it, and an empty text
// row adds no line.
TEST(TableFormatterTest, NeverLeavesTrailingSpaces) {
    TableFormatter t("T", {"first", "second column"});
    t.addRow({"a", "b"});
    t.addRow({"c", ""});
    t.addRow({"d   ", "e \t"});
    t.addTextRow("");
    const std::string out = t.format();
    EXPECT_EQ(out,
              "T (3):\n"
              "    first  second column\n"
              "    a      b\n"
              "    c\n"
              "    d      e");
}

// The gutter argument sets the gap: 0 joins cells with tabs, n pads each cell to its column width
// plus n, so "a" in a 3-wide column with gutter 1 is followed by 3 spaces.
TEST(TableFormatterTest, GutterWidths) {
    TableFormatter t("", {"a", "bb", "c"});
    t.addRow({"xxx", "y", "z"});
    EXPECT_EQ(t.format(0), "a\tbb\tc\nxxx\ty\tz");
    EXPECT_EQ(t.format(1), "a   bb c\nxxx y  z");
    EXPECT_EQ(t.format(3), "a     bb   c\nxxx   y    z");
}

// Columns line up on the terminal: widths count columns, not bytes or characters (CJK and emoji
// take two, combining marks none).
TEST(TableFormatterTest, WidthsCountTerminalColumns) {
    // Each name is padded to the column's terminal width plus the gutter, so "Bob" in a 4-wide
    // column is followed by three spaces.
    TableFormatter t("", {"name", "n"});
    t.addRow({"J\xc3\xb6rg", 1});
    t.addRow({"\xe6\x97\xa5\xe6\x9c\xac", 2});
    t.addRow({"Bob", 3});
    t.addRow({"\xf0\x9f\x98\x80", 4});
    t.addRow({"Jo\xcc\x88rg", 5});
    EXPECT_EQ(t.format(),
              "name  n\n"
              "J\xc3\xb6rg  1\n"
              "\xe6\x97\xa5\xe6\x9c\xac  2\n"
              "Bob   3\n"
              "\xf0\x9f\x98\x80    4\n"
              "Jo\xcc\x88rg  5");
}

TEST(TableFormatterTest, CellsShowTheTextFormOfValues) {
    TableFormatter t;
    // Booleans print as True and False, and a whole double keeps its ".0".
    t.addRow({std::string("s"), 7, -3LL, 2.0, 1.5, true, false});
    EXPECT_EQ(t.format(1), "s 7 -3 2.0 1.5 True False");
}

// Too wide a row is refused only when format runs, not when it is added.
TEST(TableFormatterTest, RowsWiderThanTheColumnsAreRefused) {
    TableFormatter withHeaders("T", {"a"});
    withHeaders.addRow({"1", "2"});
    EXPECT_THROW((void)withHeaders.format(), ValueError);

    TableFormatter noHeaders;
    noHeaders.addRow({"1"});
    noHeaders.addRow({"1", "2"});
    EXPECT_THROW((void)noHeaders.format(), ValueError);

    // A text row before any cell row is also refused once a cell row follows.
    TableFormatter textFirst;
    textFirst.addTextRow("x");
    textFirst.addRow({"1"});
    EXPECT_THROW((void)textFirst.format(), ValueError);
}

// A true third argument puts the item on the current line after ", "; otherwise it starts a new
// line.
TEST(TextBlockTest, ItemsOnTheirOwnLineOrSharingOne) {
    TextBlock b;
    b.add("Server version", "5.15");
    b.add("Protocol version", "5.8", true);
    b.add("Max users", 100);
    EXPECT_EQ(b.text(), "Server version 5.15, Protocol version 5.8\nMax users 100");
}

TEST(TextBlockTest, EmptyValues) {
    TextBlock b;
    b.add("a", "1");
    b.add("b", std::nullopt, true);  // same line: nothing at all
    EXPECT_EQ(b.text(), "a 1");
    b.add("c", "  ");  // new line: closes the current line
    EXPECT_EQ(b.text(), "a 1\n");
    b.add("d", "2", true);  // the line is already closed: no ", "
    b.add("e", "", false);
    b.add("f", "3");
    EXPECT_EQ(b.text(), "a 1\nd 2\nf 3");

    TextBlock empty;
    empty.add("x", "");
    // Even on an empty block an empty item on a new line closes a line, leaving "\n".
    EXPECT_EQ(empty.text(), "\n");
    TextBlock first;
    // The first item of a block gets no ", " even when asked to share the line.
    first.add("x", "1", true);
    EXPECT_EQ(first.text(), "x 1");
}

// Any text-like value works and is trimmed; a null char pointer counts as empty, so "e" adds
// nothing.
TEST(TextBlockTest, TextValuesInEveryForm) {
    const std::string s = " str ";
    const char* none = nullptr;
    TextBlock b;
    b.add("a", s);
    b.add("b", std::string_view("sv"), true);
    b.add("c", std::optional<std::string>("opt"), true);
    b.add("d", std::string("tmp"), true);
    b.add("e", none, true);
    EXPECT_EQ(b.text(), "a str, b sv, c opt, d tmp");
}

// Constructor text starts the block; a name ending in a line end puts the value, trimmed at both
// ends, on the lines below it.
TEST(TextBlockTest, NameEndingInLineEndPutsTheValueBelow) {
    TextBlock b("Name bob");
    b.add("Message of the day:\n", "  hello\nworld  ");
    EXPECT_EQ(b.text(), "Name bob\nMessage of the day:\nhello\nworld");
}

struct ZeroCase {
    const char* value;
    bool ignoreZeros;
    const char* shown;  // "" for nothing shown
};

// Under the zero rule, text reading as zero is dropped, digit-only text loses leading zeros, and
// text with a "." that reads as a number is shown in float form, so "1.5e3" becomes "1500.0";
// anything else, and every value with the rule off, is only trimmed.
TEST(TextBlockTest, ZeroRule) {
    const ZeroCase cases[] = {
        {"0", true, ""},          {"0", false, "0"},
        {"00", true, ""},         {"0.0", true, ""},
        {"0.000", true, ""},      {"-0.0", true, ""},
        {"007", true, "7"},       {"007", false, "007"},
        {" 5 ", false, "5"},      {"1.50", true, "1.5"},
        {"2.0", true, "2.0"},     {"1.", true, "1.0"},
        {".5", true, "0.5"},      {"+1.5", true, "1.5"},
        {"-1.50", true, "-1.5"},  {"1.5e3", true, "1500.0"},
        {"1e5", true, "1e5"},  // no "." and not all digits: text
        {"-0", true, "-0"},       {"+-1.5", true, "+-1.5"},
        {"1.2.3", true, "1.2.3"}, {".", true, "."},
        {"abc", true, "abc"},     {"123456789012345678901234567890", true, "123456789012345678901234567890"},
        {"0.1.", true, "0.1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("[{}] {}", c.value, c.ignoreZeros));
        TextBlock b("x 1");
        b.add("v", c.value, false, c.ignoreZeros);
        // A dropped value still closes the line, so the block then ends in "x 1\n".
        EXPECT_EQ(b.text(), *c.shown ? fmt::format("x 1\nv {}", c.shown) : std::string("x 1\n"));
    }
}

TEST(TextBlockTest, ZeroRuleDefaultAndNumbers) {
    // The constructor's second argument sets the block's default for the zero rule.
    TextBlock b("", true);
    b.add("a", "0", true);
    b.add("b", "0", true, false);  // explicit false wins over the block's default
    b.add("c", 0, true);           // numbers never fall under the zero rule
    b.add("d", 0.0, true);
    b.add("e", 2.0, true);
    b.add("f", -7LL, true);
    // "a" is dropped, so "b" opens the line with no ", " before it.
    EXPECT_EQ(b.text(), "b 0, c 0, d 0.0, e 2.0, f -7");
}

// += adds raw text; because it ends in a line end, "a 1" follows with no extra line end.
TEST(TextBlockTest, AppendingText) {
    TextBlock b("start", true);
    b += " more\n";
    b.add("a", "1");
    EXPECT_EQ(b.text(), "start more\na 1");
    // + gives a new block that keeps the zero-rule default and leaves the original unchanged.
    TextBlock c = b + ", tail";
    EXPECT_EQ(c.text(), "start more\na 1, tail");
    EXPECT_TRUE(c.ignoreZeros());
    EXPECT_EQ(b.text(), "start more\na 1");
}

}  // namespace
}  // namespace orvane
