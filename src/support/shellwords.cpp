/*
 * Implements the splitting and quoting rules as single left-to-right scans over the text.
 * shellSplit tracks whether a word has started separately from its contents, so that quotes alone
 * make an empty word. shellQuote is the inverse of shellSplit for one word, and shellJoin applies
 * it to each word. splitFirstWord and afterFirstWord both find where the first word ends: the
 * first by the first blank alone, the second by following quotes and escapes.
 */
#include "support/shellwords.h"

#include <algorithm>

#include "support/errors.h"
#include "support/text.h"

namespace orvane {

namespace {

bool isWordBreak(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isSafeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
}

}  // namespace

std::vector<std::string> shellSplit(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;  // a word has started, possibly still empty (after "")
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (isWordBreak(c)) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            ++i;
        } else if (c == '\'') {
            std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) throw ValueError("No closing quotation");
            // The closing quote does not end the word: 'a b'c gives the single word "a bc".
            word.append(text.substr(i + 1, close - i - 1));
            inWord = true;
            i = close + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= n) throw ValueError("No closing quotation");
                char d = text[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                if (d == '\\') {
                    if (i + 1 >= n) throw ValueError("No escaped character");
                    char e = text[i + 1];
                    if (e != '"' && e != '\\') word += '\\';
                    word += e;
                    i += 2;
                } else {
                    word += d;
                    ++i;
                }
            }
            inWord = true;
        } else if (c == '\\') {
            if (i + 1 >= n) throw ValueError("No escaped character");
            word += text[i + 1];
            inWord = true;
            i += 2;
        } else {
            word += c;
            inWord = true;
            ++i;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::string shellQuote(std::string_view word) {
    if (word.empty()) return "''";
    bool safe = true;
    for (char c : word) safe = safe && isSafeChar(c);
    if (safe) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            // This closes the single quote, writes the quote inside double quotes and reopens, so
            // it's becomes 'it'"'"'s'.
            out += "'\"'\"'";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string shellJoin(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += shellQuote(w);
    }
    return out;
}

std::pair<std::string, std::string> splitFirstWord(std::string_view line) {
    std::string text = strip(line);
    auto blank = text.find_first_of(" \t");
    if (blank == std::string::npos) return {text, std::string()};
    // Both parts come from the stripped text, so the rest starts after the first run of blanks.
    return {text.substr(0, blank), strip(std::string_view(text).substr(blank))};
}

std::string afterFirstWord(std::string_view text) {
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return {};
    char quote = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            // Inside double quotes a backslash skips the next character, so \" does not close the
            // quote; inside single quotes nothing is escaped.
            if (c == '\\' && quote == '"' && i + 1 < text.size()) {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\' && i + 1 < text.size()) {
            ++i;
        } else if (c == ' ' || c == '\t') {
            break;
        }
    }
    // When no blank follows the first word, i equals text.size(), which gives an empty rest; an
    // unclosed quote also runs to the end.
    return strip(text.substr(std::min(i, text.size())));
}

}  // namespace orvane
