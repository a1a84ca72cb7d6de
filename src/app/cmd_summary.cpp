// Summary commands: summary, allSummary, shortSummary, vlist and cltypes, and the summary_flags
// help topic.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "shell/output.h"
#include "support/errors.h"
#include "support/shellwords.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

// The summary_flags help topic text. It is shown by "help summary_flags" and is referred to by the
// summary, allSummary and shortSummary help.
const char* const kSummaryFlagsHelp =
    "Summary flags select which users the summary commands (summary, allSummary, shortSummary)\n"
    "count. Give them as one word starting with \"-\" before any other argument.\n"
    "Letters:\n"
    "   a  all clients (the same as cntv)\n"
    "   c  users in a channel\n"
    "   n  users in no channel\n"
    "   t  text clients (packet protocol 0)\n"
    "   v  voice-capable clients (packet protocol other than 0)\n"
    "   m  include yourself (never included otherwise)\n"
    "Missing halves are filled in: without c or n both are meant, and without t or v both are\n"
    "meant. So -c alone means -ctv, -n means -ntv, -t means -tcn and -v means -vcn.\n"
    "Defaults: summary and allSummary use -a (everyone but you); shortSummary uses -cv (voice\n"
    "clients in a channel).\n"
    "Examples:\n"
    "   summary -vn       voice clients that are in no channel\n"
    "   allSummary -ct    text clients that are in a channel\n"
    "   summary -m        everyone including yourself (also -am)";

namespace {

// Summary flags on a command line: "-letters rest" or just "rest" with the command's defaults.
std::pair<std::string, std::string> summaryArgs(const std::string& args, const std::string& defaults) {
    // For example, "-vn home" gives {"vn", "home"} and "home" gives {defaults, "home"}. A bare "-"
    // gives empty flags rather than the defaults.
    auto [word, rest] = splitFirstWord(args);
    if (word.empty() || word[0] != '-') return {defaults, strip(args)};
    return {word.substr(1), rest};
}

// The vector is taken by value, so the caller's list is not reordered. The stable sort keeps
// servers with equal short names in their original order.
std::vector<ServerPtr> byShortName(std::vector<ServerPtr> servers) {
    std::stable_sort(servers.begin(), servers.end(),
                     [](const ServerPtr& a, const ServerPtr& b) { return a->shortname < b->shortname; });
    return servers;
}

// The model lock is held only while the size is read and is released on return.
std::size_t userCount(const ServerPtr& server) {
    auto lock = server->lockModel();
    return server->users.size();
}

// Counts of servers per state, in the order the states were first met.
class StateCounts {
  public:
    // A linear search keeps states in the order they were first met. For example, connected,
    // disconnected, connected gives (connected, 2) then (disconnected, 1).
    void count(const std::string& state) {
        for (auto& [name, n] : counts_)
            if (name == state) {
                ++n;
                return;
            }
        counts_.emplace_back(state, 1);
    }
    // The total is passed in rather than summed, so callers decide which servers it covers.
    std::string line(std::size_t total) const {
        std::vector<std::string> parts;
        for (const auto& [name, n] : counts_) parts.push_back(std::to_string(n) + " " + name);
        return "Server count " + std::to_string(total) + ": " + join(parts);
    }

  private:
    std::vector<std::pair<std::string, int>> counts_;
};

// Because the map is ordered, states print alphabetically. Names within a state keep insertion
// order, which is short-name order since the servers were sorted first.
void printStateLines(const std::map<std::string, std::vector<std::string>>& byState) {
    for (const auto& [state, names] : byState) msg(state + ": " + join(names));
}

// The flags default to "a". With no server text the current server is summarized; otherwise the
// text is matched against the short names.
CmdResult do_summary(OrvaneCmd& app, const std::string& args) {
    auto [flags, rest] = summaryArgs(args, "a");
    TeamtalkServer::standardizeSummaryFlags(flags);
    ServerPtr server = rest.empty() ? app.curServer() : app.serverMatch(rest);
    server->summarizeChannels(flags);
    return {};
}

// What allSummary and shortSummary start from: the flags, the servers by short name and the
// number of users a server needs to be summarized (more than the own user unless -m).
struct AllServers {
    std::string flags;
    std::set<char> wanted;
    std::vector<ServerPtr> servers;
    std::size_t limit = 1;
};

// Nothing (after saying "No servers.") when the list is empty.
std::optional<AllServers> allServers(OrvaneCmd& app, const std::string& args, const std::string& defaults) {
    AllServers all;
    all.flags = summaryArgs(args, defaults).first;
    all.wanted = TeamtalkServer::standardizeSummaryFlags(all.flags);
    all.servers = byShortName(app.serverList());
    if (all.servers.empty()) {
        msg("No servers.");
        return std::nullopt;
    }
    // With -m the limit is 0, so any server with at least one user is summarized. Without it, a
    // server whose only user is one entry (users.size() == 1) counts as having no users.
    all.limit = all.wanted.count('m') ? 0 : 1;
    return all;
}

// A single pass sorts each server into one group: not logged in (by state), no users, or to be
// summarized. The groups are then printed in that fixed order, followed by the count line.
CmdResult do_allSummary(OrvaneCmd& app, const std::string& args) {
    auto all = allServers(app, args, "a");
    if (!all) return {};
    const auto& [flags, wanted, servers, limit] = *all;
    StateCounts counts;
    std::map<std::string, std::vector<std::string>> byState;
    std::vector<std::string> empty;
    std::vector<ServerPtr> summarized;
    for (const auto& s : servers) {
        std::string state = s->state().name();
        // Counting comes before the hidden check, so hidden servers are included in the final
        // count line but nowhere else.
        counts.count(state);
        if (s->hidden != 0) continue;
        if (!s->loggedIn()) {
            byState[state].push_back(s->shortname);
        } else if (userCount(s) <= limit) {
            empty.push_back(s->shortname);
        } else {
            summarized.push_back(s);
        }
    }
    printStateLines(byState);
    if (!empty.empty()) msg("No users: " + join(empty));
    // Summaries run after the loop, so all short lists are printed before any per-channel output.
    for (const auto& s : summarized) s->summarizeChannels(flags);
    // servers.size() includes hidden servers, which matches the counts gathered above.
    msg(counts.line(servers.size()));
    return {};
}

CmdResult do_shortSummary(OrvaneCmd& app, const std::string& args) {
    auto all = allServers(app, args, "cv");
    if (!all) return {};
    const auto& [flags, wanted, servers, limit] = *all;
    StateCounts counts;
    std::map<std::string, std::vector<std::string>> byLabel;
    std::vector<std::string> lines;
    for (const auto& s : servers) {
        ServerState state = s->state();
        counts.count(state.name());
        if (s->hidden != 0) continue;
        if (!s->loggedIn()) {
            // A disconnected server that does not log in automatically is left out of the listing
            // but has already been counted. The listing is labelled with stateText(), not the
            // state name.
            if (state == ServerState::disconnected && s->autoLogin == 0) continue;
            byLabel[s->stateText()].push_back(s->shortname);
            continue;
        }
        std::vector<std::string> names;
        {
            // The model lock covers copying the users, filtering them and reading their nicknames.
            // It is released before the names are sorted and formatted.
            auto lock = s->lockModel();
            // The continue leaves both the block and this server's iteration, and the lock is
            // released on the way out.
            if (s->users.size() <= limit) continue;
            std::vector<UserPtr> users;
            for (const auto& [id, u] : s->users) users.push_back(u);
            for (const auto& u : s->applySummaryFlags(users, wanted))
                names.push_back(s->nonEmptyNickname(*u));
        }
        // A server whose users all fail the flags gets no line at all.
        if (names.empty()) continue;
        // Sorting ignores case but merging compares exactly. So "bob" and "Bob" stay separate
        // entries, while three "bob" become one entry counted 3.
        sortIgnoringCase(names);
        // Exactly equal names become one entry where the first of them stands.
        std::vector<std::pair<std::string, int>> entries;
        for (const auto& n : names) {
            auto it =
                std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == n; });
            if (it == entries.end())
                entries.emplace_back(n, 1);
            else
                ++it->second;
        }
        std::vector<std::string> parts;
        for (const auto& [n, c] : entries) parts.push_back(c == 1 ? n : std::to_string(c) + " x " + n);
        // The number in parentheses is names.size(), not the number of entries. Names Ann, bob,
        // bob give "(3)" with the parts "Ann" and "2 x bob".
        lines.push_back(s->shortname + " (" + std::to_string(names.size()) + "): " + join(parts));
    }
    printStateLines(byLabel);
    for (const auto& l : lines) msg(l);
    msg(counts.line(servers.size()));
    return {};
}

// No argument passes nullopt. "-p" passes -1, and "-p12" passes 12. Anything not starting with
// "-p" is refused as an unknown option. "-p 5" is refused because the space makes " 5" a
// non-number.
CmdResult do_vlist(OrvaneCmd& app, const std::string& args) {
    std::string arg = strip(args);
    std::optional<int> proto;
    if (!arg.empty()) {
        if (arg.rfind("-p", 0) != 0) {
            msg("Unknown options: " + arg);
            return {};
        }
        std::string number = arg.substr(2);
        if (number.empty()) {
            proto = -1;
        } else if (std::all_of(number.begin(), number.end(),
                               [](unsigned char c) { return std::isdigit(c); }) &&
                   number.size() <= 9) {
            proto = static_cast<int>(parseInt(number));
        } else {
            msg("Unknown packet protocol number: " + number);
            return {};
        }
    }
    app.curServer()->summarizeVersions(proto);
    return {};
}

// Only logged-in servers with at least one user entry are counted as servers. Null user entries
// are skipped, and clients with no name are counted under "<noName>".
CmdResult do_cltypes(OrvaneCmd& app, const std::string&) {
    std::map<std::string, int> counts;
    int servers = 0, users = 0;
    for (const auto& s : app.serverList()) {
        if (!s->loggedIn()) continue;
        auto lock = s->lockModel();
        if (s->users.empty()) continue;
        ++servers;
        for (const auto& [id, u] : s->users) {
            if (!u) continue;
            ++users;
            std::string name = u->str("clientname");
            ++counts[name.empty() ? "<noName>" : name];
        }
    }
    std::vector<std::string> names;
    for (const auto& [name, n] : counts) names.push_back(name);
    // The map orders its keys case-sensitively, so the names are re-sorted ignoring case before
    // printing.
    sortIgnoringCase(names);
    std::string text = "Client names across " + std::to_string(servers) + " logged-in servers (" +
                       std::to_string(users) + " clients):";
    // Each count is right-aligned in eight columns before the name. Every name here is already a
    // key, so counts[name] inserts nothing.
    for (const auto& name : names) text += fmt::format("\n{:>8}  {}", counts[name], name);
    msg(text);
    return {};
}

}  // namespace

// Built once on the first call, like the other command tables. The entries' handlers are the
// functions above.
const std::vector<CommandSpec>& summaryCommands() {
    static const std::vector<CommandSpec> table = {
        {.word = "summary",
         .help = "Summarize the users and active channels on this or a given server.\n"
                 "Usage: summary [-flags] [server]\n"
                 "Lists the users per channel on the current server, or on the server named (any part of\n"
                 "its short name). Flags select the users; the default is -a (everyone but you).\n"
                 "See \"help summary_flags\". A line starting with \":\" or \";\" runs this command.\n"
                 "Examples: summary   summary home   summary -m   :home",
         .run = on<do_summary>,
         .args = {optionalArg("-flags", ArgKind::text),
                  optionalArg("server", ArgKind::server).readAs(ArgSpec::restOfLine)}},
        {.word = "allSummary",
         .help = "Summarize user/channel info on all connected servers.\n"
                 "Usage: allSummary [-flags]\n"
                 "Lists servers that are not logged in under their state, then servers where nobody else\n"
                 "is on, then the users per channel of every other server, and last a count of servers\n"
                 "by state. Hidden servers are only counted. Flags select the users; the default is -a.\n"
                 "See \"help summary_flags\".\n"
                 "Examples: allSummary   allSummary -v",
         .run = on<do_allSummary>,
         .args = {optionalArg("-flags", ArgKind::text)}},
        {.word = "shortSummary",
         .help = "Short summary of who's on all logged-in servers with people.\n"
                 "Usage: shortSummary [-flags]\n"
                 "One line per server: its short name, the number of users and their names (\"2 x name\"\n"
                 "for names that occur twice). Servers that are not logged in are listed under their state\n"
                 "(disconnected servers only when they log in automatically); hidden servers are only\n"
                 "counted. The default flags are -cv (voice clients in a channel).\n"
                 "See \"help summary_flags\".\n"
                 "Examples: shortSummary   shortSummary -t   shortSummary -a",
         .run = on<do_shortSummary>,
         .args = {optionalArg("-flags", ArgKind::text)}},
        {.word = "vlist",
         .help = "List users sorted by TeamTalk packet protocol, client name, and client version number.\n"
                 "Usage: vlist [-p[number]]\n"
                 "   -p         leave out text clients (packet protocol 0)\n"
                 "   -pnumber   only users of that packet protocol\n"
                 "Examples: vlist   vlist -p   vlist -p1",
         .run = on<do_vlist>,
         .args = {optionalArg("-p[number]", ArgKind::text)}},
        {.word = "cltypes",
         .help = "Summarize clientnames across all logged-in servers.\n"
                 "Usage: cltypes\n"
                 "Counts the users of every logged-in server (yourself included) by the client program\n"
                 "they use.",
         .run = on<do_cltypes>},
    };
    return table;
}

}  // namespace orvane
