// ParmLine: one protocol line split into its keyword (event) and ordered parameters, and the
// shell-like word splitter and text form used for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/attrdict.h"
#include "support/errors.h"

namespace orvane {

// Failure to split or build a protocol line (unclosed quote, final lone backslash, "No event
// keyword", "Line not parsable; remaining text: ..."). Its kind name is "ValueError".
// (Declared in support/errors.h as ValueError; the protocol layer throws ValueError.)

struct SplitResult {
    std::optional<std::string> event;  // absent for an empty line
    AttrDict parms;
};

// Shell-like split of a line into event and parameters. Throws ValueError for an unclosed quote,
// a backslash at the very end, or a first word holding "=" ("No event keyword"); with maxParms,
// TooManyParameters once the line holds more parameters than that (nothing more is read).
SplitResult splitline(std::string_view text, std::size_t maxParms = 0);

class TooManyParameters : public ValueError {
  public:
    using ValueError::ValueError;
};

// Text form: the event, then " name=value" per parameter with the value quoting rules of the
// protocol (digits bare, absent as "", anything else in double quotes with \" and \' handling).
std::string makeline(const std::optional<std::string>& event, const AttrDict& parms);

class ParmLine {
  public:
    ParmLine() = default;
    // Splits `text`; then each entry of `overrides` sets that name (existing names keep their
    // position, new ones are appended).
    explicit ParmLine(std::string_view text);
    // A received line: as above, refusing more than maxParms parameters (TooManyParameters).
    static ParmLine received(std::string_view text, std::size_t maxParms);
    ParmLine(std::string_view text, const AttrDict& overrides);
    // Built from a keyword and a map: the keyword is split as a line (so it may carry parameters),
    // then the map's entries are applied as overrides.
    static ParmLine fromKeyword(std::string_view keyword, const AttrDict& parms);

    std::string initLine;              // exactly what the line was built from
    std::optional<std::string> event;  // first word; absent for an empty line
    AttrDict parms;

    // The text form made from event and parms (makeline).
    std::string line() const { return makeline(event, parms); }
    // The event keyword, or "" when absent.
    const std::string& keyword() const;

    bool operator==(const ParmLine& other) const;
    std::size_t hash() const;
};

// Appending to a ParmLine gives its text form followed by the other operand's text.
std::string operator+(const ParmLine& a, std::string_view b);
std::string operator+(const ParmLine& a, const ParmLine& b);

struct ParmLineHash {
    std::size_t operator()(const ParmLine& p) const { return p.hash(); }
};

}  // namespace orvane
