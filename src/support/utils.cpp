/*
 * Implements general helpers: integer parsing that throws ValueError, float and size formatting,
 * retry messages, platform naming from uname, shell-like path expansion, whole-file writing, a
 * per-process private temporary folder, and UTF-8 counting, cutting and repair. Counting and
 * prefixes go through decodeUtf8At from unicode.h, so an invalid byte counts as one character,
 * while validation and repair use the utf8 library. privateTempFolder keeps its folder in static
 * state guarded by its own mutex.
 */
#include "support/utils.h"

#include "support/unicode.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utf8.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>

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
    // Only ASCII white space around the number is ignored.
    std::string_view s = stripAscii(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Underscores may only stand between digits: "_1", "1_" and a lone sign are invalid.
    if (s.empty() || s.front() == '_' || s.back() == '_') throw invalid();
    // Accumulate as a negative number so that the most negative value fits too.
    constexpr long long lowest = std::numeric_limits<long long>::min();
    // acc holds the negated value read so far.
    long long acc = 0;
    bool lastUnderscore = false;
    for (char c : s) {
        if (c == '_') {
            // Two underscores in a row, as in "1__0", are invalid.
            if (lastUnderscore) throw invalid();
            lastUnderscore = true;
            continue;
        }
        lastUnderscore = false;
        // Only ASCII digits count; any other byte, inner white space included, throws.
        if (c < '0' || c > '9') throw invalid();
        int digit = c - '0';
        // Division of a negative number truncates upward, so (lowest + digit) / 10 is the smallest
        // acc for which acc * 10 - digit stays at or above lowest. For "-9223372036854775808" the
        // last step has acc -922337203685477580 and digit 8 and lands exactly on lowest.
        if (acc < (lowest + digit) / 10) {
            throw ValueError(fmt::format("integer out of range: '{}'", text));
        }
        acc = acc * 10 - digit;
    }
    if (negative) return acc;
    // The positive form of lowest does not fit, so "9223372036854775808" reads up to lowest and is
    // out of range unless negative.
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
    // Sizes up to and including 1024 stay in bytes, padded to four places: 1024 gives "1024
    // bytes".
    if (size <= 1024) return fmt::format("{:4d} bytes", size);
    double value = static_cast<double>(size);
    std::size_t unit = 0;
    // Divides until the value is at most 1024 or the unit is tb: 1536 gives "   1.50 kb", 1048577
    // gives "   1.00 mb".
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
    // ASCII lower case of the system name, so "Linux" and "Darwin" match the tests below.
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
            // Only the leading digits: "14.0-RELEASE" adds "14"; a release without leading digits
            // adds nothing.
            if (c < '0' || c > '9') break;
            result += c;
        }
    }
    // A Linux system that sees the Windows system folder is named "wsl".
    if (result.starts_with("linux") && windowsFolderExists) return "wsl";
    return result;
}

std::string expandPath(std::string_view path) {
    auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::string out;
    for (std::size_t i = 0; i < path.size();) {
        // A '$' at the very end, or one whose variable is not set, is copied as it is by the last
        // line of the loop.
        if (path[i] == '$' && i + 1 < path.size()) {
            std::size_t start = i + 1, end;
            bool braced = path[start] == '{';
            if (braced) {
                // For "${NAME}", an unclosed brace, an empty name or an unset variable leaves the
                // text unchanged.
                end = path.find('}', start + 1);
                if (end != std::string_view::npos) {
                    const std::string name(path.substr(start + 1, end - start - 1));
                    if (const char* v = name.empty() ? nullptr : std::getenv(name.c_str())) {
                        out += v;
                        i = end + 1;
                        continue;
                    }
                }
            } else {
                // "$NAME" runs over letters, digits and underscores: "$HOME/x" takes HOME and
                // stops at the slash.
                for (end = start; end < path.size() && nameChar(path[end]); ++end) {
                }
                const std::string name(path.substr(start, end - start));
                if (const char* v = name.empty() ? nullptr : std::getenv(name.c_str())) {
                    out += v;
                    i = end;
                    continue;
                }
            }
        }
        out += path[i++];
    }
    // Only a '~' that leads the text after variable expansion is expanded: "~" or "~/..." means
    // the current user, "~name/..." that user.
    if (out.empty() || out[0] != '~') return out;
    const std::size_t slash = out.find('/');
    const std::string user = out.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        // HOME comes first; the password database is read only when HOME is unset or empty.
        if (const char* h = std::getenv("HOME")) home = h;
        if (home.empty())
            if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    } else if (const passwd* pw = ::getpwnam(user.c_str())) {
        home = pw->pw_dir;
    }
    // An unknown user or no home found leaves the text with its '~'.
    if (home.empty()) return out;
    return home + (slash == std::string::npos ? "" : out.substr(slash));
}

void writeWholeFile(const std::string& path, std::string_view content, bool noFollow) {
    // O_NOFOLLOW refuses a final symbolic link; the umask narrows mode 0666 for a new file, and an
    // existing file is truncated.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) throw OSError(path + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        // An interrupted write is tried again; a short write continues from done.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close, which may change it.
            const int error = errno;
            ::close(fd);
            throw OSError(path + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    // EINTR from close is not reported as a failure.
    if (::close(fd) != 0 && errno != EINTR) throw OSError(path + ": " + std::strerror(errno));
}

std::string privateTempFolder() {
    // Static, so one folder is shared by every thread of the process.
    static std::mutex mutex;  // guards folder (a leaf: nothing is called while it is held)
    static std::string folder;
    std::lock_guard<std::mutex> lock(mutex);
    // Still ours: a folder (not a link to one), owned by this user, entered by no one else.
    struct stat st {};
    // lstat does not follow links, so a link in place of the folder fails S_ISDIR; bits 0077 must
    // be clear, leaving group and others no access. When any check fails, a new folder is made.
    if (!folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0)
        return folder;
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR when set and not empty; trailing slashes are then dropped, except for a lone "/".
    std::string base = tmp && *tmp ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // mkdtemp makes the folder with mode 0700 and a name no one can guess or take first.
    std::string pattern = base + "/orvane-XXXXXX";
    // mkdtemp replaces the six X characters in place, in pattern's own buffer.
    if (!::mkdtemp(pattern.data())) throw OSError(base + ": " + std::strerror(errno));
    folder = pattern;
    return folder;
}

std::string platform() {
#if defined(_WIN32)
    return "win32";
#else
    struct utsname u {};
    if (uname(&u) != 0) {
#if defined(__linux__)
        // A failed uname on Linux still reports "linux", with an empty release, as u was zeroed.
        std::strcpy(u.sysname, "Linux");
#else
        return "unknown";
#endif
    }
    std::error_code ec;
    // The error-code form does not throw; an error reads as no folder.
    bool windowsFolder = std::filesystem::is_directory("/mnt/c/Windows", ec);
    return platformFromUname(u.sysname, u.release, windowsFolder);
#endif
}

std::size_t utf8Length(std::string_view text) {
    std::size_t count = 0;
    // Counts code points as decodeUtf8At reads them, so each invalid byte is one.
    for (std::size_t pos = 0; pos < text.size(); ++count) pos += decodeUtf8At(text, pos).size;
    return count;
}

std::string_view utf8Prefix(std::string_view text, std::size_t nChars) {
    std::size_t pos = 0;
    // Stops at the end of the text when nChars exceeds its length; the cut falls on a code point
    // boundary as decoded.
    for (std::size_t i = 0; i < nChars && pos < text.size(); ++i) pos += decodeUtf8At(text, pos).size;
    return text.substr(0, pos);
}

namespace {

// True when every byte is ASCII; checks eight bytes at a time.
bool allAscii(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // One test covers the high bit of eight bytes; memcpy avoids an unaligned read.
        if (word & 0x8080808080808080ull) return false;
    }
    for (; n > 0; ++p, --n) {
        if (static_cast<unsigned char>(*p) & 0x80) return false;
    }
    return true;
}

}  // namespace

std::string utf8Repair(std::string_view text) {
    // Valid text is copied unchanged.
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    // replace_invalid writes U+FFFD, the library's default, in place of each invalid sequence.
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

std::size_t utf8Cut(std::string_view text, std::size_t maxBytes) {
    // Text that fits is kept whole.
    if (text.size() <= maxBytes) return text.size();
    std::size_t cut = maxBytes;
    // Step back over continuation bytes to the lead byte of the last sequence; drop that sequence
    // when it does not fit before the cut.
    std::size_t j = cut;
    while (j > 0 && cut - j < 4 && (static_cast<unsigned char>(text[j - 1]) & 0xC0) == 0x80) --j;
    // j - 1 is the lead byte before the run of continuation bytes, counted back at most four; need
    // is its sequence length, 1 for ASCII or a byte that is no lead. With maxBytes 2 on "a€" (61
    // E2 82 AC): j stays at 2, the lead E2 needs 3, 1 + 3 > 2, so the cut moves to 1.
    if (j > 0) {
        const auto lead = static_cast<unsigned char>(text[j - 1]);
        std::size_t need = 1;
        if ((lead & 0xE0) == 0xC0) {
            need = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            need = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            need = 4;
        }
        if (j - 1 + need > cut) cut = j - 1;
    }
    return cut;
}

std::string utf8Start(std::string_view text, std::size_t maxBytes) {
    // Cut at a sequence boundary first, then any invalid bytes before the cut replaced.
    return utf8Repair(text.substr(0, utf8Cut(text, maxBytes)));
}

bool isValidUtf8(std::string_view text) {
    // ASCII text is valid without the library's full check.
    return allAscii(text) || utf8::is_valid(text.begin(), text.end());
}

}  // namespace orvane
