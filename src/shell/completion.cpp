#include "shell/completion.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "support/text.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

namespace {

// One word of the line as the shell reads it, with where it starts in the text.
struct Token {
    std::size_t start = 0;
    std::string value;  // quotes and escapes removed
};

// Splits with the quoting rules of shellSplit, but never fails: an unclosed quote or a final
// backslash ends the last word. The last token is the word that ends the text (empty after a
// blank).
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && isWhiteSpace(text[i])) ++i;
        Token t;
        t.start = i;
        if (i >= text.size()) {
            tokens.push_back(std::move(t));
            return tokens;
        }
        while (i < text.size() && !isWhiteSpace(text[i])) {
            const char c = text[i];
            if (c == '\'') {
                ++i;
                while (i < text.size() && text[i] != '\'') t.value += text[i++];
                if (i < text.size()) ++i;
            } else if (c == '"') {
                ++i;
                while (i < text.size() && text[i] != '"') {
                    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
                        ++i;
                    t.value += text[i++];
                }
                if (i < text.size()) ++i;
            } else if (c == '\\') {
                if (i + 1 < text.size()) t.value += text[i + 1];
                i += 2;
            } else {
                t.value += c;
                ++i;
            }
        }
        if (i >= text.size()) {
            tokens.push_back(std::move(t));
            return tokens;
        }
        tokens.push_back(std::move(t));
    }
}

// A text that may be written into the line: no control character (it would act as a key).
bool insertable(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
    }
    return !text.empty();
}

bool needsQuotes(const std::string& value) {
    return value.find_first_of(" \t\"'\\") != std::string::npos;
}

// In double quotes, with the quote and the backslash escaped; left open when asked.
std::string inQuotes(const std::string& value, bool open) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    if (!open) out += '"';
    return out;
}

// A value quoted so that the command reads it back as one word. An open value (a folder) keeps
// its quote open so that typing may go on inside it.
std::string quoted(const std::string& value, ArgSpec::Reading reading, bool open) {
    if (reading != ArgSpec::shellWord || !needsQuotes(value)) return value;
    return inQuotes(value, open);
}

class Completer {
  public:
    Completer(const CompletionSource& source, std::string_view text) : source_(source), text_(text) {}

    std::vector<CompletionCandidate> run() {
        std::vector<Token> tokens = tokenize(text_);
        wordStart_ = tokens.back().start;
        commandLine(tokens, 0, false, 0);
        return std::move(out_);
    }
    // Where the word that was completed starts in the text.
    std::size_t wordStart() const { return wordStart_; }

  private:
    void add(std::string text, std::string shown, bool goesOn = false, std::string plain = {}) {
        if (!insertable(text)) return;
        if (plain.empty()) plain = text;
        out_.push_back({std::move(text), showControls(shown), !goesOn, std::move(plain)});
    }

    const std::vector<CompletionCommand>& commands() {
        if (!commandsRead_) {
            commands_ = source_.commands();
            commandsRead_ = true;
        }
        return commands_;
    }

    // The one word among `words` that `typed` names: equal ignoring case, else the only one it
    // begins (as command words are matched); npos when none or several.
    static std::size_t pick(const std::vector<std::string>& words, const std::string& typed) {
        const std::string t = lower(typed);
        std::size_t found = std::string::npos, hits = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string w = lower(words[i]);
            if (w == t) return i;
            if (w.rfind(t, 0) == 0) {
                found = i;
                ++hits;
            }
        }
        return hits == 1 && !t.empty() ? found : std::string::npos;
    }

    void words(const std::vector<std::string>& all, const Token& token) {
        wordStart_ = token.start;
        const std::string t = lower(token.value);
        for (const auto& w : all)
            if (lower(w).rfind(t, 0) == 0) add(w, w);
    }

    // The words from `first` on form a command line (or, for help, the words naming a command,
    // a sub-command or a topic).
    void commandLine(std::vector<Token> tokens, std::size_t first, bool forHelp, int depth) {
        const std::size_t cur = tokens.size() - 1;
        if (first > cur || depth > 16) return;
        std::vector<std::string> cmdWords;
        for (const auto& c : commands()) cmdWords.push_back(c.word);
        const auto aliases = source_.aliases();
        if (cur == first) {
            std::vector<std::string> all = cmdWords;
            for (const auto& [name, expansion] : aliases) all.push_back(name);
            if (forHelp)
                for (const auto& topic : source_.helpTopics()) all.push_back(topic);
            words(all, tokens[cur]);
            return;
        }
        if (!forHelp) {
            // An alias stands for its expansion; one with positional parameters is left alone.
            for (const auto& [name, expansion] : aliases) {
                if (!equalIgnoringCase(name, tokens[first].value)) continue;
                if (expansion.find('%') != std::string::npos) return;
                std::vector<Token> expanded = tokenize(expansion);
                if (!expanded.empty() && expanded.back().value.empty()) expanded.pop_back();
                std::vector<Token> next(tokens.begin(), tokens.begin() + static_cast<long>(first));
                next.insert(next.end(), expanded.begin(), expanded.end());
                next.insert(next.end(), tokens.begin() + static_cast<long>(first) + 1, tokens.end());
                commandLine(std::move(next), first, false, depth + 1);
                return;
            }
        }
        const std::size_t which = pick(cmdWords, tokens[first].value);
        if (which == std::string::npos) return;
        const CompletionCommand& cmd = commands()[which];
        if (forHelp) {
            if (cur == first + 1) {
                std::vector<std::string> subWords;
                for (const auto& s : cmd.subs) subWords.push_back(s.word);
                words(subWords, tokens[cur]);
            }
            return;
        }
        if (cmd.subs.empty()) {
            arguments(tokens, first + 1, {}, cmd.args, false, depth);
            return;
        }
        std::vector<std::string> subWords;
        for (const auto& s : cmd.subs) subWords.push_back(s.word);
        if (cur == first + 1) {
            words(subWords, tokens[cur]);
            return;
        }
        const std::size_t sub = pick(subWords, tokens[first + 1].value);
        if (sub == std::string::npos) return;
        const auto& s = cmd.subs[sub];
        arguments(tokens, first + 2, s.options, s.args, s.parsed, depth);
    }

    static const OptionSpec* findOption(const std::vector<OptionSpec>& options, const std::string& word) {
        for (const auto& o : options)
            for (const auto& name : listItems(o.names))
                if (name == word) return &o;
        return nullptr;
    }

    void arguments(const std::vector<Token>& tokens, std::size_t first,
                   const std::vector<OptionSpec>& options, const std::vector<ArgSpec>& args, bool parsed,
                   int depth) {
        const std::size_t cur = tokens.size() - 1;
        // The positional words, options and their values set apart.
        std::vector<std::size_t> positional;
        for (std::size_t i = first; i <= cur; ++i) {
            const std::string& w = tokens[i].value;
            if (parsed && !w.empty() && w[0] == '-' && (w.size() > 1 || i == cur)) {
                if (i == cur) {
                    std::vector<std::string> names = {"-h", "--help"};
                    for (const auto& o : options)
                        for (const auto& name : listItems(o.names)) names.push_back(name);
                    wordStart_ = tokens[cur].start;
                    for (const auto& name : names)
                        if (name.rfind(w, 0) == 0) add(name, name);
                    return;
                }
                const OptionSpec* o = w.find('=') == std::string::npos ? findOption(options, w) : nullptr;
                if (o && (o->takes == OptionSpec::value || o->takes == OptionSpec::values)) {
                    if (++i == cur) {
                        value(ArgSpec{.name = o->valueName, .kind = o->kind}, tokens[cur]);
                        return;
                    }
                }
                continue;
            }
            positional.push_back(i);
        }
        std::size_t spec = 0;
        for (std::size_t i : positional) {
            const std::string& w = tokens[i].value;
            while (spec < args.size()) {
                const char marker = args[spec].name.empty() ? '\0' : args[spec].name[0];
                if ((marker == '@' || marker == '-') && (w.empty() || w[0] != marker) &&
                    args[spec].need == ArgSpec::optional) {
                    ++spec;
                    continue;
                }
                break;
            }
            if (spec >= args.size()) return;
            const ArgSpec& a = args[spec];
            if (!parsed && w.size() > 1 && w[0] == '-' && a.name[0] != '-') {
                if (i == cur) return;  // a flag of the command's own
                continue;
            }
            if (a.kind == ArgKind::command || a.kind == ArgKind::helpTopic) {
                commandLine(tokens, i, a.kind == ArgKind::helpTopic, depth + 1);
                return;
            }
            if (a.reading == ArgSpec::restOfLine) {
                // The value runs from here to the cursor, blanks and all.
                value(a, Token{tokens[i].start, std::string(text_.substr(tokens[i].start))});
                return;
            }
            if (i == cur) {
                value(a, tokens[cur]);
                // The words of a list may end with the argument after it ("move bob ann lobby").
                const bool list = a.need == ArgSpec::many || a.need == ArgSpec::some;
                if (list && spec + 1 < args.size() && args[spec + 1].kind != a.kind)
                    value(args[spec + 1], tokens[cur]);
                return;
            }
            if (a.need == ArgSpec::one || a.need == ArgSpec::optional) ++spec;
        }
    }

    void value(const ArgSpec& a, const Token& token) {
        wordStart_ = token.start;
        std::string typed = token.value;
        std::string marker;
        if (!a.name.empty() && (a.name[0] == '@' || a.name[0] == '-') && !typed.empty() &&
            typed[0] == a.name[0]) {
            marker = typed.substr(0, 1);
            typed.erase(0, 1);
        }
        switch (a.kind) {
            case ArgKind::user:
                users(a, marker, typed);
                break;
            case ArgKind::channel:
                channels(a, marker, typed);
                break;
            case ArgKind::server:
            case ArgKind::file:
                for (const auto& n : source_.names(a.kind))
                    if (startsWithIgnoringCase(n.text, typed))
                        add(marker + quoted(n.text, a.reading, false), n.text, false, marker + n.text);
                break;
            case ArgKind::localPath:
                localPaths(a, marker, typed);
                break;
            default:
                break;
        }
    }

    void users(const ArgSpec& a, const std::string& marker, const std::string& typed) {
        const bool byId = !typed.empty() && typed[0] == '#';
        for (const auto& u : source_.names(ArgKind::user)) {
            if (byId) {
                const std::string id = "#" + u.id;
                if (!u.id.empty() && id.rfind(typed, 0) == 0) add(marker + id, id + " " + u.text);
            } else if (!u.text.empty() && startsWithIgnoringCase(u.text, typed)) {
                // A command that reads a plain word cannot take a name with blanks: its id can.
                if (a.reading == ArgSpec::plainWord && u.text.find_first_of(" \t") != std::string::npos) {
                    if (!u.id.empty()) add(marker + "#" + u.id, u.text);
                } else {
                    add(marker + quoted(u.text, a.reading, false), u.text, false, marker + u.text);
                }
            }
        }
    }

    void channels(const ArgSpec& a, const std::string& marker, const std::string& typed) {
        const bool byPath = !typed.empty() && typed[0] == '/';
        for (const auto& c : source_.names(ArgKind::channel)) {
            const std::string& path = c.text;
            std::string last = path;
            if (!last.empty() && last.back() == '/') last.pop_back();
            last = last.substr(last.rfind('/') == std::string::npos ? 0 : last.rfind('/') + 1);
            if (!startsWithIgnoringCase(byPath ? path : last, typed)) continue;
            if (a.reading == ArgSpec::plainWord && path.find_first_of(" \t") != std::string::npos) {
                // Named by its id as a property, which a plain word can hold.
                if (!c.id.empty()) add(marker + "chanid=" + c.id, path);
            } else {
                add(marker + quoted(path, a.reading, false), path, false, marker + path);
            }
        }
    }

    void localPaths(const ArgSpec& a, const std::string& marker, const std::string& typed) {
        namespace fs = std::filesystem;
        const auto slash = typed.rfind('/');
        const std::string dirTyped = slash == std::string::npos ? std::string() : typed.substr(0, slash + 1);
        const std::string namePart = typed.substr(dirTyped.size());
        const std::string dir = dirTyped.empty() ? std::string(".") : expandPath(dirTyped);
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(namePart, 0) != 0) continue;
            if (!name.empty() && name[0] == '.' && (namePart.empty() || namePart[0] != '.')) continue;
            std::error_code dirEc;
            const bool isDir = it->is_directory(dirEc);
            const std::string full = dirTyped + name + (isDir ? "/" : "");
            add(marker + quoted(full, a.reading, isDir), name + (isDir ? "/" : ""), isDir, marker + full);
        }
    }

    const CompletionSource& source_;
    std::string_view text_;
    std::vector<CompletionCommand> commands_;
    bool commandsRead_ = false;
    std::vector<CompletionCandidate> out_;
    std::size_t wordStart_ = 0;
};

// The longest beginning of every candidate's plain text, not cut inside a character, quoted
// (and left open) when it needs quotes or a candidate has them.
std::string sharedBeginning(const std::vector<CompletionCandidate>& candidates, bool quoteOpen) {
    std::string common = candidates.front().plain;
    bool anyQuoted = false;
    for (const auto& c : candidates) {
        std::size_t n = 0;
        while (n < common.size() && n < c.plain.size() && common[n] == c.plain[n]) ++n;
        common.resize(n);
        anyQuoted = anyQuoted || c.text != c.plain;
    }
    while (!common.empty() && (static_cast<unsigned char>(common.back()) & 0xC0) == 0x80) common.pop_back();
    if (!common.empty() && static_cast<unsigned char>(common.back()) >= 0xC0) common.pop_back();
    if (anyQuoted && (quoteOpen || needsQuotes(common))) return inQuotes(common, true);
    return common;
}

}  // namespace

CompletionResult completeLine(const std::string& line, std::size_t cursor, const CompletionSource& source) {
    cursor = std::min(cursor, line.size());
    const std::string_view before = std::string_view(line).substr(0, cursor);
    // The line as the command loop will read it: "/" drops the standing prefix, which is
    // otherwise put before it; "?" is help and a shorthand character its command word. These only
    // change the beginning, so the word at the cursor keeps its place at the end.
    std::string text = lstrip(before);
    if (!text.empty() && text[0] == '/') {
        text = lstrip(std::string_view(text).substr(1));
    } else {
        const std::string prefix = strip(source.linePrefix());
        if (!prefix.empty()) text = prefix + " " + text;
    }
    if (!text.empty() && text[0] == '?') text = "help " + text.substr(1);
    for (const auto& [c, word] : source.shorthands())
        if (!text.empty() && text[0] == c) text = word + " " + text.substr(1);

    Completer completer(source, text);
    CompletionResult result;
    result.candidates = completer.run();
    result.start = cursor - (text.size() - completer.wordStart());
    const std::string typed(before.substr(result.start));

    auto& cands = result.candidates;
    std::stable_sort(cands.begin(), cands.end(),
                     [](const auto& a, const auto& b) { return lessIgnoringCase(a.shown, b.shown); });
    cands.erase(std::unique(cands.begin(), cands.end(),
                            [](const auto& a, const auto& b) { return a.text == b.text; }),
                cands.end());
    result.replacement = typed;
    if (cands.size() == 1) {
        result.replacement = cands.front().text + (cands.front().closed ? " " : "");
    } else if (!cands.empty()) {
        const bool quoteOpen = !typed.empty() && (typed[0] == '"' || typed[0] == '\'');
        std::string common = sharedBeginning(cands, quoteOpen);
        // Compared past an opening quote, which may have been either kind.
        const std::size_t skip = quoteOpen ? 1 : 0;
        if (common.size() > typed.size() && common.size() >= skip &&
            startsWithIgnoringCase(std::string_view(common).substr(skip),
                                   std::string_view(typed).substr(skip)))
            result.replacement = common;
    }
    return result;
}

std::string completionListText(const std::vector<CompletionCandidate>& candidates, int columns) {
    const std::size_t width = columns > 0 ? static_cast<std::size_t>(columns) : 80;
    std::string out;
    std::size_t used = 0;
    for (const auto& c : candidates) {
        const std::size_t w = displayWidth(c.shown);
        if (used > 0 && used + 2 + w > width) {
            out += '\n';
            used = 0;
        }
        if (used > 0) {
            out += "  ";
            used += 2;
        }
        out += c.shown;
        used += w;
    }
    return out;
}

}  // namespace orvane
