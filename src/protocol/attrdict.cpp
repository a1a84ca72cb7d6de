#include "protocol/attrdict.h"

#include <algorithm>

#include "support/errors.h"

namespace orvane {

namespace {

inline char lowerAscii(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline bool hasUpperAscii(std::string_view s) noexcept {
    for (char c : s)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// True when `stored` equals `name` lower-cased, without building the lower-cased copy.
inline bool equalsLowered(std::string_view stored, std::string_view name) noexcept {
    if (stored.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (stored[i] != lowerAscii(name[i])) return false;
    return true;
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
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& x) { return x.first == e.first; });
        if (it != entries_.end())
            it->second = e.second;
        else
            entries_.push_back(e);
    }
}

Value AttrDict::get(std::string_view name) const {
    for (const auto& e : entries_)
        if (equalsLowered(e.first, name)) return e.second;
    return std::nullopt;
}

std::string AttrDict::str(std::string_view name) const {
    for (const auto& e : entries_)
        if (equalsLowered(e.first, name)) return e.second ? *e.second : std::string();
    return std::string();
}

const Value& AttrDict::at(std::string_view name) const {
    for (const auto& e : entries_)
        if (equalsLowered(e.first, name)) return e.second;
    throw KeyError(toLowerAscii(name));
}

void AttrDict::set(std::string_view name, Value value) {
    for (auto& e : entries_) {
        if (equalsLowered(e.first, name)) {
            e.second = std::move(value);
            return;
        }
    }
    if (hasUpperAscii(name))
        entries_.emplace_back(toLowerAscii(name), std::move(value));
    else
        entries_.emplace_back(std::string(name), std::move(value));
}

void AttrDict::assignMember(std::string_view name, Value value) {
    if (value) {
        set(name, std::move(value));
        return;
    }
    erase(name);
}

bool AttrDict::contains(std::string_view name) const {
    for (const auto& e : entries_)
        if (equalsLowered(e.first, name)) return true;
    return false;
}

bool AttrDict::erase(std::string_view name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == name) {
            entries_.erase(it);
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
        } else {
            for (const auto& o : other.entries_) {
                if (o.first == e.first) {
                    match = &o;
                    break;
                }
            }
        }
        if (!match || match->second != e.second) return false;
    }
    return true;
}

}  // namespace orvane
