// MyCmd: the interactive command interpreter. Reads lines behind a prompt, expands aliases,
// completes abbreviated command words, dispatches to handlers (and sub-command handlers), turns
// every failure into one line, and runs one command given on the program's command line.
// Commands are declared in tables (shell/command_spec.h); how to add one: app/commands.h.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/command_spec.h"
#include "shell/completion.h"
#include "shell/scripting.h"

namespace orvane {

inline bool isStop(const CmdResult& r) {
    return std::holds_alternative<CmdStop>(r);
}

// Arguments of a sub-command handler: a text (re-quoted words) or a list of words.
struct SubArgs {
    bool isList = false;
    std::string text;
    std::vector<std::string> list;
    static SubArgs fromText(std::string t) {
        SubArgs a;
        a.text = std::move(t);
        return a;
    }
    static SubArgs fromList(std::vector<std::string> l) {
        SubArgs a;
        a.isList = true;
        a.list = std::move(l);
        return a;
    }
};

class MyCmd {
  public:
    using Handler = std::function<CmdResult(const std::string& args)>;
    using SubHandler = std::function<CmdResult(const SubArgs& args)>;

    struct Command {
        std::string word;
        Handler handler;
        std::string help;
        bool hidden = false;
        std::vector<ArgSpec> args;  // what the handler reads (for completion)
    };
    struct SubCommand {
        std::string word;
        SubHandler handler;
        std::string help;
        std::shared_ptr<const Syntax> syntax;  // null when the handler reads its own words
    };

    // `scripting` is the Lua context to use (the program makes it early, for the first plug-in
    // load); a new one is made when it is null.
    explicit MyCmd(std::shared_ptr<ScriptContext> scripting = nullptr);
    virtual ~MyCmd();

    // Registers every command of a table (see command_spec.h).
    void declare(const std::vector<CommandSpec>& table);
    void declare(const CommandSpec& spec);

    // Registers a command at run time (extension command files use this). The word keeps its
    // case; lookups ignore case. A later registration of the same word replaces the earlier one.
    void addCommand(const std::string& word, Handler handler, const std::string& help = "");
    // Registers sub-command `word` under `prefix` (for example "account_"); the handler gets the
    // words after the sub-command word as they came.
    void addSubcommand(const std::string& prefix, const std::string& word, SubHandler handler,
                       const std::string& help = "");
    // Registers a sub-command whose words are read by a parser built from `syntax`.
    void addParsedSubcommand(const std::string& prefix, const std::string& word, Syntax syntax,
                             std::function<CmdResult(const ParsedArgs&)> run);
    // Registers a sub-command that reads its own words; the single word "-h" shows its help.
    void addWordsSubcommand(const std::string& prefix, const std::string& word, const std::string& help,
                            std::function<CmdResult(const std::vector<std::string>&)> run);
    void addHelpTopic(const std::string& word, const std::string& text);
    bool hasCommand(const std::string& word) const;

    // The registered commands in the order of their lower-cased words, and the sub-commands of a
    // command in the order of theirs (what help and completion read).
    // Copies of the declared commands and of one command's sub-commands.
    std::vector<Command> commandList() const;
    std::vector<SubCommand> subcommandList(const std::string& commandWord) const;

    // Runs the shell: one command when `args` is not empty (returns its exit status), else the
    // command loop with its banner (returns 0).
    int run(const std::vector<std::string>& args);
    // Runs one line: end-of-input counting, line fixing, dispatch; catches every failure.
    CmdResult onecmd(const std::string& line);
    virtual std::string precmd(const std::string& line) { return line; }
    virtual void emptyline() {}
    virtual std::string prompt() const;

    CmdResult dispatchSubcommand(const std::string& prefix, const SubArgs& args);
    static std::string lineFromArgs(const std::vector<std::string>& args);
    void allowEval(bool allow);
    static bool debugging();

    // Line fixing: aliases (unless for help), "!" escape, "?", command-word completion, help forms.
    std::string fixLine(const std::string& line, bool forHelp = false);
    // Alias expansion; for help it gives "Aliased to <expansion>" when the first word is an alias.
    std::string expandAliases(const std::string& line, bool forHelp);
    // Matches a typed word among registered words (exact, else unique prefix, else a choice).
    // Throws CommandError / ValueError as a command-word match does.
    std::string matchWord(const std::string& typed, const std::vector<std::string>& words) const;

    // Program identity shown by the banner.
    std::string programName = "Orvane";
    std::string version = "1574";
    std::string bannerText;  // a few lines supplied by the application
    std::string plat;
    // The banner as printed at start: the text, an empty line and the version line.
    std::string banner() const;

    ScriptContext& scripting() { return *scripting_; }
    std::shared_ptr<ScriptContext> scriptingPtr() const { return scripting_; }
    // Loads an extension command file: its code runs in an environment of its own, and each
    // command(name, help, handler) it calls adds or replaces a command. Failures go to the caller.
    void loadExtensionFile(const std::string& path);

    // Help text of a command or sub-command handler name ("account_list"); empty when none.
    std::string helpText(const std::string& name) const;
    // Formats a help text for printing (dedent, tabs to three blanks).
    static std::string formatHelp(const std::string& text);
    // When the words are exactly "-h", prints the help text as the help command would and answers
    // true; otherwise answers false. Sub-commands that read their own words are answered by it.
    static bool handleSubHelp(const std::vector<std::string>& words, const std::string& help);
    // What about prints: the banner (the application adds more).
    virtual std::string aboutText() const { return banner(); }

    // Tab completion of the line typed so far (shell/completion.h): command words, aliases,
    // sub-commands, options and help topics from the tables, names through completionNames().
    // Called on the command thread with no lock held.
    CompletionResult complete(const std::string& line, std::size_t cursor) const;

    // The help and alias commands.
    CmdResult do_help(const std::string& args);
    CmdResult do_alias(const std::string& args);

  protected:
    // The command tables. Commands run on several threads (the command loop, trigger actions and
    // plug-ins on the servers' workers) while extension files and the statement escape add
    // commands: readers take a snapshot, and a change makes a new table and swaps it in.
    struct Tables {
        std::map<std::string, Command> commands;  // by lower-cased word
        // prefix ("account_") -> lower-cased word -> sub-command
        std::map<std::string, std::map<std::string, SubCommand>> subcommands;
        std::map<std::string, std::string> topics;
    };
    std::shared_ptr<const Tables> tables() const;
    // Applies `change` to a copy of the tables and makes the copy current.
    void changeTables(const std::function<void(Tables&)>& change);

    CmdResult dispatch(const std::string& line);
    std::vector<std::string> commandWords() const;

    // What completion offers for arguments of kind `kind` (users, channels, servers, files of the
    // current server); nothing here. It must copy what it needs and never wait for the network.
    virtual std::vector<CompletionName> completionNames(ArgKind) const { return {}; }
    // The text put before typed lines, and the one-character shorthands for command words.
    virtual std::string completionLinePrefix() const { return {}; }
    virtual std::vector<std::pair<char, std::string>> completionShorthands() const { return {}; }

  private:
    void addDeclared(const std::string& word, Handler handler, const std::string& help,
                     std::vector<ArgSpec> args, bool hidden);
    void printHelpListing();
    // The shell's part of the Lua binding: command, for extension command files.
    void bindShellScripting();

    int eofCount_ = 0;  // command thread only
    std::atomic<bool> evalAllowed_{false};
    mutable std::mutex tablesMutex_;  // guards the pointer tables_ (a leaf)
    std::shared_ptr<const Tables> tables_ = std::make_shared<const Tables>();
    std::shared_ptr<ScriptContext> scripting_;
};

// Splits a line the way the command shell does: leading "?" becomes "help ", the command word
// is the leading run of ASCII letters, digits and "_", the rest is the argument text.
struct ParsedLine {
    std::string word;
    std::string args;
    std::string line;
};
ParsedLine parseLine(const std::string& line);

// The shell's own commands (shell_commands.cpp); eval is declared only while the statement escape
// is enabled.
const std::vector<CommandSpec>& shellCommands();
const CommandSpec& evalCommand();

}  // namespace orvane
