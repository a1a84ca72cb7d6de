// Account administration: the account command (list, add, delete, modify, users) and
// getAccounts, which other commands use to read the server's accounts.
//
// Accounts are read with "listaccounts" (admin rights needed) and written with "newaccount",
// which replaces the whole record: a change therefore sends every field the server listed.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "protocol/ttparms.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/bitflags.h"
#include "support/errors.h"
#include "support/formatting.h"
#include "support/text.h"
#include "support/unicode.h"

namespace orvane {

// Sends "listaccounts" and keys every reply line except "ok" lines by its username, so each line's
// parsed parameters and its received text stay together for later rewriting; a second line with
// the same username replaces the first.
OrvaneCmd::AccountMap OrvaneCmd::getAccounts() {
    std::vector<ParmLine> reply = request("listaccounts");
    // A time-out was reported already; an empty list here would read as "no accounts".
    if (reply.empty()) throw CommandError("No answer to listaccounts");
    // The last line must be "ok"; otherwise that line's text is the error shown to the user, and
    // any account lines before it are dropped.
    if (reply.back().keyword() != "ok") throw CommandError(reply.back().line());
    AccountMap accounts;
    for (auto& line : reply) {
        if (line.keyword() == "ok") continue;
        // The anonymous account has an empty username, so it is stored under the key "".
        std::string name = line.parms.str("username");
        accounts[name] = std::move(line);
    }
    return accounts;
}

namespace {

// The rights given to a new account when none are copied from another account.
constexpr std::uint32_t kNewAccountRights = 0x3F607;
constexpr std::uint32_t kMessageRights = 0xC00000;  // PM and CM, named by servers from 5.15 on

// The -a, -d and -n options as the usertype they select.
std::optional<std::string> typeOption(const ParsedArgs& args) {
    // Each flag counts as 0 or 1, so two flags such as -a -n give 2 and are refused before any
    // filter is built.
    int given = args.flag("admin") + args.flag("disabled") + args.flag("normal");
    if (given > 1) throw SyntaxError("Only one of -a, -d, or -n may be specified in one command");
    // The returned text is the protocol's usertype number: "2" admin, "0" disabled, "1" normal.
    if (args.flag("admin")) return "2";
    if (args.flag("disabled")) return "0";
    if (args.flag("normal")) return "1";
    return std::nullopt;
}

// The filters of a listing sub-command, with the type option's filter added.
std::vector<std::string> accountFilters(const ParsedArgs& args) {
    std::vector<std::string> filters = args.values("filter");
    // The type option becomes one more field filter, for example -d adds "usertype=0" to the
    // user's filters.
    if (auto type = typeOption(args)) filters.push_back("usertype=" + *type);
    return filters;
}

// Any usertype other than 0, 1 or 2 is shown as its raw text, not as a name.
std::string typeName(const std::string& usertype) {
    if (usertype == "0") return "Disabled";
    if (usertype == "1") return "Default";
    if (usertype == "2") return "Admin";
    return usertype;
}

// How an account's name is shown: the anonymous account as a pair of double quotes.
std::string shownName(const std::string& username) {
    return username.empty() ? std::string("\"\"") : username;
}

// Returns the fallback when the text does not parse as a number, for example a missing userrights
// field read as "".
long long numberOr(const std::string& text, long long fallback) {
    long long v = 0;
    return parseLong(text, v) ? v : fallback;
}

// A time field by ctime, or the text itself when it is not a number.
std::string timeText(const std::string& seconds) {
    // Non-numeric text is returned as is, so a field the server sends in another form is still
    // shown.
    long long v = 0;
    if (!parseLong(seconds, v)) return seconds;
    return OrvaneCmd::ctime(static_cast<double>(v));
}

// The accounts that pass the filters, in username order (by character code).
std::vector<AttrDict> keptAccounts(const OrvaneCmd::AccountMap& accounts,
                                   const std::vector<std::string>& filters) {
    // Filters are applied to each account's parsed parameters; the boolean passed to filterPasses
    // is given as true for every account listing here.
    std::vector<AttrDict> kept;
    for (const auto& [name, line] : accounts)
        if (OrvaneCmd::filterPasses(line.parms, filters, true)) kept.push_back(line.parms);
    // Sorting compares usernames by character code, so "Zed" comes before "alice" and the
    // anonymous "" comes first.
    std::stable_sort(kept.begin(), kept.end(), [](const AttrDict& a, const AttrDict& b) {
        return a.str("username") < b.str("username");
    });
    return kept;
}

// The rights the server grants the account: servers older than 5.15 add the message rights.
struct RightsView {
    // Bits ORed into every account's listed rights; zero when the server adds nothing.
    std::uint32_t added = 0;
    std::uint32_t of(const AttrDict& account) const {
        // A missing or non-numeric userrights counts as 0 before the added bits are ORed in.
        return static_cast<std::uint32_t>(numberOr(account.str("userrights"), 0)) | added;
    }
};

// The server's adjustment of an empty rights value gives exactly the bits it adds to every
// account, which become the view's added bits.
RightsView rightsView(const ServerPtr& server) {
    return {static_cast<std::uint32_t>(server->adjustedUserRights(0LL))};
}

// The line "0x... (words)" of a rights value.
std::string rightsText(std::uint32_t rights, bool padded) {
    // The hex is padded to eight digits only where a fixed width lines up: the verbose listing
    // pads, the grouped listing does not.
    std::string words = BitFlags(UserRights, rights).toString("wA");
    return padded ? fmt::format("0x{:08x} ({})", rights, words) : fmt::format("0x{:x} ({})", rights, words);
}

// A never-used account: no lastlogin, or the 0 that servers send for one.
bool neverUsed(const AttrDict& account) {
    std::string last = strip(account.str("lastlogin"));
    // Blanks around the value are stripped first, so " 0 " also counts as never used.
    return last.empty() || last == "0";
}

// Groups accounts that share both type and effective rights, then prints one block per group
// followed by the total count.
void listByRights(const std::vector<AttrDict>& kept, const RightsView& rights, std::string title) {
    struct Group {
        int kind;  // 0 Default, 1 Admin, 2 Disabled
        std::uint32_t rights;
        std::vector<std::string> names;
    };
    std::vector<Group> groups;
    for (const auto& account : kept) {
        std::string type = account.str("usertype");
        // Usertype "2" maps to kind 1 and "0" to kind 2; any other value, including a missing one,
        // is grouped as Default.
        int kind = type == "2" ? 1 : type == "0" ? 2 : 0;
        std::uint32_t r = rights.of(account);
        // A linear search over the groups: a new (kind, rights) pair adds a group at the end, so
        // groups start in the accounts' username order.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.kind == kind && g.rights == r; });
        if (it == groups.end()) it = groups.insert(groups.end(), Group{kind, r, {}});
        it->names.push_back(account.str("username"));
    }
    // Orders by kind (Default, Admin, Disabled), then by how many rights bits are set; for example
    // 0x3 (2 bits) comes before 0x7 (3 bits). The sort is stable, so groups with equal bit counts
    // keep their first-seen order.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        return std::popcount(a.rights) < std::popcount(b.rights);
    });
    static const char* const kinds[] = {"Default", "Admin", "Disabled"};
    std::string text = title + ":";
    for (auto& g : groups) {
        // Names are sorted inside each group before being shown, so the anonymous account's ""
        // sorts first and is shown as a pair of quotes.
        std::sort(g.names.begin(), g.names.end());
        std::vector<std::string> shown;
        for (const auto& n : g.names) shown.push_back(shownName(n));
        text += fmt::format("\n{} {} users with {}:\n    {}", g.names.size(), kinds[g.kind],
                            rightsText(g.rights, false), join(shown));
    }
    text += "\nTotal accounts: " + std::to_string(kept.size());
    msg(text);
}

// Prints every account as a block: username, type and optionally password on the first line, then
// the other fields, then the note.
void listVerbose(const std::vector<AttrDict>& kept, const RightsView& rights, const std::string& title,
                 int verbosity, bool passwords) {
    // An empty result gives a one-line "title:  0" instead of a header with no blocks.
    if (kept.empty()) {
        msg(title + ":  0");
        return;
    }
    std::string text = title + " (" + std::to_string(kept.size()) + "):";
    for (const auto& account : kept) {
        text += "\nAccount username \"" + account.str("username") + "\" type " + account.str("usertype");
        if (passwords) text += " password \"" + account.str("password") + "\"";
        std::vector<AttrDict::Entry> fields;
        // username, usertype, password and note are left out here because they are printed on the
        // account's first line or in the Note line.
        for (const auto& entry : account)
            if (entry.first != "username" && entry.first != "usertype" && entry.first != "password" &&
                entry.first != "note")
                fields.push_back(entry);
        // Fields are sorted by name so the output does not depend on the order the server sent
        // them in.
        std::stable_sort(fields.begin(), fields.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, value] : fields) {
            std::string v = value.value_or("");
            // Below verbosity 2, empty fields, values reading as zero and empty channel lists
            // ("[]" in any field whose name contains "chan") are skipped.
            if (verbosity < 2 &&
                (v.empty() || readsAsZero(v) || (name.find("chan") != std::string::npos && v == "[]")))
                continue;
            // userrights is shown with the view's added bits ORed in, so it matches the table and
            // grouped listings rather than the raw stored value.
            if (name == "userrights")
                v = rightsText(rights.of(account), true);
            else if (name == "modifiedtime" || name == "lastlogin")
                v = timeText(v);
            text += "\n    " + name + " " + v;
        }
        std::string note = account.str("note");
        // Verbosity 2 prints the note even when it is empty, as Note: "".
        if (verbosity >= 2 || !note.empty()) text += "\nNote: \"" + note + "\"";
    }
    msg(text);
}

// Sorts never-used accounts first, then by last login (seconds as text, as the server sends them);
// false, leaving the order, when no account was ever used.
bool sortByLastUse(std::vector<AttrDict>& kept) {
    // When no account was ever used the caller gets false and drops the Last Used column, since it
    // would be blank everywhere.
    if (std::all_of(kept.begin(), kept.end(), neverUsed)) return false;
    // The first element is false for never-used accounts, so they sort before any used one; used
    // accounts are then ordered by their lastlogin text compared as strings.
    auto key = [](const AttrDict& x) {
        return std::make_pair(!neverUsed(x), neverUsed(x) ? std::string() : x.str("lastlogin"));
    };
    // Stable, so accounts with equal keys keep the username order they arrived in.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const AttrDict& a, const AttrDict& b) { return key(a) < key(b); });
    return true;
}

// One table row per account, with Last Used and Password columns added only when asked; a
// non-empty note becomes a text row under its account.
void listTable(const std::vector<AttrDict>& kept, const RightsView& rights, const std::string& title,
               bool lastUsed, bool passwords) {
    std::vector<std::string> headers = {"Username", "Type", "Rights", "Last Modified"};
    if (lastUsed) headers.push_back("Last Used");
    if (passwords) headers.push_back("Password");
    TableFormatter table(title, headers);
    for (const auto& account : kept) {
        TableFormatter::CellRow row = {shownName(account.str("username")), typeName(account.str("usertype")),
                                       fmt::format("0x{:08x}", rights.of(account)),
                                       timeText(account.str("modifiedtime"))};
        if (lastUsed)
            row.emplace_back(neverUsed(account) ? std::string(" ") : timeText(account.str("lastlogin")));
        if (passwords) row.emplace_back(account.str("password"));
        table.addRow(std::move(row));
        std::string note = strip(account.str("note"));
        if (!note.empty()) table.addTextRow(note);
    }
    msg(table.format(2));
}

// The account list sub-command: reads all accounts, filters them, then prints either a count, a
// grouped-by-rights listing, a verbose listing or a table, in that order of precedence.
CmdResult account_list(OrvaneCmd& app, const ParsedArgs& args) {
    std::vector<std::string> filters = accountFilters(args);
    // The current server is taken before the account request; it is needed only for its rights
    // adjustment.
    ServerPtr server = app.curServer();
    OrvaneCmd::AccountMap accounts = app.getAccounts();
    std::string title = filters.empty() ? "User Accounts" : "Matching User Accounts";
    if (args.flag("rights")) title += " By Rights";
    std::vector<AttrDict> kept = keptAccounts(accounts, filters);
    // The count is printed before the rights view is built, so -c also wins over -r and -v.
    if (args.flag("count")) {
        msg(std::to_string(kept.size()));
        return {};
    }
    RightsView rights = rightsView(server);
    if (args.flag("rights")) {
        listByRights(kept, rights, title);
        return {};
    }
    // Sorting happens only with -l, and only if some account was used; the sort also decides
    // whether the Last Used column is shown.
    const bool lastUsed = args.flag("last") && sortByLastUse(kept);
    // Any -v switches to the verbose listing and the count of -v sets its verbosity, so -l's
    // column is not shown there.
    if (args.count("verbose") > 0)
        listVerbose(kept, rights, title, args.count("verbose"), args.flag("passwords"));
    else
        listTable(kept, rights, title, lastUsed, args.flag("passwords"));
    return {};
}

// ---- fields given as name=value ----

bool isFieldName(const std::string& name) {
    // A field name starts with a letter or underscore and continues with letters, digits,
    // underscores or hyphens; for example "audio-limit" passes and "2x" does not.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c == '-'; });
}

// One field word as a protocol parameter, read as the protocol reads a value, but keeping all its
// words: one that reads as an integer (decimal or 0x...) is sent as a decimal integer, one in
// square brackets as a list, anything else as a string in wire form (so \n is a line feed). A
// double quote or line end that would end the value early, and a backslash at its very end, are
// escaped: no value can break the line.
TTParm readField(const std::string& word) {
    // A word with no "=" is refused with the whole word in the message.
    auto eq = word.find('=');
    std::string name = eq == std::string::npos ? word : word.substr(0, eq);
    if (eq == std::string::npos || !isFieldName(name))
        throw CommandError("Fields are given as fieldname=value pairs, not " + word);
    std::string value = word.substr(eq + 1);
    try {
        // An integer literal is read and sent again as decimal, for example "0x10" goes out as 16;
        // a value that is not an integer throws ValueError and falls through.
        return TTParm::integer(name, TTParm::integer(name, value).intValue());
    } catch (const ValueError&) {
    }
    // A list needs brackets at both ends and none of blank, quote or bracket inside: find_first_of
    // from index 1 must stop at the closing bracket. For example "[1,2]" finds ']' at 4 == size-1
    // and is a list, while "[1, 2]" stops at the blank and is sent as a string.
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']' &&
        value.find_first_of(" \t\r\n\"[]", 1) == value.size() - 1)
        return TTParm::list(name, value);
    std::string wire;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A backslash followed by a character other than a line break is copied with that
        // character as an escape pair, so a typed \n stays an escape the server reads as a line
        // feed.
        if (c == '\\' && i + 1 < value.size() && value[i + 1] != '\n' && value[i + 1] != '\r') {
            wire += c;
            wire += value[++i];
        } else if (c == '\\') {
            wire += "\\\\";
        } else if (c == '"') {
            wire += "\\\"";
        } else if (c == '\n') {
            wire += "\\n";
        } else if (c == '\r') {
            wire += "\\r";
        } else {
            wire += c;
        }
    }
    // The value is already in wire form here, so it is passed without further encoding.
    return TTParm::string(name, wire);
}

// Any malformed word throws from readField, so either all words become parameters or none do.
std::vector<TTParm> readFields(const std::vector<std::string>& words) {
    std::vector<TTParm> fields;
    for (const auto& w : words) fields.push_back(readField(w));
    return fields;
}

// Lower-cased name with blanks and punctuation removed: names that only differ there look alike.
std::string comparisonKey(const std::string& name) {
    // Blanks and these punctuation marks are removed after case folding, so "Bob.Smith" and
    // "bob_smith" both give the key "bobsmith".
    static const std::string dropped = " \t\r\n\f\v.,?/;:@#$%^&*'\"!+=_-";
    std::string key;
    for (char c : foldCase(name))
        if (dropped.find(c) == std::string::npos) key += c;
    return key;
}

// False when the user declines to go on because a similar name exists.
bool nameIsNew(const OrvaneCmd::AccountMap& accounts, const std::string& name) {
    const std::string key = comparisonKey(name);
    // An exact match stops at once with an error; a match differing only in case, or with the same
    // comparison key, asks the user, and one "no" ends the search with false.
    for (const auto& [existing, line] : accounts) {
        if (existing == name) throw CommandError("Account \"" + name + "\" already exists");
        if (equalIgnoringCase(existing, name)) {
            if (!confirm("Warning: There is already an account named \"" + existing +
                         "\" (same name but different letter casing). Proceed anyway (y/n)?"))
                return false;
        } else if (comparisonKey(existing) == key) {
            if (!confirm("Warning: There is already an account similarly named \"" + existing +
                         "\". Proceed anyway (y/n)?"))
                return false;
        }
    }
    return true;
}

// True only when the server's recorded version compares at or above 5.15; an unknown or unreadable
// version gives false, so the message rights are then not added.
bool isNewAccountDefault515(const ServerPtr& server) {
    std::string version;
    {
        // The version is copied while the server model is locked and compared after the lock is
        // released.
        auto lock = server->lockModel();
        version = server->info.str("version");
    }
    if (version.empty()) return false;
    try {
        return TeamtalkServer::comparableVersion(version) >= TeamtalkServer::comparableVersion("5.15");
    } catch (const Error&) {
        return false;
    }
}

// The account add sub-command: checks the name against existing accounts, works out the type and
// rights, then sends one newaccount line with any extra fields appended.
CmdResult account_add(OrvaneCmd& app, const ParsedArgs& args) {
    const std::string username = args.value("username");
    const std::string password = args.value("password");
    const std::string usertype = args.value("usertype");
    std::vector<TTParm> fields = readFields(args.values("field"));
    // Names are compared in lower case, so USERNAME=x is refused too.
    for (const auto& f : fields) {
        std::string n = lower(f.name());
        if (n == "username" || n == "password" || n == "usertype")
            throw CommandError(
                "username, password, and usertype may not be repeated as fieldname=value pairs");
    }
    ServerPtr server = app.curServer();
    OrvaneCmd::AccountMap accounts = app.getAccounts();
    // The user declined because a similar name exists; nothing is sent.
    if (!nameIsNew(accounts, username)) return {};

    std::string type = usertype;
    // The default rights, with the message rights ORed in for a server at 5.15 or later.
    std::optional<std::string> rights =
        std::to_string(kNewAccountRights | (isNewAccountDefault515(server) ? kMessageRights : 0));
    // Any usertype other than 1 or 2 names an account whose type and rights are copied.
    if (usertype != "1" && usertype != "2") {
        std::string source;
        // An empty usertype goes straight to the anonymous account when one exists; otherwise the
        // text picks, via selectMatch, among accounts whose names contain it ignoring case.
        if (usertype.empty() && accounts.count("") > 0) {
            source = "";
        } else {
            std::vector<std::string> names;
            for (const auto& [name, line] : accounts)
                if (containsIgnoringCase(name, usertype)) names.push_back(name);
            SelectOptions o;
            o.prompt = "Select an Account For User Rights";
            source = selectMatch<std::string>(names, shownName, o);
        }
        // The chosen name came from the account map, so at() finds it; a missing userrights field
        // leaves rights empty and the parameter is then not sent.
        const AttrDict& from = accounts.at(source).parms;
        type = from.str("usertype");
        rights = from.get("userrights");
        const char* kind = type == "2"   ? " is an admin account. Make "
                           : type == "0" ? " is a disabled account. Make "
                                         : nullptr;
        const char* also = type == "2" ? " an admin account also (y/n)?" : " a disabled account also (y/n)?";
        // Copying an admin or disabled account's type needs confirmation; a "no" falls back to
        // type 1 while the copied rights stay.
        if (kind && !confirm(source + kind + username + also)) type = "1";
    }
    TTParms line;
    line.add(TTParm::keyword("newaccount"))
        .add(TTParm::string("username", username, true))
        .add(TTParm::string("password", password, true))
        .add(TTParm::integer("usertype", type));
    if (rights) line.add(TTParm::integer("userrights", *rights));
    // Extra fields come after the fixed ones on the line.
    for (auto& f : fields) line.add(std::move(f));
    app.do_send(line.text());
    return {};
}

// The parameters of an account's line as received, keeping their kinds and wire forms (escapes
// included), without the keyword.
std::vector<TTParm> receivedParms(const ParmLine& account) {
    // The line is parsed again from its received text so each parameter keeps its kind and
    // escapes; the first parsed item is the keyword and is dropped.
    std::vector<TTParm> parms = Parser(account.initLine).getParms();
    if (!parms.empty()) parms.erase(parms.begin());
    return parms;
}

// The account's username as the server sent it.
TTParm usernameParm(const ParmLine& account) {
    // Looked up ignoring case; if the line holds no username, one is built from the parsed value.
    for (auto& p : receivedParms(account))
        if (lower(p.name()) == "username") return p;
    return TTParm::string("username", account.parms.str("username"), true);
}

// The account delete sub-command: filters the accounts, lets the user pick one or more, confirms
// once, then sends one delaccount line per chosen account.
CmdResult account_delete(OrvaneCmd& app, const ParsedArgs& args) {
    std::vector<std::string> filters = accountFilters(args);
    OrvaneCmd::AccountMap accounts = app.getAccounts();
    std::vector<std::string> names;
    for (const auto& account : keptAccounts(accounts, filters)) names.push_back(account.str("username"));
    // An empty filter result is an error rather than an empty selection prompt.
    if (names.empty()) throw CommandError("No matching accounts");
    SelectOptions o;
    o.prompt = "Select One or More Accounts To Delete";
    std::vector<std::string> chosen = selectMatchMulti<std::string>(names, shownName, o);
    if (chosen.empty()) throw CommandError("No accounts selected");
    std::vector<std::string> quoted;
    for (const auto& n : chosen) quoted.push_back("\"" + n + "\"");
    if (!confirm("Delete " + join(quoted) + " (y/n)?")) return {};
    for (const auto& n : chosen) {
        TTParms line;
        // The chosen names come from the same account map, so at() finds them; the username is
        // sent in its received wire form so the server sees the exact name it listed.
        line.add(TTParm::keyword("delaccount")).add(usernameParm(accounts.at(n)));
        app.do_send(line.text());
    }
    return {};
}

// The account modify sub-command: rebuilds the whole account record from the server's line with
// the given fields replaced or added, and sends it as a newaccount line.
CmdResult account_modify(OrvaneCmd& app, const ParsedArgs& args) {
    const std::string username = args.value("username");
    std::vector<TTParm> changes = readFields(args.values("field"));
    for (const auto& f : changes)
        if (lower(f.name()) == "username")
            throw CommandError("username may not be repeated as a fieldname=value pair");
    OrvaneCmd::AccountMap accounts = app.getAccounts();
    auto found = accounts.find(username);
    // The name must match exactly, letter case included, because it is a key lookup in the account
    // map.
    if (found == accounts.end()) throw CommandError("Account \"" + username + "\" does not exist.");

    // The record as the server sent it, each parameter keeping its kind and wire form.
    std::vector<TTParm> record = receivedParms(found->second);
    // A string opchannels value is turned into a list, adding brackets when missing: "1,2" becomes
    // the list [1,2], while "[1,2]" keeps its text.
    for (auto& p : record) {
        if (lower(p.name()) != "opchannels" || p.kind() != TTParm::Kind::String) continue;
        std::string text = p.strValue();
        if (text.empty() || text.front() != '[') text = "[" + text + "]";
        p = TTParm::list(p.name(), text);
    }
    // A change replaces the received field of the same name (ignoring case) in place, otherwise it
    // is appended, so untouched fields are sent back unchanged.
    for (auto& change : changes) {
        auto same = std::find_if(record.begin(), record.end(),
                                 [&](const TTParm& p) { return lower(p.name()) == lower(change.name()); });
        if (same != record.end())
            *same = std::move(change);
        else
            record.push_back(std::move(change));
    }
    TTParms line;
    // The username goes right after the keyword; any other username parameter in the record is
    // skipped below so it is sent once.
    line.add(TTParm::keyword("newaccount")).add(usernameParm(found->second));
    for (auto& p : record)
        if (lower(p.name()) != "username") line.add(std::move(p));
    app.do_send(line.text());
    return {};
}

// The account users sub-command: groups logged-in users by the account they use, read from the
// server's user list instead of the account list, so admin rights are not needed.
CmdResult account_users(OrvaneCmd& app, const ParsedArgs& args) {
    std::optional<std::string> type = typeOption(args);
    const std::vector<std::string>& filters = args.values("filter");
    // An empty filter word is the only way to select the anonymous account's users.
    const bool anonymousWanted = std::find(filters.begin(), filters.end(), "") != filters.end();
    ServerPtr server = app.curServer();
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    {
        // The server model stays locked for the whole scan so the user list cannot change while it
        // is read.
        auto lock = server->lockModel();
        for (const auto& [id, user] : server->users) {
            // Entries without a user object are skipped.
            if (!user) continue;
            if (type && user->str("usertype") != *type) continue;
            const std::string name = user->str("username");
            if (!filters.empty()) {
                // With filters given, an anonymous user is kept only if "" was a filter, and a
                // named one only if some non-empty filter occurs in its name ignoring case.
                bool keep = name.empty()
                                ? anonymousWanted
                                : std::any_of(filters.begin(), filters.end(), [&](const std::string& f) {
                                      return !f.empty() && containsIgnoringCase(name, f);
                                  });
                if (!keep) continue;
            }
            // Groups keep the order in which their first user was found; only the nicknames inside
            // each group are sorted.
            auto g =
                std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == name; });
            if (g == groups.end()) g = groups.insert(groups.end(), {name, {}});
            g->second.push_back(user->str("nickname"));
        }
    }
    // The title says "Matching" whenever a type or any filter narrowed the list.
    std::string text = type || !filters.empty() ? "Matching user accounts:" : "User accounts:";
    for (auto& [name, nicknames] : groups) {
        std::sort(nicknames.begin(), nicknames.end());
        text += "\n" + shownName(name) + " (" + std::to_string(nicknames.size()) + "): " + join(nicknames);
    }
    msg(text);
    return {};
}

// Help text shared by the list and delete filter arguments.
const char* const kFilterHelp =
    "Record filters: field=value matches a field exactly, !field=value a field that differs, a plain "
    "value matches anywhere in the account, and \"\" is the anonymous account. A value starting with 0x "
    "is compared as a number. Useful fields: username, password, usertype, userdata, userrights, note, "
    "initchan, opchannels, audiocodeclimit.";

// Help text for extra fields, shared by add and modify; modify appends its own sentence to it.
const char* const kFieldHelp =
    "Further account fields as fieldname=value pairs (note, userdata, initchan, opchannels, "
    "audiocodeclimit, ...). Quote a value that holds blanks: the whole value is sent, so "
    "note=\"two words\" sets the note to both words; \\n in a value is a line break. A value that "
    "reads as an integer (decimal or 0x...) is sent as a number, one in square brackets such as [1,2] "
    "as a list. The server ignores misspelled field names without a word.";

}  // namespace

// The table is built once on first call and the same object is returned after that.
const std::vector<CommandSpec>& accountCommands() {
    static const std::vector<CommandSpec> table = {
        {.word = "account",
         .help = "Account management. Requires admin privileges.\n"
                 "Usage: account <sub-command> [arguments]\n"
                 "Type \"account\" alone for the list of sub-commands, and \"account <sub-command> -h\" for\n"
                 "help on one. Sub-commands may be abbreviated (acc li for account list).",
         .subs =
             {{.word = "list",
               .description = "List all or selected accounts.",
               .options = {flagOption("-a,--admin", "List only admin accounts (usertype=2)."),
                           flagOption("-c,--count", "Show count only; incompatible with -v, -p, and -r."),
                           flagOption("-d,--disabled", "List only disabled accounts (usertype=0)."),
                           flagOption("-l,--last",
                                      "Sort by last login, oldest first, and show when each account was "
                                      "last used."),
                           flagOption("-n,--normal", "List only normal accounts (usertype=1)."),
                           countOption("-v,--verbose",
                                       "Show every non-empty field except passwords; give it twice to show "
                                       "empty fields too."),
                           flagOption("-p,--passwords", "Include passwords in output."),
                           flagOption("-r,--rights",
                                      "List accounts by rights; incompatible with -v and -p.")},
               .args = {manyArgs("filter", ArgKind::text, kFilterHelp)},
               .epilog = "Examples:\n"
                         "  account list              every account as a table\n"
                         "  acc li -a                 admin accounts only\n"
                         "  account list -vv bob      every field of the accounts that mention bob\n"
                         "  account list \"\"           the anonymous account\n"
                         "  account list !userrights=0x3f607   accounts whose rights differ from 0x3f607\n"
                         "  account list -r           accounts grouped by rights\n"
                         "  account list -c -n        the number of normal accounts",
               .run = on<account_list>},
              {.word = "add",
               .description = "Add a new account",
               .args = {arg("username", ArgKind::text,
                            "Name of the new account; \"\" makes the anonymous account."),
                        arg("password", ArgKind::text, "Its password; \"\" for none."),
                        arg("usertype", ArgKind::text,
                            "1 for a default account, 2 for an admin account, or the name (or part of the "
                            "name) of an existing account whose type and rights to copy (\"\" for the "
                            "anonymous account). A disabled account (type 0) is made by copying a disabled "
                            "account, or afterwards with account modify name usertype=0."),
                        manyArgs("field", ArgKind::text, kFieldHelp)},
               .epilog = "New accounts get the usual rights of a default user unless another account's "
                         "rights are copied.\n"
                         "Examples:\n"
                         "  account add bob secret 1\n"
                         "  acc a boss pw 2 note=\"second admin\"\n"
                         "  account add carol pw bob          copy bob's type and rights\n"
                         "  account add dave pw \"\" opchannels=[2,3] audiocodeclimit=64000",
               .run = on<account_add>},
              {.word = "delete",
               .description = "Delete one or more existing accounts, with confirmation",
               .options = {flagOption("-a,--admin", "Consider only admin accounts (usertype=2)."),
                           flagOption("-d,--disabled", "Consider only disabled accounts (usertype=0)."),
                           flagOption("-n,--normal", "Consider only normal accounts (usertype=1).")},
               .args = {manyArgs("filter", ArgKind::text, kFilterHelp)},
               .epilog = "Examples:\n"
                         "  account delete bob        delete bob (or choose among accounts mentioning bob)\n"
                         "  acc del -d                choose among the disabled accounts\n"
                         "  account delete \"\"         delete the anonymous account",
               .run = on<account_delete>},
              {.word = "modify",
               .description = "Modify an existing account",
               .args =
                   {arg("username", ArgKind::text,
                        "Exact name of the account (letter case counts); \"\" for the anonymous account."),
                    manyArgs("field", ArgKind::text,
                             std::string(kFieldHelp) +
                                 " Every other field, password and rights included, stays as it is.")},
               .epilog = "Examples:\n"
                         "  account modify bob password=newsecret\n"
                         "  acc mod bob note=\"moved to the night shift\" usertype=2\n"
                         "  account modify \"\" userrights=0x3f607",
               .run = on<account_modify>},
              {.word = "users",
               .description = "List all or selected accounts currently in use by logged-in users. Admin "
                              "rights are not required.",
               .options = {flagOption("-a,--admin", "List only admin accounts (usertype=2)."),
                           flagOption(
                               "-d,--disabled",
                               "List only disabled accounts (usertype=0); possible when an account was "
                               "disabled while its user stays logged in."),
                           flagOption("-n,--normal", "List only normal accounts (usertype=1).")},
               .args = {manyArgs("filter", ArgKind::text,
                                 "Account names or parts of them (ignoring case); \"\" for the anonymous "
                                 "account.")},
               .epilog = "Examples:\n"
                         "  account users             every account in use, with its users\n"
                         "  acc us -a                 admin accounts in use\n"
                         "  account users \"\"          users of the anonymous account",
               .run = on<account_users>}}},
    };
    return table;
}

}  // namespace orvane
