// TTParms: the ordered, exactly quoted typed-parameter form of a protocol line, used to build
// outbound commands and to re-read stored lines field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

class TTParm {
  public:
    enum class Kind { Keyword, Int, String, List };

    static TTParm keyword(std::string_view keyword);
    // From an integer: text form name=<decimal>.
    static TTParm integer(std::string_view name, std::int64_t value);
    // From integer-literal text (decimal, 0x, 0o, 0b, sign, single underscores between digits):
    // the text form keeps the text as passed; value() holds the converted number. Throws
    // ValueError when the text is not an integer literal.
    static TTParm integer(std::string_view name, std::string_view literal);
    // rawValue true: `text` is plain text, encoded for the wire. false: `text` is already in wire
    // form and value() is decoded by four successive replacements (\\ \r \n \").
    static TTParm string(std::string_view name, std::string_view text, bool rawValue = false);
    // `bracketed` includes the square brackets.
    static TTParm list(std::string_view name, std::string_view bracketed);

    Kind kind() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }
    // The wire form of this parameter.
    const std::string& text() const noexcept { return text_; }
    // Integer value (Int only).
    std::int64_t intValue() const noexcept { return int_; }
    // Decoded text (String), or "" for other kinds.
    const std::string& strValue() const noexcept { return str_; }
    // List elements (List only).
    const std::vector<std::string>& listValue() const noexcept { return list_; }

  private:
    Kind kind_ = Kind::Keyword;
    std::string name_;
    std::string text_;
    std::int64_t int_ = 0;
    std::string str_;
    std::vector<std::string> list_;
};

// Resolves the protocol's string escapes in one pass over wire text (\\, \", \n, \r); a backslash
// before any other character stays as it is.
std::string unescapeWire(std::string_view wire);

// The parameter reader over one text.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}
    // The next parameter, removed from the remaining text; nullopt when only white space remains.
    // Strict mode throws ValueError "Line not parsable; remaining text: <rest>".
    std::optional<TTParm> next(bool relaxed = false);
    // All parameters of the remaining text, without consuming it.
    std::vector<TTParm> getParms(bool relaxed = false) const;
    std::string_view remaining() const noexcept { return text_; }

  private:
    std::string_view text_;
};

class TTParms {
  public:
    TTParms() = default;
    explicit TTParms(std::vector<TTParm> parms) : parms_(std::move(parms)) {}
    static TTParms parse(std::string_view text, bool relaxed = false);

    std::vector<TTParm>& parms() noexcept { return parms_; }
    const std::vector<TTParm>& parms() const noexcept { return parms_; }
    TTParms& add(TTParm p) {
        parms_.push_back(std::move(p));
        return *this;
    }
    // First parameter of that name, or nullptr.
    const TTParm* find(std::string_view name) const;
    // Text forms joined by single spaces.
    std::string text() const;

  private:
    std::vector<TTParm> parms_;
};

}  // namespace orvane
