// Shell-like splitting and quoting of command lines.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// Splits text into words. Words are separated by runs of blanks, tabs and line breaks. Inside single
// quotes every character is literal. Inside double quotes a backslash escapes only a double quote or
// a backslash and stays before any other character. Outside quotes a backslash makes the next
// character literal. Touching quoted and unquoted pieces form one word; an empty pair of quotes is an
// empty word. Throws ValueError "No closing quotation" for an unclosed quote and
// "No escaped character" for a backslash at the very end.
std::vector<std::string> shellSplit(std::string_view text);

// The word quoted so that shellSplit gives it back: unchanged when it consists only of letters,
// digits and @%+=:,./-_ ; '' when empty; otherwise in single quotes, each ' inside written as '"'"'.
std::string shellQuote(std::string_view word);

// The quoted words joined by single blanks.
std::string shellJoin(const std::vector<std::string>& words);

// The first word of a line (up to the first blank or tab, quotes not looked at) and the rest, both
// without surrounding white space: "@lobby  hi there" gives "@lobby" and "hi there". For commands
// whose last argument is free text.
std::pair<std::string, std::string> splitFirstWord(std::string_view line);

// The text after the first word, the first word read with the quoting rules of shellSplit, without
// surrounding white space: "'my server' summary -v" gives "summary -v".
std::string afterFirstWord(std::string_view text);

}  // namespace orvane
