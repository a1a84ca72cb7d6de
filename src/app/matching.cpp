// Matching users, channels and files of the current server's model from short pieces of text,
// and the record filter shared by the listing and administration commands.
//
// Records are copied out of the model under its lock and the lock is released before the user is
// asked to choose, so event handling on the reader thread never waits for a person.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/errors.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

namespace {

bool allDigits(const std::string& s) {
    // An empty text is rejected, so "#" alone is not an id pattern.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "#" followed by decimal digits and nothing else.
bool isIdPattern(const std::string& pattern) {
    // "#12" matches by id and "#12a" does not. This test runs before any substring search, so
    // "#12" never falls back to matching nicknames.
    return pattern.size() > 1 && pattern[0] == '#' && allDigits(pattern.substr(1));
}

// The channel path text of a channel record: its path, the root reading "the root channel".
std::string pathText(const AttrDict& channel) {
    std::string path = channel.str("channel");
    // Only the exact path "/" is renamed; every other path is returned unchanged.
    return path == "/" ? "the root channel" : path;
}

// The last component of a channel's path ("Sub" for /Lobby/Sub/), "the root channel" for the root.
std::string lastComponent(const AttrDict& channel) {
    // The trailing slash is dropped first: "/Lobby/Sub/" becomes "/Lobby/Sub", and the text after
    // the last slash gives "Sub". A path with no slash is returned whole.
    std::string path = channel.str("channel");
    if (path == "/") return "the root channel";
    if (!path.empty() && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A decimal integer as Python's int() reads one (white space, sign, single underscores).
bool readDecimal(const std::string& text, long long& out) {
    try {
        // parseInt reports bad text by throwing Error, which becomes false here; out is unchanged
        // when it fails.
        out = parseInt(text);
        return true;
    } catch (const Error&) {
        return false;
    }
}

// A hexadecimal integer with its "0x" prefix (either case); single underscores between digits.
bool readHex(const std::string& text, long long& out) {
    std::string t = text;
    auto b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return false;
    auto e = t.find_last_not_of(" \t\r\n");
    // Surrounding white space is trimmed first, so " 0x1F " reads as 31.
    t = t.substr(b, e - b + 1);
    bool neg = false;
    std::size_t i = 0;
    // An optional sign is read, and the "0x" must follow it directly: "-0x10" gives -16, while "-
    // 0x10" and "0x" alone fail.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    if (t.size() < i + 2 || t[i] != '0' || (t[i + 1] != 'x' && t[i + 1] != 'X')) return false;
    i += 2;
    // A single underscore right after the prefix is allowed, so "0x_ff" reads as 255.
    if (i < t.size() && t[i] == '_') ++i;  // 0x_ff is a valid literal
    unsigned long long v = 0;
    bool any = false, lastUnderscore = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c == '_') {
            // An underscore before any digit (a second one after the prefix) or right after
            // another underscore rejects the text.
            if (!any || lastUnderscore) return false;
            lastUnderscore = true;
            continue;
        }
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // Refusing once v exceeds the signed maximum shifted right by four keeps v * 16 + d within
        // long long, so the casts below never overflow.
        if (v > (0x7fffffffffffffffULL >> 4)) return false;
        v = v * 16 + static_cast<unsigned>(d);
        any = true;
        lastUnderscore = false;
    }
    // No digits ("0x_") or a trailing underscore ("0xf_") rejects the text.
    if (!any || lastUnderscore) return false;
    out = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

std::string joinedValues(const AttrDict& record) {
    std::string joined;
    bool first = true;
    for (const auto& [name, value] : record) {
        // Absent values are skipped, so they add neither text nor separator. A record with values
        // "ann" and "2" gives "ann, 2".
        if (!value) continue;
        if (!first) joined += ", ";
        joined += *value;
        first = false;
    }
    return joined;
}

}  // namespace

void OrvaneCmd::addServerForTest(ServerPtr server) {
    std::lock_guard<std::mutex> lock(serversMutex_);
    servers_[server->shortname] = server;
    // The first server added becomes the current one; later ones leave the selection alone.
    if (curShortname_.empty()) curShortname_ = server->shortname;
}

// ---- record filters ----

bool OrvaneCmd::filterPasses(const AttrDict& record, const std::vector<std::string>& filters,
                             bool nullIsAnonymousAccount) {
    // Every filter must pass; the record is rejected at the first one that fails.
    if (filters.empty()) return true;
    const std::string joined = joinedValues(record);
    for (const auto& filter : filters) {
        auto eq = filter.find('=');
        if (eq != std::string::npos) {
            std::string name = filter.substr(0, eq);
            const std::string wanted = filter.substr(eq + 1);
            // A leading "!" inverts the test: "!usertype=2" rejects exactly the records whose
            // usertype is "2".
            bool invert = !name.empty() && name[0] == '!';
            if (invert) name.erase(0, 1);
            const std::string actual = record.str(name);
            bool equal;
            long long a = 0, w = 0;
            // A wanted value with a "0x" prefix is compared numerically when both sides parse, so
            // "chanid=0x10" matches a chanid of "16". Otherwise the texts must be equal.
            if (wanted.size() >= 2 && wanted[0] == '0' && (wanted[1] == 'x' || wanted[1] == 'X') &&
                readDecimal(actual, a) && readHex(wanted, w))
                equal = a == w;
            else
                equal = actual == wanted;
            // equal == invert covers both cases: a plain test fails when the values differ, and an
            // inverted one fails when they are equal.
            if (equal == invert) return false;
        } else if (filter.empty() && nullIsAnonymousAccount) {
            // With nullIsAnonymousAccount, an empty filter keeps only records whose username is
            // empty or absent.
            if (!record.str("username").empty()) return false;
        } else if (!containsIgnoringCase(joined, filter)) {
            return false;
        }
    }
    return true;
}

// ---- users ----

namespace {

struct UserCandidates {
    std::vector<UserPtr> users;  // copies taken under the model lock
    std::vector<std::string> names;
};

UserCandidates findUsers(const ServerPtr& server, const std::string& pattern) {
    UserCandidates c;
    // The model lock is held for the whole scan, and each user is copied so the candidates stay
    // valid after it is released.
    auto lock = server->lockModel();
    const bool byId = isIdPattern(pattern);
    const std::string id = byId ? pattern.substr(1) : std::string();
    const CaselessNeedle needle(pattern);
    for (const auto& [key, user] : server->users) {
        if (!user) continue;
        std::string detailed = server->nonEmptyNickname(*user, "dnc");
        // An id pattern needs an exact userid; any other pattern is a case-insensitive search of
        // the detailed nickname, which is also the text shown for the choice.
        if (byId ? user->str("userid") != id : !needle.foundIn(detailed)) continue;
        c.users.push_back(std::make_shared<AttrDict>(*user));
        c.names.push_back(std::move(detailed));
    }
    return c;
}

}  // namespace

UserPtr OrvaneCmd::userMatch(const std::string& pattern) {
    UserCandidates c = findUsers(curServer(), pattern);
    SelectOptions o;
    o.prompt = "Select a User";
    // Takes the first index selectIndices returns for the names found above.
    return c.users[selectIndices(c.names, o).front()];
}

std::vector<UserPtr> OrvaneCmd::userMatchMulti(const std::string& pattern) {
    UserCandidates c = findUsers(curServer(), pattern);
    SelectOptions o;
    o.prompt = "Select a User";
    o.allowMultiple = true;
    std::vector<UserPtr> out;
    // Indices refer to positions in c.names, which line up with c.users because both are filled
    // together.
    for (std::size_t i : selectIndices(c.names, o)) out.push_back(c.users[i]);
    return out;
}

// ---- channels ----

namespace {

struct ChannelCandidates {
    std::vector<AttrDict> channels;
    std::vector<std::string> names;
    bool rootAtOnce = false;  // "/" names the root channel: no prompt
};

ChannelCandidates findChannels(const ServerPtr& server, const std::string& pattern) {
    ChannelCandidates c;
    auto lock = server->lockModel();
    auto keep = [&](const AttrDict& ch) {
        c.channels.push_back(ch);
        c.names.push_back(pathText(ch));
    };
    // "/" names only the channel with id "1"; the result is empty when that channel is not in the
    // model.
    if (pattern == "/") {
        c.rootAtOnce = true;
        auto it = server->channels.find("1");
        if (it != server->channels.end()) keep(it->second);
        return c;
    }
    // A pattern with a slash at both ends, such as "/Lobby/", must equal a whole path ignoring
    // case. A lone "/" was handled above.
    const bool slashes = pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/';
    const CaselessNeedle needle(pattern);
    for (const auto& [id, ch] : server->channels) {
        bool fits;
        // The cases are tried in order: a whole path, then a filter when the pattern holds "=",
        // then a substring of the full path when it holds "/", otherwise a substring of the last
        // component only, so "sub" finds /Lobby/Sub/.
        if (slashes)
            fits = equalIgnoringCase(pathText(ch), pattern);
        else if (pattern.find('=') != std::string::npos)
            fits = OrvaneCmd::filterPasses(ch, {pattern});
        else if (pattern.find('/') != std::string::npos)
            fits = needle.foundIn(pathText(ch));
        else
            fits = needle.foundIn(lastComponent(ch));
        if (fits) keep(ch);
    }
    return c;
}

}  // namespace

AttrDict OrvaneCmd::channelMatch(const std::string& pattern) {
    ChannelCandidates c = findChannels(curServer(), pattern);
    SelectOptions o;
    o.prompt = "Select a Channel";
    // The channel is returned as a copy taken under the model lock.
    return c.channels[selectIndices(c.names, o).front()];
}

std::vector<AttrDict> OrvaneCmd::channelMatchMulti(const std::string& pattern) {
    ChannelCandidates c = findChannels(curServer(), pattern);
    SelectOptions o;
    o.prompt = "Select a Channel";
    o.allowMultiple = true;
    std::vector<AttrDict> out;
    for (std::size_t i : selectIndices(c.names, o)) out.push_back(c.channels[i]);
    return out;
}

// ---- files ----

std::string OrvaneCmd::ctime(double secondsSinceEpoch) {
    // Fractions are floored before conversion, so 12.9 seconds reads as 12.
    return ctimeText(static_cast<std::time_t>(std::floor(secondsSinceEpoch)));
}

std::string OrvaneCmd::_formattedFile(const AttrDict& file) {
    ServerPtr server = curServer();
    std::string owner = file.str("owner");
    std::string text =
        file.str("filename") + " from " + (owner.empty() ? "the anonymous account" : "username " + owner);
    std::string cid = file.str("chanid");
    std::string where;
    try {
        where = server->channelname(cid);
    } catch (const KeyError&) {
        where = "<channel" + cid + ">";
    }
    text += " in " + where + ", size " + file.str("filesize");
    if (auto up = file.get("uploadtime")) {
        long long secs = 0;
        // A decimal upload time is shown as local time text; any other value is shown as it was
        // received.
        text += ", uploaded " + (readDecimal(*up, secs) ? ctime(static_cast<double>(secs)) : *up);
    }
    return text;
}

namespace {

void addUnique(std::vector<std::string>& list, const std::string& item) {
    // Keeps the first occurrence and its position, so the choice list follows the order in which
    // owners were found.
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Keeps the files whose owner the user wants (see fileMatch).
std::vector<AttrDict> restrictOwners(std::vector<AttrDict> files,
                                     const std::vector<std::string>& ownerPatterns, bool permCheck,
                                     bool isAdmin, const std::string& ownName) {
    // Admins skip the permission check; for everyone else, the own name is wanted from the start.
    if (permCheck && isAdmin) permCheck = false;
    std::vector<std::string> wanted;
    if (permCheck) wanted.push_back(ownName);
    // With no check and no owner patterns, every file is kept and nobody is asked.
    if (wanted.empty() && ownerPatterns.empty()) return files;

    std::vector<std::string> candidates;
    for (const auto& f : files) addUnique(candidates, f.str("owner"));
    bool ask = false;
    for (const auto& pattern : ownerPatterns) {
        if (pattern.empty()) {
            addUnique(wanted, "");
        } else if (pattern == "*") {
            // "*" wants every owner, forces a prompt and ends the loop, so patterns after it are
            // ignored.
            for (const auto& c : candidates) addUnique(wanted, c);
            ask = true;
            break;
        } else {
            int found = 0;
            for (const auto& c : candidates)
                if (containsIgnoringCase(c, pattern)) {
                    addUnique(wanted, c);
                    ++found;
                }
            // Any pattern that matches zero owners or several of them makes the user choose from
            // everything collected so far.
            if (found != 1) ask = true;
        }
    }
    if (ask) {
        SelectOptions o;
        o.prompt = "Select One or More File Owners";
        wanted = selectMatchMulti<std::string>(
            wanted, [](const std::string& s) { return s.empty() ? std::string("the anonymous account") : s; },
            o);
    }
    if (wanted.empty()) throw CommandError("No owners matched");
    // After the choice, a checked user must have kept exactly the own name. If a non-admin's
    // pattern "bo" matched "bob", and "bob" is kept in the choice, the command is refused.
    if (permCheck && !(wanted.size() == 1 && wanted.front() == ownName))
        throw CommandError("You can only access your own files with this command");
    std::vector<AttrDict> kept;
    for (auto& f : files)
        if (std::find(wanted.begin(), wanted.end(), f.str("owner")) != wanted.end())
            kept.push_back(std::move(f));
    return kept;
}

}  // namespace

std::vector<AttrDict> OrvaneCmd::fileMatch(const std::string& filePatternIn,
                                           const std::vector<std::string>& ownerFilter, bool permCheck) {
    ServerPtr server = curServer();
    bool isAdmin;
    std::string ownChannel, ownName;
    {
        auto lock = server->lockModel();
        // Admin status and the user's own channel and name are read under a short lock, because
        // the channel prompt below must not run while the model is locked.
        isAdmin = server->me && server->me->str("usertype") == "2";
        if (server->me) {
            ownChannel = server->me->str("chanid");
            ownName = server->me->str("username");
        }
    }
    std::string filePattern = filePatternIn;
    std::string channelPattern;
    bool ownChannelOnly = false;
    // The last slash splits the channel part from the file part: "/Lobby/report" gives channel
    // "/Lobby" and file "report", and "/report" gives the root "/".
    auto slash = filePattern.rfind('/');
    if (slash != std::string::npos) {
        if (!isAdmin)
            throw CommandError(
                "You must be an admin in order to reference non-current channels with this command");
        channelPattern = filePattern.substr(0, slash);
        if (channelPattern.empty()) channelPattern = "/";
        filePattern = filePattern.substr(slash + 1);
    } else {
        // Without a slash, only the current channel is searched, so the user must be in one.
        if (ownChannel.empty()) throw ValueError("Not in a channel");
        ownChannelOnly = true;
    }

    // The channels whose files count (asked before the model is read for files).
    std::set<std::string> channelIds;
    bool allChannels = false;
    // "*" as the channel part means every channel; any other channel part goes through
    // channelMatchMulti, which may prompt.
    if (ownChannelOnly)
        channelIds.insert(ownChannel);
    else if (channelPattern == "*")
        allChannels = true;
    else
        for (const auto& ch : channelMatchMulti(channelPattern)) channelIds.insert(ch.str("chanid"));

    std::vector<AttrDict> files;
    {
        const CaselessNeedle needle(filePattern);
        auto lock = server->lockModel();
        for (const auto& [key, f] : server->files) {
            // An empty file pattern or "*" keeps every file name; anything else is a
            // case-insensitive substring, not a wildcard.
            if (!(filePattern.empty() || filePattern == "*" || needle.foundIn(f.str("filename")))) continue;
            if (!allChannels && !channelIds.count(f.str("chanid"))) continue;
            files.push_back(f);
        }
    }
    auto sortKey = [](const AttrDict& f) {
        auto up = f.get("uploadtime");
        long long id = 0;
        readDecimal(f.str("fileid"), id);
        // Files with no upload time sort first, then by upload time compared as text, then by
        // numeric file id. An unreadable id counts as 0, and the stable sort keeps model order for
        // ties.
        return std::make_tuple(up.has_value(), up.value_or(""), id);
    };
    std::stable_sort(files.begin(), files.end(),
                     [&](const AttrDict& a, const AttrDict& b) { return sortKey(a) < sortKey(b); });

    // Owners are narrowed after sorting, and restrictOwners keeps the sorted order.
    files = restrictOwners(std::move(files), ownerFilter, permCheck, isAdmin, ownName);

    SelectOptions o;
    o.prompt = "Select Files";
    // sort is off so the choice list keeps the upload-time order set above, and promptOnSingle
    // asks for a choice even when only one file remains.
    o.sort = false;
    o.promptOnSingle = true;
    return selectMatchMulti<AttrDict>(
        files, [this](const AttrDict& f) { return _formattedFile(f); }, o);
}

}  // namespace orvane
