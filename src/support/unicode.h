// The program's one Unicode text layer, built on utf8proc: code points of UTF-8 text, the
// columns text takes on a terminal, and case folding for comparing users' text ignoring case.
//
// Every place that measures text for the terminal or compares users' text "ignoring case" goes
// through here; ASCII-only lowering is kept for protocol keywords and parameter names alone.
//
// Invalid UTF-8 is never fatal: each byte that does not start a valid sequence (overlong forms,
// surrogates and code points above U+10FFFF count as invalid) reads as U+FFFD and takes one byte.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// --- Code points -----------------------------------------------------------------------------

// One code point read from UTF-8: the code point and the number of bytes it took (at least 1).
struct DecodedChar {
    char32_t cp;
    std::size_t size;
};

namespace detail {
DecodedChar decodeNonAsciiAt(std::string_view text, std::size_t pos);
void appendNonAscii(std::string& out, char32_t cp);
int nonAsciiWidth(char32_t cp);
}  // namespace detail

// The code point starting at byte `pos` of `text` (pos < text.size()). ASCII is decided here,
// inline, as most text the program handles is ASCII.
inline DecodedChar decodeUtf8At(std::string_view text, std::size_t pos) {
    auto c = static_cast<unsigned char>(text[pos]);
    return c < 0x80 ? DecodedChar{c, 1} : detail::decodeNonAsciiAt(text, pos);
}

// The code points of UTF-8 text, without copying it: for (char32_t c : CodePoints(text)).
class CodePoints {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = char32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = char32_t;

        iterator() = default;
        iterator(std::string_view text, std::size_t pos) : text_(text), pos_(pos) { read(); }
        char32_t operator*() const { return cur_.cp; }
        iterator& operator++() {
            pos_ += cur_.size;
            read();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& o) const { return pos_ == o.pos_; }
        // Byte offset of the current code point in the text.
        std::size_t offset() const { return pos_; }
        // Its length in bytes.
        std::size_t size() const { return cur_.size; }

      private:
        void read() {
            if (pos_ < text_.size()) cur_ = decodeUtf8At(text_, pos_);
        }
        std::string_view text_;
        std::size_t pos_ = 0;
        DecodedChar cur_{0, 0};
    };

    explicit CodePoints(std::string_view text) : text_(text) {}
    iterator begin() const { return iterator(text_, 0); }
    iterator end() const { return iterator(text_, text_.size()); }

  private:
    std::string_view text_;
};

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value above U+10FFFF).
inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80)
        out.push_back(static_cast<char>(cp));
    else
        detail::appendNonAscii(out, cp);
}
std::u32string toUtf32(std::string_view text);
std::string toUtf8(std::u32string_view text);

// --- Terminal columns ------------------------------------------------------------------------
//
// Widths are utf8proc's: East Asian wide and full-width characters and emoji take 2 columns;
// combining marks, zero-width characters (such as U+200B and the joiner U+200D) and control
// characters take 0 (a control character has no column of its own: the terminal acts on it or
// the caller replaces it); ambiguous-width characters take 1, as in a non-CJK locale. Widths add
// up code point by code point: an emoji sequence joined by U+200D measures as the sum of its
// parts, as most terminals without grapheme support draw it.

// Columns of one code point: 0, 1 or 2.
inline int charWidth(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return 1;
    return cp < 0x80 ? 0 : detail::nonAsciiWidth(cp);
}
std::size_t displayWidth(std::string_view text);
std::size_t displayWidth(std::u32string_view text);

// Number of code points at the start of `text` that fit in `columns` columns; zero-width code
// points right after the last one that fits are counted with it (a mark stays on its letter).
// When even the first character is wider than `columns`, the result is 0.
std::size_t prefixFitting(std::u32string_view text, std::size_t columns);

// --- Case folding ----------------------------------------------------------------------------
//
// Full Unicode case folding (ß and ẞ fold to "ss", final sigma to sigma, Kelvin sign to k),
// followed by canonical composition (NFC), so that a precomposed letter and the same letter
// written with a combining mark fold alike. Compatibility forms (NFKC) are deliberately not
// folded: superscript digits, circled letters and full-width Latin stay distinct from the plain
// characters, as users see them differently. Text that is all ASCII takes a fast path with the
// same result (ASCII letters lowered).

std::string foldCase(std::string_view text);
// The same into `out` (replaced), reusing its storage.
void foldCaseInto(std::string_view text, std::string& out);

bool equalIgnoringCase(std::string_view a, std::string_view b);
// Orders by the folded texts (byte order of their UTF-8, which is code point order).
bool lessIgnoringCase(std::string_view a, std::string_view b);
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
// Where an ending of `text` that equals `suffix` ignoring case begins (a byte offset), or npos: the
// ending compared is the last as many characters of `text` as `suffix` has, so "report.TT" ends
// with ".tt" at 6 and a suffix can be cut off by its offset.
std::size_t endingIgnoringCase(std::string_view text, std::string_view suffix);

// A needle folded once and looked for in many texts (matching runs over every user of a server):
// each test folds the text into storage kept per thread, so it allocates nothing once warm.
class CaselessNeedle {
  public:
    explicit CaselessNeedle(std::string_view needle);
    bool foundIn(std::string_view text) const;

  private:
    std::string folded_;
};

// Sorts ignoring case (each text folded once); texts that fold alike keep their order.
void sortIgnoringCase(std::vector<std::string>& texts);

// --- Control characters ----------------------------------------------------------------------
//
// Text for the terminal with its control characters made visible, so that text from the network
// cannot move the cursor, clear the screen, ring the bell or set the window title: C0 controls and
// DEL in caret form (ESC "^[", BEL "^G", NUL "^@", DEL "^?"), C1 controls as the ESC form they
// stand for (U+009B "^[["). Line feeds and tabs stay; a carriage return before a line feed is
// dropped (a CR LF line end), any other one shows as "^M".
std::string showControls(std::string_view text);
// Whether showControls would change the text (cheap: a byte scan).
bool hasControls(std::string_view text);

}  // namespace orvane
