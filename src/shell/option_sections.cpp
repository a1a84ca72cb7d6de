/*
 * Implements the list, remove, show and set command shape over one section of the user options
 * file. runSectionCommand reloads the options, then picks an action by the stripped argument text:
 * empty lists the section, a leading "-" removes names, one word shows an entry, and a word plus
 * more text sets it. Removal and setting go through conf().editUserSection, whose callback answers
 * whether it changed the section.
 */
#include "shell/option_sections.h"

#include <algorithm>

#include "config/conf.h"
#include "shell/output.h"
#include "support/errors.h"
#include "support/shellwords.h"
#include "support/text.h"

namespace orvane {

// Sorts a copy so the shared view is left as it is; with entries b = 2 and a = 1 the result is the
// heading, then "   a = 1", then "   b = 2".
std::string sectionListing(const std::string& section, const std::string& heading, const std::string& none) {
    auto view = conf().view();
    const IniSection* s = view->find(section);
    if (!s || s->empty()) return none;
    IniSection sorted = *s;
    std::sort(sorted.begin(), sorted.end());
    std::string out = heading;
    for (const auto& [k, v] : sorted) out += "\n   " + k + " = " + v;
    return out;
}

std::vector<std::string> removalNames(const std::string& lineAfterDash) {
    std::vector<std::string> names;
    std::string cur;
    // The appended blank flushes the last word. Only one leading "-" is dropped per word: "a -B
    // --c" gives "a", "b" and "-c", and a word that is just "-" gives nothing.
    for (char c : lineAfterDash + " ") {
        if (c == ' ' || c == '\t') {
            if (!cur.empty() && cur[0] == '-') cur.erase(0, 1);
            if (!cur.empty()) names.push_back(lower(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    return names;
}

std::vector<std::string> removeSectionEntries(const std::string& section,
                                              const std::vector<std::string>& names,
                                              const std::function<std::string(const std::string&)>& removed,
                                              const std::function<std::string(const std::string&)>& missing) {
    std::vector<std::string> messages;
    conf().editUserSection(section, [&](IniSection& sect) {
        bool changed = false;
        for (const auto& n : names) {
            // Names arrive lower-cased from removalNames and are compared exactly; only the first
            // match is erased, so a name given twice removes it once and then reports it missing.
            auto it = std::find_if(sect.begin(), sect.end(), [&](const auto& kv) { return kv.first == n; });
            if (it == sect.end()) {
                messages.push_back(missing(n));
            } else {
                sect.erase(it);
                changed = true;
                messages.push_back(removed(n));
            }
        }
        // False when every name was missing, so the section is not written.
        return changed;
    });
    return messages;
}

void setSectionEntry(const std::string& section, const std::string& name, const std::string& value) {
    conf().editUserSection(section, [&](IniSection& sect) {
        for (auto& [k, v] : sect)
            if (k == name) {
                // An unchanged value returns false and nothing is written; a new name is appended
                // after the existing entries.
                if (v == value) return false;
                v = value;
                return true;
            }
        sect.emplace_back(name, value);
        return true;
    });
}

void runSectionCommand(const std::string& args, const SectionCommand& c) {
    // Reloads first so listing, showing and editing all start from the file as it is now.
    conf().reload();
    std::string line = strip(args);
    if (line.empty()) {
        msg(sectionListing(c.section, c.heading, c.none));
        return;
    }
    if (line[0] == '-') {
        std::vector<std::string> names = removalNames(line.substr(1));
        // A lone "-", or "-" followed only by blanks, leaves no names.
        if (names.empty()) throw SyntaxError(c.nothingToRemove);
        for (const auto& m : removeSectionEntries(c.section, names, c.removed, c.missing)) msg(m);
        return;
    }
    auto [first, value] = splitFirstWord(line);
    std::string name = lower(first);
    // The check runs before both showing and setting; its flag is true only when a value follows
    // the name.
    if (c.check) c.check(name, !value.empty());
    if (value.empty()) {
        auto v = conf().optGet(name, c.section);
        msg(v ? c.shown(name, *v) : c.missing(name));
        return;
    }
    setSectionEntry(c.section, name, value);
    msg(c.set(name, value));
}

}  // namespace orvane
