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

}  // namespace orvane
