/*
 * Splits an older single "orvane.conf" into a server file and a new "orvane.ini" that only its
 * owner can read or write. upgradeConfiguration does nothing when the ini already exists or the
 * conf is missing. Otherwise it reads the whole conf and walks its lines with their line ends
 * kept, so the bytes move across unchanged. Each line goes to one of two buffers, decided by
 * isOptionsSectionHeader. The ini is written first, and only then is the conf overwritten with
 * what is left.
 */
#include "config/upgrade.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane {

namespace {

constexpr std::string_view kSpace = " \t\r\n\f\v";

std::string_view lstrip(std::string_view s) {
    auto b = s.find_first_not_of(kSpace);
    // An empty or all-blank view gives an empty view, because substr(npos) would throw.
    return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}

std::string_view strip(std::string_view s) {
    s = lstrip(s);
    auto e = s.find_last_not_of(kSpace);
    // e is an index, so e + 1 is a length. For example, "[a] \r\n" gives e = 2 and the result
    // "[a]".
    return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

std::string lowerAscii(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool looksLikeHeader(std::string_view s) {
    // Only a leading '[' and some ']' after it are needed, so text after the ']' is allowed: "[x]
    // ; note" counts as a header.
    return s.starts_with('[') && s.find(']') != std::string_view::npos;
}

// The file's lines, each with its own line end (LF, CR LF or a lone CR); the last line may have none.
std::vector<std::string> splitKeepingEnds(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            // A CR directly followed by LF is one line end, and i moves onto the LF so both bytes
            // stay with the line. For example, "a\r\nb\rc" gives "a\r\n", "b\r" and "c".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    // Each line pushed is at least one byte long, and an empty text gives no lines, so line[0] in
    // upgradeConfiguration is never out of range.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string errnoText(int err) {
    // errno can still be 0 after a failed call, which is why there is a fallback text.
    return err ? std::strerror(err) : "unknown error";
}

std::optional<std::string> readWhole(const std::string& path, std::string& reason) {
    // errno is cleared so that a value left over from an earlier call is not reported as this
    // failure.
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        reason = errnoText(errno);
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool failed = std::ferror(f) != 0;
    // errno is saved before fclose, which may change it.
    int err = errno;
    std::fclose(f);
    if (failed) {
        reason = errnoText(err);
        return std::nullopt;
    }
    return data;
}

// Writes `data` to `path`, replacing its content. With `ownerOnly` a new file is created readable
// and writable by its owner only (the options file can hold a login token). Returns the failure
// reason, or nullopt on success; `opened` tells whether the file was opened (and so may now exist).
std::optional<std::string> writeWhole(const std::string& path, const std::string& data, bool ownerOnly,
                                      bool& opened) {
    // opened is reset first so that every early return leaves it correct.
    opened = false;
#ifdef _WIN32
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return errnoText(errno);
    opened = true;
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    f.close();
    if (!f) return errnoText(errno);
    if (ownerOnly) {
        std::error_code ec;
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    }
    return std::nullopt;
#else
    // The 0600 mode only applies when open creates the file, and the process umask can narrow it
    // further.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnly ? 0600 : 0666);
    if (fd < 0) return errnoText(errno);
    opened = true;
    // An existing file keeps its old mode under open, so fchmod narrows it explicitly.
    if (ownerOnly && ::fchmod(fd, 0600) != 0) {
        int err = errno;
        ::close(fd);
        return errnoText(err);
    }
    std::size_t done = 0;
    while (done < data.size()) {
        // write may accept fewer bytes than asked. The loop goes on from done, and an interrupted
        // call (EINTR) is retried.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return errnoText(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // A write error can first show up at close, so its failure is reported too.
    if (::close(fd) != 0) return errnoText(errno);
    return std::nullopt;
#endif
}

std::string inFolder(const std::string& folder, const char* name) {
    // An empty folder or "." gives the bare name, which resolves against the current folder.
    if (folder.empty() || folder == ".") return name;
    return (std::filesystem::path(folder) / name).string();
}

}  // namespace

bool isOptionsSectionHeader(const std::string& line) {
    // Stripping removes leading blanks and the line end, and lower-casing makes "[Server x]" match
    // "server".
    std::string s = lowerAscii(strip(line));
    if (!looksLikeHeader(s)) return false;
    // The content runs from after the '[' up to the first ']'. For example, "[server  main]" gives
    // "server  main".
    std::string_view content = std::string_view(s).substr(1, s.find(']') - 1);
    // The first word, and whether there is a second.
    content = lstrip(content);
    auto end = content.find_first_of(kSpace);
    // No word or a single word counts as options. For example, "[general ]" has content "general
    // ", and only blanks follow the first word, so this returns true.
    if (end == std::string_view::npos || lstrip(content.substr(end)).empty()) return true;  // < 2 words
    std::string_view first = content.substr(0, end);
    // "[server main]" and "[include extra]" stay with the servers, while "[user prefs]" moves to
    // the options file.
    return first != "server" && first != "include";
}

UpgradeOutcome upgradeConfiguration(const std::string& folder, std::ostream& out,
                                    const SleepFunction& sleep) {
    const std::string confPath = inFolder(folder, "orvane.conf");
    const std::string iniPath = inFolder(folder, "orvane.ini");
    std::error_code ec;
    // exists reports false when it hits an error, so an unreadable conf path also ends here with
    // NothingToDo.
    if (std::filesystem::exists(iniPath, ec) || !std::filesystem::exists(confPath, ec)) return {};

    UpgradeOutcome outcome;
    // Each message is printed, and the latest one is kept as outcome.message.
    auto say = [&](std::string text) {
        out << text << std::endl;
        outcome.message = std::move(text);
    };
    say("Upgrading configuration ...");

    std::string reason;
    auto text = readWhole(confPath, reason);
    if (!text) {
        say("Warning: Unable to read orvane.conf for upgrade: " + reason);
        outcome.status = UpgradeStatus::NotRead;
        return outcome;
    }

    std::string serverLines, optionLines;
    bool inOptions = false;
    for (const auto& line : splitKeepingEnds(*text)) {
        bool toOptions;
        if (line[0] == '#' || line[0] == ';') {
            toOptions = false;  // comments stay with the server definitions, wherever they stand
        } else if (!inOptions) {
            // Outside the options section, every line that is not an options header goes to the
            // servers, including keys and blank lines.
            toOptions = inOptions = isOptionsSectionHeader(line);
        } else if (looksLikeHeader(lstrip(line)) && !isOptionsSectionHeader(line)) {
            toOptions = inOptions = false;  // a server or include block ends the options section
        } else {
            toOptions = true;
        }
        (toOptions ? optionLines : serverLines) += line;
    }

    bool opened = false;
    // The ini is written before the conf so that a failure leaves the conf untouched. Once the
    // partial ini is removed, the check at the top runs the upgrade again on the next start.
    if (auto err = writeWhole(iniPath, optionLines, true, opened)) {
        // Leave no partial options file behind, so that the next start tries again.
        if (opened) std::filesystem::remove(iniPath, ec);
        say("Upgrade failed; " + iniPath + ": " + *err);
        outcome.status = UpgradeStatus::Failed;
        outcome.exitStatus = 1;
        return outcome;
    }

    // The ini is already complete at this point, so a failure here is only a warning. The conf may
    // still hold the option sections.
    if (auto err = writeWhole(confPath, serverLines, false, opened)) {
        say("Warning: Original configuration update failed; some material may remain but will be ignored");
        // A sleep function supplied by the caller replaces the thread sleep for the three-second
        // pause.
        if (sleep)
            sleep(std::chrono::seconds(3));
        else
            std::this_thread::sleep_for(std::chrono::seconds(3));
        outcome.status = UpgradeStatus::UpgradedWithWarning;
        return outcome;
    }
    outcome.status = UpgradeStatus::Upgraded;
    return outcome;
}

}  // namespace orvane
