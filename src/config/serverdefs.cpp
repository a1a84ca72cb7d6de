/*
 * Reads the server definition file into an ordered list of servers, each with ordered key/value
 * parameters. readServerDefs runs a Reader. The Reader checks that the file exists, reads its
 * bytes, decodes them to UTF-8 and splits them into lines. readLine and header then file each key
 * line into the current server or include block. build() expands each server's include lines
 * depth-first, takes out the "defaults" block, completes it with the built-in defaults and fills
 * in every key a server leaves unset. Warnings are printed and reading goes on; errors are printed
 * and then ConfigError is thrown with the "not loaded" message.
 */
#include "config/serverdefs.h"

#include <utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "support/errors.h"

namespace orvane {

// ---- ServerParams / ServerDefs ----

ServerParams::ServerParams(std::initializer_list<Item> items) {
    // Because set replaces in place, a repeated key keeps its first position and its last value:
    // {{"a","1"},{"a","2"}} gives one item, a=2.
    for (const auto& [k, v] : items) set(k, v);
}

void ServerParams::set(std::string_view key, std::string value) {
    // The transparent Hash with std::equal_to<> lets a string_view find a std::string key without
    // building a temporary string.
    if (auto it = index_.find(key); it != index_.end()) {
        items_[it->second].second = std::move(value);
        return;
    }
    // The index is taken before the push, so it is the new item's position in items_.
    index_.emplace(std::string(key), items_.size());
    items_.emplace_back(std::string(key), std::move(value));
}

// Used to layer defaults: a value already set by the server or by an earlier layer wins.
void ServerParams::setDefault(std::string_view key, const std::string& value) {
    if (!contains(key)) set(key, value);
}

std::optional<std::string> ServerParams::get(std::string_view key) const {
    if (auto it = index_.find(key); it != index_.end()) return items_[it->second].second;
    return std::nullopt;
}

bool ServerParams::contains(std::string_view key) const {
    return index_.find(key) != index_.end();
}

bool ServerParams::erase(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    std::size_t pos = it->second;
    index_.erase(it);
    // Removing an item moves every later item down one place.
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
    // So every stored position above the removed one is lowered. For a, b, c at 0, 1, 2, erasing b
    // leaves c at 1.
    for (auto& [k, i] : index_)
        if (i > pos) --i;
    return true;
}

const ServerParams* ServerDefs::find(std::string_view name) const {
    // The name comparison is exact and case-sensitive, and the first match is returned.
    for (const auto& s : servers_)
        if (s.name == name) return &s.params;
    return nullptr;
}

std::vector<std::string> ServerDefs::names() const {
    std::vector<std::string> out;
    out.reserve(servers_.size());
    for (const auto& s : servers_) out.push_back(s.name);
    return out;
}

// ---- Key table and defaults ----

const std::vector<KeyType> KEY_TYPES = {
    {"host", KeyKind::Connection},
    {"tcpport", KeyKind::Connection},
    {"udpport", KeyKind::Connection},
    {"encrypted", KeyKind::Connection},
    {"username", KeyKind::Login},
    {"password", KeyKind::Login},
    {"nickname", KeyKind::Login},
    {"gender", KeyKind::AfterLogin},
    {"statusmode", KeyKind::AfterLogin},
    {"statusmsg", KeyKind::AfterLogin},
    {"channel", KeyKind::AfterLogin},
    {"chanid", KeyKind::AfterLogin},
    {"chanpassword", KeyKind::AfterLogin},
    {"autologin", KeyKind::Program},
    {"silent", KeyKind::Program},
    {"hidden", KeyKind::Program},
    {"clientname", KeyKind::Forbidden},
    {"version", KeyKind::Forbidden},
    {"speech", KeyKind::Reserved},
    {"interrupt", KeyKind::Reserved},
    {"log", KeyKind::Reserved},
};

std::optional<KeyKind> keyKind(std::string_view key) {
    // A key with a blank is a two-word trigger key; only "match" and "action" as first word give a
    // kind. "match Foo" is Program and "foo bar" is nullopt.
    auto blank = key.find(' ');
    if (blank != std::string_view::npos) {
        auto first = key.substr(0, blank);
        if (first == "match" || first == "action") return KeyKind::Program;
        return std::nullopt;
    }
    // One-word keys compare exactly against the table, so callers must pass them already lowered,
    // as normalizeKey does.
    for (const auto& kt : KEY_TYPES)
        if (kt.key == key) return kt.kind;
    return std::nullopt;
}

// The home page is used only in the status message.
ServerParams keyDefaults(std::string_view homePage) {
    return ServerParams{
        {"nickname", "Orvane User"},
        {"gender", "n"},
        {"statusmsg", "Orvane text client, see " + std::string(homePage)},
        {"autologin", "0"},
        {"silent", "0"},
        {"hidden", "0"},
    };
}

// DEFAULT_HOME_PAGE is constexpr, so it is already available when this global is built.
const ServerParams KEY_DEFAULTS = keyDefaults(DEFAULT_HOME_PAGE);

// ---- Reader ----

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr const char* kNotLoaded =
    "Server information not loaded. Fix the error and type Refresh or reload Orvane";

std::string_view strip(std::string_view s) {
    auto b = s.find_first_not_of(kBlanks);
    // An all-blank or empty input gives an empty view.
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(kBlanks);
    // For "  a b \t", b is 2 and e is 4, giving "a b"; inner blanks stay.
    return s.substr(b, e - b + 1);
}

// Runs of spaces and tabs separate the words, so no word is empty.
std::vector<std::string_view> splitWords(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = s.find_first_not_of(kBlanks, i);
        if (b == std::string_view::npos) break;
        auto e = s.find_first_of(kBlanks, b);
        if (e == std::string_view::npos) e = s.size();
        words.push_back(s.substr(b, e - b));
        i = e;
    }
    return words;
}

// Case changes are ASCII only: key words and block kinds are ASCII, and block names are compared
// ignoring the case of their ASCII letters.
std::string lowerAscii(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The whole file as valid UTF-8 (invalid bytes become U+FFFD), without a leading byte-order mark.
std::string decodeText(const std::string& raw) {
    std::string_view bytes = raw;
    // The mark is removed first; strip only removes spaces and tabs, so a leading mark would stop
    // a first-line "[" from being seen.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string text;
    text.reserve(bytes.size());
    // utf8::replace_invalid copies valid sequences and writes a replacement character for each
    // invalid one.
    utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(text));
    return text;
}

// Lines without their ends; LF, CR LF and a lone CR each end a line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            // CR LF counts as one line end: "a\r\n\r\nb" gives "a", "" and "b".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // A last line without a line end is kept; a text ending in a line end adds no empty last line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Reads the whole file; the failure reason is left in `reason` on failure.
std::optional<std::string> readFile(const std::string& path, std::string& reason) {
    // errno is cleared so a stale value is not reported as the reason.
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool failed = std::ferror(f) != 0;
    // errno is saved before fclose, which could change it.
    int err = errno;
    std::fclose(f);
    if (failed) {
        // A read failure may leave errno at zero, so a generic reason is used.
        reason = err ? std::strerror(err) : "read error";
        return std::nullopt;
    }
    return data;
}

using Pairs = std::vector<ServerParams::Item>;

// One bracketed block's key lines in file order; "include" pairs stay unexpanded until build().
struct Block {
    std::string name;
    Pairs pairs;
};

class Reader {
  public:
    // opt_ is a reference, so the options must outlive the Reader, as they do within
    // readServerDefs.
    explicit Reader(const ServerDefsOptions& opt) : opt_(opt), out_(opt.out.get()) {}

    ServerDefs run() {
        const std::string& path = opt_.svfpath;
        std::error_code ec;
        // The error-code overload reports a failed existence check as unreadable instead of
        // throwing filesystem_error.
        bool exists = std::filesystem::exists(path, ec);
        if (ec) unreadable(ec.message());
        if (!exists) {
            out_ << "Warning: " << path
                 << " not found. See orvane.conf.sample for guidance in creating this file." << std::endl;
            // A missing file is only a warning; finish then also warns that no servers are
            // defined.
            return finish({});
        }
        std::string reason;
        auto raw = readFile(path, reason);
        if (!raw) unreadable(reason);
        std::string text = decodeText(*raw);
        auto lines = splitLines(text);
        // Line numbers start at 1 for messages.
        for (std::size_t i = 0; i < lines.size(); ++i) readLine(static_cast<int>(i + 1), lines[i]);
        return finish(build());
    }

  private:
    // Marked noreturn so that code after a failure check, such as the dereference of raw, runs
    // only on success.
    [[noreturn]] void unreadable(const std::string& reason) {
        out_ << "Unable to read " << opt_.svfpath << ": " << reason << std::endl;
        throw ConfigError(kNotLoaded);
    }

    void report(const char* what, int lineno, std::string_view message, std::string_view line) {
        out_ << what << " at " << opt_.svfpath << " line " << lineno << ": " << message << "\n    " << line
             << std::endl;
    }

    [[noreturn]] void lineError(int lineno, std::string_view message, std::string_view line) {
        report("Error", lineno, message, line);
        throw ConfigError(kNotLoaded);
    }

    void readLine(int lineno, std::string_view line) {
        std::string_view s = strip(line);
        // Comments are recognized after stripping, so indented comment lines are skipped too.
        if (s.empty() || s[0] == ';' || s[0] == '#') return;
        if (s[0] == '[') {
            auto close = s.find(']');
            if (close != std::string_view::npos) {
                // Text after the first "]" is ignored. A "[" without "]" falls through and is read
                // as a key line.
                header(lineno, line, s.substr(1, close - 1));
                return;
            }
        }
        auto eq = s.find('=');
        if (eq == std::string_view::npos) lineError(lineno, "Unrecognized line", line);
        // Checked after the "=" test, so a line with no "=" before any header is reported as
        // unrecognized.
        if (!seenHeader_) lineError(lineno, "Key line outside of any section", line);
        std::string key = normalizeKey(lineno, line, strip(s.substr(0, eq)));
        std::string value(strip(s.substr(eq + 1)));
        // Forbidden keys are rejected even inside unrecognized sections.
        if (keyKind(key) == KeyKind::Forbidden)
            lineError(lineno, key + " is not allowed in a server definition", line);
        if (!current_) return;  // inside an unrecognized section: checked, then dropped
        if (key == "host") value = boxAddress(std::move(value));
        current_->pairs.emplace_back(std::move(key), std::move(value));
    }

    void header(int lineno, std::string_view line, std::string_view content) {
        seenHeader_ = true;
        current_ = nullptr;
        auto words = splitWords(content);
        // The header must hold exactly two words. "[Server  Main]" gives kind "server" and name
        // "Main". "[server my box]" is only warned about, and its key lines are dropped.
        std::string kind = words.size() == 2 ? lowerAscii(words[0]) : std::string();
        if (kind != "server" && kind != "include") {
            report("Warning", lineno, "Unrecognized section", line);
            return;
        }
        bool isServer = kind == "server";
        std::string name(words[1]);
        auto& seen = isServer ? serverNames_ : includeNames_;
        // Duplicates are found ignoring ASCII case, in separate sets, so a server and an include
        // block may share a name.
        if (!seen.insert(lowerAscii(name)).second) lineError(lineno, "Duplicate section", line);
        auto& blocks = isServer ? servers_ : includes_;
        // The index keeps the exact name, so include lookups are case-sensitive although the
        // duplicate check is not.
        if (!isServer) includeIndex_.emplace(name, blocks.size());
        blocks.push_back(Block{std::move(name), {}});
        // push_back may move earlier blocks, but only the newest block is written to, and current_
        // is reset here after each push.
        current_ = &blocks.back();
    }

    std::string normalizeKey(int lineno, std::string_view line, std::string_view key) {
        auto words = splitWords(key);
        // Three or more words is an error.
        if (words.size() == 1) return lowerAscii(words[0]);
        // The first word is lowered and the second kept: "Match Foo" becomes "match Foo".
        if (words.size() == 2) return lowerAscii(words[0]) + " " + std::string(words[1]);
        lineError(lineno, "Unrecognized key format", line);
    }

    std::string boxAddress(std::string value) {
        // A value containing "." or ":" is taken as an address. Any other non-empty value is
        // looked up as a box name. A missing or empty result keeps the value.
        if (value.empty() || value.find_first_of(".:") != std::string::npos || !opt_.boxLookup) return value;
        auto address = opt_.boxLookup(value);
        if (address && !address->empty()) return *address;
        return value;
    }

    const Block* findInclude(std::string_view name) const {
        auto it = includeIndex_.find(std::string(name));
        // includes_ no longer changes once reading ends, so the returned pointer stays valid
        // during build.
        return it == includeIndex_.end() ? nullptr : &includes_[it->second];
    }

    // Applies a server block's pairs in order, expanding includes depth-first: each named block
    // (with its own includes) is applied completely before the next name of the same line is
    // looked at, and each include block is used at most once per server. The walk keeps its own
    // stack so that long include chains cannot exhaust the call stack.
    ServerParams buildServer(const Block& server) const {
        struct Frame {
            const Pairs* pairs = nullptr;         // a block's pairs being applied, or
            std::vector<std::string_view> names;  // the names of an include line being expanded
            std::size_t next = 0;
        };
        ServerParams params;
        std::unordered_set<std::string_view> used;
        std::vector<Frame> stack;
        stack.push_back(Frame{&server.pairs, {}, 0});
        while (!stack.empty()) {
            // top is a reference into stack; every branch continues right after a push_back, which
            // may move the frames.
            Frame& top = stack.back();
            if (top.pairs) {
                if (top.next == top.pairs->size()) {
                    stack.pop_back();
                    continue;
                }
                // next is advanced before any push, so this frame resumes at the following pair.
                const auto& [key, value] = (*top.pairs)[top.next++];
                // Later keys overwrite earlier ones in place. For a server with a=1, include=X,
                // b=4, where X holds a=2 and b=3, the result is a=2 then b=4.
                if (key == "include")
                    stack.push_back(Frame{nullptr, includeNames(value), 0});
                else
                    params.set(key, value);
                continue;
            }
            if (top.next == top.names.size()) {
                stack.pop_back();
                continue;
            }
            std::string_view name = top.names[top.next++];
            // used is per server, so naming a block twice, on one line, on separate lines or in
            // nested includes, is an error; this also stops include cycles.
            if (used.count(name))
                throw ConfigError("Server " + server.name + " definition error: " + std::string(name) +
                                  " is included more than once");
            const Block* inc = findInclude(name);
            if (!inc)
                throw ConfigError("Server " + server.name + " definition error: " + std::string(name) +
                                  " is not a valid include section name");
            // The stored views point at names in includes_, which outlive this walk.
            used.insert(inc->name);
            stack.push_back(Frame{&inc->pairs, {}, 0});  // invalidates `top`
        }
        return params;
    }

    // The names of an include value: comma-separated, each stripped; empty names are skipped.
    static std::vector<std::string_view> includeNames(std::string_view value) {
        std::vector<std::string_view> names;
        while (true) {
            auto comma = value.find(',');
            // "a, ,b," gives "a" and "b".
            std::string_view name = strip(value.substr(0, comma));
            if (!name.empty()) names.push_back(name);
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
        return names;
    }

    ServerDefs build() const {
        std::vector<ServerDef> servers;
        servers.reserve(servers_.size());
        // Each server is expanded on its own, so the same include block may serve several servers.
        for (const auto& block : servers_) servers.push_back(ServerDef{block.name, buildServer(block)});

        // The "defaults" block is not a server: it completes the built-in defaults, and the
        // result fills in what each server leaves unset.
        ServerParams defaults;
        // The comparison is exact, so "[server Defaults]" defines an ordinary server.
        auto it = std::find_if(servers.begin(), servers.end(),
                               [](const ServerDef& s) { return s.name == DEFAULTS_BLOCK; });
        if (it != servers.end()) {
            defaults = std::move(it->params);
            servers.erase(it);
        }
        // Values from the defaults block win over the built-ins, which only fill missing keys.
        for (const auto& [k, v] : keyDefaults(opt_.homePage)) defaults.setDefault(k, v);
        for (auto& s : servers)
            for (const auto& [k, v] : defaults) s.params.setDefault(k, v);
        return ServerDefs(std::move(servers));
    }

    ServerDefs finish(ServerDefs defs) {
        // Also reached when the file is missing.
        if (defs.empty()) out_ << "Warning: No servers defined" << std::endl;
        return defs;
    }

    const ServerDefsOptions& opt_;
    std::ostream& out_;
    std::vector<Block> servers_;
    std::vector<Block> includes_;
    std::unordered_set<std::string> serverNames_, includeNames_;  // lowered, to find duplicates
    std::unordered_map<std::string, std::size_t> includeIndex_;   // exact name -> position
    Block* current_ = nullptr;
    bool seenHeader_ = false;
};

}  // namespace

ServerDefs readServerDefs(const ServerDefsOptions& options) {
    return Reader(options).run();
}

}  // namespace orvane
