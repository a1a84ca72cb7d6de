#include "shell/mycmd.h"
#include "support/text.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "config/conf.h"
#include "shell/argparse.h"
#include "shell/console.h"
#include "shell/option_sections.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/errors.h"
#include "support/interrupt.h"
#include "support/shellwords.h"
#include "support/utils.h"

namespace orvane {

namespace {

bool isIdent(char c) {
    return (static_cast<unsigned char>(c) < 0x80 && std::isalnum(static_cast<unsigned char>(c))) || c == '_';
}

const char* const kProtectedAliasWords[] = {"about", "alias", "errtrace", "eof", "exit", "help", "quit"};

// Python-style columns: words go down the columns first; the fewest rows whose columns fit.
std::string columnize(const std::vector<std::string>& list, std::size_t displayWidth) {
    if (list.empty()) return "<empty>\n";
    std::size_t size = list.size();
    if (size == 1) return list[0] + "\n";
    std::size_t nrows = 0, ncols = 0;
    std::vector<std::size_t> colwidths;
    bool fits = false;
    for (nrows = 1; nrows < size; ++nrows) {
        ncols = (size + nrows - 1) / nrows;
        colwidths.clear();
        long totwidth = -2;
        for (std::size_t col = 0; col < ncols; ++col) {
            std::size_t colwidth = 0;
            for (std::size_t row = 0; row < nrows; ++row) {
                std::size_t i = row + nrows * col;
                if (i >= size) break;
                colwidth = std::max(colwidth, utf8Length(list[i]));
            }
            colwidths.push_back(colwidth);
            totwidth += static_cast<long>(colwidth) + 2;
            if (totwidth > static_cast<long>(displayWidth)) break;
        }
        if (totwidth <= static_cast<long>(displayWidth)) {
            fits = true;
            break;
        }
    }
    if (!fits) {
        nrows = size;
        ncols = 1;
        colwidths = {0};
    }
    std::string out;
    for (std::size_t row = 0; row < nrows; ++row) {
        std::vector<std::string> texts;
        for (std::size_t col = 0; col < ncols; ++col) {
            std::size_t i = row + nrows * col;
            texts.push_back(i < size ? list[i] : "");
        }
        while (!texts.empty() && texts.back().empty()) texts.pop_back();
        for (std::size_t col = 0; col < texts.size(); ++col) {
            std::size_t w = col < colwidths.size() ? colwidths[col] : 0;
            std::size_t len = utf8Length(texts[col]);
            if (len < w) texts[col] += std::string(w - len, ' ');
        }
        for (std::size_t col = 0; col < texts.size(); ++col) out += (col ? "  " : "") + texts[col];
        out += "\n";
    }
    return out;
}

// ---- the shell's own commands ----

CmdResult do_print(MyCmd&, const std::string& args) {
    msg(args);
    return {};
}

CmdResult do_quit(MyCmd&, const std::string&) {
    msg("Quit");
    return CmdStop{};
}

CmdResult do_errTrace(MyCmd&, const std::string&) {
    msg(errTrace());
    return {};
}

CmdResult do_clear(MyCmd& shell, const std::string&) {
    std::fflush(stdout);
    try {
        runCommandArgs({shell.plat == "windows" ? "cls" : "clear"});
    } catch (const Error&) {
        // No clearing program: nothing to do.
    }
    return std::string();
}

CmdResult do_about(MyCmd& shell, const std::string&) {
    msg(shell.aboutText());
    return {};
}

CmdResult do_eval(MyCmd& shell, const std::string& args) {
    msg(shell.scripting().eval(args));
    return {};
}

const std::vector<CommandSpec> kShellCommands = {
    {"print", "Print the given text.\nUsage: print [text]", do_print, {optionalArg("text", ArgKind::text)}},
    {"quit", "Quit the program.", do_quit},
    {"exit", "Quit the program (same as quit).", do_quit},
    {"eof", "Quit the program; end of input (Ctrl+D, three times at a terminal) does this.", do_quit},
    {"errTrace",
     "Show where the most recent error was raised.\n"
     "Prints the code positions the last failure passed through, from where it was caught to\n"
     "where it was raised, or \"No error has been recorded yet.\"",
     do_errTrace},
    {"clear", "Clear the screen.", do_clear},
    {"cls", "Clear the screen (same as clear).", do_clear},
    {"about", "Show the program's name, legal notice and version.", do_about},
    {"help",
     "List the commands, or show help on a command, sub-command or topic.\n"
     "Usage: help [command [subcommand ...]]   or   ? [command ...]\n"
     "Words may be abbreviated as long as they stay unique: \"help allsum\" shows the help of\n"
     "allSummary and \"help account l\" that of the list sub-command of account.",
     [](MyCmd& shell, const std::string& args) { return shell.do_help(args); },
     {manyArgs("command", ArgKind::command)}},
    {"alias",
     "Define, show or remove aliases (your own command words).\n"
     "Usage:\n"
     "   alias                       list all aliases\n"
     "   alias name                  show one alias\n"
     "   alias name expansion        define an alias\n"
     "   alias -name [name ...]      remove aliases\n"
     "In an expansion, %1, %2 ... stand for the words typed after the alias, and %2- for the\n"
     "second word and all that follow. Without any %<n>, the typed words are appended.\n"
     "Example: alias pr1 print Parameter 1 is %1 and the rest are %2-\n"
     "Aliases are kept in the options file. The words about, alias, errTrace, eof, exit, help\n"
     "and quit (and their abbreviations) cannot be aliases.",
     [](MyCmd& shell, const std::string& args) { return shell.do_alias(args); },
     {optionalArg("name", ArgKind::text), optionalArg("expansion", ArgKind::command)}},
};

// Declared when the statement escape is enabled; never listed by help.
const CommandSpec kEvalCommand = {
    "eval",
    "Evaluate an expression or run a statement in the scripting context.\n"
    "Usage: eval <text>   or   !<text>\n"
    "The value of an expression is printed (\"eval 2+3\" prints 5); text that is not an\n"
    "expression runs as a statement. The context holds the objects app and conf.",
    do_eval,
    {arg("text", ArgKind::text)},
    {},
    true,
};

}  // namespace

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

MyCmd::MyCmd() : scripting_(std::make_unique<ScriptContext>()) {
    declare(kShellCommands);
    addHelpTopic("selection", kSelectionHelp);
}
MyCmd::~MyCmd() = default;

void MyCmd::addCommand(const std::string& word, Handler handler, const std::string& help) {
    addDeclared(word, std::move(handler), help, {}, false);
}

void MyCmd::addDeclared(const std::string& word, Handler handler, const std::string& help,
                        std::vector<ArgSpec> args, bool hidden) {
    commands_[lower(word)] = Command{word, std::move(handler), help, hidden, std::move(args)};
}

void MyCmd::addSubcommand(const std::string& prefix, const std::string& word, SubHandler handler,
                          const std::string& help) {
    subcommands_[prefix][lower(word)] = SubCommand{word, std::move(handler), help, nullptr};
}

void MyCmd::addParsedSubcommand(const std::string& prefix, const std::string& word, Syntax syntax,
                                std::function<CmdResult(const ParsedArgs&)> run) {
    auto shared = std::make_shared<const Syntax>(std::move(syntax));
    SubHandler handler = [shared, run = std::move(run)](const SubArgs& args) {
        ArgumentParser parser(*shared);
        return run(parser.parseDeclared(args.isList ? args.list : shellSplit(args.text)));
    };
    subcommands_[prefix][lower(word)] = SubCommand{word, std::move(handler), shared->helpText(), shared};
}

void MyCmd::addWordsSubcommand(const std::string& prefix, const std::string& word, const std::string& help,
                               std::function<CmdResult(const std::vector<std::string>&)> run) {
    SubHandler handler = [help, run = std::move(run)](const SubArgs& args) -> CmdResult {
        std::vector<std::string> words = args.isList ? args.list : shellSplit(args.text);
        if (words.size() == 1 && words[0] == "-h") {
            msg(formatHelp(help));
            return {};
        }
        return run(words);
    };
    subcommands_[prefix][lower(word)] = SubCommand{word, std::move(handler), help, nullptr};
}

std::vector<const MyCmd::Command*> MyCmd::commandList() const {
    std::vector<const Command*> out;
    for (const auto& [k, c] : commands_) out.push_back(&c);
    return out;
}

std::vector<const MyCmd::SubCommand*> MyCmd::subcommandList(const std::string& commandWord) const {
    std::vector<const SubCommand*> out;
    auto it = subcommands_.find(commandWord + "_");
    if (it == subcommands_.end()) return out;
    for (const auto& [k, s] : it->second) out.push_back(&s);
    return out;
}

void MyCmd::declare(const std::vector<CommandSpec>& table) {
    for (const auto& spec : table) declare(spec);
}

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
        for (const auto& sub : spec.subs) width = std::max(width, sub.word.size());
        help += "\nSub-commands:";
        for (const auto& sub : spec.subs) {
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
            addParsedSubcommand(
                prefix, sub.word,
                Syntax{spec.word + " " + sub.word, sub.description, sub.options, sub.args, sub.epilog},
                [this, run = sub.run](const ParsedArgs& parsed) { return run(*this, parsed); });
        }
    }
}

void MyCmd::addHelpTopic(const std::string& word, const std::string& text) {
    topics_[word] = text;
}

bool MyCmd::hasCommand(const std::string& word) const {
    return commands_.count(lower(word)) > 0;
}

std::vector<std::string> MyCmd::commandWords() const {
    std::vector<std::string> words;
    for (const auto& [k, c] : commands_) words.push_back(c.word);
    return words;
}

std::string MyCmd::prompt() const {
    std::size_t n = pendingMessageCount();
    if (n > 0) return programName + " (" + std::to_string(n) + ")> ";
    return programName + "> ";
}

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
    std::string kind = version.find('.') != std::string::npos ? "version" : "revision";
    out += "\n" + programName + " " + kind + " " + version + ", type \"help\" or \"?\" for help.";
    return out;
}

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

bool MyCmd::debugging() {
    auto v = conf().optGet("debug", "Settings");
    return v && !v->empty();
}

void MyCmd::allowEval(bool allow) {
    evalAllowed_ = allow;
    if (allow)
        declare(kEvalCommand);
    else
        commands_.erase("eval");
}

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

std::string MyCmd::expandAliases(const std::string& input, bool forHelp) {
    auto view = conf().view();
    const IniSection* aliases = view->find("Aliases");
    if (!aliases) return input;
    std::string line = input;
    for (int round = 1; round <= 16; ++round) {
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
        if (positional) {
            std::vector<std::string> words = shellSplit(rest);
            std::string out;
            for (std::size_t i = 0; i < exp.size();) {
                if (exp[i] == '%' && i + 1 < exp.size() &&
                    std::isdigit(static_cast<unsigned char>(exp[i + 1]))) {
                    std::size_t j = i + 1;
                    while (j < exp.size() && std::isdigit(static_cast<unsigned char>(exp[j]))) ++j;
                    std::string digits = exp.substr(i + 1, j - i - 1);
                    std::size_t n = digits.size() > 6 ? 1000000 : std::stoul(digits);
                    bool toEnd = j < exp.size() && exp[j] == '-';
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
    auto it = commands_.find(lower(p.word));
    if (it == commands_.end() || it->second.word != p.word) {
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

CmdResult MyCmd::onecmd(const std::string& line) {
    if (line == "EOF" && Console::instance().stdinIsTerminal()) {
        if (++eofCount_ < 3) {
            msg("EOF ignored; need three to quit from a terminal");
            return {};
        }
    } else {
        eofCount_ = 0;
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

CmdResult MyCmd::dispatchSubcommand(const std::string& prefix, const SubArgs& args) {
    auto& table = subcommands_[prefix];
    std::vector<std::string> words;
    for (const auto& [k, s] : table) words.push_back(s.word);
    std::vector<std::string> sorted = words;
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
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
    SubHandler h = table[lower(reg)].handler;
    return h(rest);
}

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
    while (true) {
        auto l = Console::instance().readLine(prompt(), true);
        flushMessages(-1);
        std::string line;
        if (!l) {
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

// ---- help and aliases ----

std::string MyCmd::helpText(const std::string& name) const {
    auto it = commands_.find(lower(name));
    if (it != commands_.end() && it->second.word == name) return it->second.help;
    for (const auto& [prefix, table] : subcommands_) {
        if (name.rfind(prefix, 0) != 0) continue;
        auto s = table.find(lower(name.substr(prefix.size())));
        if (s != table.end() && s->second.word == name.substr(prefix.size())) return s->second.help;
    }
    return {};
}

std::string MyCmd::formatHelp(const std::string& input) {
    std::string text;
    for (char c : input) {
        if (c == '\t')
            text += "   ";
        else
            text += c;
    }
    bool allCount = false;
    if (!text.empty() && text[0] == '\n') {
        text.erase(0, 1);
        allCount = true;
    }
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (true) {
        auto nl = text.find('\n', pos);
        lines.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    std::size_t margin = std::string::npos;
    for (std::size_t i = allCount ? 0 : 1; i < lines.size(); ++i) {
        if (strip(lines[i]).empty()) continue;
        margin = std::min(margin, lines[i].find_first_not_of(' '));
    }
    if (margin == std::string::npos) margin = 0;
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        if (i > 0 || allCount) {
            std::size_t lead = l.find_first_not_of(' ');
            if (lead == std::string::npos) lead = l.size();
            l.erase(0, std::min(margin, lead));
        }
        if (i) out += '\n';
        out += l;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

void MyCmd::printHelpListing() {
    std::vector<std::string> documented, undocumented, misc;
    for (const auto& [k, c] : commands_) {
        if (c.hidden) continue;
        (c.help.empty() ? undocumented : documented).push_back(c.word);
    }
    for (const auto& [word, text] : topics_)
        if (!commands_.count(lower(word))) misc.push_back(word);
    std::sort(documented.begin(), documented.end());
    std::sort(undocumented.begin(), undocumented.end());
    std::sort(misc.begin(), misc.end());
    std::string out = "\n";
    auto block = [&out](const std::string& header, const std::vector<std::string>& words) {
        if (words.empty()) return;
        out += header + "\n" + std::string(header.size(), '=') + "\n";
        out += columnize(words, 79);
        out += "\n";
    };
    block("Documented commands (type help <topic>):", documented);
    block("Miscellaneous help topics:", misc);
    block("Undocumented commands:", undocumented);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    safePrint(out);
}

CmdResult MyCmd::do_help(const std::string& args) {
    std::string text = strip(args);
    if (text.empty()) {
        printHelpListing();
        return {};
    }
    std::string aliased = expandAliases(text, true);
    if (aliased.rfind("Aliased to ", 0) == 0 && aliased != text) {
        msg(aliased);
        return {};
    }
    // Walk the words through commands and sub-commands by unique prefixes.
    std::vector<std::string> words;
    {
        std::string cur;
        for (char c : text) {
            if (c == ' ' || c == '\t') {
                if (!cur.empty()) words.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) words.push_back(cur);
    }
    std::vector<std::string> allNames = commandWords();
    for (const auto& [prefix, table] : subcommands_)
        for (const auto& [k, s] : table) allNames.push_back(prefix + s.word);
    std::string name;
    bool ok = true;
    for (std::size_t i = 0; i < words.size() && ok; ++i) {
        std::vector<std::string> hits;
        if (i == 0) {
            for (const auto& w : commandWords())
                if (lower(w).rfind(lower(words[0]), 0) == 0) hits.push_back(w);
        } else {
            std::string want = lower(name + "_" + words[i]);
            for (const auto& n : allNames)
                if (lower(n).rfind(want, 0) == 0) hits.push_back(n);
        }
        if (hits.size() != 1) {
            ok = false;
        } else {
            name = hits[0];
        }
    }
    if (ok && !name.empty()) {
        std::string h = helpText(name);
        if (!h.empty()) {
            msg(formatHelp(h));
            return {};
        }
    }
    auto topic = topics_.find(text);
    if (topic != topics_.end()) {
        msg(formatHelp(topic->second));
        return {};
    }
    auto it = commands_.find(lower(text));
    if (it != commands_.end() && it->second.word == text && !it->second.help.empty()) {
        safePrint(it->second.help);
        return {};
    }
    safePrint("*** No help on " + text);
    return {};
}

CmdResult MyCmd::do_alias(const std::string& args) {
    conf().load();
    std::string line = strip(args);
    if (line.empty()) {
        msg(sectionListing("Aliases", "Aliases:", "No aliases"));
        return {};
    }
    if (line[0] == '-') {
        std::vector<std::string> names = removalNames(line.substr(1));
        if (names.empty()) throw SyntaxError("Must specify an alias to remove");
        auto messages = removeSectionEntries(
            "Aliases", names, [](const std::string& n) { return "Alias " + n + " removed"; },
            [](const std::string& n) { return "No " + n + " alias"; });
        for (const auto& m : messages) msg(m);
        return {};
    }
    auto ws = line.find_first_of(" \t");
    std::string name = lower(line.substr(0, ws));
    std::string expansion = ws == std::string::npos ? "" : lstrip(line.substr(ws));
    for (const char* p : kProtectedAliasWords)
        if (std::string(p).rfind(name, 0) == 0) throw ValueError(name + " is not allowed as an alias");
    if (expansion.empty()) {
        auto v = conf().optGet(name, "Aliases");
        msg(v ? name + " aliased to " + *v : "No " + name + " alias");
        return {};
    }
    setSectionEntry("Aliases", name, expansion);
    msg(name + " aliased to " + expansion);
    return {};
}

}  // namespace orvane
