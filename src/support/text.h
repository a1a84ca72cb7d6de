// Small text helpers shared across the program: white-space trimming and ASCII lower case.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// White space here is blank, tab, CR, LF, vertical tab and form feed.
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// Lower-cases ASCII letters only: for protocol keywords, command words and names that are ASCII
// by definition. Users' text is compared ignoring case through support/unicode.h.
std::string lower(std::string_view s);
// Reads an integer literal as parseInt does; false (and `out` untouched) when it is not one.
bool parseLong(const std::string& s, long long& out);

}  // namespace orvane
