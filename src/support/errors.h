// Failure types. Each type carries the kind name users see in one-line error texts
// ("ValueError: ..."); CommandError prints its message bare. Every failure records the
// source position where it was raised, and catch sites may add theirs, for errTrace.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {

// Where a failure was raised or caught (our own type: clang 14 with libstdc++ 12 lacks the
// standard one).
struct SourceLocation {
    const char* file = "";
    unsigned lineNo = 0;
    static constexpr SourceLocation current(const char* f = __builtin_FILE(),
                                            unsigned l = __builtin_LINE()) noexcept {
        return SourceLocation{f, l};
    }
    const char* file_name() const noexcept { return file; }
    unsigned line() const noexcept { return lineNo; }
};

struct SourcePos {
    std::string file;  // base name of the source file
    int line = 0;
};

SourcePos toSourcePos(const SourceLocation& loc);

class Error : public std::runtime_error {
  public:
    Error(std::string kind, const std::string& message, SourceLocation loc = SourceLocation::current());

    // The kind name shown to users, e.g. "ValueError".
    const std::string& kind() const noexcept { return kind_; }
    // Code positions the failure passed through, from where it was caught to where it was raised.
    const std::vector<SourcePos>& trace() const noexcept { return trace_; }
    // Records a position the failure passed through on its way out (a catch site).
    void addCatchPosition(SourceLocation loc = SourceLocation::current());
    // Further values shown after the message, each after ", ".
    std::vector<std::string> extraValues;

  private:
    std::string kind_;
    std::vector<SourcePos> trace_;
};

#define ORVANE_DECLARE_ERROR(Name)                                                                \
    class Name : public Error {                                                                   \
      public:                                                                                     \
        explicit Name(const std::string& message, SourceLocation loc = SourceLocation::current()) \
            : Error(#Name, message, loc) {}                                                       \
    }

ORVANE_DECLARE_ERROR(ValueError);
ORVANE_DECLARE_ERROR(SyntaxError);
ORVANE_DECLARE_ERROR(RuntimeError);
ORVANE_DECLARE_ERROR(IndexError);
ORVANE_DECLARE_ERROR(KeyError);
ORVANE_DECLARE_ERROR(AttributeError);
ORVANE_DECLARE_ERROR(OSError);
ORVANE_DECLARE_ERROR(ConfigError);
ORVANE_DECLARE_ERROR(GeolocatorException);
// End of input where an answer was expected.
ORVANE_DECLARE_ERROR(EOFError);
// The failure of a user command; its message is shown without a kind name.
ORVANE_DECLARE_ERROR(CommandError);

#undef ORVANE_DECLARE_ERROR

// Ctrl+C while a command runs. Not an Error: the shell reports it as "Keyboard interrupt".
class KeyboardInterrupt : public std::exception {
  public:
    const char* what() const noexcept override { return "KeyboardInterrupt"; }
};

// Name of the kind of any exception: ours give their kind; library ones their demangled type name
// without namespace qualifiers (for example "invalid_argument").
std::string errorKindName(const std::exception& e);

}  // namespace orvane
