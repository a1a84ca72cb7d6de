#include "triggers/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "support/errors.h"

namespace orvane {

namespace {

std::string pcreMessage(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buf));
}

// Per thread: match data (only whether it matched is read) and a match context with a JIT stack
// larger than the default, so that long lines from the network do not run it out.
struct ThreadMatcher {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    ThreadMatcher() {
        if (context && stack) pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~ThreadMatcher() {
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(stack);
        pcre2_match_data_free(data);
    }
    ThreadMatcher(const ThreadMatcher&) = delete;
    ThreadMatcher& operator=(const ThreadMatcher&) = delete;
};

ThreadMatcher& threadMatcher() {
    thread_local ThreadMatcher m;
    return m;
}

}  // namespace

struct Pattern::Compiled {
    pcre2_code* code = nullptr;
    ~Compiled() { pcre2_code_free(code); }
};

namespace {

bool isAsciiLiteral(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80 || c < 0x20) return false;
        if (std::string_view("\\^$.|?*+()[]{}#").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    return true;
}

bool equalsAsciiCaseless(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

Pattern::Pattern(std::string pattern) : source_(std::move(pattern)) {
    asciiLiteral_ = isAsciiLiteral(source_);
    // The pattern is not put in a group: a top-level alternative binds to "^" or "$" alone.
    const std::string full = "^" + source_ + "$";
    // Anchored when compiled (set at match time it would turn JIT off): it matches at the
    // beginning only. Invalid UTF-8 from the network is matched, not refused; \d, \w and case
    // folding follow Unicode.
    const uint32_t options = PCRE2_ANCHORED | PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP |
                             PCRE2_MATCH_INVALID_UTF | PCRE2_NO_DOTSTAR_ANCHOR;
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(full.data()), full.size(), options, &code,
                                   &offset, nullptr);
    if (!re) {
        // The offset counts in the pattern as written (without the "^" put before it).
        std::size_t at = offset > 0 ? offset - 1 : 0;
        if (at > source_.size()) at = source_.size();
        error_ = "Invalid pattern \"" + source_ + "\": " + pcreMessage(code) + " at position " +
                 std::to_string(at);
        return;
    }
    compiled_ = std::make_unique<Compiled>();
    compiled_->code = re;
    pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);  // without JIT the interpreter matches
}

Pattern::~Pattern() = default;

bool Pattern::fits(std::string_view text) const {
    if (!compiled_) throw ValueError(error_);
    if (asciiLiteral_ && isAscii(text)) {
        // "$" also matches before a final line feed.
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        return equalsAsciiCaseless(text, source_);
    }
    ThreadMatcher& m = threadMatcher();
    if (!m.data) throw RuntimeError("Out of memory matching \"" + source_ + "\"");
    int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                         m.data, m.context);
    // 0: matched, with more groups than the match data holds.
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    throw RuntimeError("Pattern \"" + source_ + "\" could not be matched: " + pcreMessage(rc));
}

}  // namespace orvane
