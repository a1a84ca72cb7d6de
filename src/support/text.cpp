/*
 * Implements the text helpers declared with it: trimming, ASCII lowering, integer and zero tests,
 * joining, replacing, protocol list splitting and the URL, form and XML escapes. The functions
 * read views and build new strings or lists, leaving the caller's text as it is. parseLong wraps
 * parseInt from support/utils.h and turns its exception into a false result. readsAsZero tries
 * that integer reading first and falls back on strtod for other number forms.
 */
#include "support/text.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "support/utils.h"

namespace orvane {

namespace {
// The same six characters as isWhiteSpace in text.h; strip, lstrip and rstrip search with it as a
// character set.
constexpr const char* kWhite = " \t\r\n\f\v";
}

std::string strip(std::string_view s) {
    auto b = s.find_first_not_of(kWhite);
    // All white space, or empty input: find_first_not_of gives npos, and the result is empty
    // rather than a substring from npos.
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(kWhite);
    // e is the index of the last non-blank character, so the length is inclusive: for "  ab " b is
    // 2, e is 3 and two characters are copied.
    return std::string(s.substr(b, e - b + 1));
}

std::string lstrip(std::string_view s) {
    auto b = s.find_first_not_of(kWhite);
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

std::string rstrip(std::string_view s) {
    auto e = s.find_last_not_of(kWhite);
    return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool parseLong(const std::string& s, long long& out) {
    try {
        // parseInt throws for a non-integer or out-of-range text; out is assigned only when it
        // returns, so it stays untouched on failure.
        out = parseInt(s);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool readsAsZero(std::string_view s) {
    const std::string t = strip(s);
    // Without this test an empty text would pass the strtod check below: end would equal the
    // start, which is also the end of a zero-length text, and v would be 0.0.
    if (t.empty()) return false;
    long long n = 0;
    // Integers decide here, including "-0" and "0_0".
    if (parseLong(t, n)) return n == 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // strtod must consume the whole text, so "0abc" is not zero; it accepts forms parseInt
    // refuses, such as "0.0", "-0.0" and "0x0".
    return end == t.c_str() + t.size() && v == 0.0;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // Builds a new text rather than replacing in place (no shifting of the rest for each hit).
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // The search resumes after each hit, so an inserted `to` is never rescanned: replacing "a" by
    // "aa" in "aa" gives "aaaa".
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
    }
    // The tail after the last hit, or the whole text when there was none.
    out.append(text.substr(pos));
    return out;
}

std::vector<std::string> listItems(std::string_view text) {
    std::string t = strip(text);
    // One bracket at each end is dropped, each independently, so "[1,2" and "1,2]" both give "1"
    // and "2".
    if (!t.empty() && t.front() == '[') t.erase(0, 1);
    if (!t.empty() && t.back() == ']') t.pop_back();
    std::vector<std::string> out;
    std::size_t start = 0;
    // start reaches t.size() after a trailing comma; the loop still runs once for the empty last
    // piece, which is then left out. "[1, ,7]" gives "1" and "7".
    while (start <= t.size()) {
        auto comma = t.find(',', start);
        std::string item = strip(std::string_view(t).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string percentEncode(std::string_view text, std::string_view keep, bool spaceAsPlus) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // c is unsigned, so c >> 4 indexes kHex within 0..15 for bytes above 0x7F: 0xC3 becomes "%C3".
    for (unsigned char c : text) {
        // A NUL byte never counts as kept, even when keep holds one.
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' ||
                     (c != 0 && keep.find(static_cast<char>(c)) != keep.npos);
        if (plain) {
            out += static_cast<char>(c);
        } else if (c == ' ' && spaceAsPlus) {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string xmlEscape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // Outside attributes the double quote falls through to the default and is copied as it
            // is; the single quote is never escaped.
            case '"':
                if (attribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace orvane
