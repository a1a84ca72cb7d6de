/*
 * Parses, edits and writes INI text while keeping every line: each source line becomes a Line that
 * holds its original text and, for headers and entries, the parsed section, key and value. parse
 * rejects input it could not write back as read: bad UTF-8, malformed headers, repeated sections
 * or keys, and entries outside a section. read loads a file into parse, and view reduces the lines
 * to sections and entries. set, remove and replaceSection edit lines_, and text joins them with
 * the file's own line ending, byte-order mark and final-newline state. write puts that text on
 * disk through a temporary file and a rename.
 */
#include "config/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/errors.h"
#include "support/utils.h"

namespace orvane {

namespace {

// Trims ASCII whitespace at both ends; all-blank input gives an empty view.
std::string_view strip(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

bool isIndented(std::string_view s) {
    return !s.empty() && (s[0] == ' ' || s[0] == '\t');
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
    IniFile f;
    // A UTF-8 byte-order mark is remembered and removed so the first line parses, and text writes
    // it back.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        f.bom_ = true;
        text.remove_prefix(3);
    }
    if (!isValidUtf8(text)) throw std::runtime_error("the file is not valid UTF-8 text");
    // One CRLF anywhere makes the whole file write with CRLF.
    if (text.find("\r\n") != std::string_view::npos) f.eol_ = "\r\n";
    // Records whether the last line ended with a break, so text reproduces a missing final
    // newline; empty text counts as ending with one.
    f.finalEol_ = text.empty() || text.back() == '\n' || text.back() == '\r';

    std::vector<std::string> sectionsSeen;
    std::string current;
    bool inSection = false;
    int lastEntry = -1;
    std::size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        std::string_view raw =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (end == std::string_view::npos) {
            pos = text.size();
        } else {
            // CR followed by LF is one break, and a lone CR or LF is one too, so "a\r\nb" and
            // "a\rb" both give two lines.
            pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        }
        ++lineNo;
        Line line;
        line.text = std::string(raw);
        std::string_view s = strip(raw);
        // Blank and comment lines keep only their text; a comment does not end a multi-line value,
        // a blank line does.
        if (s.empty() || s[0] == '#' || s[0] == ';') {
            f.lines_.push_back(std::move(line));
            // A blank line ends a multi-line value.
            if (s.empty()) lastEntry = -1;
            continue;
        }
        // "key = a" followed by "  b" gives the value "a\nb"; an indented line with no open entry
        // is parsed as an ordinary line.
        if (isIndented(raw) && lastEntry >= 0) {
            // Continuation of the previous value.
            line.kind = Line::Continuation;
            line.section = current;
            f.lines_[lastEntry].value += "\n" + std::string(s);
            f.lines_.push_back(std::move(line));
            continue;
        }
        if (s[0] == '[') {
            auto close = s.find(']');
            // "[]" is rejected because close is 1; text after the ']' is ignored.
            if (close == std::string_view::npos || close == 1)
                throw std::runtime_error("line " + std::to_string(lineNo) +
                                         ": malformed section header: " + std::string(s));
            std::string name(s.substr(1, close - 1));
            for (auto& seen : sectionsSeen)
                if (seen == name)
                    throw std::runtime_error("line " + std::to_string(lineNo) + ": section " + name +
                                             " appears more than once");
            sectionsSeen.push_back(name);
            current = name;
            inSection = true;
            lastEntry = -1;
            line.kind = Line::Header;
            line.section = name;
            f.lines_.push_back(std::move(line));
            continue;
        }
        // The first '=' or ':' splits key from value, so "a:b = c" gives key "a" and value "b =
        // c".
        auto sep = s.find_first_of("=:");
        if (sep == std::string_view::npos)
            throw std::runtime_error("line " + std::to_string(lineNo) +
                                     ": not a section header or a key = value entry: " + std::string(s));
        if (!inSection)
            throw std::runtime_error("line " + std::to_string(lineNo) +
                                     ": entry before the first section header: " + std::string(s));
        std::string key(strip(s.substr(0, sep)));
        if (key.empty())
            throw std::runtime_error("line " + std::to_string(lineNo) +
                                     ": entry without a key: " + std::string(s));
        if (f.findEntry(current, key) >= 0)
            throw std::runtime_error("line " + std::to_string(lineNo) + ": key " + key +
                                     " appears more than once in section " + current);
        line.kind = Line::Entry;
        line.section = current;
        line.key = key;
        line.value = std::string(strip(s.substr(sep + 1)));
        f.lines_.push_back(std::move(line));
        // Remembers the entry so that the indented lines after it continue it; headers and blank
        // lines reset this.
        lastEntry = static_cast<int>(f.lines_.size()) - 1;
    }
    return f;
}

IniFile IniFile::read(const std::string& path) {
    // Plain reads, so that every failure (a folder in the file's place, an I/O error) has its reason.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    std::string data;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // EINTR retries the read; any other error closes the descriptor and reports errno's text.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            throw std::runtime_error(std::strerror(e));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse(data);
}

IniView IniFile::view() const {
    IniView v;
    for (const auto& l : lines_) {
        if (l.kind == Line::Header) {
            v.sections.emplace_back(l.section, IniSection{});
        } else if (l.kind == Line::Entry && !v.sections.empty()) {
            v.sections.back().second.emplace_back(l.key, l.value);
        }
    }
    return v;
}

int IniFile::findEntry(std::string_view section, std::string_view key) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Line::Entry && lines_[i].section == section && lines_[i].key == key)
            return static_cast<int>(i);
    return -1;
}

int IniFile::sectionEnd(std::string_view section) const {
    int header = -1, last = -1;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto& l = lines_[i];
        if (l.kind == Line::Header) {
            // The scan stops at the next header after the wanted one. Trailing comments and blanks
            // are not counted, so "[A]", "x=1", "; note", "[B]" gives 2 and a new key goes before
            // "; note".
            if (header >= 0) break;
            if (l.section == section) header = last = static_cast<int>(i);
        } else if (header >= 0 && (l.kind == Line::Entry || l.kind == Line::Continuation)) {
            last = static_cast<int>(i);
        }
    }
    // Gives -1 for a missing section; a header without entries gives the header's index plus 1.
    return header < 0 ? -1 : last + 1;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    int i = findEntry(section, key);
    if (i < 0) return std::nullopt;
    return lines_[i].value;
}

bool IniFile::hasSection(std::string_view section) const {
    for (const auto& l : lines_)
        if (l.kind == Line::Header && l.section == section) return true;
    return false;
}

bool IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    // Refuse what would not read back as the same entry: a key that looks like a section header or
    // a comment, holds a separator or a line break, or has blanks around it; a value with a line
    // break. Writing such an entry could make the whole file unreadable at the next start.
    bool badKey = key.empty() || key != strip(key) || key.find_first_of("=:\r\n") != std::string_view::npos ||
                  key[0] == '[' || key[0] == '#' || key[0] == ';';
    if (badKey) throw ValueError(std::string(key) + " cannot be used as a name in the options file");
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw ValueError("A value in the options file cannot hold a line break");
    if (!isValidUtf8(key) || !isValidUtf8(value) || !isValidUtf8(section))
        throw ValueError("The options file holds only UTF-8 text");
    Line entry;
    entry.kind = Line::Entry;
    entry.section = std::string(section);
    entry.key = std::string(key);
    entry.value = std::string(strip(value));
    // The line's text is rebuilt as "key = value", so a replaced entry loses its original spacing
    // and any ':' separator.
    entry.text = entry.key + " = " + entry.value;
    int i = findEntry(section, key);
    if (i >= 0) {
        // An unchanged value returns false, so callers skip the write.
        if (lines_[i].value == entry.value) return false;
        // Drop the old value's continuation lines, then replace the entry line.
        std::size_t j = i + 1;
        while (j < lines_.size() && lines_[j].kind == Line::Continuation) ++j;
        lines_.erase(lines_.begin() + i + 1, lines_.begin() + j);
        lines_[i] = std::move(entry);
        return true;
    }
    int end = sectionEnd(section);
    if (end < 0) {
        // A blank line separates a new section from a non-blank last line.
        if (!lines_.empty() && !strip(lines_.back().text).empty()) lines_.push_back(Line{});
        Line header;
        header.kind = Line::Header;
        header.section = std::string(section);
        header.text = "[" + header.section + "]";
        lines_.push_back(std::move(header));
        lines_.push_back(std::move(entry));
    } else {
        lines_.insert(lines_.begin() + end, std::move(entry));
    }
    // After any set, the written text ends with a line break.
    finalEol_ = true;
    return true;
}

bool IniFile::remove(std::string_view section, std::string_view key) {
    int i = findEntry(section, key);
    if (i < 0) return false;
    std::size_t j = i + 1;
    while (j < lines_.size() && lines_[j].kind == Line::Continuation) ++j;
    // The entry and its continuation lines go; comments around it stay.
    lines_.erase(lines_.begin() + i, lines_.begin() + j);
    return true;
}

void IniFile::replaceSection(std::string_view section, const IniSection& entries) {
    // Remove keys no longer wanted, then set the wanted ones in order.
    std::vector<std::string> existing;
    for (const auto& l : lines_)
        if (l.kind == Line::Entry && l.section == section) existing.push_back(l.key);
    for (const auto& k : existing) {
        bool keep = false;
        // Wanted keys keep their line and position, and set below updates only their value.
        for (const auto& [ek, ev] : entries) keep = keep || ek == k;
        if (!keep) remove(section, k);
    }
    // An empty list still leaves a header, so the section exists in the file.
    if (entries.empty() && !hasSection(section)) {
        if (!lines_.empty() && !strip(lines_.back().text).empty()) lines_.push_back(Line{});
        Line header;
        header.kind = Line::Header;
        header.section = std::string(section);
        header.text = "[" + header.section + "]";
        lines_.push_back(std::move(header));
        finalEol_ = true;
    }
    // Keys not yet present are appended in list order after the section's last entry.
    for (const auto& [k, v] : entries) set(section, k, v);
}

std::string IniFile::text() const {
    std::string out;
    if (bom_) out += "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i].text;
        // Each line but the last gets eol_; the last gets one only when finalEol_ is set.
        if (i + 1 < lines_.size() || finalEol_) out += eol_;
    }
    return out;
}

void IniFile::write(const std::string& path) const {
    // The process id in the name keeps concurrent writers of the same file on different
    // temporaries.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    std::string data = text();
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // A partial write advances p and writes the rest; EINTR retries.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::runtime_error(std::strerror(e));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0600);
    // rename replaces path in one step, so readers see either the old file or the new one whole;
    // on failure the temporary is removed and path is left as it was.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error(std::strerror(e));
    }
}

}  // namespace orvane
