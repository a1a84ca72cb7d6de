#include "support/utils.h"

#include "support/unicode.h"

#include <fmt/format.h>
#include <sys/utsname.h>
#include <utf8.h>

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>

namespace orvane {

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view stripAscii(std::string_view s) {
    while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

long long parseInt(std::string_view text) {
    auto invalid = [&] {
        return ValueError(fmt::format("invalid literal for int() with base 10: '{}'", text));
    };
    std::string_view s = stripAscii(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '_' || s.back() == '_') throw invalid();
    // Accumulate as a negative number so that the most negative value fits too.
    constexpr long long lowest = std::numeric_limits<long long>::min();
    long long acc = 0;
    bool lastUnderscore = false;
    for (char c : s) {
        if (c == '_') {
            if (lastUnderscore) throw invalid();
            lastUnderscore = true;
            continue;
        }
        lastUnderscore = false;
        if (c < '0' || c > '9') throw invalid();
        int digit = c - '0';
        if (acc < (lowest + digit) / 10) {
            throw ValueError(fmt::format("integer out of range: '{}'", text));
        }
        acc = acc * 10 - digit;
    }
    if (negative) return acc;
    if (acc == lowest) throw ValueError(fmt::format("integer out of range: '{}'", text));
    return -acc;
}

std::string floatRepr(double value) {
    std::string s = fmt::format("{}", value);
    // fmt writes integral values without a fraction ("2", "-0"); they read as 2.0 and -0.0.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::string hrsize(long long size) {
    static constexpr std::array<const char*, 5> units{"bytes", "kb", "mb", "gb", "tb"};
    if (size <= 1024) return fmt::format("{:4d} bytes", size);
    double value = static_cast<double>(size);
    std::size_t unit = 0;
    while (value > 1024 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:7.2f} {}", value, units[unit]);
}

std::string hrsize(std::string_view size) {
    return hrsize(parseInt(size));
}

namespace detail {

std::ostream& standardOutput() {
    return std::cout;
}

void reportRetry(std::ostream& out, int nextAttempt) {
    out << "Retrying, attempt #" << nextAttempt << '\n' << std::flush;
}

void reportRetryExceeded(std::ostream& out) {
    out << "Retry count exceeded.\n" << std::flush;
}

}  // namespace detail

std::string platformFromUname(std::string_view sysname, std::string_view release, bool windowsFolderExists) {
    std::string name;
    for (char c : sysname) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string result;
    if (name.starts_with("linux")) {
        result = "linux";
    } else if (name.starts_with("darwin")) {
        result = "darwin";
    } else if (name.starts_with("cygwin")) {
        result = "cygwin";
    } else {
        // Other systems: the name followed by the major version ("FreeBSD" "14.0-RELEASE" -> freebsd14).
        result = name;
        for (char c : release) {
            if (c < '0' || c > '9') break;
            result += c;
        }
    }
    if (result.starts_with("linux") && windowsFolderExists) return "wsl";
    return result;
}

std::string platform() {
#if defined(_WIN32)
    return "win32";
#else
    struct utsname u {};
    if (uname(&u) != 0) {
#if defined(__linux__)
        std::strcpy(u.sysname, "Linux");
#else
        return "unknown";
#endif
    }
    std::error_code ec;
    bool windowsFolder = std::filesystem::is_directory("/mnt/c/Windows", ec);
    return platformFromUname(u.sysname, u.release, windowsFolder);
#endif
}

std::size_t utf8Length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) pos += decodeUtf8At(text, pos).size;
    return count;
}

std::string_view utf8Prefix(std::string_view text, std::size_t nChars) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < nChars && pos < text.size(); ++i) pos += decodeUtf8At(text, pos).size;
    return text.substr(0, pos);
}

std::string utf8Repair(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

bool isValidUtf8(std::string_view text) {
    return utf8::is_valid(text.begin(), text.end());
}

}  // namespace orvane
