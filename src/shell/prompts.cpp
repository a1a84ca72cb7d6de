/*
 * Implements the short dialogues commands use and the small text and process helpers that go with
 * them. Every read checks requireNoModelHeld and personAtKeyboard first, then goes to the Console
 * singleton. Answers that mean Ctrl+C arrive as the text "KeyboardInterrupt", and each caller
 * decides whether that means "no", a failure or KeyboardInterrupt. selectIndices shows a numbered
 * list through msg, reads with input_withoutHistory and uses parseMultipleSelection for multiple
 * choices. launchURL builds a list of candidate launchers and runs them in order through
 * runCommandArgs.
 */
#include "shell/prompts.h"
#include "support/text.h"

#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "config/conf.h"
#include "shell/command_context.h"
#include "shell/console.h"
#include "shell/output.h"
#include "support/errors.h"
#include "support/held_output.h"
#include "support/shellwords.h"
#include "support/unicode.h"
#include "support/utils.h"

// posix_spawnp is given this environment, so the spawned program inherits the shell's environment
// variables.
extern char** environ;

namespace orvane {

const char* const kSelectionHelp = R"(Handling Selection Lists:
When a command finds several matches it shows a numbered list and asks for a selection.
Where only one item may be chosen, type its number; press Enter (or type 0) to cancel.
Where several may be chosen:
   Type one number, or several separated by blanks or commas: 2, 4 7
   Type a range with a dash: 6-9 (6..9 works too)
   Combine them: 2, 4, 6-9, 12
   Put ! in front to select all but those: !3 5 6-9
   Type all to select every item.
Press Enter on an empty line to cancel.)";

namespace {
// Accepts only an optional sign followed by digits after stripping blanks: " -12 " gives -12,
// while "+", "1.5" and "" give false. A digit run too long for long long makes stoll throw, which
// is also reported as false.
bool parseWhole(std::string_view s, long long& out) {
    std::string t = strip(s);
    if (t.empty()) return false;
    std::size_t i = 0;
    if (t[0] == '+' || t[0] == '-') i = 1;
    if (i >= t.size()) return false;
    for (std::size_t k = i; k < t.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(t[k]))) return false;
    try {
        out = std::stoll(t);
    } catch (...) {
        return false;
    }
    return true;
}
}  // namespace

namespace {
// The console gives Ctrl+C as the text "KeyboardInterrupt". Where the answer is free text (a
// message, a password) that text must never be taken as typed: it cancels the command instead,
// and the shell reports "Keyboard interrupt".
bool isInterrupt(const std::optional<std::string>& line) {
    // The match is exact and case-sensitive; confirm does its own lowercase comparison instead.
    return line && *line == "KeyboardInterrupt";
}
}  // namespace

namespace {
// An answer is never awaited while a server's model is locked (its events could not be handled).
void requireNoModelHeld() {
    if (outputHeld())
        throw RuntimeError("A prompt cannot wait for an answer while a server's model is locked");
}
}  // namespace

std::string input_withoutHistory(const std::string& prompt) {
    // The lock check comes before the keyboard check, so a held model fails here even when no one
    // is at the keyboard.
    requireNoModelHeld();
    if (!personAtKeyboard()) throw EOFError("No one at the keyboard to answer \"" + strip(prompt) + "\"");
    // Ctrl+C is not turned into an exception here; the "KeyboardInterrupt" text is returned as the
    // answer.
    auto line = Console::instance().readLine(prompt, false);
    if (!line) throw EOFError("End of input");
    return *line;
}

std::string inputPassword(const std::string& prompt) {
    requireNoModelHeld();
    if (!personAtKeyboard()) throw EOFError("No one at the keyboard to answer \"" + strip(prompt) + "\"");
    auto line = Console::instance().readPassword(prompt);
    if (!line) throw EOFError("End of input");
    if (isInterrupt(line)) throw KeyboardInterrupt();
    return *line;
}

bool confirm(std::string prompt) {
    // Without a person at the keyboard nothing destructive is confirmed.
    if (!personAtKeyboard()) return false;
    // Adds a trailing blank so the answer is not typed against the prompt: "Delete?" becomes
    // "Delete? ".
    if (prompt.empty() || prompt.back() != ' ') prompt += ' ';
    while (true) {
        std::string a = lower(strip(input_withoutHistory(prompt)));
        // Ctrl+C counts as "no". Any other answer asks again, and an EOFError from the read
        // propagates.
        if (a == "keyboardinterrupt") a = "n";
        if (a == "n" || a == "no") return false;
        if (a == "y" || a == "yes") return true;
        msg("Please enter y or n.");
    }
}

std::vector<std::size_t> parseMultipleSelection(std::string_view answer, std::size_t count) {
    std::string a = strip(answer);
    // "all" is checked before "!", so "!all" reaches the unit parser and fails with ValueError.
    if (lower(a) == "all") {
        std::vector<std::size_t> all(count);
        for (std::size_t i = 0; i < count; ++i) all[i] = i;
        return all;
    }
    bool negate = false;
    if (!a.empty() && a[0] == '!') {
        negate = true;
        // Stripping after "!" lets "! 3" work like "!3".
        a = strip(a.substr(1));
    }
    // ".." means "-".
    std::string t;
    // "6..9" becomes "6-9". "6...9" becomes "6-.9", whose right side fails parseWhole.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == '.' && i + 1 < a.size() && a[i + 1] == '.') {
            t += '-';
            ++i;
        } else {
            t += a[i];
        }
    }
    // Units are separated by runs of blanks, tabs and commas; a separator at either end gives an
    // empty unit.
    std::vector<std::string> units;
    {
        std::size_t i = 0;
        std::string cur;
        bool any = false;
        // "2, 4 7" gives the units "2", "4" and "7". ",3" gives a leading empty unit, which is
        // rejected below.
        auto isSep = [](char c) { return c == ' ' || c == '\t' || c == ','; };
        while (i < t.size()) {
            if (isSep(t[i])) {
                units.push_back(cur);
                cur.clear();
                while (i < t.size() && isSep(t[i])) ++i;
                any = true;
                continue;
            }
            cur += t[i++];
        }
        units.push_back(cur);
        (void)any;
    }
    std::vector<bool> chosen(count, false);
    for (const auto& u : units) {
        if (u.empty()) throw ValueError("Invalid selection: " + std::string(answer));
        auto dash = u.find('-');
        // Only one dash is allowed, so a negative number cannot appear. "-3" has an empty left
        // side and fails parseWhole with ValueError.
        if (dash != std::string::npos && u.find('-', dash + 1) != std::string::npos)
            throw ValueError("Invalid selection: " + std::string(answer));
        long long lo = 0, hi = 0;
        if (dash == std::string::npos) {
            // A single number with a sign, such as "+2", is rejected even though parseWhole
            // accepts it.
            if (!parseWhole(u, lo) || u.find_first_of("+-") != std::string::npos)
                throw ValueError("Invalid selection: " + std::string(answer));
            hi = lo;
        } else {
            std::string left = u.substr(0, dash), right = u.substr(dash + 1);
            if (!parseWhole(left, lo) || !parseWhole(right, hi) ||
                left.find_first_of("+") != std::string::npos || right.find_first_of("+") != std::string::npos)
                throw ValueError("Invalid selection: " + std::string(answer));
        }
        // Out-of-range numbers raise IndexError rather than ValueError; selectIndices catches only
        // IndexError and asks again. A reversed range such as 9-6 passes both checks and marks
        // nothing.
        if (lo < 1 || lo > static_cast<long long>(count))
            throw IndexError(std::to_string(lo) + " is not a valid index");
        if (hi < 1 || hi > static_cast<long long>(count))
            throw IndexError(std::to_string(hi) + " is not a valid index");
        // Answers are 1-based and the bitmap is 0-based. The bitmap also merges duplicates, so "2
        // 2-3" gives each index once.
        for (long long k = lo; k <= hi; ++k) chosen[static_cast<std::size_t>(k - 1)] = true;
    }
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < count; ++i)
        if (chosen[i] != negate) out.push_back(i);
    return out;
}

std::vector<std::size_t> selectIndices(const std::vector<std::string>& texts, const SelectOptions& opts) {
    if (texts.empty()) throw CommandError("No matches found");
    // A single match is returned without asking unless promptOnSingle is set.
    if (texts.size() == 1 && !opts.promptOnSingle) return {0};
    // A command run without a person (a trigger action, a plug-in) never waits for a choice.
    if (!personAtKeyboard()) throw CommandError("No option selected");
    requireNoModelHeld();
    std::vector<std::size_t> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // order maps each displayed position to an original index. The stable sort keeps equal texts
    // in their input order.
    if (opts.sort)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return texts[a] < texts[b]; });
    std::string heading = opts.prompt;
    if (heading.empty()) heading = opts.allowMultiple ? "Select one or more options:" : "Select an option:";
    std::string list = heading;
    for (std::size_t i = 0; i < order.size(); ++i)
        list += "\n   " + std::to_string(i + 1) + " " + texts[order[i]];
    msg(list);
    const std::string answerPrompt = opts.allowMultiple
                                         ? "Selections (or Enter to cancel), ! to negate, \"all\" for all: "
                                         : "Selection (or Enter to cancel): ";
    while (true) {
        std::string answer = strip(input_withoutHistory(answerPrompt));
        if (answer.empty()) throw CommandError("No option selected");
        if (!opts.allowMultiple) {
            long long n = 0;
            // A non-numeric answer ends the selection with ValueError instead of asking again. 0
            // cancels, and an out-of-range number asks again.
            if (!parseWhole(answer, n)) throw ValueError("Invalid selection: " + answer);
            if (n == 0) throw CommandError("No option selected");
            if (n < 1 || n > static_cast<long long>(order.size())) {
                msg("Invalid index number");
                continue;
            }
            return {order[static_cast<std::size_t>(n - 1)]};
        }
        try {
            // Positions are parsed against the displayed list and mapped back through order. A
            // ValueError propagates, while an IndexError prints its text and loops.
            std::vector<std::size_t> picked = parseMultipleSelection(answer, order.size());
            std::vector<std::size_t> out;
            for (std::size_t p : picked) out.push_back(order[p]);
            return out;
        } catch (const IndexError& e) {
            msg(e.what());
        }
    }
}

std::string getMultilineValue() {
    // Without a person at the keyboard there is no more input: the text is empty.
    if (!personAtKeyboard()) return {};
    requireNoModelHeld();
    msg("Enter text, end with a period (.) on a line by itself.");
    std::string out;
    bool first = true;
    while (true) {
        // End of input ends the text the same way as a "." line, keeping what was typed.
        auto line = Console::instance().readLine("", false);
        if (!line) break;
        if (isInterrupt(line)) throw KeyboardInterrupt();
        // Each line is stripped, so leading indentation is lost. Lines are joined with "\n" and
        // there is no trailing break.
        std::string s = strip(*line);
        if (s == ".") break;
        if (!first) out += '\n';
        out += s;
        first = false;
    }
    return out;
}

namespace {
// Empty texts are removed before sorting, so the count printed by the list functions covers only
// non-empty texts.
std::vector<std::string> keptSorted(std::vector<std::string> texts) {
    texts.erase(std::remove_if(texts.begin(), texts.end(), [](const std::string& s) { return s.empty(); }),
                texts.end());
    sortIgnoringCase(texts);
    return texts;
}
}  // namespace

std::string linearList(const std::string& name, std::vector<std::string> texts) {
    texts = keptSorted(std::move(texts));
    if (texts.empty()) return name + ": 0";
    std::string out = name + " (" + std::to_string(texts.size()) + "): ";
    // linearList("Users", {"bob", "", "Al"}) gives "Users (2): Al, bob." because the sort ignores
    // case.
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + texts[i];
    return out + ".";
}

std::string lineList(const std::string& name, std::vector<std::string> texts) {
    texts = keptSorted(std::move(texts));
    if (texts.empty()) return name + ": 0";
    std::string out = name + " (" + std::to_string(texts.size()) + "):";
    // There is one text per line and, unlike linearList, no closing period.
    for (const auto& t : texts) out += "\n    " + t;
    return out;
}

namespace {
// The simpler tokenizer: runs of letters, digits and "_"; quoted strings with their quotes;
// every other non-blank character alone; "#" ends the line.
std::vector<std::string> simpleTokens(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (word(c)) {
            std::size_t j = i;
            while (j < line.size() && word(line[j])) ++j;
            out.emplace_back(line.substr(i, j - i));
            i = j;
        } else if (c == '"' || c == '\'') {
            std::size_t j = line.find(c, i + 1);
            // A quoted token ends at the next matching quote character, and backslash escapes are
            // not recognised. An unmatched quote throws ValueError.
            if (j == std::string_view::npos) throw ValueError("No closing quotation");
            out.emplace_back(line.substr(i, j - i + 1));
            i = j + 1;
        } else {
            out.emplace_back(1, c);
            ++i;
        }
    }
    return out;
}
}  // namespace

std::vector<std::string> getargs(const std::string& line, std::size_t count) {
    std::vector<std::string> words = shellSplit(line);
    // The shell words are returned unchanged when count is 0, when count is at least the line's
    // character length, or when there are fewer words than count.
    if (count == 0 || count >= utf8Length(line) || words.size() < count) return words;
    std::vector<std::string> out(words.begin(), words.begin() + static_cast<long>(count));
    std::vector<std::string> toks = simpleTokens(line);
    std::string rest;
    // The rest is taken from the simple tokens starting at position count, joined by single
    // blanks. For example, getargs("say hello world", 1) gives {"say", "hello world"}.
    for (std::size_t i = count; i < toks.size(); ++i) rest += (i > count ? " " : "") + toks[i];
    out.push_back(rest);
    return out;
}

std::string dequote(const std::string& line) {
    if (line.size() < 2) return line;
    char q = line.front();
    if ((q != '"' && q != '\'') || line.back() != q) return line;
    try {
        // The line is unquoted only when it splits into exactly one shell word. "'a' 'b'" splits
        // into two words, so it is returned as it is, and so is a line that fails to split.
        if (shellSplit(line).size() != 1) return line;
    } catch (const Error&) {
        return line;
    }
    std::string inner = line.substr(1, line.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        // Only a backslash before the same quote character is removed; any other backslash is kept
        // as typed.
        if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == q) {
            out += q;
            ++i;
        } else {
            out += inner[i];
        }
    }
    return out;
}

// Runs a program with arguments (no shell) to its end; returns its exit status or throws OSError.
int runCommandArgs(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // posix_spawnp takes non-const char pointers. The strings in argv outlive the call, so the
    // pointers stay valid.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number instead of setting errno.
    int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) throw OSError("Unable to run " + argv[0] + ": " + std::strerror(rc));
    int status = 0;
    // waitpid is retried when a signal interrupts it (EINTR).
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw OSError(std::string("waitpid: ") + std::strerror(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A program ended by a signal gives 128 plus the signal number, so signal 9 gives 137. Any
    // other status that is not a normal exit gives 128.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool launchURL(const std::string& url) {
    // Without a ":" the whole URL is the scheme, so "example.com" fails on the "." with
    // ValueError.
    std::string scheme = lower(url.substr(0, url.find(':')));
    bool ok = !scheme.empty();
    for (char c : scheme)
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_') &&
             static_cast<unsigned char>(c) < 0x80;
    if (!ok) throw ValueError("URL type not recognized");
    std::string u;
    // Only blanks and the two quote characters are percent-encoded; everything else passes through
    // unchanged.
    for (char c : url) {
        if (c == ' ')
            u += "%20";
        else if (c == '"')
            u += "%22";
        else if (c == '\'')
            u += "%27";
        else
            u += c;
    }
    std::vector<std::vector<std::string>> cmds;
    auto browser = conf().optGet("browser", "Settings");
    const std::string& plat = conf().plat;
    // A non-empty browser setting takes precedence over every platform default.
    if (browser && !browser->empty()) {
        cmds.push_back({*browser, u});
    } else if (plat == "windows") {
        cmds.push_back({"explorer", u});
    } else if (plat == "linux") {
        // The candidates are tried in this order, and the first one that exits with status 0 wins.
        for (const char* p : {"wslview", "xdg-open", "firefox", "lynx", "links", "w3m"})
            cmds.push_back({p, u});
    } else if (plat == "macos") {
        cmds.push_back({"open", u});
    } else {
        throw RuntimeError("LaunchURL not supported on this platform");
    }
    msg("Web page launching.");
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        bool last = i + 1 == cmds.size();
        try {
            int status = runCommandArgs(cmds[i]);
            // For explorer on Windows, exit status 1 is also counted as success.
            if (status == 0 || (plat == "windows" && status == 1)) return true;
            if (last) throw OSError(cmds[i][0] + " ended with status " + std::to_string(status));
        } catch (const OSError&) {
            // Failures of earlier candidates are ignored; only the last candidate's failure is
            // thrown.
            if (last) throw;
        }
    }
    return true;
}

std::string getPlatInfo() {
    utsname u{};
    // Returns the kernel's sysname from uname, or "unknown" when uname fails.
    if (::uname(&u) != 0) return "unknown";
    return u.sysname;
}

}  // namespace orvane
