#include "support/text.h"

#include <exception>

#include "support/utils.h"

namespace orvane {

namespace {
constexpr const char* kWhite = " \t\r\n\f\v";
}

std::string strip(std::string_view s) {
    auto b = s.find_first_not_of(kWhite);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(kWhite);
    return std::string(s.substr(b, e - b + 1));
}

std::string lstrip(std::string_view s) {
    auto b = s.find_first_not_of(kWhite);
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

std::string rstrip(std::string_view s) {
    auto e = s.find_last_not_of(kWhite);
    return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool parseLong(const std::string& s, long long& out) {
    try {
        out = parseInt(s);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace orvane
