// Removes secret values (passwords, tokens) from a raw protocol line before it is logged.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Every parameter whose name (any case) ends in "password" or is "token" keeps its name but loses
// its value (written as ""). The rest of the line is kept byte for byte.
std::string redactSecrets(std::string_view line);

}  // namespace orvane
