// Pattern: one caseless Perl-style regular expression of a trigger (PCRE2), compiled once when the
// definitions are read. `fits(text)` is the trigger sense of a fit: the expression "^", the
// pattern unchanged, "$" matches at the beginning of the text. A pattern that does not compile is
// kept with its error, which is raised each time the pattern is used.
//
// Threads: a compiled pattern is shared read-only; each thread matches with its own match data
// and JIT stack.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvane {

class Pattern {
  public:
    explicit Pattern(std::string pattern);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // Fails with ValueError when the pattern did not compile, RuntimeError when the match could
    // not be completed (a resource limit of the matcher).
    bool fits(std::string_view text) const;
    const std::string& source() const { return source_; }
    // Empty when the pattern compiled.
    const std::string& error() const { return error_; }

  private:
    struct Compiled;
    std::string source_;
    // The pattern has no special characters and is ASCII: an ASCII text fits when it equals the
    // pattern ignoring case (what the expression would decide), without running it.
    bool asciiLiteral_ = false;
    std::string error_;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace orvane
