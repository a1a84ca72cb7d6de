/*
 * Interprets shell command lines: commands, sub-commands and help topics live in a table that
 * readers take as a shared snapshot and writers replace whole under a mutex, so threads running
 * commands always see one consistent table. A line goes through onecmd, where fixLine expands
 * aliases, turns "!" into eval when allowed and swaps an abbreviated command word for its
 * registered spelling, and then dispatch calls the handler for the exact word. Commands declared
 * without a run function pass their arguments to dispatchSubcommand, which picks a sub-command by
 * its first word. run either executes one command built from program arguments and turns the
 * result into an exit code, or loops reading lines from the console with a live prompt and Tab
 * completion.
 */
#include "shell/mycmd.h"
#include "support/text.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "config/conf.h"
#include "shell/argparse.h"
#include "shell/console.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/errors.h"
#include "support/interrupt.h"
#include "support/shellwords.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

namespace {

// Bytes of 0x80 and above are rejected before isalnum, so a locale that classes UTF-8 bytes as
// letters cannot stretch the command word.
bool isIdent(char c) {
    return (static_cast<unsigned char>(c) < 0x80 && std::isalnum(static_cast<unsigned char>(c))) || c == '_';
}

}  // namespace

// The word is the leading run of identifier characters and args is the stripped rest. For example,
// "  ?file send" becomes line "help file send", word "help" and args "file send". A line such as
// "!x" gives an empty word, which dispatch reports as unknown syntax.
ParsedLine parseLine(const std::string& input) {
    ParsedLine p;
    p.line = strip(input);
    if (p.line.empty()) return p;
    if (p.line[0] == '?') p.line = "help " + p.line.substr(1);
    std::size_t i = 0;
    while (i < p.line.size() && isIdent(p.line[i])) ++i;
    p.word = p.line.substr(0, i);
    p.args = strip(std::string_view(p.line).substr(i));
    return p;
}

// The context is created here when none is given. Scripting is bound first, then the built-in
// commands are declared, then the "selection" topic is added.
MyCmd::MyCmd(std::shared_ptr<ScriptContext> scripting)
    : scripting_(scripting ? std::move(scripting) : std::make_shared<ScriptContext>()) {
    bindShellScripting();
    declare(shellCommands());
    addHelpTopic("selection", kSelectionHelp);
}
MyCmd::~MyCmd() = default;

// Registers a visible command with no declared arguments. Any command whose lower-cased word is
// the same is replaced.
void MyCmd::addCommand(const std::string& word, Handler handler, const std::string& help) {
    addDeclared(word, std::move(handler), help, {}, false);
}

// The returned pointer keeps this snapshot alive for the caller even after changeTables publishes
// a newer one.
std::shared_ptr<const MyCmd::Tables> MyCmd::tables() const {
    std::lock_guard<std::mutex> lock(tablesMutex_);
    return tables_;
}

// Copy-on-write: the current tables are copied, changed and then published. The lock is held
// throughout, so concurrent changes run one after another and none is lost. `change` must not call
// tables() or changeTables, because the mutex is not recursive.
void MyCmd::changeTables(const std::function<void(Tables&)>& change) {
    std::lock_guard<std::mutex> lock(tablesMutex_);
    auto copy = std::make_shared<Tables>(*tables_);
    change(*copy);
    tables_ = std::move(copy);
}

// The key is lower-cased, so "Send" and "send" share one slot and the last registration wins. The
// typed spelling is kept in Command.word for exact matching in dispatch.
void MyCmd::addDeclared(const std::string& word, Handler handler, const std::string& help,
                        std::vector<ArgSpec> args, bool hidden) {
    changeTables([&](Tables& t) {
        t.commands[lower(word)] = Command{word, std::move(handler), help, hidden, std::move(args)};
    });
}

void MyCmd::addSubcommand(const std::string& prefix, const std::string& word, SubHandler handler,
                          const std::string& help) {
    changeTables([&](Tables& t) {
        // Sub-commands are keyed first by prefix (the command word plus "_", not lower-cased) and
        // then by the lower-cased word.
        t.subcommands[prefix][lower(word)] = SubCommand{word, std::move(handler), help, nullptr};
    });
}

void MyCmd::addParsedSubcommand(const std::string& prefix, const std::string& word, Syntax syntax,
                                std::function<CmdResult(const ParsedArgs&)> run) {
    // The Syntax is shared by the handler and the table entry, so completion reads the same
    // options and arguments that parsing uses. Each call builds a fresh parser.
    auto shared = std::make_shared<const Syntax>(std::move(syntax));
    SubHandler handler = [shared, run = std::move(run)](const SubArgs& args) {
        ArgumentParser parser(*shared);
        return run(parser.parseDeclared(args.isList ? args.list : shellSplit(args.text)));
    };
    changeTables([&](Tables& t) {
        t.subcommands[prefix][lower(word)] = SubCommand{word, std::move(handler), shared->helpText(), shared};
    });
}

void MyCmd::addWordsSubcommand(const std::string& prefix, const std::string& word, const std::string& help,
                               std::function<CmdResult(const std::vector<std::string>&)> run) {
    SubHandler handler = [help, run = std::move(run)](const SubArgs& args) -> CmdResult {
        std::vector<std::string> words = args.isList ? args.list : shellSplit(args.text);
        if (handleSubHelp(words, help)) return {};
        return run(words);
    };
    changeTables([&](Tables& t) {
        t.subcommands[prefix][lower(word)] = SubCommand{word, std::move(handler), help, nullptr};
    });
}

// Only the single word "-h" counts. "-h x" goes on to the sub-command's run.
bool MyCmd::handleSubHelp(const std::vector<std::string>& words, const std::string& help) {
    if (words.size() != 1 || words[0] != "-h") return false;
    msg(formatHelp(help));
    return true;
}

std::vector<MyCmd::Command> MyCmd::commandList() const {
    auto t = tables();
    std::vector<Command> out;
    for (const auto& [k, c] : t->commands) out.push_back(c);
    return out;
}

std::vector<MyCmd::SubCommand> MyCmd::subcommandList(const std::string& commandWord) const {
    auto t = tables();
    std::vector<SubCommand> out;
    // The prefix is built from commandWord as given, so it must match the spelling used when the
    // command was declared.
    auto it = t->subcommands.find(commandWord + "_");
    if (it == t->subcommands.end()) return out;
    for (const auto& [k, sub] : it->second) out.push_back(sub);
    return out;
}

void MyCmd::declare(const std::vector<CommandSpec>& table) {
    for (const auto& spec : table) declare(spec);
}

// A spec with run becomes a direct handler. Any other spec routes its arguments to its
// sub-commands, and its help gains a table of them.
void MyCmd::declare(const CommandSpec& spec) {
    const std::string prefix = spec.word + "_";
    Handler handler;
    std::string help = spec.help;
    if (spec.run) {
        handler = [this, run = spec.run](const std::string& args) { return run(*this, args); };
    } else {
        handler = [this, prefix](const std::string& args) {
            return dispatchSubcommand(prefix, SubArgs::fromText(args));
        };
        // The help lists the sub-commands with the first line of each one's help.
        std::size_t width = 0;
        // Padding aligns the summaries. For sub-commands "Send" and "ls", the width is 4 and "ls"
        // gets two extra spaces.
        for (const auto& sub : spec.subs) width = std::max(width, sub.word.size());
        help += "\nSub-commands:";
        for (const auto& sub : spec.subs) {
            // Word sub-commands are summarised by the first line of their help, parsed ones by
            // their description.
            std::string summary = sub.runWords ? sub.help.substr(0, sub.help.find('\n')) : sub.description;
            help += "\n   " + sub.word + std::string(width - sub.word.size(), ' ') + "   " + summary;
        }
    }
    addDeclared(spec.word, std::move(handler), help, spec.args, spec.hidden);
    for (const auto& sub : spec.subs) {
        if (sub.runWords) {
            addWordsSubcommand(prefix, sub.word, sub.help,
                               [this, run = sub.runWords](const std::vector<std::string>& words) {
                                   return run(*this, words);
                               });
        } else {
            // The program name in usage lines is written in lower case ("file send" for "Send").
            addParsedSubcommand(
                prefix, sub.word,
                Syntax{spec.word + " " + lower(sub.word), sub.description, sub.options, sub.args, sub.epilog},
                [this, run = sub.run](const ParsedArgs& parsed) { return run(*this, parsed); });
        }
    }
}

// Topic keys are stored as given, unlike command keys, which are lower-cased.
void MyCmd::addHelpTopic(const std::string& word, const std::string& text) {
    changeTables([&](Tables& t) { t.topics[word] = text; });
}

bool MyCmd::hasCommand(const std::string& word) const {
    return tables()->commands.count(lower(word)) > 0;
}

std::vector<std::string> MyCmd::commandWords() const {
    auto t = tables();
    std::vector<std::string> words;
    for (const auto& [k, c] : t->commands) words.push_back(c.word);
    return words;
}

namespace {

// Completion's view of the shell: a snapshot of the tables, the aliases as they are now, and the
// application's names.
class ShellCompletionSource : public CompletionSource {
  public:
    using Names = std::function<std::vector<CompletionName>(ArgKind)>;
    // Everything except the aliases is fixed when the source is built. Aliases are read from the
    // configuration on each call.
    ShellCompletionSource(std::vector<CompletionCommand> commands, std::vector<std::string> topics,
                          Names names, std::string prefix,
                          std::vector<std::pair<char, std::string>> shorthands)
        : commands_(std::move(commands)),
          topics_(std::move(topics)),
          names_(std::move(names)),
          prefix_(std::move(prefix)),
          shorthands_(std::move(shorthands)) {}

    std::vector<CompletionCommand> commands() const override { return commands_; }
    std::vector<std::pair<std::string, std::string>> aliases() const override {
        std::vector<std::pair<std::string, std::string>> out;
        auto view = conf().view();
        if (const IniSection* section = view->find("Aliases"))
            for (const auto& [name, expansion] : *section) out.emplace_back(name, expansion);
        return out;
    }
    std::vector<std::string> helpTopics() const override { return topics_; }
    std::vector<CompletionName> names(ArgKind kind) const override { return names_(kind); }
    std::string linePrefix() const override { return prefix_; }
    std::vector<std::pair<char, std::string>> shorthands() const override { return shorthands_; }

  private:
    std::vector<CompletionCommand> commands_;
    std::vector<std::string> topics_;
    Names names_;
    std::string prefix_;
    std::vector<std::pair<char, std::string>> shorthands_;
};

}  // namespace

// Builds the completion source from one snapshot, so every lookup during a completion sees the
// same tables. Hidden commands, and therefore their sub-commands, are left out. Sub-commands that
// carry a Syntax bring its options and arguments and are flagged true; word sub-commands bring
// only their word. Names are fetched through the callback only when completion asks for them.
CompletionResult MyCmd::complete(const std::string& line, std::size_t cursor) const {
    auto t = tables();
    std::vector<CompletionCommand> commands;
    for (const auto& [key, c] : t->commands) {
        if (c.hidden) continue;
        CompletionCommand cc{c.word, c.args, {}};
        auto subs = t->subcommands.find(c.word + "_");
        if (subs != t->subcommands.end())
            for (const auto& [k, s] : subs->second) {
                if (s.syntax)
                    cc.subs.push_back({s.word, s.syntax->options, s.syntax->args, true});
                else
                    cc.subs.push_back({s.word, {}, {}, false});
            }
        commands.push_back(std::move(cc));
    }
    std::vector<std::string> topics;
    for (const auto& [word, text] : t->topics) topics.push_back(word);
    ShellCompletionSource source(
        std::move(commands), std::move(topics), [this](ArgKind kind) { return completionNames(kind); },
        completionLinePrefix(), completionShorthands());
    return completeLine(line, cursor, source);
}

// With a program name "x" and two held messages, this gives "x (2)> ". With none held, it gives
// "x> ".
std::string MyCmd::prompt() const {
    std::size_t n = pendingMessageCount();
    if (n > 0) return programName + " (" + std::to_string(n) + ")> ";
    return programName + "> ";
}

// Splits on '\n' and keeps empty pieces. The loop runs while pos is less than or equal to the
// size, so a final newline yields a trailing empty line that is then trimmed.
std::string MyCmd::banner() const {
    // The banner text without surrounding blank lines.
    std::vector<std::string> lines;
    std::string t = bannerText;
    std::size_t pos = 0;
    while (pos <= t.size()) {
        auto nl = t.find('\n', pos);
        lines.push_back(t.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    while (!lines.empty() && strip(lines.front()).empty()) lines.erase(lines.begin());
    while (!lines.empty() && strip(lines.back()).empty()) lines.pop_back();
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    // A version containing a dot is called "version", as in "version 1.2". Any other value is
    // called "revision".
    std::string kind = version.find('.') != std::string::npos ? "version" : "revision";
    out += "\n" + programName + " " + kind + " " + version + ", type \"help\" or \"?\" for help.";
    return out;
}

// Rebuilds one line from argument words. An empty word becomes "", a double quote becomes \", a
// backslash before a single quote is dropped, and words containing whitespace are quoted. For
// example, {"send", "a b"} gives: send "a b".
std::string MyCmd::lineFromArgs(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string q;
        if (a.empty()) {
            q = "\"\"";
        } else {
            for (std::size_t k = 0; k < a.size(); ++k) {
                if (a[k] == '"') {
                    q += "\\\"";
                } else if (a[k] == '\\' && k + 1 < a.size() && a[k + 1] == '\'') {
                    q += '\'';
                    ++k;
                } else {
                    q += a[k];
                }
            }
            if (a.find_first_of(" \t\r\n") != std::string::npos) q = "\"" + q + "\"";
        }
        if (i) out += ' ';
        out += q;
    }
    return out;
}

// Any non-empty value of "debug" in Settings counts, whatever its text.
bool MyCmd::debugging() {
    auto v = conf().optGet("debug", "Settings");
    return v && !v->empty();
}

// One flag enables both the "!" shorthand in fixLine and the eval command. Turning it off removes
// the command under its key "eval".
void MyCmd::allowEval(bool allow) {
    evalAllowed_ = allow;
    if (allow)
        declare(evalCommand());
    else
        changeTables([](Tables& t) { t.commands.erase("eval"); });
}

// An exact case-insensitive match wins even when it is also a prefix of other words. Otherwise a
// unique prefix wins, no hit throws, and several hits are sorted and offered to the user. With
// {"set","settings","send"}, "set" gives "set", "sett" gives "settings", and "se" asks.
std::string MyCmd::matchWord(const std::string& typed, const std::vector<std::string>& words) const {
    std::string t = lower(typed);
    for (const auto& w : words)
        if (lower(w) == t) return w;
    std::vector<std::string> hits;
    for (const auto& w : words)
        if (lower(w).rfind(t, 0) == 0) hits.push_back(w);
    if (hits.size() == 1) return hits[0];
    if (hits.empty()) throw CommandError("No valid command matches \"" + t + "\"");
    std::sort(hits.begin(), hits.end());
    SelectOptions o;
    o.prompt = "Which command did you mean?";
    return selectMatch(hits, o);
}

// Replaces the first word while it names an alias (case-insensitively), as many times as needed.
// With forHelp, the first alias found is described instead of expanded.
std::string MyCmd::expandAliases(const std::string& input, bool forHelp) {
    auto view = conf().view();
    const IniSection* aliases = view->find("Aliases");
    if (!aliases) return input;
    std::string line = input;
    for (int round = 1; round <= 16; ++round) {
        // Fifteen expansions are allowed. Reaching round 16 throws, so an alias that expands to
        // itself fails instead of looping.
        if (round == 16) throw SyntaxError("Too many levels of alias expansion");
        std::string s = lstrip(line);
        auto ws = s.find_first_of(" \t\r\n\f\v");
        std::string first = s.substr(0, ws);
        std::string rest = ws == std::string::npos ? "" : lstrip(s.substr(ws));
        if (first.empty()) break;
        const std::string* expansion = nullptr;
        std::string aliasName;
        for (const auto& [k, v] : *aliases)
            if (lower(k) == lower(first)) {
                expansion = &v;
                aliasName = k;
                break;
            }
        if (!expansion) break;
        if (forHelp) return "Aliased to " + *expansion;
        const std::string& exp = *expansion;
        bool positional = false;
        for (std::size_t i = 0; i + 1 < exp.size(); ++i)
            if (exp[i] == '%' && std::isdigit(static_cast<unsigned char>(exp[i + 1]))) positional = true;
        // With %N markers, words are taken from the shell-split rest, and words that are not
        // referenced are dropped. Without markers, the rest is appended. For example, "copy %2 %1"
        // with "a b" gives "copy b a", and "run %2-" with "x y z" gives "run y z".
        if (positional) {
            std::vector<std::string> words = shellSplit(rest);
            std::string out;
            for (std::size_t i = 0; i < exp.size();) {
                if (exp[i] == '%' && i + 1 < exp.size() &&
                    std::isdigit(static_cast<unsigned char>(exp[i + 1]))) {
                    std::size_t j = i + 1;
                    while (j < exp.size() && std::isdigit(static_cast<unsigned char>(exp[j]))) ++j;
                    std::string digits = exp.substr(i + 1, j - i - 1);
                    // More than six digits are clamped before stoul, which avoids overflow. The
                    // clamped number then fails unless it is a %N- form.
                    std::size_t n = digits.size() > 6 ? 1000000 : std::stoul(digits);
                    bool toEnd = j < exp.size() && exp[j] == '-';
                    // %0 always fails, and so does a plain %N past the last word. A %N- form past
                    // the end yields nothing.
                    if (n == 0 || (!toEnd && n > words.size()))
                        throw SyntaxError("Alias " + aliasName + " needs argument %" + digits +
                                          ", which was not given");
                    if (toEnd) {
                        std::vector<std::string> tail;
                        if (n <= words.size())
                            tail.assign(words.begin() + static_cast<long>(n - 1), words.end());
                        out += shellJoin(tail);
                        i = j + 1;
                    } else {
                        out += words[n - 1];
                        i = j;
                    }
                } else {
                    out += exp[i++];
                }
            }
            line = out;
        } else {
            line = strip(exp + " " + rest);
        }
    }
    return line;
}

// Normalises a typed line before dispatch. For example, with unique prefixes, "he sen" becomes
// "help send": the help argument is fixed again with forHelp, so its word is completed but not
// alias-expanded, and the recursion stops there.
std::string MyCmd::fixLine(const std::string& input, bool forHelp) {
    std::string line = forHelp ? input : expandAliases(input, false);
    if (strip(line).empty()) return line;
    if (evalAllowed_) {
        std::string s = lstrip(line);
        if (!s.empty() && s[0] == '!') line = "eval " + s.substr(1);
    }
    ParsedLine p = parseLine(line);
    std::string word = p.word;
    line = p.line;
    if (!word.empty()) {
        try {
            std::string reg = matchWord(word, commandWords());
            // After parseLine strips the line, the word starts it, so the first occurrence found
            // is the word itself.
            auto at = line.find(word);
            if (at != std::string::npos) line.replace(at, word.size(), reg);
            word = reg;
        } catch (const Error&) {
            // An unmatched or cancelled word leaves the line as typed.
        }
    }
    if (!forHelp && word == "help") {
        auto at = line.find(word);
        std::string rest = lstrip(line.substr(at + word.size()));
        line = "help " + fixLine(rest, true);
    }
    return line;
}

// The lookup is case-insensitive, but the typed word must then equal the registered spelling
// exactly. fixLine is what turns "SEND" or "se" into the registered word.
CmdResult MyCmd::dispatch(const std::string& line) {
    ParsedLine p = parseLine(line);
    if (p.line.empty()) {
        emptyline();
        return {};
    }
    if (p.word.empty()) {
        safePrint("*** Unknown syntax: " + p.line);
        return {};
    }
    auto t = tables();
    auto it = t->commands.find(lower(p.word));
    if (it == t->commands.end() || it->second.word != p.word) {
        safePrint("*** Unknown syntax: " + p.line);
        return {};
    }
    // "-h" alone asks any command for its help; the command itself never sees it.
    if (p.args == "-h") {
        if (it->second.help.empty())
            safePrint("*** No help on " + p.word);
        else
            msg(formatHelp(it->second.help));
        return {};
    }
    Handler h = it->second.handler;
    return h(p.args);
}

// From a terminal, the command thread needs three EOFs in a row to quit, and any other line resets
// the count. Without a terminal, the first "EOF" is dispatched. Errors are reported here, and an
// empty result is returned so the loop goes on.
CmdResult MyCmd::onecmd(const std::string& line) {
    // End-of-input counting belongs to the command loop; commands run by triggers and plug-ins on
    // other threads leave it alone.
    if (onCommandThread()) {
        if (line == "EOF" && Console::instance().stdinIsTerminal()) {
            if (++eofCount_ < 3) {
                msg("EOF ignored; need three to quit from a terminal");
                return {};
            }
        } else {
            eofCount_ = 0;
        }
    }
    try {
        return dispatch(fixLine(line));
    } catch (const KeyboardInterrupt&) {
        msg("Keyboard interrupt");
    } catch (...) {
        std::string text = err();
        if (!text.empty()) msg(text);
    }
    return {};
}

// The first word picks a sub-command by matchWord among the registered words. The remaining words
// are passed on as a list, or rejoined as text when the input was text.
CmdResult MyCmd::dispatchSubcommand(const std::string& prefix, const SubArgs& args) {
    auto t = tables();
    static const std::map<std::string, SubCommand> none;
    auto found = t->subcommands.find(prefix);
    const auto& table = found == t->subcommands.end() ? none : found->second;
    std::vector<std::string> words;
    for (const auto& [k, s] : table) words.push_back(s.word);
    std::vector<std::string> sorted = words;
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
    // No sub-command word, text that cannot be split, or a ValueError from matching all give this
    // error, which lists the choices sorted case-insensitively.
    CommandError mustBe("Subcommand must be one of: " + join(sorted));

    std::string word;
    SubArgs rest;
    if (args.isList) {
        if (args.list.empty()) throw mustBe;
        word = args.list[0];
        rest = SubArgs::fromList(std::vector<std::string>(args.list.begin() + 1, args.list.end()));
    } else {
        std::vector<std::string> split;
        try {
            split = shellSplit(args.text);
        } catch (const ValueError&) {
            throw mustBe;
        }
        if (split.empty()) throw mustBe;
        word = split[0];
        rest = SubArgs::fromText(shellJoin(std::vector<std::string>(split.begin() + 1, split.end())));
    }
    std::string reg;
    try {
        reg = matchWord(word, words);
    } catch (const ValueError&) {
        throw mustBe;
    }
    // reg is one of the registered words, so its lower-cased key is present.
    SubHandler h = table.at(lower(reg)).handler;
    return h(rest);
}

// With arguments, one command runs and its result becomes the exit code: stop gives 1, an integer
// gives itself, a string is printed to stderr and gives 1, and anything else gives 0. Without
// arguments, the interactive loop runs until a command returns stop.
int MyCmd::run(const std::vector<std::string>& args) {
    plat = conf().plat;
    justOneCommand = false;
    resetStampClock();
    if (!args.empty()) {
        justOneCommand = true;
        std::string line = lineFromArgs(args);
        if (!isValidUtf8(line)) line = utf8Repair(line);
        CmdResult r = onecmd(line);
        flushMessages(-1);
        if (std::holds_alternative<CmdStop>(r)) return 1;
        if (auto* i = std::get_if<long long>(&r)) return static_cast<int>(*i);
        if (auto* s = std::get_if<std::string>(&r)) {
            std::cerr << *s << std::endl;
            return 1;
        }
        return 0;
    }
    safePrint(banner());
    // The prompt is redrawn when held event output changes its pending count.
    Console::instance().setPromptSource([this] { return prompt(); });
    Console::instance().setCompleter(
        [this](const std::string& line, std::size_t cursor) { return complete(line, cursor); });
    while (true) {
        auto l = Console::instance().readLine(prompt(), true);
        // Flushes output held during the read before the command runs, so it appears above the
        // command's own output.
        flushMessages(-1);
        std::string line;
        if (!l) {
            // End of input becomes the "EOF" command, which onecmd counts at a terminal.
            line = "EOF";
        } else if (*l == "KeyboardInterrupt") {
            // Ctrl+C at the prompt: taken as typed, but never through the standing prefix.
            line = *l;
        } else {
            line = precmd(*l);
        }
        if (isStop(onecmd(line))) break;
    }
    flushMessages(-1);
    return 0;
}

}  // namespace orvane
