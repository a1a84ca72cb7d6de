/*
 * Parses a parameter text into typed TTParm values (keyword, integer, string, list), each keeping
 * its own text form. Parser::next consumes text_ one parameter at a time, leaving the unread rest
 * in text_. getParms runs a copy of the parser until next() returns nothing, and TTParms::parse
 * wraps the result. String values move between wire form and plain text through decodeWire and
 * encodeWire.
 */
#include "protocol/ttparms.h"

#include <string>

#include "support/errors.h"
#include "support/text.h"

namespace orvane {

namespace {

// Characters that end an unquoted string value.
inline bool endsUnquoted(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline bool isKeywordStart(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool isKeywordChar(char c) noexcept {
    return isKeywordStart(c) || (c >= '0' && c <= '9') || c == '-';
}

// 99 is at least any base used here, so the check d >= base rejects every non-digit.
int digitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

enum class IntParse { Ok, NotLiteral, OutOfRange };

// Reads an integer literal: optional sign, then decimal digits without a leading zero (or only
// zeros), or 0x / 0o / 0b (either case) and digits of that base; single underscores may separate
// digits. The whole text must be the literal.
IntParse parseIntLiteral(std::string_view s, std::int64_t& out) noexcept {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // A lone sign such as "-" is no literal.
    if (i >= s.size()) return IntParse::NotLiteral;
    int base = 10;
    // A base prefix needs a character after the "0", so a bare "0" stays decimal. Text like "0x"
    // with nothing after it ends up at the next check as NotLiteral.
    if (s[i] == '0' && i + 1 < s.size()) {
        const char p = s[i + 1];
        if (p == 'x' || p == 'X') base = 16;
        if (p == 'o' || p == 'O') base = 8;
        if (p == 'b' || p == 'B') base = 2;
        if (base != 10) i += 2;
    }
    const std::size_t first = i;
    if (i >= s.size()) return IntParse::NotLiteral;
    // Decimal with a leading zero: only zeros are allowed.
    const bool zerosOnly = base == 10 && s[i] == '0';
    std::uint64_t mag = 0;
    bool overflow = false;
    bool prevDigit = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            // An underscore must follow a digit and must not be last. "1_000" passes, while
            // "1__0", "1_" and "0x_1" fail.
            if (!prevDigit || i + 1 >= s.size()) return IntParse::NotLiteral;
            prevDigit = false;
            continue;
        }
        const int d = digitValue(c);
        if (d >= base) return IntParse::NotLiteral;
        if (zerosOnly && d != 0) return IntParse::NotLiteral;
        prevDigit = true;
        // This check is true when mag * base + d would exceed 64 bits. Scanning still goes on, so
        // a later bad character reports NotLiteral rather than OutOfRange.
        if (mag > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
            overflow = true;
        else
            mag = mag * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    if (i == first || !prevDigit) return IntParse::NotLiteral;
    if (overflow) return IntParse::OutOfRange;
    // The negative limit is one larger: "-9223372036854775808" fits, "9223372036854775808" is
    // OutOfRange.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (mag > limit) return IntParse::OutOfRange;
    // Negating in unsigned arithmetic lets a magnitude of 2^63 come out as the lowest int64 value.
    out = negative ? static_cast<std::int64_t>(~mag + 1) : static_cast<std::int64_t>(mag);
    return IntParse::Ok;
}

// Replaces every occurrence of `from` (two characters) by `to`, scanning left to right.
void replacePair(std::string& s, char a, char b, char to) {
    // Writing happens in place: w never passes r, because each written byte consumes at least one
    // read byte. Pairs do not overlap, so three backslashes with a = b = '\\' give two.
    std::size_t w = 0;
    const std::size_t n = s.size();
    for (std::size_t r = 0; r < n;) {
        if (s[r] == a && r + 1 < n && s[r + 1] == b) {
            s[w++] = to;
            r += 2;
        } else {
            s[w++] = s[r++];
        }
    }
    s.resize(w);
}

// Wire form to text: four successive replacements over the whole text, in this order:
// \\ -> \, \r -> CR, \n -> LF, \" -> ". (Successive, not one escape scan: wire \\n gives LF.)
std::string decodeWire(std::string_view wire) {
    std::string v(wire);
    if (v.find('\\') == std::string::npos) return v;
    // A backslash that pairs with none of the four, as in \t, stays as two characters.
    replacePair(v, '\\', '\\', '\\');
    replacePair(v, '\\', 'r', '\r');
    replacePair(v, '\\', 'n', '\n');
    replacePair(v, '\\', '"', '"');
    return v;
}

// Text to wire form: \ -> \\, " -> \", LF -> \n, CR -> \r.
std::string encodeWire(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '\\':
                out.append("\\\\", 2);
                break;
            case '"':
                out.append("\\\"", 2);
                break;
            case '\n':
                out.append("\\n", 2);
                break;
            case '\r':
                out.append("\\r", 2);
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Reads a string value starting at `i` of `s`: quoted (up to the next unescaped double quote,
// which is consumed; to the end when there is none) or unquoted (up to the first space, tab, CR
// or LF). A backslash and the character after it are copied as a pair. Returns the raw value and
// sets `i` past it.
std::string_view readStringValue(std::string_view s, std::size_t& i) {
    // The returned view is the raw wire form; no escape is decoded here.
    const bool quoted = i < s.size() && s[i] == '"';
    if (quoted) ++i;
    const std::size_t start = i;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            if (i + 1 >= s.size()) throw ValueError("Lone backslash at end of value");
            i += 2;
            continue;
        }
        // An escaped quote was already skipped as a pair, so "a\"b" ends at the last quote.
        if (quoted ? c == '"' : endsUnquoted(c)) break;
        ++i;
    }
    std::string_view v = s.substr(start, i - start);
    // The closing quote is consumed only when one was found.
    if (quoted && i < s.size()) ++i;  // the closing quote
    return v;
}

}  // namespace

TTParm TTParm::keyword(std::string_view keyword) {
    TTParm p;
    p.kind_ = Kind::Keyword;
    p.name_ = std::string(keyword);
    p.text_ = p.name_;
    return p;
}

// The text uses the canonical decimal form; 21 covers "=" plus the 20 characters of the lowest
// int64 value.
TTParm TTParm::integer(std::string_view name, std::int64_t value) {
    TTParm p;
    p.kind_ = Kind::Int;
    p.name_ = std::string(name);
    p.int_ = value;
    p.text_.reserve(name.size() + 21);
    p.text_.append(name);
    p.text_.push_back('=');
    p.text_.append(std::to_string(value));
    return p;
}

// The literal is kept as written: "n=1_000" keeps that text while holding 1000.
TTParm TTParm::integer(std::string_view name, std::string_view literal) {
    std::int64_t v = 0;
    switch (parseIntLiteral(literal, v)) {
        case IntParse::NotLiteral:
            throw ValueError("Not an integer: " + std::string(literal));
        case IntParse::OutOfRange:
            throw ValueError("Integer out of range: " + std::string(literal));
        case IntParse::Ok:
            break;
    }
    TTParm p;
    p.kind_ = Kind::Int;
    p.name_ = std::string(name);
    p.int_ = v;
    p.text_.reserve(name.size() + 1 + literal.size());
    p.text_.append(name);
    p.text_.push_back('=');
    p.text_.append(literal);
    return p;
}

// With rawValue the text is the value and is encoded for the text form. Otherwise the text is
// already wire form and is decoded into str_. Either way the text form puts the wire form in
// double quotes.
TTParm TTParm::string(std::string_view name, std::string_view text, bool rawValue) {
    TTParm p;
    p.kind_ = Kind::String;
    p.name_ = std::string(name);
    std::string encoded;
    if (rawValue) {
        p.str_ = std::string(text);
        encoded = encodeWire(text);
    } else {
        p.str_ = decodeWire(text);
        encoded = std::string(text);
    }
    p.text_.reserve(name.size() + encoded.size() + 3);
    p.text_.append(name);
    p.text_.append("=\"", 2);
    p.text_.append(encoded);
    p.text_.push_back('"');
    return p;
}

TTParm TTParm::list(std::string_view name, std::string_view bracketed) {
    TTParm p;
    p.kind_ = Kind::List;
    p.name_ = std::string(name);
    p.text_.reserve(name.size() + 1 + bracketed.size());
    p.text_.append(name);
    p.text_.push_back('=');
    p.text_.append(bracketed);
    // The elements are the text between the first and the last character, split at every comma.
    std::string_view inner =
        bracketed.size() >= 2 ? bracketed.substr(1, bracketed.size() - 2) : std::string_view();
    for (;;) {
        const auto comma = inner.find(',');
        p.list_.emplace_back(inner.substr(0, comma));
        if (comma == std::string_view::npos) break;
        inner.remove_prefix(comma + 1);
    }
    return p;
}

std::optional<TTParm> Parser::next(bool relaxed) {
    // text_ is narrowed first, so the remainder stored at each return starts right after the
    // consumed parameter.
    const std::string_view s = stripView(text_);
    text_ = s;
    if (s.empty()) return std::nullopt;

    std::size_t i = 0;
    std::string name;
    if (isKeywordStart(s[0])) {
        i = 1;
        while (i < s.size() && isKeywordChar(s[i])) ++i;
        name = std::string(s.substr(0, i));
    } else if (relaxed) {
        name = std::string(readStringValue(s, i));
    } else {
        throw ValueError("Line not parsable; remaining text: " + std::string(s));
    }

    // A name without "=" is a keyword: "verbose x=1" gives keyword "verbose" and leaves " x=1".
    if (i >= s.size() || s[i] != '=') {
        text_ = s.substr(i);
        return TTParm::keyword(name);
    }
    ++i;  // the "="
    // "name=" at the very end gives an empty string.
    if (i >= s.size()) {
        text_ = s.substr(i);
        return TTParm::string(name, "");
    }
    // The list ends at the first "]" after "[", so a "]" inside an element ends it early.
    if (s[i] == '[') {
        const auto close = s.find(']', i);
        if (close == std::string_view::npos)
            throw ValueError("List value without closing bracket: " + std::string(s.substr(i)));
        text_ = s.substr(close + 1);
        return TTParm::list(name, s.substr(i, close + 1 - i));
    }
    std::size_t runEnd = i;
    while (runEnd < s.size() && !isWhiteSpace(s[runEnd])) ++runEnd;
    std::int64_t v = 0;
    if (runEnd > i && parseIntLiteral(s.substr(i, runEnd - i), v) == IntParse::Ok) {
        text_ = s.substr(runEnd);
        return TTParm::integer(name, v);
    }
    // The string value is read from the start of the value again. With "name= x" it is empty and "
    // x" remains.
    const std::string_view value = readStringValue(s, i);
    text_ = s.substr(i);
    return TTParm::string(name, value);
}

std::vector<TTParm> Parser::getParms(bool relaxed) const {
    // The parse runs on a copy, so this parser's remaining text is left as it was.
    Parser copy(text_);
    std::vector<TTParm> out;
    while (auto p = copy.next(relaxed)) out.push_back(std::move(*p));
    return out;
}

TTParms TTParms::parse(std::string_view text, bool relaxed) {
    return TTParms(Parser(text).getParms(relaxed));
}

// This is a linear search; with a repeated name only the first parameter is found.
const TTParm* TTParms::find(std::string_view name) const {
    for (const auto& p : parms_)
        if (p.name() == name) return &p;
    return nullptr;
}

std::string TTParms::text() const {
    std::string out;
    std::size_t cap = 0;
    // The extra byte per parameter pays for the joining space.
    for (const auto& p : parms_) cap += p.text().size() + 1;
    out.reserve(cap);
    bool first = true;
    for (const auto& p : parms_) {
        if (!first) out.push_back(' ');
        first = false;
        out.append(p.text());
    }
    return out;
}

// Decodes in one pass, unlike decodeWire. Wire \\n gives a backslash followed by n, not LF. An
// unknown escape and a final lone backslash are kept as they are.
std::string unescapeWire(std::string_view wire) {
    std::string out;
    out.reserve(wire.size());
    for (std::size_t i = 0; i < wire.size(); ++i) {
        const char c = wire[i];
        if (c != '\\' || i + 1 == wire.size()) {
            out.push_back(c);
            continue;
        }
        const char n = wire[++i];
        switch (n) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
            case '"':
                out.push_back(n);
                break;
            default:
                out.push_back('\\');
                out.push_back(n);
        }
    }
    return out;
}

}  // namespace orvane
