// The shell's own commands (print, quit, exit, eof, errTrace, clear, cls, about, help, alias and
// eval), the help listing and walk, help text formatting, and the alias command.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/conf.h"
#include "shell/mycmd.h"
#include "shell/option_sections.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/errors.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

namespace {

// A new alias name is refused when it is a prefix of any of these words, so "q" or "hel" are
// rejected as well as the full words.
const char* const kProtectedAliasWords[] = {"about", "alias", "errtrace", "eof", "exit", "help", "quit"};

// Python-style columns: words go down the columns first; the fewest rows whose columns fit.
std::string columnize(const std::vector<std::string>& list, std::size_t width) {
    // An empty list still yields one line, so callers always get text ending in a newline.
    if (list.empty()) return "<empty>\n";
    std::size_t size = list.size();
    // One word needs no layout search; the loop below also only tries fewer rows than words.
    if (size == 1) return list[0] + "\n";
    std::size_t nrows = 0, ncols = 0;
    std::vector<std::size_t> colwidths;
    bool fits = false;
    // Tries row counts upward and keeps the first that fits, which gives the fewest rows. Words
    // fill columns top to bottom: with 5 words and 2 rows, ncols is 3 and the columns hold indices
    // {0,1}, {2,3} and {4}.
    for (nrows = 1; nrows < size; ++nrows) {
        ncols = (size + nrows - 1) / nrows;
        colwidths.clear();
        // Each column adds its width plus the two-space gap, and starting at -2 cancels the gap
        // after the last column. Widths 4 and 6 give -2+6+8 = 12, which is 4+2+6.
        long totwidth = -2;
        for (std::size_t col = 0; col < ncols; ++col) {
            std::size_t colwidth = 0;
            for (std::size_t row = 0; row < nrows; ++row) {
                std::size_t i = row + nrows * col;
                if (i >= size) break;
                colwidth = std::max(colwidth, displayWidth(list[i]));
            }
            colwidths.push_back(colwidth);
            totwidth += static_cast<long>(colwidth) + 2;
            // Once the row is already too wide, the remaining columns need not be measured.
            if (totwidth > static_cast<long>(width)) break;
        }
        if (totwidth <= static_cast<long>(width)) {
            fits = true;
            break;
        }
    }
    // When no layout with fewer rows fits, each word gets its own row; a zero width means no
    // padding.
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
            std::size_t len = displayWidth(texts[col]);
            // Padding goes by display width rather than byte count, so wide or multi-byte
            // characters still line up.
            if (len < w) texts[col] += std::string(w - len, ' ');
        }
        for (std::size_t col = 0; col < texts.size(); ++col) out += (col ? "  " : "") + texts[col];
        out += "\n";
    }
    return out;
}

CmdResult do_print(MyCmd&, const std::string& args) {
    // The argument text is printed exactly as it was passed.
    msg(args);
    return {};
}

CmdResult do_quit(MyCmd&, const std::string&) {
    msg("Quit");
    // quit, exit and eof all share this handler, so any of them stops the shell the same way.
    return CmdStop{};
}

CmdResult do_errTrace(MyCmd&, const std::string&) {
    msg(errTrace());
    return {};
}

CmdResult do_clear(MyCmd& shell, const std::string&) {
    // Flushes output still buffered here before the external program runs, so it is not written
    // after the screen has been cleared.
    std::fflush(stdout);
    try {
        // The clearing program is chosen by the platform name; if running it fails, the error is
        // swallowed below.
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
    // Failures from eval (syntax or Lua errors) propagate to the caller as exceptions; only a
    // successful result's text is printed.
    msg(shell.scripting().eval(args));
    return {};
}

}  // namespace

const std::vector<CommandSpec>& shellCommands() {
    // Built once on first use and shared afterwards; each entry gives the command word, its help
    // text, its handler and its argument specs.
    static const std::vector<CommandSpec> table = {
        {"print",
         "Print the given text.\nUsage: print [text]",
         do_print,
         {optionalArg("text", ArgKind::text)}},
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
         {manyArgs("command", ArgKind::helpTopic)}},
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

    return table;
}

// Declared when the statement escape is enabled; never listed by help.
const CommandSpec& evalCommand() {
    // Kept apart from the shell's main command table so it is declared only when the statement
    // escape is enabled.
    static const CommandSpec eval = {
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
    return eval;
}

// ---- help and aliases ----

std::string MyCmd::helpText(const std::string& name) const {
    auto t = tables();
    // Lookup is by lower-cased key, but the stored word must match exactly, so "allsummary" finds
    // the entry for "allSummary" yet returns no help.
    auto it = t->commands.find(lower(name));
    if (it != t->commands.end() && it->second.word == name) return it->second.help;
    // A sub-command's full name is its table's prefix followed by its word; the rest of the name
    // after the prefix is matched with the same exact-case rule.
    for (const auto& [prefix, table] : t->subcommands) {
        if (name.rfind(prefix, 0) != 0) continue;
        auto s = table.find(lower(name.substr(prefix.size())));
        if (s != table.end() && s->second.word == name.substr(prefix.size())) return s->second.help;
    }
    return {};
}

std::string MyCmd::formatHelp(const std::string& input) {
    std::string text;
    for (char c : input) {
        // Tabs become three spaces before indentation is measured, so tab and space indents share
        // one margin.
        if (c == '\t')
            text += "   ";
        else
            text += c;
    }
    bool allCount = false;
    // A leading newline means the first line is indented like the rest; without it, the first line
    // is kept as is and left out of the margin.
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
        // The margin is the smallest indent among non-blank lines: for "Usage:\n    a\n      b" it
        // is 4, giving "Usage:\na\n  b".
        margin = std::min(margin, lines[i].find_first_not_of(' '));
    }
    if (margin == std::string::npos) margin = 0;
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        if (i > 0 || allCount) {
            std::size_t lead = l.find_first_not_of(' ');
            // A blank or all-space line has no non-space character, so up to the whole line is
            // removed.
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
    auto t = tables();
    for (const auto& [k, c] : t->commands) {
        // Hidden commands appear in neither group; commands without help text are listed
        // separately.
        if (c.hidden) continue;
        (c.help.empty() ? undocumented : documented).push_back(c.word);
    }
    // A topic whose word is also a command (compared in lower case) is listed only with the
    // commands.
    for (const auto& [word, text] : t->topics)
        if (!t->commands.count(lower(word))) misc.push_back(word);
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
    // The blank line after the last block is dropped.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    safePrint(out);
}

CmdResult MyCmd::do_help(const std::string& args) {
    std::string text = strip(args);
    if (text.empty()) {
        printHelpListing();
        return {};
    }
    // When the text names an alias, its expansion report is shown instead of any help.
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
    auto t = tables();
    for (const auto& [prefix, table] : t->subcommands)
        for (const auto& [k, s] : table) allNames.push_back(prefix + s.word);
    std::string name;
    bool ok = true;
    // The first word must begin exactly one command word, case-insensitively; each later word
    // extends the name as name + "_" + word and must begin exactly one command or sub-command
    // name. For "help account l" the second step looks for names starting with "account_l". No hit
    // or several hits end the walk as failed.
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
    // A successful walk shows the help of the resolved name; if that name has no help, the
    // exact-text lookups below still run.
    if (ok && !name.empty()) {
        std::string h = helpText(name);
        if (!h.empty()) {
            msg(formatHelp(h));
            return {};
        }
    }
    // The fallbacks need the exact text: first a help topic, then a command word with matching
    // case, whose help is printed without formatting.
    auto topic = t->topics.find(text);
    if (topic != t->topics.end()) {
        msg(formatHelp(topic->second));
        return {};
    }
    auto it = t->commands.find(lower(text));
    if (it != t->commands.end() && it->second.word == text && !it->second.help.empty()) {
        safePrint(it->second.help);
        return {};
    }
    safePrint("*** No help on " + text);
    return {};
}

CmdResult MyCmd::do_alias(const std::string& args) {
    // The shared section handler lists, shows, defines or removes entries of the Aliases section,
    // using these messages.
    runSectionCommand(
        args, {.section = "Aliases",
               .heading = "Aliases:",
               .none = "No aliases",
               .nothingToRemove = "Must specify an alias to remove",
               .removed = [](const std::string& n) { return "Alias " + n + " removed"; },
               .missing = [](const std::string& n) { return "No " + n + " alias"; },
               .shown = [](const std::string& n, const std::string& v) { return n + " aliased to " + v; },
               .set = [](const std::string& n, const std::string& v) { return n + " aliased to " + v; },
               .check =
                   [](const std::string& name, bool) {
                       // Runs on the name being defined; the thrown ValueError stops the
                       // definition.
                       for (const char* p : kProtectedAliasWords)
                           if (std::string(p).rfind(name, 0) == 0)
                               throw ValueError(name + " is not allowed as an alias");
                   }});
    return {};
}

}  // namespace orvane
