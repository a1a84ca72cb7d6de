/*
 * Implements the Unicode layer declared in unicode.h on top of utf8proc. validSequence is the
 * UTF-8 check behind the decoding: decodeNonAsciiAt, and through it CodePoints and the width
 * functions, read each byte it rejects as a one-byte U+FFFD. Case folding lowers pure ASCII
 * directly; other text has its invalid bytes repaired into a per-thread buffer, then utf8proc
 * decomposes, folds and recomposes it. The comparison helpers fold both sides into two more
 * per-thread buffers and compare the bytes. showControls works on raw bytes and rewrites C0, DEL
 * and C1 controls in caret form.
 */
#include "support/unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <numeric>
#include <utility>

namespace orvane {

namespace {

// Length in bytes of the valid UTF-8 sequence at `pos`, and its code point; length 0 when the
// bytes there do not form one (bad lead or continuation byte, overlong form, surrogate, too big).
std::size_t validSequence(std::string_view s, std::size_t pos, char32_t& cp) {
    // b(i) reads byte i of the sequence as unsigned, so the range tests below hold whatever the
    // sign of char.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const unsigned char lead = b(0);
    std::size_t len;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is invalid; callers keep pos < s.size(), so the
    // subtraction does not wrap.
    if (s.size() - pos < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // Overlong three-byte forms (below U+0800) and UTF-16 surrogates are refused; two-byte
    // overlong forms were already excluded by the lead range.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    // Four-byte forms must land in U+10000..U+10FFFF; lead F4 with a high continuation byte passes
    // the lead test and is caught here.
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// CASEFOLD folds during decomposition and COMPOSE recomposes to NFC, so a precomposed letter and
// its combining form give the same bytes.
constexpr utf8proc_option_t kFoldOptions =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);

// Working storage of the folding, one set per thread, so that folding allocates only while it
// grows to the longest text seen.
struct FoldStorage {
    // Code points written by utf8proc_decompose, then reused as the byte buffer of
    // utf8proc_reencode.
    std::vector<utf8proc_int32_t> codes;
    // Copy of invalid input with U+FFFD in place of each rejected byte.
    std::string repaired;
    // The two folded sides of a comparison.
    std::string a, b;
};
FoldStorage& storage() {
    // Each thread has its own buffers, so folding needs no lock; the next call on the same thread
    // overwrites what a and b hold.
    thread_local FoldStorage s;
    return s;
}

// Folds text that is valid UTF-8 with utf8proc; false if utf8proc refuses it.
bool foldValid(std::string_view text, std::string& out) {
    auto& codes = storage().codes;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto len = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t n = 0;
    while (true) {
        // One spare entry: re-encoding writes a terminating NUL.
        if (codes.size() < 16) codes.resize(16);
        n = utf8proc_decompose(bytes, len, codes.data(), static_cast<utf8proc_ssize_t>(codes.size()) - 1,
                               kFoldOptions);
        if (n < 0) return false;
        // n is the number of code points needed. Below the size, they fitted in the size - 1
        // entries offered; otherwise the buffer grows to n + 1 and decomposition runs again. For
        // 40 code points, 16 entries fail, and 41 entries offer the 40 needed.
        if (static_cast<std::size_t>(n) < codes.size()) break;
        codes.resize(static_cast<std::size_t>(n) + 1);
    }
    // reencode composes and encodes in place within codes and returns the byte count, which is
    // then copied to out.
    utf8proc_ssize_t bytesOut = utf8proc_reencode(codes.data(), n, kFoldOptions);
    if (bytesOut < 0) return false;
    out.assign(reinterpret_cast<const char*>(codes.data()), static_cast<std::size_t>(bytesOut));
    return true;
}

}  // namespace

// --- Code points -----------------------------------------------------------------------------

DecodedChar detail::decodeNonAsciiAt(std::string_view text, std::size_t pos) {
    char32_t cp = 0;
    std::size_t len = validSequence(text, pos, cp);
    // A rejected byte reads as U+FFFD of size 1, so decoding resumes at the next byte: C3 41 gives
    // U+FFFD, then 'A'.
    if (len == 0) return {kReplacementCharacter, 1};
    return {cp, len};
}

void detail::appendNonAscii(std::string& out, char32_t cp) {
    // Surrogates and values above U+10FFFF become U+FFFD before encoding.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::u32string toUtf32(std::string_view text) {
    std::u32string out;
    // One code point per byte at most, valid or not, so this reserve is never exceeded.
    out.reserve(text.size());
    for (char32_t c : CodePoints(text)) out.push_back(c);
    return out;
}

std::string toUtf8(std::u32string_view text) {
    std::string out;
    // At least one byte per code point; longer forms grow the string.
    out.reserve(text.size());
    for (char32_t c : text) appendUtf8(out, c);
    return out;
}

// --- Terminal columns ------------------------------------------------------------------------

int detail::nonAsciiWidth(char32_t cp) {
    // Out-of-range values are measured as U+FFFD, which is how appendUtf8 would write them.
    if (cp > 0x10FFFF) cp = kReplacementCharacter;
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    // utf8proc's width is clamped into the 0..2 range charWidth documents.
    return std::clamp(w, 0, 2);
}

std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            // ASCII controls and DEL take no column; printable ASCII takes one without a call.
            width += (c >= 0x20 && c < 0x7F) ? 1 : 0;
            ++pos;
            continue;
        }
        DecodedChar d = detail::decodeNonAsciiAt(text, pos);
        width += static_cast<std::size_t>(charWidth(d.cp));
        pos += d.size;
    }
    return width;
}

std::size_t displayWidth(std::u32string_view text) {
    std::size_t width = 0;
    for (char32_t c : text) width += static_cast<std::size_t>(charWidth(c));
    return width;
}

std::size_t prefixFitting(std::u32string_view text, std::size_t columns) {
    std::size_t used = 0, i = 0;
    for (; i < text.size(); ++i) {
        auto w = static_cast<std::size_t>(charWidth(text[i]));
        // Stops at the first character that would overflow: for "a" and then a 2-column character
        // with 2 columns, "a" uses 1, 1 + 2 > 2, and the result is 1.
        if (used + w > columns) break;
        used += w;
    }
    return i;
}

// --- Case folding ----------------------------------------------------------------------------

void foldCaseInto(std::string_view text, std::string& out) {
    // The fold of ASCII text is its lower case, reached here without utf8proc.
    if (isAscii(text)) {
        out.assign(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return;
    }
    std::string_view valid = text;
    // Looks for the first invalid sequence; valid text is folded straight from the caller's view.
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        std::size_t len = validSequence(text, pos, cp);
        if (len == 0) {
            // Invalid bytes read as U+FFFD before folding.
            std::string& repaired = storage().repaired;
            repaired.clear();
            // CodePoints reads each rejected byte as U+FFFD and appendUtf8 writes it as three
            // bytes, so the repaired text is valid UTF-8 for utf8proc.
            for (char32_t c : CodePoints(text)) appendUtf8(repaired, c);
            valid = repaired;
            break;
        }
        pos += len;
    }
    // When utf8proc refuses, the text (valid but unfolded) is taken as it is.
    if (!foldValid(valid, out)) out.assign(valid);
}

std::string foldCase(std::string_view text) {
    std::string out;
    foldCaseInto(text, out);
    return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // Equal bytes need no folding; different bytes may still fold alike, as "ß" and "SS" do.
    if (a == b) return true;
    auto& s = storage();
    // Each call overwrites s.a and s.b, so a folded result is not kept past the next comparison on
    // this thread.
    foldCaseInto(a, s.a);
    foldCaseInto(b, s.b);
    return s.a == s.b;
}

bool lessIgnoringCase(std::string_view a, std::string_view b) {
    auto& s = storage();
    foldCaseInto(a, s.a);
    foldCaseInto(b, s.b);
    return s.a < s.b;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    auto& s = storage();
    foldCaseInto(haystack, s.a);
    foldCaseInto(needle, s.b);
    return s.a.find(s.b) != std::string::npos;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    auto& s = storage();
    foldCaseInto(text, s.a);
    foldCaseInto(prefix, s.b);
    // With a length past the end of s.a, compare uses what there is, so a folded prefix longer
    // than the text does not match.
    return s.a.compare(0, s.b.size(), s.b) == 0;
}

std::size_t endingIgnoringCase(std::string_view text, std::string_view suffix) {
    std::vector<std::size_t> starts;  // byte offset of each character of `text`
    // Offsets of the code points as decodeUtf8At reads them, so each invalid byte counts as one
    // character, as in CodePoints.
    for (std::size_t pos = 0; pos < text.size(); pos += decodeUtf8At(text, pos).size) starts.push_back(pos);
    const CodePoints suffixChars(suffix);
    const auto n = static_cast<std::size_t>(std::distance(suffixChars.begin(), suffixChars.end()));
    if (n > starts.size()) return std::string_view::npos;
    // The ending starts n characters from the end: for "report.TT" and ".tt", n is 3, starts has 9
    // entries and at is starts[6], that is 6. An empty suffix matches at the end of the text.
    const std::size_t at = n == 0 ? text.size() : starts[starts.size() - n];
    // The ending is chosen by character count, not folded length: "groß" does not end with "ss",
    // since only "ß" is compared with it.
    return equalIgnoringCase(text.substr(at), suffix) ? at : std::string_view::npos;
}

// The needle is folded once here, so foundIn folds only the text.
CaselessNeedle::CaselessNeedle(std::string_view needle) : folded_(foldCase(needle)) {}

bool CaselessNeedle::foundIn(std::string_view text) const {
    auto& s = storage();
    foldCaseInto(text, s.a);
    return s.a.find(folded_) != std::string::npos;
}

void sortIgnoringCase(std::vector<std::string>& texts) {
    std::vector<std::string> keys;
    keys.reserve(texts.size());
    // Each text is folded once, not once per comparison.
    for (const auto& t : texts) keys.push_back(foldCase(t));
    std::vector<std::size_t> order(texts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Indexes are sorted so that the texts are moved only once the order is known; stable_sort
    // keeps texts with equal keys in their given order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
    std::vector<std::string> sorted;
    sorted.reserve(texts.size());
    // Each text is moved out once, then texts is replaced as a whole, so no moved-from string is
    // left in it.
    for (std::size_t i : order) sorted.push_back(std::move(texts[i]));
    texts = std::move(sorted);
}

namespace {
// Callers have already seen 0xC2 at p[0]; p + 1 < end keeps a final lone 0xC2 from reading past
// the text.
inline bool isC1Lead(const char* p, const char* end) {
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    return static_cast<unsigned char>(p[0]) == 0xC2 && p + 1 < end &&
           static_cast<unsigned char>(p[1]) >= 0x80 && static_cast<unsigned char>(p[1]) <= 0x9F;
}
inline bool isShownControl(unsigned char c) {
    // C0 controls except LF and TAB, plus DEL; CR counts here, and only showControls treats a CR
    // before an LF differently.
    return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
}
}  // namespace

bool hasControls(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (isShownControl(c) || (c == 0xC2 && isC1Lead(p, end))) return true;
    }
    return false;
}

std::string showControls(std::string_view text) {
    // Text without controls is copied once, without the rewriting loop.
    if (!hasControls(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        // Only the CR is skipped; the LF is copied by the last branch on the next round.
        if (c == '\r' && p + 1 != end && p[1] == '\n') {
            ++p;  // a CR LF line end is a line end
        } else if (isShownControl(c)) {
            out.push_back('^');
            // Caret form adds 0x40: ESC (0x1B) gives '[' and NUL gives '@'; DEL has the fixed '?'.
            out.push_back(c == 0x7F ? '?' : static_cast<char>(c + 0x40));
            ++p;
        } else if (c == 0xC2 && isC1Lead(p, end)) {
            out += "^[";
            // The second byte of C2 80..C2 9F less 0x40 gives '@'..'_': U+009B (C2 9B) shows as
            // "^[" followed by '['.
            out.push_back(static_cast<char>(static_cast<unsigned char>(p[1]) - 0x40));
            p += 2;
        } else {
            out.push_back(*p++);
        }
    }
    return out;
}

}  // namespace orvane
