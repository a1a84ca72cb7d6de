/*
 * Derives option keys and usage text from command declarations, and answers ParsedArgs lookups
 * with defaults for anything not given.
 */
#include "shell/command_spec.h"

namespace orvane {

namespace {

// The names of an option, split at commas: "-v,--verbose" gives "-v" and "--verbose".
std::vector<std::string> optionNames(const std::string& names) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Empty pieces are dropped, so "-v,,--verbose" gives two names and an empty text gives none.
    while (start <= names.size()) {
        auto comma = names.find(',', start);
        std::string n = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!n.empty()) out.push_back(n);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

std::string optionKey(const std::string& names) {
    std::string shortName;
    for (const auto& n : optionNames(names)) {
        // A long name wins wherever it stands: "-v,--verbose" and "--verbose,-v" both give
        // "verbose". Otherwise the first short name loses its dashes, so "-v" gives "v".
        if (n.rfind("--", 0) == 0) return n.substr(2);
        if (shortName.empty()) shortName = n.substr(n.find_first_not_of('-'));
    }
    return shortName;
}

std::string Syntax::usage() const {
    std::string out = prog + " [-h]";
    for (const auto& o : options) {
        auto names = optionNames(o.names);
        // Each option is shown by its first name plus, for value options, its value name: "[-n
        // NAME]". The whole text is shown when splitting yields no name.
        std::string shown = names.empty() ? o.names : names.front();
        if (o.takes == OptionSpec::value || o.takes == OptionSpec::values) shown += " " + o.valueName;
        out += " [" + shown + "]";
    }
    for (const auto& a : args) {
        switch (a.need) {
            case ArgSpec::one:
                out += " " + a.name;
                break;
            case ArgSpec::optional:
                out += " [" + a.name + "]";
                break;
            case ArgSpec::many:
                out += " [" + a.name + " ...]";
                break;
            case ArgSpec::some:
                out += " " + a.name + " [" + a.name + " ...]";
                break;
        }
    }
    return out;
}

std::string Syntax::helpText() const {
    std::string out = description + "\nUsage: " + usage();
    if (!epilog.empty()) out += "\n" + epilog;
    return out;
}

int ParsedArgs::count(const std::string& name) const {
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

std::string ParsedArgs::value(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() || it->second.empty() ? std::string() : it->second.back();
}

bool ParsedArgs::given(const std::string& name) const {
    // A count that addCount stored as zero does not make a flag count as given.
    return count(name) > 0 || values_.count(name) > 0;
}

const std::vector<std::string>& ParsedArgs::values(const std::string& name) const {
    // Missing names get a reference to this static empty vector, so the returned reference stays
    // valid.
    static const std::vector<std::string> none;
    auto it = values_.find(name);
    return it == values_.end() ? none : it->second;
}

}  // namespace orvane
