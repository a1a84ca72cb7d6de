// Summaries of the server object: who is where (users grouped by channel) and which clients they
// run (users grouped by packet protocol, client name and version), selected by summary flags.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/teamtalk_server.h"
#include "support/errors.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

namespace {

// Packet protocol 0 means a text-only client; an absent value counts as 0.
bool isTextClient(const AttrDict& user) {
    // A value that is present but does not parse as an integer is not treated as text-only, so
    // that user passes only with the 'v' flag.
    std::string pp = user.str("packetprotocol");
    if (pp.empty()) return true;
    try {
        return parseInt(pp) == 0;
    } catch (const Error&) {
        return false;
    }
}

std::string joinNames(const std::vector<std::string>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

// Normalizes a flag string into the set the filters read. Letters are lowercased and deduplicated,
// 'm' is set aside, and any letter outside a, c, n, t, v fails. No flags, or 'a', selects all four
// filters. A pair left empty (neither c nor n, or neither t nor v) is filled in, so each axis
// always lets someone through. 'a' is kept only when all four are present. Example: "Tm" gives
// {t}, gains c and n, lacks v so 'a' is dropped, and 'm' returns: {c, m, n, t}.
std::set<char> TeamtalkServer::standardizeSummaryFlags(const std::string& flags) {
    std::set<char> set;
    for (char c : toLowerAscii(flags)) set.insert(c);
    bool mine = set.erase('m') > 0;
    std::vector<std::string> unknown;
    // The set is ordered, so unknown letters are reported sorted and once each.
    for (char c : set)
        if (std::string_view("acntv").find(c) == std::string_view::npos) unknown.emplace_back(1, c);
    if (!unknown.empty())
        throw ValueError(fmt::format("Unrecognized flag or flags: {}", fmt::join(unknown, " ")));
    // Selecting all four here still ends with 'a' kept by the test below, since every filter is
    // then present.
    if (set.empty() || set.count('a')) set = {'a', 'c', 'n', 't', 'v'};
    if (!set.count('c') && !set.count('n')) set.insert({'c', 'n'});
    if (!set.count('t') && !set.count('v')) set.insert({'t', 'v'});
    if (set.count('c') && set.count('n') && set.count('t') && set.count('v'))
        set.insert('a');
    else
        set.erase('a');
    if (mine) set.insert('m');
    return set;
}

// Keeps each user that every pair admits. The own user passes only with 'm', text-only clients
// with 't' and others with 'v', users with a channel id with 'c' and users without one with 'n'.
// Null entries are skipped. The own user is matched by user id.
std::vector<UserPtr> TeamtalkServer::applySummaryFlags(const std::vector<UserPtr>& users,
                                                       const std::set<char>& flags) const {
    auto lock = lockModel();
    std::string ownId = me ? me->str("userid") : "";
    std::vector<UserPtr> out;
    for (const auto& user : users) {
        if (!user) continue;
        if (!flags.count('m') && me && user->str("userid") == ownId) continue;
        bool text = isTextClient(*user);
        if (!flags.count('v') && !text) continue;
        if (!flags.count('t') && text) continue;
        bool inChannel = !user->str("chanid").empty();
        if (!flags.count('c') && inChannel) continue;
        if (!flags.count('n') && !inChannel) continue;
        out.push_back(user);
    }
    return out;
}

// The state name, followed by the connection's own state when one exists and differs. For example,
// disconnected with a connection reporting X gives "disconnected/X".
std::string TeamtalkServer::stateText() const {
    std::string text = state().name();
    std::string conn = connectionState();
    if (!conn.empty() && conn != text) text += "/" + conn;
    return text;
}

// Flags are validated first, so a bad flag fails even when not logged in. Users are grouped by
// channel path under the model lock, and the report is written only after that lock is released.
void TeamtalkServer::summarizeChannels(const std::string& flags) {
    std::set<char> wanted = standardizeSummaryFlags(flags);
    if (!loggedIn()) {
        output(stateText());
        return;
    }
    std::string report;
    {
        auto lock = lockModel();
        std::vector<UserPtr> all;
        all.reserve(users.size());
        for (const auto& entry : users) all.push_back(entry.second);
        auto chosen = applySummaryFlags(all, wanted);
        if (chosen.empty()) {
            // The wording depends on whether every filter was on, that is, whether 'a' ended up in
            // the set.
            report = wanted.count('a') ? "No users are connected." : "No matching users are connected.";
        } else {
            // Paths sort as texts, so users outside any channel (the empty path) come first.
            std::map<std::string, std::vector<std::string>> groups;
            for (const auto& user : chosen) {
                std::string path;
                // A channel path carried on the user itself wins. Otherwise the channel id is
                // looked up in channels; an unknown id, or a channel without a path, shows as
                // "<channel7>" for id 7.
                if (auto own = user->get("channel")) {
                    path = *own;
                } else if (std::string cid = user->str("chanid"); !cid.empty()) {
                    auto it = channels.find(cid);
                    path = it != channels.end() && !it->second.str("channel").empty()
                               ? it->second.str("channel")
                               : fmt::format("<channel{}>", cid);
                }
                groups[path].push_back(nonEmptyNickname(*user));
            }
            // The empty-path group holds users outside any channel, so it is not counted. Groups
            // "", "/a/" and "/b/" give 2 active channels.
            std::size_t active = groups.size() - (groups.count("") ? 1 : 0);
            report = fmt::format("Users {}, active channels {}:", chosen.size(), active);
            for (auto& [path, names] : groups) {
                sortIgnoringCase(names);
                if (path.empty())
                    report += fmt::format("\n    {} not in a channel: {}", names.size(), joinNames(names));
                else
                    report += fmt::format("\n    {} ({}): {}", channelname(path, true), names.size(),
                                          joinNames(names));
            }
        }
    }
    output(report);
}

// proto filters by packet protocol. Empty lists everyone else; -1 leaves out users whose
// packetprotocol is exactly "0"; any other number keeps only users with that exact value, dropping
// those without one. The own user is always left out.
void TeamtalkServer::summarizeVersions(std::optional<int> proto) {
    if (!loggedIn()) {
        output(stateText());
        return;
    }
    std::string report;
    {
        auto lock = lockModel();
        std::string ownId = me ? me->str("userid") : "";
        std::vector<UserPtr> others;
        for (const auto& [id, user] : users)
            if (user && !(me && user->str("userid") == ownId)) others.push_back(user);
        if (others.empty()) {
            report = "No users are connected.";
        } else {
            // Label -> display names (identical names count once).
            std::map<std::string, std::set<std::string>> labels;
            for (const auto& user : others) {
                auto pp = user->get("packetprotocol");
                if (proto && *proto == -1 && pp && *pp == "0") continue;
                if (proto && *proto != -1 && (!pp || *pp != std::to_string(*proto))) continue;
                std::string label = fmt::format("{0} {1} {2}", pp ? "pp" + *pp : "pp<unknown>",
                                                user->str("clientname"), user->str("version"));
                // Trims the spaces that an empty client name or version leaves behind, e.g. "pp1
                // " becomes "pp1".
                auto b = label.find_first_not_of(' ');
                auto e = label.find_last_not_of(' ');
                label = b == std::string::npos ? "" : label.substr(b, e - b + 1);
                labels[label].insert(nonEmptyNickname(*user));
            }
            if (labels.empty()) {
                report = "No users matched the filter.";
            } else {
                std::size_t listed = 0;
                // Counts distinct display names per label. Two users with the same name and label
                // count once in this total.
                for (const auto& entry : labels) listed += entry.second.size();
                report = fmt::format("Users {}, versions/clients {}:", listed, labels.size());
                for (const auto& [label, nameSet] : labels) {
                    std::vector<std::string> names(nameSet.begin(), nameSet.end());
                    sortIgnoringCase(names);
                    // {:6d} right-aligns each count in six columns.
                    report += fmt::format("\n{:6d} {}: {}", names.size(), label, joinNames(names));
                }
            }
        }
    }
    output(report);
}

}  // namespace orvane
