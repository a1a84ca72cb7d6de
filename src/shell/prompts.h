// Short dialogues inside commands (yes/no, selection lists, multi-line text) and the small text
// utilities that go with them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Reads one answer behind the prompt, kept out of the history. Ctrl+C gives "KeyboardInterrupt"
// (so `confirm` takes it as "n" and a selection fails on it); end of input fails with EOFError.
std::string input_withoutHistory(const std::string& prompt);
// Reads a password without echo; Ctrl+C fails with KeyboardInterrupt, end of input with EOFError.
std::string inputPassword(const std::string& prompt);

bool confirm(std::string prompt);

struct SelectOptions {
    std::string prompt;  // heading; default by allowMultiple
    bool allowMultiple = false;
    bool sort = true;
    bool promptOnSingle = false;
};

// Core of selectMatch over display texts: returns the chosen indices (one for a single choice).
// Fails with CommandError "No matches found" / "No option selected", ValueError for an answer that
// is not a number.
std::vector<std::size_t> selectIndices(const std::vector<std::string>& texts, const SelectOptions& opts);

// Reads a multiple-selection answer over `count` items; nullopt-free: throws ValueError for a
// malformed answer and IndexError("<n> is not a valid index") for an out-of-range number.
std::vector<std::size_t> parseMultipleSelection(std::string_view answer, std::size_t count);

template <class T>
std::vector<T> selectMatchMulti(const std::vector<T>& items, std::function<std::string(const T&)> ftran,
                                SelectOptions opts) {
    opts.allowMultiple = true;
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (const auto& it : items) texts.push_back(ftran(it));
    std::vector<T> out;
    for (std::size_t i : selectIndices(texts, opts)) out.push_back(items[i]);
    return out;
}

template <class T>
T selectMatch(const std::vector<T>& items, std::function<std::string(const T&)> ftran,
              SelectOptions opts = {}) {
    opts.allowMultiple = false;
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (const auto& it : items) texts.push_back(ftran(it));
    return items[selectIndices(texts, opts).front()];
}

inline std::string selectMatch(const std::vector<std::string>& items, SelectOptions opts = {}) {
    return selectMatch<std::string>(
        items, [](const std::string& s) { return s; }, std::move(opts));
}

// Prints the instruction and reads lines up to a "." line or end of input; Ctrl+C fails with
// KeyboardInterrupt (nothing typed so far is kept).
std::string getMultilineValue();

// "<name> (<count>): a, b." or "<name>: 0" (texts sorted ignoring case, empty ones dropped).
std::string linearList(const std::string& name, std::vector<std::string> texts);
// The same with one text per line after four blanks.
std::string lineList(const std::string& name, std::vector<std::string> texts);

std::vector<std::string> getargs(const std::string& line, std::size_t count = 0);
std::string dequote(const std::string& line);

// Opens a web page with the configured browser or the system's launcher (argument lists only,
// never a shell). Returns true; failures are exceptions.
bool launchURL(const std::string& url);
// Runs a program with its arguments (never through a shell) to its end; returns the exit status.
// Fails with OSError when it cannot be started.
int runCommandArgs(const std::vector<std::string>& argv);
std::string getPlatInfo();

// Help text of the selection help topic.
extern const char* const kSelectionHelp;

}  // namespace orvane
