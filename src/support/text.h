// Small text helpers shared across the program: white-space trimming, ASCII lower case,
// replacing, protocol lists, and the escapes of URLs, forms and XML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// White space here is blank, tab, CR, LF, vertical tab and form feed.
constexpr bool isWhiteSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// The same without a copy: views into the text given.
constexpr std::string_view rstripView(std::string_view s) noexcept {
    while (!s.empty() && isWhiteSpace(s.back())) s.remove_suffix(1);
    return s;
}
constexpr std::string_view stripView(std::string_view s) noexcept {
    while (!s.empty() && isWhiteSpace(s.front())) s.remove_prefix(1);
    return rstripView(s);
}
// Lower-cases ASCII letters only: for protocol keywords, command words and names that are ASCII
// by definition. Users' text is compared ignoring case through support/unicode.h.
std::string lower(std::string_view s);
// Reads an integer literal as parseInt does; false (and `out` untouched) when it is not one.
bool parseLong(const std::string& s, long long& out);
// Whether the text, white space trimmed, is a number equal to zero ("0", "0.0", "-0", "0x0").
bool readsAsZero(std::string_view s);

// The items joined by `sep`.
std::string join(const std::vector<std::string>& items, std::string_view sep = ", ");

// Replaces every occurrence of `from` by `to`, left to right, without rescanning what was put in.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The ids of a protocol list such as "[1,7,13]": outer brackets dropped, elements stripped,
// empty elements left out.
std::vector<std::string> listItems(std::string_view text);

// Percent-encoding: ASCII letters and digits, "-", ".", "_", "~" and the characters of `keep`
// stay; with spaceAsPlus a blank becomes "+" (form encoding); every other byte becomes "%" and
// two upper-case hex digits.
std::string percentEncode(std::string_view text, std::string_view keep = "", bool spaceAsPlus = false);

// "&", "<" and ">" as entities; in an attribute value also the double quote.
std::string xmlEscape(std::string_view text, bool attribute);

}  // namespace orvane
