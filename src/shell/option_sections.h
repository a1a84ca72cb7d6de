// Named entries kept in one section of the user options file (aliases, boxes): listing,
// removal and setting, shared by the commands that manage them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvane {

// "<heading>" then "   <name> = <value>" per entry sorted by name; `none` when there are none.
std::string sectionListing(const std::string& section, const std::string& heading, const std::string& none);
// Names after a leading "-": words with any leading "-" dropped, lower-cased.
std::vector<std::string> removalNames(const std::string& lineAfterDash);
// Removes each name; returns one message per name (made by `removed` or `missing`).
std::vector<std::string> removeSectionEntries(const std::string& section,
                                              const std::vector<std::string>& names,
                                              const std::function<std::string(const std::string&)>& removed,
                                              const std::function<std::string(const std::string&)>& missing);
// Sets one entry (written only when it changes).
void setSectionEntry(const std::string& section, const std::string& name, const std::string& value);

// The command shape that alias and box share: no words list the entries, "-name [name ...]"
// removes, "name" shows one, "name value" sets one (names lower-cased). The texts come from here.
struct SectionCommand {
    std::string section, heading, none;
    std::string nothingToRemove;  // the SyntaxError text for a lone "-"
    std::function<std::string(const std::string&name)> removed, missing;
    std::function<std::string(const std::string&name, const std::string&value)> shown, set;
    // Throws for a name that may not be shown (setting false) or set (setting true).
    std::function<void(const std::string& name, bool setting)> check = nullptr;
};
void runSectionCommand(const std::string& args, const SectionCommand& command);

}  // namespace orvane
