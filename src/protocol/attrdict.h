// AttrDict: the record map used for every parameter set and every server, channel, user and file
// record. Insertion-ordered; names are stored and looked up in lower case; a value is text or absent.
//
// Records are usually small (tens of entries), so entries live in one vector and lookups scan it:
// this keeps a parsed line to one allocation for the entry array plus the few strings that do not
// fit in the small-string buffer. A large one (a hostile line of 100,000 parameters, the record it
// is merged into) also keeps a hash index of positions, so that reading and merging it stays
// linear in its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace orvane {

using Value = std::optional<std::string>;

class AttrDict {
  public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;
    using iterator = std::vector<Entry>::iterator;

    AttrDict() = default;
    // Entries copied in keep their names unchanged (callers pass lower-case names).
    AttrDict(std::initializer_list<Entry> entries);

    // Member read: the value, or absent when the name is not present (name lowered first).
    Value get(std::string_view name) const;
    // The value's text, or "" when absent or missing.
    std::string str(std::string_view name) const;
    // Indexed read: fails with KeyError when the name is not present.
    const Value& at(std::string_view name) const;
    // Indexed write: stores the value (absent included) under the lower-cased name; an existing
    // name keeps its position, a new one is appended.
    void set(std::string_view name, Value value);
    // Member write: like set, but assigning absent removes the entry of exactly this name (not
    // lowered; no failure when missing).
    void assignMember(std::string_view name, Value value);
    // True when the name is present (lower-cased first), whatever its value.
    bool contains(std::string_view name) const;
    // Removes the entry of exactly this name (not lowered); returns false when it was not present.
    bool erase(std::string_view name);

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    void clear() noexcept {
        entries_.clear();
        index_.clear();
    }
    void reserve(std::size_t n) { entries_.reserve(n); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const std::vector<Entry>& entries() const noexcept { return entries_; }

    // Appends without looking for an existing entry; the caller guarantees the name is new and
    // already lower case (used by the parsers, which call reindex() when they are done).
    void appendUnchecked(std::string name, Value value) {
        index_.clear();
        entries_.emplace_back(std::move(name), std::move(value));
    }
    // Parser support: appends an entry with this name (taken as it is) and absent value, to be
    // filled in place; and drops the last entry again (when its name turned out to be a repeat).
    Entry& appendRaw(std::string_view name = {}) {
        index_.clear();
        return entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                                     std::forward_as_tuple());
    }
    void popBack() noexcept {
        index_.clear();
        entries_.pop_back();
    }
    // Parser support: merges entries of repeated names (the first position keeps the last value)
    // in one pass, then builds the index when the record is large.
    void mergeRepeats();
    void reindex();

    // Equal as maps: same names with the same values, order ignored.
    bool operator==(const AttrDict& other) const;

  private:
    // Position of the entry named `name` lower-cased, or npos.
    std::size_t find(std::string_view name) const;
    void indexAppended();

    std::vector<Entry> entries_;
    // For large records: open addressing over positions (position + 1; 0 is a free slot); empty
    // when the record is small.
    std::vector<std::uint32_t> index_;
};

// Lower-cases ASCII letters.
std::string toLowerAscii(std::string_view s);

}  // namespace orvane
