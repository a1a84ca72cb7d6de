// Summary and information commands: summary, allSummary, shortSummary, server info, stats, whoIs,
// address, motd, admins, ping, version, vlist and cltypes, and the summary_flags help topic.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/geolocation.h"
#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "protocol/ttparms.h"
#include "shell/output.h"
#include "support/bitflags.h"
#include "support/errors.h"
#include "support/formatting.h"
#include "support/text.h"
#include "support/utils.h"

namespace orvane {

namespace {

// A report block without the line ends that empty items at its end leave behind.
std::string blockText(const TextBlock& block) {
    // Items left empty at the end of a TextBlock can leave trailing line ends. Removing every
    // trailing '\n' keeps msg from printing blank lines after the report.
    std::string text = block.text();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Whether a protocol list such as "[1,7,13]" holds the id as a whole element.
bool listHolds(const std::string& listText, const std::string& id) {
    // An empty id never matches, so a user record without an id shows up in no channel's list.
    auto members = listItems(listText);
    return !id.empty() && std::find(members.begin(), members.end(), id) != members.end();
}

// The client text of a user: "name version v", "Version v" or the client name alone.
std::string clientText(const AttrDict& user) {
    // With both fields the text is "<name> version <version>". With only a version it is "Version
    // <version>", and with neither it is empty.
    std::string name = user.str("clientname");
    std::string version = user.str("version");
    if (!name.empty() && !version.empty()) return name + " version " + version;
    if (!version.empty()) return "Version " + version;
    return name;
}

// The host name of a numeric address, or "" when there is none.
std::string reverseName(const std::string& address) {
    addrinfo hints{};
    // AI_NUMERICHOST keeps getaddrinfo from looking up a name; the text must already be an
    // address.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    addrinfo* res = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &res) != 0 || !res) return {};
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes getnameinfo fail instead of returning the numeric form when no name
    // exists, so that case yields an empty string.
    int rc = getnameinfo(res->ai_addr, res->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    // The address list is freed before returning, whichever way the look-up went.
    freeaddrinfo(res);
    return rc == 0 ? std::string(host) : std::string();
}

bool isNumericAddress(const std::string& address) {
    // The buffer is sized for an IPv6 address, which is also large enough for an IPv4 one.
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, address.c_str(), buf) == 1 || inet_pton(AF_INET6, address.c_str(), buf) == 1;
}

// "name (address)" when a reverse look-up gives a useful name within about two seconds, else
// the address alone. The look-up runs on a thread of its own; when it takes too long it is left
// to finish by itself (it owns everything it touches).
std::string addressForm(const std::string& address) {
    // Empty text and anything that is not a numeric address are returned unchanged, with no
    // look-up.
    if (address.empty() || !isNumericAddress(address)) return address;
    // The task sits in a shared pointer copied into the thread, and the lambda holds its own copy
    // of the address. A detached thread that outlives this call therefore still has valid data.
    auto task =
        std::make_shared<std::packaged_task<std::string()>>([address] { return reverseName(address); });
    std::future<std::string> result = task->get_future();
    try {
        std::thread([task] { (*task)(); }).detach();
    } catch (const std::system_error&) {
        return address;
    }
    if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return address;
    std::string name = result.get();
    // An empty name, a name equal to the address, or a reverse-zone name adds nothing, so the
    // address stands alone.
    if (name.empty() || name == address || lower(name).ends_with(".in-addr.arpa")) return address;
    return name + " (" + address + ")";
}

// Takes a field out of a record copy (so that it is not listed again among the rest).
std::optional<std::string> take(AttrDict& record, const std::string& name) {
    auto v = record.get(name);
    record.erase(name);
    return v;
}

// A text that reads as a non-negative integer within 32 bits.
bool readU32(const std::string& text, std::uint32_t& out) {
    try {
        long long v = parseInt(text);
        // Accepts 0 through 0xFFFFFFFF inclusive. Out-of-range values, and any Error thrown by
        // parseInt, give false and leave out untouched.
        if (v < 0 || v > 0xFFFFFFFFLL) return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    } catch (const Error&) {
        return false;
    }
}

// "1 day + 01:01:01.789" and the like, from an uptime in milliseconds.
std::string uptimeText(const std::string& uptime) {
    // Text that is empty or contains any non-digit is returned stripped but unconverted.
    std::string digits = strip(uptime);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return digits;
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    // The last three digits are milliseconds and the rest are seconds, so "90061789" splits into
    // "90061" and "789".
    std::string ms = digits.substr(digits.size() - 3);
    std::string secs = digits.substr(0, digits.size() - 3);
    std::string hms = TeamtalkServer::secsToTime(secs, true);
    // With a day count the text reads d:hh:mm:ss.
    if (std::count(hms.begin(), hms.end(), ':') == 3) {
        auto colon = hms.find(':');
        std::string days = hms.substr(0, colon);
        hms = days + (days == "1" ? " day" : " days") + " + " + hms.substr(colon + 1);
    }
    return hms + "." + ms;
}

CmdResult server_info(OrvaneCmd& app, const ParsedArgs&) {
    ServerPtr server = app.curServer();
    if (!server->connection()) {
        msg("Not connected");
        return {};
    }
    // The info record is copied under the lock, then emptied field by field as each is reported,
    // without the lock.
    AttrDict copy;
    {
        auto lock = server->lockModel();
        copy = server->info;
    }
    TextBlock block("", true);
    block.add("Server name", take(copy, "servername"));
    std::string motdraw = take(copy, "motdraw").value_or("");
    // Escaped line breaks become real ones. The "\r\n" pair is replaced first so no stray "\r"
    // text is left in front of a line end.
    motdraw = replaceAll(replaceAll(motdraw, "\\r\\n", "\n"), "\\n", "\n");
    block.add("Raw MOTD:\n", motdraw);
    auto tcp = take(copy, "tcpport");
    auto udp = take(copy, "udpport");
    // Equal ports, including both being absent, share one line.
    if (tcp.value_or("") == udp.value_or("")) {
        block.add("TCP and UDP ports", tcp);
    } else {
        block.add("TCP port", tcp);
        block.add("UDP port", udp);
    }
    block.add("Server version", take(copy, "version"));
    block.add("Protocol version", take(copy, "protocol"), true);
    block.add("Max users", take(copy, "maxusers"));
    block.add("User timeout (seconds)", take(copy, "usertimeout"), true);
    block.add("Autosave", take(copy, "autosave"), true);

    // Limits are collected in their own block so the heading appears only when at least one limit
    // has text.
    TextBlock limits("", true);
    limits.add("Video", take(copy, "videotxlimit"));
    limits.add("Voice", take(copy, "voicetxlimit"), true);
    limits.add("Desktop", take(copy, "desktoptxlimit"), true);
    limits.add("Media file", take(copy, "mediafiletxlimit"));
    limits.add("Total", take(copy, "totaltxlimit"), true);
    if (!strip(limits.text()).empty()) {
        // Starts the heading on a new line unless the block is empty or already ends with one.
        if (!block.text().empty() && block.text().back() != '\n') block += "\n";
        block += "Bandwidth transmit limits (KBPS):";
        std::string text = limits.text();
        std::size_t start = 0;
        // Splits the limits text on '\n' and adds each non-blank line under the heading, indented
        // three spaces.
        while (start <= text.size()) {
            auto nl = text.find('\n', start);
            std::string l = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!strip(l).empty()) block += "\n   " + l;
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
    }
    block.add("Max login attempts from one IP before ban:", take(copy, "maxloginattempts"));
    block.add("Max simultaneous logins per IP:", take(copy, "maxiplogins"));
    block.add("Required delay between logins from one IP (seconds):", take(copy, "logindelay"));
    std::string logevents = take(copy, "logevents").value_or("");
    std::uint32_t events = 0;
    // A number in range is shown as hex with flag names, and 0 is left out entirely. Text that
    // does not read as such a number is shown as it is.
    if (readU32(logevents, events)) {
        if (events != 0)
            block.add("Event logging flags:",
                      fmt::format("0x{:x} ({})", events, LogEvents(events).toString("wA")));
    } else {
        block.add("Event logging flags:", logevents);
    }
    // Fields not taken above are listed by name in sorted order.
    std::vector<AttrDict::Entry> rest(copy.begin(), copy.end());
    std::stable_sort(rest.begin(), rest.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, value] : rest) {
        // The motd field, still in the copy, and userid are not listed.
        if (name == "motd" || name == "userid") continue;
        block.add(name, value);
    }
    msg(blockText(block));
    return {};
}

CmdResult do_stats(OrvaneCmd& app, const std::string&) {
    ServerPtr server = app.curServer();
    std::vector<ParmLine> reply = app.request("querystats");
    if (reply.empty()) return {};  // the time-out was reported
    // Only a stats line followed by ok is accepted. Any other reply shape reports its last line as
    // the error.
    if (reply.size() != 2 || reply.back().keyword() != "ok" || reply.front().keyword() != "stats")
        throw CommandError(reply.back().line());
    AttrDict stats = reply.front().parms;
    // Taking uptime removes it, so it is not listed again with the leftover fields.
    msg("Server " + server->shortname + " up " + uptimeText(take(stats, "uptime").value_or("0")));
    TableFormatter table("Data Transfer Statistics", {"Data Type", "Received (RX)", "Sent (Tx)"}, true);
    // A missing or empty field counts as "0", and text hrsize cannot read is shown raw.
    auto size = [&](const std::string& field) {
        std::string v = take(stats, field).value_or("0");
        if (v.empty()) v = "0";
        try {
            return hrsize(std::string_view(v));
        } catch (const Error&) {
            return v;
        }
    };
    // Each row reads two fields, the prefix plus "rx" and "tx"; "voice" reads voicerx and voicetx.
    const std::pair<const char*, const char*> rows[] = {
        {"Voice", "voice"},           {"Video Capture", "videocap"},
        {"Media Files", "mediafile"}, {"Desktops", "desktop"},
        {"Total", "total"},           {"File Transfers", "files"},
    };
    for (const auto& [label, field] : rows) {
        std::string rx = size(std::string(field) + "rx");
        std::string tx = size(std::string(field) + "tx");
        table.addRow({label, rx, tx});
    }
    std::string served = take(stats, "usersserved").value_or("0");
    std::string peak = take(stats, "userspeak").value_or("0");
    std::string text = table.format(2);
    text +=
        "\nTotal login count " + (served.empty() ? "0" : served) + "   Peak " + (peak.empty() ? "0" : peak);
    // Fields not taken by the table or the login line are appended as "name: value".
    for (const auto& [name, value] : stats) text += "\n" + name + ": " + value.value_or("");
    msg(text);
    return {};
}

// whoIs, first lines: ids, names, type, status and its age, address, client.
void addIdentity(TextBlock& block, AttrDict& copy, std::optional<double> logintime, double now) {
    // Every field taken here leaves the copy, so the closing pass in addAccountFields does not
    // list it again.
    block.add("UserId", take(copy, "userid"));
    std::string username = take(copy, "username").value_or("");
    std::string nickname = take(copy, "nickname").value_or("");
    if (username.empty() && nickname.empty()) {
        // When both names are empty, a note is appended to the user id line instead of two empty
        // name lines.
        block += ", no nickname or username";
    } else {
        block.add("Username", username, true);
        block.add("Nickname", nickname, true);
    }
    block.add("UserType", take(copy, "usertype"));
    block.add("StatusMode", take(copy, "statusmode"), true);
    std::string statusmsg = strip(take(copy, "statusmsg").value_or(""));
    if (!statusmsg.empty()) block += " (" + statusmsg + ")";
    // The status age is now minus statustime. A value that stod cannot read, or that is out of
    // range, leaves the age off.
    if (auto stamp = take(copy, "statustime")) {
        try {
            double then = std::stod(*stamp);
            block += " for " + TeamtalkServer::secsToTime(now - then);
            // A status set within five seconds of the own login is marked as dating from it. For
            // example, login at 1000 and status at 1003 differ by 3.
            if (logintime && std::fabs(then - *logintime) <= 5.0) block += " (since your login)";
        } catch (const std::exception&) {
        }
    }
    block.add("IP Address", addressForm(withoutMappedPrefix(take(copy, "ipaddr").value_or(""))));
    // Read before the two erases, since clientText needs both fields from the copy.
    std::string client = clientText(copy);
    copy.erase("clientname");
    copy.erase("version");
    block.add("Client", client);
    block.add("Packet Protocol", take(copy, "packetprotocol"), true);
}

// whoIs: the user's channel, and the channels where the user may speak, share or is an operator.
void addChannels(TextBlock& block, AttrDict& copy, const std::string& uid,
                 const std::vector<AttrDict>& channels) {
    std::string cid = take(copy, "chanid").value_or("");
    std::string path = take(copy, "channel").value_or("");
    if (!cid.empty() || !path.empty()) {
        // Without a path, the id is looked up in the copied channel list. The path stays empty if
        // no channel has that id.
        if (path.empty())
            for (const auto& ch : channels)
                if (ch.str("chanid") == cid) path = ch.str("channel");
        // Shown as "id (path)", with empty parentheses when neither source gives a path.
        block.add("On channel", cid + " (" + path + ")");
    }
    const std::pair<const char*, const char*> lists[] = {
        {"Can speak in", "voiceusers"},
        {"Can share video in", "videousers"},
        {"Can share media files in", "mediafileusers"},
        {"Can share desktop in", "desktopusers"},
        {"Operator in", "operators"},
        {"Automatically operator in", "opchannels"},
    };
    for (const auto& [label, field] : lists) {
        // The user's own copy of each list field is dropped. The listing comes instead from every
        // channel's list, matched on the user id.
        copy.erase(field);
        std::vector<std::string> paths;
        for (const auto& ch : channels)
            if (listHolds(ch.str(field), uid)) paths.push_back(ch.str("channel"));
        block.add(label, join(paths));
    }
}

// whoIs, last lines: subscriptions, account data and every other field by name.
void addAccountFields(TextBlock& block, AttrDict& copy, const TeamtalkServer& server) {
    // Absent or empty gives nothing, and non-numeric text is shown raw. A number is shown as hex
    // with subscription names.
    auto subText = [](const std::optional<std::string>& v) -> std::string {
        std::uint32_t bits = 0;
        if (!v || v->empty()) return {};
        if (!readU32(*v, bits)) return *v;
        return fmt::format("0x{:x} ({})", bits, Subscriptions(bits).toString("c"));
    };
    block.add("Local subscriptions", subText(take(copy, "sublocal")));
    block.add("peer subscriptions", subText(take(copy, "subpeer")), true);
    std::string userdata = take(copy, "userdata").value_or("");
    // A userdata value of "0" is treated as none and left out.
    block.add("Userdata", userdata == "0" ? std::string() : userdata);
    block.add("Note", take(copy, "note"), true);
    // The temporary field is dropped and never shown.
    copy.erase("temporary");
    std::vector<AttrDict::Entry> rest(copy.begin(), copy.end());
    std::stable_sort(rest.begin(), rest.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, value] : rest) {
        std::string v = value.value_or("");
        std::uint32_t bits = 0;
        // userrights is passed through adjustedUserRights before being read, then shown as eight
        // hex digits with right names.
        if (name == "userrights" && readU32(server.adjustedUserRights(v), bits)) {
            v = fmt::format("0x{:08x} ({})", bits, UserRights(bits).toString("wA"));
        } else if (name == "modifiedtime" && !v.empty()) {
            try {
                long long secs = parseInt(v);
                std::string when = OrvaneCmd::ctime(static_cast<double>(secs));
                // Values below 1100000000 keep the raw number, with the date in parentheses.
                // Larger ones show only the date, and unparsable ones stay as they are.
                v = secs < 1100000000LL ? v + " (" + when + ")" : when;
            } catch (const Error&) {
            }
        }
        block.add(name, v);
    }
}

CmdResult do_whoIs(OrvaneCmd& app, const std::string& args) {
    ServerPtr server = app.curServer();
    if (!server->connection()) {
        msg("Not connected");
        return {};
    }
    std::string pattern = strip(args);
    AttrDict user;
    if (!pattern.empty()) {
        // Assigning from userMatch's result copies the record, so nothing below depends on the
        // model's own entry.
        user = *app.userMatch(pattern);
    } else {
        auto lock = server->lockModel();
        if (!server->me) {
            msg("Not connected");
            return {};
        }
        user = *server->me;
    }
    bool isMe;
    std::optional<double> logintime;
    std::vector<AttrDict> channels;
    {
        // A second locked section reads the own id, the login time and a copy of every channel, so
        // formatting below runs without the lock.
        auto lock = server->lockModel();
        isMe = server->me && server->me->str("userid") == user.str("userid");
        logintime = server->logintime;
        for (const auto& [id, ch] : server->channels) channels.push_back(ch);
    }
    AttrDict copy = user;
    // Removed before any formatting step, so none of them can show it.
    copy.erase("password");
    TextBlock block("", false);
    // Order matters: each step takes its fields out of copy, and the last one lists only what is
    // left.
    addIdentity(block, copy, logintime, server->now());
    addChannels(block, copy, user.str("userid"), channels);
    addAccountFields(block, copy, *server);
    msg(blockText(block));
    // Rights issues are reported only when the record shown is the user's own.
    if (isMe) server->reportRightsIssues();
    return {};
}

CmdResult do_address(OrvaneCmd& app, const std::string& args) {
    ServerPtr server = app.curServer();
    std::string pattern = strip(args);
    std::string ip;
    if (!pattern.empty()) {
        ip = app.userMatch(pattern)->str("ipaddr");
    } else {
        auto lock = server->lockModel();
        if (!server->me) {
            msg("Not connected");
            return {};
        }
        ip = server->me->str("ipaddr");
    }
    TextBlock block;
    block.add("IP Address", addressForm(ip));
    msg(block.text());
    return {};
}

CmdResult do_motd(OrvaneCmd& app, const std::string&) {
    ServerPtr server = app.curServer();
    std::string motd;
    {
        auto lock = server->lockModel();
        // Copied under the lock and printed after it is released.
        motd = server->motd;
    }
    msg(motd);
    return {};
}

CmdResult do_admins(OrvaneCmd& app, const std::string&) {
    ServerPtr server = app.curServer();
    std::vector<std::string> lines;
    {
        auto lock = server->lockModel();
        for (const auto& [id, user] : server->users) {
            // Null entries and users whose usertype is not "2" are skipped.
            if (!user || user->str("usertype") != "2") continue;
            std::string ip = user->str("ipaddr");
            std::string where = "None";
            std::string cid = user->str("chanid");
            if (!cid.empty()) {
                // A channel the model does not know leaves "None" as the location.
                try {
                    where = server->channelname(cid);
                } catch (const KeyError&) {
                }
            }
            // Lines are built under the lock and printed only after it is released.
            lines.push_back(server->nonEmptyNickname(*user) + ": " + (ip.empty() ? "None" : ip) + ", " +
                            where);
        }
    }
    for (const auto& l : lines) msg(l);
    return {};
}

CmdResult do_ping(OrvaneCmd& app, const std::string&) {
    // steady_clock keeps a wall-clock change during the wait from skewing the measured time.
    auto start = std::chrono::steady_clock::now();
    std::vector<ParmLine> reply = app.request("ping");
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    // With a reply, shows the first line's keyword and the time, as in "<keyword> 12.34 ms". With
    // no reply, nothing is printed.
    if (!reply.empty()) msg(fmt::format("{} {:.2f} ms", reply.front().keyword(), elapsed.count()));
    return {};
}

CmdResult do_version(OrvaneCmd& app, const std::string& args) {
    std::string pattern = strip(args);
    ServerPtr server = app.curServer();
    if (pattern.empty()) {
        std::string version;
        {
            auto lock = server->lockModel();
            version = server->info.str("version");
        }
        if (version.empty()) throw CommandError("Server " + server->shortname + " version not available");
        msg(server->shortname + " server version " + version);
        // The version is still shown when not logged in, followed by this warning.
        if (!server->loggedIn()) msg("Warning: Not logged in, version information may be out of date.");
        return {};
    }
    // Each matched user gets a name line and an indented client line built by clientText.
    for (const auto& user : app.userMatchMulti(pattern))
        msg(server->nonEmptyNickname(*user, "", false, false, true) + ":\n    " + clientText(*user));
    return {};
}

}  // namespace

// Built once on the first call. readAs restOfLine hands the whole rest of the line to the handler
// as one argument.
const std::vector<CommandSpec>& infoCommands() {
    static const std::vector<CommandSpec> table = {
        {.word = "server",
         .help = "Server management.\n"
                 "Usage: server <sub-command> [-h] [arguments]\n"
                 "Type \"server\" alone for the list of sub-commands, or a sub-command and -h for its help.\n"
                 "Example: server info",
         .subs = {{.word = "info",
                   .description = "Print server information (properties).",
                   .epilog = "Example: server info",
                   .run = on<server_info>}}},
        {.word = "stats",
         .help = "Show statistics for a server.\n"
                 "Usage: stats\n"
                 "Shows the current server's uptime, the data it received and sent by kind, the number of\n"
                 "logins since it started and the most users at once.\n"
                 "Needs admin rights on the server.\n"
                 "Example: stats",
         .run = on<do_stats>},
        {.word = "whoIs",
         .help = "Show information about a user.\n"
                 "Usage: whoIs [user]\n"
                 "Shows everything known about the user (yourself when no user is given): names, type,\n"
                 "status, address (with its host name when one is found), client, channel, the channels\n"
                 "where the user may speak, share or is an operator, subscriptions and account details.\n"
                 "Users are named as for umsg. Passwords are never shown.\n"
                 "Examples: whoIs   whoIs bob   whoIs #17",
         .run = on<do_whoIs>,
         .args = {optionalArg("user", ArgKind::user).readAs(ArgSpec::restOfLine)}},
        {.word = "address",
         .help = "Show IP address for a user when available.\n"
                 "Usage: address [user]\n"
                 "Shows the user's address (yourself when no user is given), with its host name when one\n"
                 "is found. Users are named as for umsg; only admins see other users' addresses.\n"
                 "Examples: address   address bob",
         .run = on<do_address>,
         .args = {optionalArg("user", ArgKind::user).readAs(ArgSpec::restOfLine)}},
        {.word = "motd",
         .help = "Show the message of the day (motd) for the current server.\n"
                 "Usage: motd",
         .run = on<do_motd>},
        {.word = "admins",
         .help = "List the admins currently on server and where they are and come from.\n"
                 "Usage: admins\n"
                 "One line per admin: name, address and channel (None when not known).",
         .run = on<do_admins>},
        {.word = "ping",
         .help = "Send a ping to the server. A pong should come back.\n"
                 "Usage: ping\n"
                 "Shows the server's answer and the round-trip time in milliseconds.",
         .run = on<do_ping>},
        {.word = "version",
         .help = "Shows the version of the currently selected server when connected.\n"
                 "Usage: version [user]\n"
                 "With a user (named as for umsg; several may be picked), shows the client and version each\n"
                 "one uses instead.\n"
                 "Examples: version   version bob",
         .run = on<do_version>,
         .args = {optionalArg("user", ArgKind::user).readAs(ArgSpec::restOfLine)}},
    };
    return table;
}

}  // namespace orvane
