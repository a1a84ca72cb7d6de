// Tab completion of a command line, without the terminal: given the line typed so far, the
// cursor position and a source of names, it finds the word being completed and the texts that may
// replace it. The command declarations drive it: command words and aliases first, then sub-command
// words, the options of a sub-command's parser, and each argument by its declared kind (users,
// channels, servers, files, local paths, help topics, whole command lines).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "shell/command_spec.h"

namespace orvane {

// A thing of the running program that completion offers: `text` is what is written (a nickname,
// a channel path, a short name), `id` the user's id ("#<id>" completes it).
struct CompletionName {
    std::string text;
    std::string id;
};

// What completion knows of one declared command.
struct CompletionCommand {
    std::string word;
    std::vector<ArgSpec> args;
    struct Sub {
        std::string word;
        std::vector<OptionSpec> options;
        std::vector<ArgSpec> args;
        bool parsed = false;  // read by a parser: options, and "-h"/"--help"
    };
    std::vector<Sub> subs;
};

// Where completion takes its words from. Each call copies what it needs and returns it; none of
// them may wait for the network.
class CompletionSource {
  public:
    virtual ~CompletionSource() = default;
    virtual std::vector<CompletionCommand> commands() const = 0;
    // Alias names and their expansions.
    virtual std::vector<std::pair<std::string, std::string>> aliases() const = 0;
    virtual std::vector<std::string> helpTopics() const = 0;
    // The users, channels (their paths), servers (short names) or offered files of the current
    // server; nothing for the other kinds.
    virtual std::vector<CompletionName> names(ArgKind kind) const = 0;
    // Text put before every typed line that does not start with "/" (the standing prefix).
    virtual std::string linePrefix() const { return {}; }
    // Single characters that stand for a command word plus a blank at the start of a line
    // (">" for "switch ").
    virtual std::vector<std::pair<char, std::string>> shorthands() const { return {}; }
};

struct CompletionCandidate {
    std::string text;     // what replaces the word (quoted as the command reads it)
    std::string shown;    // what the list of several matches shows
    bool closed = true;   // nothing follows it (a folder may go on: no blank is put after it)
    std::string plain{};  // the text before quoting (several candidates share a beginning of these)
};

struct CompletionResult {
    std::size_t start = 0;  // byte offset where the word being completed starts
    // Every text that fits, in the order shown (ignoring case), without repeats.
    std::vector<CompletionCandidate> candidates;
    // What replaces line[start, cursor): the one candidate and a blank (none after a folder,
    // which may go on), else the longest beginning the candidates share (in an open quote when it
    // needs one) when that is longer than what was typed and begins with it, else what was typed.
    std::string replacement;
};

// Completes the word that ends at `cursor` (a byte offset into `line`).
CompletionResult completeLine(const std::string& line, std::size_t cursor, const CompletionSource& source);

// The candidates of a result as the one plain block shown for several matches: their shown texts
// separated by two blanks, broken into lines no wider than `columns` display columns.
std::string completionListText(const std::vector<CompletionCandidate>& candidates, int columns);

}  // namespace orvane
