/*
 * Implements AttrDict as a vector of name/value pairs in insertion order. A record with more than
 * 32 entries also keeps an open-addressing index of position + 1. Lookups lower-case the asked
 * name on the fly: small records are scanned, and large ones probe slots chosen by an FNV-1a hash
 * of the lower-cased name. erase rebuilds the index after positions shift, and set adds to it in
 * place until it is half full. Parsers append without checks and then call mergeRepeats, which
 * collapses repeated names and rebuilds the index.
 */
#include "protocol/attrdict.h"

#include <algorithm>
#include <unordered_map>

#include "support/errors.h"

namespace orvane {

namespace {

inline char lowerAscii(char c) noexcept {
    // 32 is the distance between upper-case and lower-case ASCII letters.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline bool hasUpperAscii(std::string_view s) noexcept {
    for (char c : s)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// True when `stored` equals `name` lower-cased, without building the lower-cased copy.
inline bool equalsLowered(std::string_view stored, std::string_view name) noexcept {
    // Stored names are lower case, so only the asked name is lowered, one character at a time. For
    // example, "Nick" matches a stored "nick".
    if (stored.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (stored[i] != lowerAscii(name[i])) return false;
    return true;
}

// Records with more entries than this keep an index.
constexpr std::size_t kIndexFrom = 32;

// FNV-1a over the name lower-cased.
inline std::uint64_t hashLowered(std::string_view s) noexcept {
    // These are the 64-bit FNV-1a offset basis and prime. Lowering before hashing sends "Nick" and
    // "nick" to the same slot.
    std::uint64_t h = 1469598103934665603ull;
    for (char c : s) {
        h ^= static_cast<unsigned char>(lowerAscii(c));
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

AttrDict::AttrDict(std::initializer_list<Entry> entries) {
    entries_.reserve(entries.size());
    for (const auto& e : entries) {
        // A repeated name in the list keeps its first position and takes the later value. Names
        // are compared exactly, not lowered.
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& x) { return x.first == e.first; });
        if (it != entries_.end())
            it->second = e.second;
        else
            entries_.push_back(e);
    }
    reindex();
}

void AttrDict::reindex() {
    index_.clear();
    // Records of 32 entries or fewer keep no index, and find scans them instead.
    if (entries_.size() <= kIndexFrom) return;
    std::size_t cap = 64;
    while (cap < entries_.size() * 2) cap *= 2;
    index_.assign(cap, 0);
    const std::size_t mask = cap - 1;
    for (std::size_t pos = 0; pos < entries_.size(); ++pos) {
        std::size_t slot = hashLowered(entries_[pos].first) & mask;
        while (index_[slot] != 0) slot = (slot + 1) & mask;
        // Positions are stored plus one so that 0 can mark a free slot.
        index_[slot] = static_cast<std::uint32_t>(pos + 1);
    }
}

void AttrDict::indexAppended() {
    // The index is rebuilt once it would pass half full. For example, with 128 slots the 65th
    // entry gives 130 > 128, and the index is rebuilt with 256 slots.
    if (index_.empty() || entries_.size() * 2 > index_.size()) {
        // Small records have none; a full one is made again, twice as large.
        reindex();
        return;
    }
    const std::size_t mask = index_.size() - 1;
    std::size_t slot = hashLowered(entries_.back().first) & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(entries_.size());
}

std::size_t AttrDict::find(std::string_view name) const {
    if (index_.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (equalsLowered(entries_[i].first, name)) return i;
        return std::string::npos;
    }
    const std::size_t mask = index_.size() - 1;
    // Probing stops at the first free slot. Slots that share a hash are told apart by comparing
    // names.
    for (std::size_t slot = hashLowered(name) & mask; index_[slot] != 0; slot = (slot + 1) & mask) {
        const std::size_t pos = index_[slot] - 1;
        if (equalsLowered(entries_[pos].first, name)) return pos;
    }
    return std::string::npos;
}

void AttrDict::mergeRepeats() {
    // The map's keys are views into the entry names. The map is cleared before the compaction
    // moves those strings, so no view is left pointing at moved text.
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(entries_.size());
    std::vector<bool> drop(entries_.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        auto [it, fresh] = first.emplace(entries_[i].first, i);
        if (fresh) continue;
        // The first position keeps the last value. For example, a=1 b=2 a=3 becomes a=3 b=2.
        entries_[it->second].second = std::move(entries_[i].second);
        drop[i] = true;
        any = true;
    }
    first.clear();
    if (any) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (!drop[i]) {
                // The compaction is stable, so the surviving entries keep their order.
                if (out != i) entries_[out] = std::move(entries_[i]);
                ++out;
            }
        entries_.resize(out);
    }
    // The parser appends have cleared the index, so it is rebuilt even when nothing was merged.
    reindex();
}

Value AttrDict::get(std::string_view name) const {
    const std::size_t pos = find(name);
    // A missing name and a present name with an absent value both give nullopt; contains tells the
    // two apart.
    return pos == std::string::npos ? std::nullopt : entries_[pos].second;
}

std::string AttrDict::str(std::string_view name) const {
    const std::size_t pos = find(name);
    if (pos == std::string::npos || !entries_[pos].second) return std::string();
    return *entries_[pos].second;
}

const Value& AttrDict::at(std::string_view name) const {
    const std::size_t pos = find(name);
    if (pos == std::string::npos) throw KeyError(toLowerAscii(name));
    return entries_[pos].second;
}

void AttrDict::set(std::string_view name, Value value) {
    const std::size_t pos = find(name);
    if (pos != std::string::npos) {
        entries_[pos].second = std::move(value);
        return;
    }
    if (hasUpperAscii(name))
        entries_.emplace_back(toLowerAscii(name), std::move(value));
    else
        entries_.emplace_back(std::string(name), std::move(value));
    // The first append past 32 entries reaches indexAppended with an empty index, which builds the
    // full index through reindex.
    if (!index_.empty() || entries_.size() > kIndexFrom) indexAppended();
}

void AttrDict::assignMember(std::string_view name, Value value) {
    if (value) {
        set(name, std::move(value));
        return;
    }
    erase(name);
}

bool AttrDict::contains(std::string_view name) const {
    return find(name) != std::string::npos;
}

bool AttrDict::erase(std::string_view name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == name) {
            entries_.erase(it);
            // Positions after it moved.
            if (!index_.empty()) reindex();
            return true;
        }
    }
    return false;
}

bool AttrDict::operator==(const AttrDict& other) const {
    if (entries_.size() != other.entries_.size()) return false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        // Same order is the usual case: try the same position first.
        const Entry* match = nullptr;
        if (other.entries_[i].first == e.first) {
            match = &other.entries_[i];
        } else if (const std::size_t pos = other.find(e.first);
                   pos != std::string::npos && other.entries_[pos].first == e.first) {
            match = &other.entries_[pos];
        }
        if (!match || match->second != e.second) return false;
    }
    return true;
}

}  // namespace orvane
