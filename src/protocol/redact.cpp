/*
 * Masks the values of secret parameters in a raw protocol line while every other byte is copied
 * through. redactSecrets walks the line word by word and copies blanks as it meets them.
 * isSecretName looks at the part of a word before its first "=" and decides whether the value
 * becomes an empty quoted string.
 */
#include "protocol/redact.h"

#include <cctype>

namespace orvane {

namespace {
bool isSecretName(std::string_view name) {
    // Case is ignored: "UserPassword" and "TOKEN" match, "tokens" does not.
    std::string n;
    for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::string suffix = "password";
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
    return n == "token";
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}  // namespace

std::string redactSecrets(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        if (isSpace(line[i])) {
            out += line[i++];
            continue;
        }
        // One word: name[=value]; a quoted value may hold blanks and escaped quotes.
        std::size_t start = i;
        std::size_t eq = std::string_view::npos;
        while (i < line.size() && !isSpace(line[i])) {
            if (line[i] == '=' && eq == std::string_view::npos) {
                eq = i;
                ++i;
                // A quoted value is skipped whole, and a backslash takes the next byte with it, so
                // p="a b" stays one word. Without a closing quote it runs to the end of the line.
                if (i < line.size() && line[i] == '"') {
                    ++i;
                    while (i < line.size() && line[i] != '"') {
                        if (line[i] == '\\' && i + 1 < line.size()) ++i;
                        ++i;
                    }
                    if (i < line.size()) ++i;
                }
                continue;
            }
            ++i;
        }
        std::string_view word = line.substr(start, i - start);
        if (eq != std::string_view::npos && isSecretName(line.substr(start, eq - start))) {
            out.append(line.substr(start, eq - start + 1));
            out += "\"\"";
        } else {
            out.append(word);
        }
    }
    return out;
}

}  // namespace orvane
