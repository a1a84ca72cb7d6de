// Integers with named bits: account rights, channel types, subscriptions, ban types and
// server event-logging selections. A flag set describes the named bits; a BitFlags value is an
// unsigned 32-bit integer tied to its set, shown as letters, words or descriptions and changed by
// letter changes such as "+cb -u".
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One named bit: its value (a power of two), letter (one character or empty), word and description.
struct FlagEntry {
    std::uint32_t value;
    std::string_view letter;
    std::string_view word;
    std::string_view description;
};

class BitFlags;

// The three results of comparing two values bit by bit, named as by the Unix comm utility.
struct FlagComm;

// A flag set: its name, its table of named bits in display order and the value new values take.
class FlagSet {
  public:
    constexpr FlagSet(std::string_view name, std::span<const FlagEntry> flags, std::uint32_t defaultValue)
        : name_(name), flags_(flags), default_(defaultValue) {}
    FlagSet(const FlagSet&) = delete;
    FlagSet& operator=(const FlagSet&) = delete;

    std::string_view name() const noexcept { return name_; }
    std::span<const FlagEntry> flags() const noexcept { return flags_; }
    std::uint32_t defaultValue() const noexcept { return default_; }

    // Union of all named bits.
    constexpr std::uint32_t mask() const noexcept {
        std::uint32_t m = 0;
        for (const auto& f : flags_) m |= f.value;
        return m;
    }
    // Bit positions needed to hold mask(): its highest set bit plus one; 0 for an empty table.
    constexpr int bitWidth() const noexcept {
        std::uint32_t m = mask();
        int w = 0;
        while (m != 0) {
            ++w;
            m >>= 1;
        }
        return w;
    }

    // A value of this set: the default, a number (unnamed bits kept), or a decimal text
    // (throws ValueError when it is not an integer in the 32-bit range; negative numbers wrap).
    BitFlags operator()() const;
    BitFlags operator()(std::uint32_t value) const;
    BitFlags operator()(std::string_view decimalText) const;

    // Bits only in a, bits only in b, bits in both, over positions 0 to bitWidth()-1.
    FlagComm comm(std::uint32_t a, std::uint32_t b) const;

  private:
    std::string_view name_;
    std::span<const FlagEntry> flags_;
    std::uint32_t default_;
};

extern const FlagSet LogEvents;
extern const FlagSet UserRights;
extern const FlagSet ChannelTypes;
extern const FlagSet Subscriptions;
extern const FlagSet BanTypes;

// An immutable flag value. It converts to its plain integer, so comparison, hashing, bit
// operations and arithmetic act on the number; its text form as a number is the decimal integer.
class BitFlags {
  public:
    // The set's default value.
    explicit BitFlags(const FlagSet& set) noexcept : set_(&set), v_(set.defaultValue()) {}
    BitFlags(const FlagSet& set, std::uint32_t value) noexcept : set_(&set), v_(value) {}
    // A decimal text such as a protocol parameter's value; throws ValueError when it is not one.
    BitFlags(const FlagSet& set, std::string_view decimalText);

    const FlagSet& set() const noexcept { return *set_; }
    std::uint32_t value() const noexcept { return v_; }
    operator std::uint32_t() const noexcept { return v_; }

    std::uint32_t mask() const noexcept { return set_->mask(); }
    int bitWidth() const noexcept { return set_->bitWidth(); }

    // Text of the value. Style letters: "c" letters, "w" words, "l" descriptions (the first of these
    // present wins); with "A" the text is "none", "all", or "all minus ..." when that is shorter.
    // Throws ValueError "Unknown string style: <style>" for a style without c, w or l.
    std::string toString(std::string_view style) const;

    // The decimal integer.
    std::string str() const { return std::to_string(v_); }

    // comm over the set of `a`.
    static FlagComm comm(const BitFlags& a, std::uint32_t b);

    // A new value after applying letter changes: elements such as "+cb", "-u", "^t", ".", split
    // from one line with shell-like quoting, or given as a list. An element that is empty after
    // removing white space, or a letter no flag has, throws ValueError; this value is unchanged.
    // (The line form is a template so that a braced list of texts always means a list of elements.)
    BitFlags alter(const std::convertible_to<std::string_view> auto& line) const {
        return alterLine(std::string_view(line));
    }
    BitFlags alter(const std::vector<std::string>& elements) const;

  private:
    BitFlags alterLine(std::string_view line) const;

    const FlagSet* set_;
    std::uint32_t v_;
};

struct FlagComm {
    BitFlags onlyFirst;
    BitFlags onlySecond;
    BitFlags both;
};

std::ostream& operator<<(std::ostream& os, const BitFlags& f);

}  // namespace orvane

template <>
struct std::hash<orvane::BitFlags> {
    std::size_t operator()(const orvane::BitFlags& f) const noexcept {
        return std::hash<std::uint32_t>{}(f.value());
    }
};

template <>
struct fmt::formatter<orvane::BitFlags> : fmt::formatter<std::uint32_t> {
    template <class Ctx>
    auto format(const orvane::BitFlags& f, Ctx& ctx) const {
        return fmt::formatter<std::uint32_t>::format(f.value(), ctx);
    }
};
