// The declaration of a command: its word, its help text, the kinds of its arguments and its
// sub-commands with their options and positionals. The shell derives everything else from it:
// dispatch, sub-command dispatch and its "Subcommand must be one of: ..." text, each
// sub-command's ArgumentParser and help, the help listing, the "-h" answer and (through the
// argument kinds) tab completion. How to add a command: see app/commands.h.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {

struct CmdStop {};
// Nothing, the stop flag, an integer or a text (used for the one-command exit status).
using CmdResult = std::variant<std::monostate, CmdStop, long long, std::string>;

// What an argument names; completion offers the matching words for it.
enum class ArgKind {
    text,       // free text: nothing to complete
    user,       // a user of the current server (name part, #id, field=value)
    channel,    // a channel of the current server (path, name part, field=value)
    server,     // a server's short name or part of it
    file,       // a file offered in a channel of the current server
    localPath,  // a file or folder on this computer
    command,    // a command line or command word of this program
    helpTopic,  // a command word, its sub-command words, or a help topic
};

// A positional argument. `name` appears in the usage line and reads the value from ParsedArgs.
// A name starting with "@" or "-" marks an argument that is given only as a word starting so
// ("[@channel]", "[-flags]").
struct ArgSpec {
    enum Need { one, optional, many, some };  // exactly one, zero or one, zero or more, one or more
    // How the handler reads the argument from its line, so that completion writes a value with
    // blanks in a form it reads back whole: a shell word (quotes group blanks), the text up to the
    // next blank (quotes kept as typed), or the rest of the line as typed.
    enum Reading { shellWord, plainWord, restOfLine };
    std::string name{};
    ArgKind kind = ArgKind::text;
    std::string help{};
    Need need = one;
    Reading reading = shellWord;

    ArgSpec readAs(Reading how) const {
        ArgSpec copy = *this;
        copy.reading = how;
        return copy;
    }
};

// An option of a sub-command's parser, named like "-v,--verbose". Its value is read from
// ParsedArgs under its long name without dashes ("verbose"), else its short letter.
struct OptionSpec {
    enum Takes { flag, count, value, values };  // on/off, repeat count, one value, repeatable value
    std::string names{};
    std::string help{};
    Takes takes = flag;
    ArgKind kind = ArgKind::text;  // of the value
    std::string valueName = "VALUE";
};

inline OptionSpec flagOption(std::string names, std::string help) {
    return {std::move(names), std::move(help), OptionSpec::flag};
}
inline OptionSpec countOption(std::string names, std::string help) {
    return {std::move(names), std::move(help), OptionSpec::count};
}
inline OptionSpec valueOption(std::string names, ArgKind kind, std::string valueName, std::string help,
                              bool repeatable = false) {
    return {std::move(names), std::move(help), repeatable ? OptionSpec::values : OptionSpec::value, kind,
            std::move(valueName)};
}
inline ArgSpec arg(std::string name, ArgKind kind, std::string help = "") {
    return {std::move(name), kind, std::move(help), ArgSpec::one};
}
inline ArgSpec optionalArg(std::string name, ArgKind kind, std::string help = "") {
    return {std::move(name), kind, std::move(help), ArgSpec::optional};
}
inline ArgSpec manyArgs(std::string name, ArgKind kind, std::string help = "") {
    return {std::move(name), kind, std::move(help), ArgSpec::many};
}
inline ArgSpec someArgs(std::string name, ArgKind kind, std::string help = "") {
    return {std::move(name), kind, std::move(help), ArgSpec::some};
}

// What a sub-command's parser is built from.
struct Syntax {
    std::string prog{};  // "account list"
    std::string description{};
    std::vector<OptionSpec> options{};
    std::vector<ArgSpec> args{};
    std::string epilog{};

    // "account list [-h] [-a] [-v] [filter ...]"
    std::string usage() const;
    // The help text that "help account list" shows: description, usage line, epilog.
    std::string helpText() const;
};

// The values a sub-command's parser read, by option or positional name.
class ParsedArgs {
  public:
    bool flag(const std::string& name) const { return count(name) > 0; }
    int count(const std::string& name) const;
    // The value of a one-value option or positional ("" when not given).
    std::string value(const std::string& name) const;
    bool given(const std::string& name) const;
    // Every value of a repeatable option or of a positional that takes several words.
    const std::vector<std::string>& values(const std::string& name) const;

    void add(const std::string& name, std::string value) { values_[name].push_back(std::move(value)); }
    void addCount(const std::string& name, int n) { counts_[name] += n; }

  private:
    std::map<std::string, std::vector<std::string>> values_;
    std::map<std::string, int> counts_;
};

class MyCmd;
using CommandHandler = CmdResult (*)(MyCmd&, const std::string& args);
using ParsedHandler = CmdResult (*)(MyCmd&, const ParsedArgs&);
using WordsHandler = CmdResult (*)(MyCmd&, const std::vector<std::string>&);

struct SubcommandSpec {
    std::string word{};  // keeps its case ("Send")
    std::string description{};
    std::vector<OptionSpec> options{};
    std::vector<ArgSpec> args{};
    std::string epilog{};
    // The handler, given what the parser read.
    ParsedHandler run = nullptr;
    // Instead of `run`: a handler that reads its own words (no parser; "-h" alone shows `help`).
    WordsHandler runWords = nullptr;
    // Help text of a `runWords` sub-command (a parsed one derives its help from the above).
    std::string help{};
};

struct CommandSpec {
    std::string word{};  // keeps its case ("whoIs")
    // First line: the summary shown by "help"; then usage, details and examples. A command with
    // sub-commands gets their list appended.
    std::string help{};
    // The handler, given the argument text; null for a command made of sub-commands.
    CommandHandler run = nullptr;
    // The arguments the handler reads (for completion), or the sub-commands.
    std::vector<ArgSpec> args{};
    std::vector<SubcommandSpec> subs{};
    bool hidden = false;  // left out of the help listing
};

// A handler of a class derived from MyCmd in the form a table takes: on<do_join> for
// `CmdResult do_join(OrvaneCmd&, const std::string&)`, on<account_list> for
// `CmdResult account_list(OrvaneCmd&, const ParsedArgs&)`. The shell hands the handler the object
// that declared the table, so an application declares its tables into itself only.
template <auto F>
struct HandlerOf;
template <class App, class Args, CmdResult (*F)(App&, Args)>
struct HandlerOf<F> {
    static CmdResult call(MyCmd& shell, Args args) { return F(static_cast<App&>(shell), args); }
};
template <auto F>
inline constexpr auto on = &HandlerOf<F>::call;

// The name a value is read under: "--verbose" gives "verbose", "-v" alone gives "v".
std::string optionKey(const std::string& names);

}  // namespace orvane
