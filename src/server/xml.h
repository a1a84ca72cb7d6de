// Shallow reading of the small XML answers of the web-login service.
#pragma once

#include <string>

#include <tsl/ordered_map.h>

namespace orvane {

// Tag names and texts in the order the elements were found (a replaced one keeps its place).
using XmlDict = tsl::ordered_map<std::string, std::string>;

// The leaf elements of `text` by tag name. Elements are looked for only inside values that begin
// with "<", and an element is found only when its opening tag, its content and its closing tag
// stand on one line; an element whose content begins with "<" is looked into in turn. A later
// element replaces an earlier one of the same tag. A text that does not begin with "<" is stored
// whole under "xml".
XmlDict xmlToDict(const std::string& text);

}  // namespace orvane
