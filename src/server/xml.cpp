#include "server/xml.h"

#include <cstddef>
#include <deque>
#include <string_view>
#include <utility>

namespace orvane {

namespace {

// Appends every element of `value` to `queue`, scanning from left to right without overlap: an
// opening tag ("<", one or more characters other than "<" and ">", ">"), then the shortest content
// without a line break that is followed by the closing tag of the same text.
void findElements(std::string_view value, std::deque<std::pair<std::string, std::string>>& queue) {
    std::size_t pos = 0;
    while ((pos = value.find('<', pos)) != std::string_view::npos) {
        const std::size_t close = value.find_first_of("<>", pos + 1);
        if (close == std::string_view::npos) break;  // no further opening tag can be complete
        if (value[close] == '<' || close == pos + 1) {
            ++pos;
            continue;
        }
        const std::string_view tag = value.substr(pos + 1, close - pos - 1);
        const std::size_t contentStart = close + 1;
        std::size_t lineEnd = value.find_first_of("\r\n", contentStart);
        if (lineEnd == std::string_view::npos) lineEnd = value.size();
        const std::string closing = "</" + std::string(tag) + ">";
        const std::size_t end = value.substr(0, lineEnd).find(closing, contentStart);
        if (end == std::string_view::npos) {
            ++pos;
            continue;
        }
        queue.emplace_back(std::string(tag), std::string(value.substr(contentStart, end - contentStart)));
        pos = end + closing.size();
    }
}

}  // namespace

XmlDict xmlToDict(const std::string& text) {
    XmlDict result;
    std::deque<std::pair<std::string, std::string>> queue;
    queue.emplace_back("xml", text);
    while (!queue.empty()) {
        auto [tag, value] = std::move(queue.front());
        queue.pop_front();
        if (!value.empty() && value.front() == '<') {
            findElements(value, queue);
        } else {
            result[tag] = std::move(value);
        }
    }
    return result;
}

}  // namespace orvane
