// A small INI reader and editor that keeps a file exactly as written (comments, blank lines, entry
// order, UTF-8) and changes only the lines of the entries it sets or removes.
//
// Grammar: "[section]" headers; "key = value" or "key: value" entries (key and value stripped; an
// inline "; text" is part of the value); lines starting with "#" or ";" are comments. Keys and
// section names compare exactly. A key line before any section, a line that is neither, a
// repeated section or a repeated key within a section make the file unreadable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/conf.h"

namespace orvane {

class IniFile {
  public:
    // Parses text; throws std::runtime_error with a reason (e.g. "line 3: ...") when malformed.
    static IniFile parse(std::string_view text);
    // Reads a file; throws std::runtime_error with the reason when it cannot be read or parsed.
    static IniFile read(const std::string& path);

    // Sections and entries in file order.
    IniView view() const;
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    bool hasSection(std::string_view section) const;

    // Sets a key (creating the section at the end when missing); returns true when the text changed.
    bool set(std::string_view section, std::string_view key, std::string_view value);
    // Removes a key; returns false when it was not there.
    bool remove(std::string_view section, std::string_view key);
    // Replaces a whole section's entries (keeps the header and comments of the section where
    // possible); creates the section when missing.
    void replaceSection(std::string_view section, const IniSection& entries);

    // The file text.
    std::string text() const;
    // Writes the text atomically (temporary file + rename), readable and writable by the owner only.
    void write(const std::string& path) const;

  private:
    struct Line {
        std::string text;  // the line without its line end
        enum Kind { Other, Header, Entry, Continuation } kind = Other;
        std::string section;  // for Header and Entry
        std::string key;      // for Entry
        std::string value;    // for Entry (continuations joined with "\n")
    };
    std::vector<Line> lines_;
    bool bom_ = false;
    std::string eol_ = "\n";
    bool finalEol_ = true;

    int findEntry(std::string_view section, std::string_view key) const;
    int sectionEnd(std::string_view section) const;  // index after the section's last entry
};

}  // namespace orvane
