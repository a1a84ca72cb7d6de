#include "protocol/parmline.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/errors.h"

namespace orvane {

namespace {

// Character classes of the word splitter, one byte per character.
enum : std::uint8_t {
    kSep = 1,        // word separator: space, tab, CR, LF
    kDquote = 2,     // "
    kSquote = 4,     // '
    kBackslash = 8,  // backslash
    kEquals = 16,    // =
    kStrip = 32,     // removed from both ends of the line (separators plus VT and FF)
    kUpper = 64,     // ASCII capital letter
};

constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> t{};
    t[' '] = kSep | kStrip;
    t['\t'] = kSep | kStrip;
    t['\r'] = kSep | kStrip;
    t['\n'] = kSep | kStrip;
    t['\v'] = kStrip;
    t['\f'] = kStrip;
    t['"'] = kDquote;
    t['\''] = kSquote;
    t['\\'] = kBackslash;
    t['='] = kEquals;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = kUpper;
    return t;
}

constexpr std::array<std::uint8_t, 256> kClass = makeClasses();

inline std::uint8_t cls(char c) noexcept {
    return kClass[static_cast<unsigned char>(c)];
}

// First position in [p, end) whose class shares a bit with Mask, or end. Scans 16 bytes at a time
// where SSE2 is available; the tail goes byte by byte.
template <std::uint8_t Mask>
inline const char* findClass(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i m = _mm_setzero_si128();
        auto hit = [&](char c) { m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(c))); };
        if constexpr ((Mask & kSep) != 0) {
            hit(' ');
            hit('\t');
            hit('\r');
            hit('\n');
        }
        if constexpr ((Mask & kDquote) != 0) hit('"');
        if constexpr ((Mask & kSquote) != 0) hit('\'');
        if constexpr ((Mask & kBackslash) != 0) hit('\\');
        if constexpr ((Mask & kEquals) != 0) hit('=');
        const int bits = _mm_movemask_epi8(m);
        if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
        p += 16;
    }
#endif
    while (p != end && !(cls(*p) & Mask)) ++p;
    return p;
}

// Scans a plain name: up to the first separator, quote, backslash or "=" (or end). Sets `upper`
// when the characters before that hold an ASCII capital, so names already in lower case are
// never touched again.
inline const char* scanName(const char* p, const char* end, bool& upper) noexcept {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i m = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
        // Signed compares: bytes of 0x80 and above are negative and never count as capitals.
        const __m128i up = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)),
                                         _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
        const unsigned ubits = static_cast<unsigned>(_mm_movemask_epi8(up));
        if (bits != 0) {
            const unsigned stop = static_cast<unsigned>(__builtin_ctz(bits));
            if (ubits & ((1u << stop) - 1u)) upper = true;
            return p + stop;
        }
        if (ubits) upper = true;
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        const std::uint8_t c = cls(*p);
        if (c & (kSep | kDquote | kSquote | kBackslash | kEquals)) break;
        if (c & kUpper) upper = true;
    }
    return p;
}

// Number of "=" in [p, end).
inline std::size_t countEquals(const char* p, const char* end) noexcept {
    std::size_t n = 0;
#if defined(__SSE2__)
    if (end - p >= 16) {
        const __m128i eq = _mm_set1_epi8('=');
        const __m128i zero = _mm_setzero_si128();
        while (end - p >= 16) {
            // Per-byte counters (a match subtracts -1), summed before they can overflow.
            __m128i acc = _mm_setzero_si128();
            for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16)
                acc = _mm_sub_epi8(acc,
                                   _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), eq));
            const __m128i sums = _mm_sad_epu8(acc, zero);
            n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        }
        if (p != end) {
            // The tail: the last 16 bytes, without those already counted.
            const auto rest = static_cast<unsigned>(end - p);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
            unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq))) >> (16u - rest);
            for (; bits != 0; bits &= bits - 1) ++n;
        }
        return n;
    }
#endif
    for (; p != end; ++p) n += *p == '=';
    return n;
}

// Decodes one word of the line. Characters go to `out`; for a parameter word, the first decoded
// "=" (quoted, escaped or plain) ends the name: the value slot is made present and receives the
// rest. For the event word the "=" is kept and noted instead.
class WordDecoder {
  public:
    WordDecoder(const char* end, std::string* out, Value* value) : end_(end), out_(out), value_(value) {}

    // Decodes from p up to the end of the word; returns the position after it.
    const char* run(const char* p) {
        while (p != end_) {
            const std::uint8_t c = cls(*p);
            if (!(c & stopMask_)) {
                // Plain run: append it in one piece.
                const char* s = p;
                p = checkEquals_ ? findClass<kSep | kDquote | kSquote | kBackslash | kEquals>(p, end_)
                                 : findClass<kSep | kDquote | kSquote | kBackslash>(p, end_);
                out_->append(s, static_cast<std::size_t>(p - s));
                continue;
            }
            if (c & kSep) break;
            if (c & kEquals) {
                ++p;
                equals();
                continue;
            }
            if (c & kBackslash) {
                // Outside quotes the next character is taken literally.
                if (p + 1 == end_) throw ValueError("No escaped character");
                const char n = p[1];
                p += 2;
                if (n == '=' && checkEquals_)
                    equals();
                else
                    out_->push_back(n);
                continue;
            }
            if (c & kDquote) {
                p = doubleQuoted(p + 1);
                continue;
            }
            p = singleQuoted(p + 1);
        }
        return p;
    }

    bool sawEquals() const noexcept { return sawEquals_; }

  private:
    void equals() {
        sawEquals_ = true;
        checkEquals_ = false;
        stopMask_ = kSep | kDquote | kSquote | kBackslash;
        if (value_) {
            value_->emplace();
            out_ = &**value_;
        } else {
            out_->push_back('=');
        }
    }

    // Inside double quotes: backslash + quote or backslash + backslash give that character;
    // a backslash before anything else stays, and the character after it is read normally.
    const char* doubleQuoted(const char* p) {
        for (;;) {
            const char* s = p;
            p = checkEquals_ ? findClass<kDquote | kBackslash | kEquals>(p, end_)
                             : findClass<kDquote | kBackslash>(p, end_);
            out_->append(s, static_cast<std::size_t>(p - s));
            if (p == end_) throw ValueError("No closing quotation");
            const char c = *p;
            if (c == '"') return p + 1;
            if (c == '=') {
                ++p;
                equals();
                continue;
            }
            // Backslash.
            if (p + 1 == end_) throw ValueError("No escaped character");
            const char n = p[1];
            if (n == '"' || n == '\\') {
                out_->push_back(n);
                p += 2;
            } else {
                out_->push_back('\\');
                ++p;
            }
        }
    }

    // Inside single quotes every character is literal.
    const char* singleQuoted(const char* p) {
        for (;;) {
            const char* s = p;
            while (p != end_ && *p != '\'' && !(checkEquals_ && *p == '=')) ++p;
            out_->append(s, static_cast<std::size_t>(p - s));
            if (p == end_) throw ValueError("No closing quotation");
            if (*p == '\'') return p + 1;
            ++p;
            equals();
        }
    }

    const char* end_;
    std::string* out_;
    Value* value_;
    bool checkEquals_ = true;
    bool sawEquals_ = false;
    std::uint8_t stopMask_ = kSep | kDquote | kSquote | kBackslash | kEquals;
};

inline const char* skipSeparators(const char* p, const char* end) noexcept {
    while (p != end && (cls(*p) & kSep)) ++p;
    return p;
}

// One bit per name, from its length and a few characters: a clear bit proves that the name is new,
// so the look-up for a repeated name is needed only on a (rare) collision.
inline std::uint64_t nameBit(const std::string& n) noexcept {
    const std::size_t len = n.size();
    if (len == 0) return 1;
    const auto a = static_cast<unsigned char>(n[0]);
    const auto b = static_cast<unsigned char>(n[len - 1]);
    const auto m = static_cast<unsigned char>(n[len / 2]);
    const unsigned h = static_cast<unsigned>(len) * 7u + a * 3u + b * 5u + m;
    return std::uint64_t{1} << (h & 63u);
}

// Up to this many entries a repeated name is looked for as each one is read.
constexpr std::size_t kScanRepeats = 32;

inline void lowerInPlace(std::string& s) noexcept {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

inline bool allDigits(const std::string& s) noexcept {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Appends a value in its quoted text form: " becomes \", the pair \' becomes ', backslashes
// otherwise stay as they are.
void appendQuoted(std::string& out, const std::string& v) {
    out.push_back('"');
    const char* p = v.data();
    const char* end = p + v.size();
    while (p != end) {
        const char* s = p;
        while (p != end && *p != '"' && *p != '\\') ++p;
        out.append(s, static_cast<std::size_t>(p - s));
        if (p == end) break;
        if (*p == '"') {
            out.append("\\\"", 2);
            ++p;
        } else if (p + 1 != end && p[1] == '\'') {
            out.push_back('\'');
            p += 2;
        } else {
            out.push_back('\\');
            ++p;
        }
    }
    out.push_back('"');
}

}  // namespace

SplitResult splitline(std::string_view text, std::size_t maxParms) {
    SplitResult r;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end && (cls(*p) & kStrip)) ++p;
    while (end != p && (cls(end[-1]) & kStrip)) --end;
    if (p == end) return r;

    constexpr std::uint8_t kWordStop = kSep | kDquote | kSquote | kBackslash | kEquals;
    constexpr std::uint8_t kValueStop = kSep | kDquote | kSquote | kBackslash;

    // The event word. Fast path: a plain run of characters.
    bool noEvent = false;
    {
        const char* q = findClass<kWordStop>(p, end);
        if (q == end || (cls(*q) & kSep)) {
            r.event.emplace(p, static_cast<std::size_t>(q - p));
            p = q;
        } else {
            std::string& event = r.event.emplace();
            WordDecoder ev(end, &event, nullptr);
            p = ev.run(p);
            noEvent = ev.sawEquals();
        }
    }

    p = skipSeparators(p, end);
    if (p != end) {
        // Every parameter but a bare one holds an "=": that bounds the entry count.
        const std::size_t eqs = countEquals(p, end);
        r.parms.reserve(std::min<std::size_t>(eqs == 0 ? 1 : eqs, 64));
    }
    std::uint64_t seen = 0;
    bool manyParms = false;
    while (p != end) {
        AttrDict::Entry* e = nullptr;
        // Fast path for the usual shapes: name, name=value and name="value" with no escapes,
        // quotes or further pieces inside the word.
        bool upper = false;
        const char* q = scanName(p, end, upper);
        if (q == end || (cls(*q) & kSep)) {
            e = &r.parms.appendRaw(std::string_view(p, static_cast<std::size_t>(q - p)));
            p = q;
        } else if (*q == '=') {
            const char* v = q + 1;
            if (v != end && *v == '"') {
                const char* c = findClass<kDquote | kBackslash>(v + 1, end);
                if (c != end && *c == '"' && (c + 1 == end || (cls(c[1]) & kSep))) {
                    e = &r.parms.appendRaw(std::string_view(p, static_cast<std::size_t>(q - p)));
                    e->second.emplace(v + 1, static_cast<std::size_t>(c - v - 1));
                    p = c + 1;
                }
            } else {
                const char* c = findClass<kValueStop>(v, end);
                if (c == end || (cls(*c) & kSep)) {
                    e = &r.parms.appendRaw(std::string_view(p, static_cast<std::size_t>(q - p)));
                    e->second.emplace(v, static_cast<std::size_t>(c - v));
                    p = c;
                }
            }
        }
        if (!e) {
            // Quotes, escapes or pieces: the general decoder, from the start of the word.
            e = &r.parms.appendRaw();
            WordDecoder wd(end, &e->first, &e->second);
            p = wd.run(p);
            upper = true;
        }
        if (upper) lowerInPlace(e->first);
        if (maxParms != 0 && r.parms.size() > maxParms)
            throw TooManyParameters("More than " + std::to_string(maxParms) + " parameters");
        if (r.parms.size() <= kScanRepeats) {
            const std::uint64_t bit = nameBit(e->first);
            if (seen & bit) {
                // A repeated name keeps its first position and takes the later value.
                auto& ents = r.parms;
                const std::size_t last = ents.size() - 1;
                for (auto it = ents.begin(); it != ents.begin() + static_cast<std::ptrdiff_t>(last); ++it) {
                    if (it->first == e->first) {
                        it->second = std::move(e->second);
                        ents.popBack();
                        break;
                    }
                }
            }
            seen |= bit;
        } else {
            // Past that many entries the filter is full: repeats are merged in one pass at the end.
            manyParms = true;
        }
        p = skipSeparators(p, end);
    }
    if (manyParms) r.parms.mergeRepeats();
    // Errors of quoting come first: the whole line is split before the event is checked.
    if (noEvent) throw ValueError("No event keyword");
    return r;
}

std::string makeline(const std::optional<std::string>& event, const AttrDict& parms) {
    std::size_t cap = event ? event->size() : 0;
    for (const auto& e : parms) cap += e.first.size() + (e.second ? e.second->size() : 0) + 4;
    std::string out;
    out.reserve(cap + cap / 16);
    if (event) out.append(*event);
    for (const auto& e : parms) {
        out.push_back(' ');
        out.append(e.first);
        out.push_back('=');
        if (!e.second) {
            out.append("\"\"", 2);
        } else if (allDigits(*e.second)) {
            out.append(*e.second);
        } else {
            appendQuoted(out, *e.second);
        }
    }
    return out;
}

ParmLine::ParmLine(std::string_view text) : initLine(text) {
    SplitResult r = splitline(text);
    event = std::move(r.event);
    parms = std::move(r.parms);
}

ParmLine ParmLine::received(std::string_view text, std::size_t maxParms) {
    ParmLine pl;
    SplitResult r = splitline(text, maxParms);
    pl.initLine = std::string(text);
    pl.event = std::move(r.event);
    pl.parms = std::move(r.parms);
    return pl;
}

ParmLine::ParmLine(std::string_view text, const AttrDict& overrides) : ParmLine(text) {
    for (const auto& e : overrides) parms.set(e.first, e.second);
}

ParmLine ParmLine::fromKeyword(std::string_view keyword, const AttrDict& parms) {
    return ParmLine(keyword, parms);
}

const std::string& ParmLine::keyword() const {
    static const std::string empty;
    return event ? *event : empty;
}

bool ParmLine::operator==(const ParmLine& other) const {
    return event == other.event && parms == other.parms && line() == other.line();
}

std::size_t ParmLine::hash() const {
    std::hash<std::string_view> h;
    std::size_t seed = event ? h(*event) : 0x9e3779b97f4a7c15ull;
    auto mix = [&seed](std::size_t v) { seed ^= v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
    for (const auto& e : parms) mix(h(e.first));
    mix(h(line()));
    return seed;
}

std::string operator+(const ParmLine& a, std::string_view b) {
    std::string s = a.line();
    s.append(b);
    return s;
}

std::string operator+(const ParmLine& a, const ParmLine& b) {
    return a + std::string_view(b.line());
}

}  // namespace orvane
