// Moderation: kick, ckick, ban (list, count, add, delete) and kb, the server's ban list, and
// address ban requests.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/geolocation.h"
#include "app/moderation.h"
#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "protocol/ttparms.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/bitflags.h"
#include "support/errors.h"
#include "support/shellwords.h"
#include "support/text.h"
#include "support/utils.h"

namespace orvane {

// ---- the ban list ----

std::vector<ParmLine> OrvaneCmd::getBans(const std::string& chanid) {
    // getBans builds a listbans request; with a chanid the request is scoped to that channel, and
    // without one it asks for the server's own list. request() returns the reply lines, and the
    // last of them is the status line.
    TTParms line;
    line.add(TTParm::keyword("listbans"));
    if (!chanid.empty()) line.add(TTParm::integer("chanid", chanid));
    std::vector<ParmLine> reply = request(line.text());
    // A time-out has been reported already; the listing must not go on as if there were no bans.
    if (reply.empty()) throw CommandError("No reply to listbans");
    // If the final line is anything other than "ok", its full text is thrown, so the server's
    // error text reaches the user. On success the status line is removed, so callers get only ban
    // lines.
    if (reply.back().keyword() != "ok") throw CommandError(reply.back().line());
    reply.pop_back();
    return reply;
}

// ---- address ban requests ----

namespace {

// Digit groups separated by single dots ("10.1", "10.1.2"); the number of groups, or 0.
int digitGroups(const std::string& text) {
    // Each loop pass consumes one run of digits and then either ends the text or a single dot. An
    // empty run returns 0: a leading dot, a double dot, a trailing dot, a non-digit, or empty
    // text. Examples: "10.1" gives 2, "10.1.2" gives 3, "10.1." gives 0 and "10.a" gives 0.
    int groups = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == start) return 0;
        ++groups;
        if (i == text.size()) return groups;
        if (text[i] != '.') return 0;
        ++i;
    }
}

// "(::ffff:)?" and the IPv4 address without its last one (24) or two (16) groups, then one
// "\..*" per dropped group.
std::string subnetPattern(const std::string& ipv4, int width) {
    std::string kept = withoutMappedPrefix(ipv4);
    int drop = width == 24 ? 1 : 2;
    for (int i = 0; i < drop; ++i) kept.erase(kept.rfind('.'));
    std::string pattern = "(::ffff:)?" + kept;
    for (int i = 0; i < drop; ++i) pattern += "\\..*";
    return pattern;
}

}  // namespace

BanRequest::BanRequest(OrvaneCmd& app, const std::string& requestIn) {
    const std::string request = withoutMappedPrefix(requestIn);
    // An IPv6 address is banned as the exact text, not as a pattern.
    if (is_IPv6_format(request)) {
        type = "address";
        pattern = request;
        return;
    }
    // The optional prefix lets the pattern match the address both with and without "::ffff:".
    if (is_IPv4_format(request)) {
        type = "pattern";
        pattern = "(::ffff:)?" + request;
        return;
    }
    std::string text = request;
    if (text.find('/') == std::string::npos) {
        if (text.find('.') == std::string::npos) return;
        int groups = digitGroups(text);
        if (groups == 2)
            text += ".0.0/16";
        else if (groups == 3)
            text += ".0/24";
        else
            return;
    }
    const auto slash = text.rfind('/');
    const std::string left = text.substr(0, slash);
    const std::string right = text.substr(slash + 1);
    if (right != "16" && right != "24") return;
    const int width = right == "16" ? 16 : 24;
    if (is_IPv4_format(left)) {
        type = "subnet pattern";
        pattern = subnetPattern(left, width);
        return;
    }
    // Otherwise the left side names a user, and that user's recorded ipaddr is used. A user with
    // an IPv6 address yields no pattern.
    std::string address = app.userMatch(left)->str("ipaddr");
    if (address.empty()) throw CommandError("No IP address available for user " + left);
    if (!is_IPv4_format(address)) return;
    // The type keeps the request as typed, for example "user bob/24 subnet pattern".
    type = "user " + request + " subnet pattern";
    pattern = subnetPattern(address, width);
}

namespace {

// ---- kicking ----

void kickUsers(OrvaneCmd& app, const std::string& userSpec, const std::string& chanid) {
    // Each matched user gets a kick command of their own. An empty chanid sends no chanid
    // parameter, and do_kick uses that for a kick from the server.
    for (const auto& user : app.userMatchMulti(userSpec)) {
        TTParms line;
        line.add(TTParm::keyword("kick")).add(TTParm::string("userid", user->str("userid"), true));
        if (!chanid.empty()) line.add(TTParm::integer("chanid", chanid));
        app.do_send(line.text());
    }
}

// This message is shared by kick and ckick when no user is given.
const char* const kNoUserSpec = "A user name or partial name must be specified";

CmdResult do_ckick(OrvaneCmd& app, const std::string& args) {
    std::string line = strip(args);
    std::string chanid, userSpec;
    // A leading "@word" names the channel, which channelMatch resolves without the "@". The user
    // part is checked first, so "@lobby" alone fails as a syntax error before any channel lookup.
    if (!line.empty() && line[0] == '@') {
        auto [word, rest] = splitFirstWord(line);
        userSpec = strip(rest);
        if (userSpec.empty()) throw SyntaxError(kNoUserSpec);
        chanid = app.channelMatch(word.substr(1)).str("chanid");
    } else {
        userSpec = line;
        if (userSpec.empty()) throw SyntaxError(kNoUserSpec);
        // Without "@", the channel is the one this client is in. server->me is read under the
        // model lock, and that lock is released at the end of the block, before any kick is sent.
        ServerPtr server = app.curServer();
        auto lock = server->lockModel();
        if (server->me) chanid = server->me->str("chanid");
        if (chanid.empty()) throw CommandError("You are not in a channel");
    }
    kickUsers(app, userSpec, chanid);
    return {};
}

CmdResult do_kick(OrvaneCmd& app, const std::string& args) {
    std::string line = strip(args);
    auto [first, rest] = splitFirstWord(line);
    // "-c" hands the rest of the line to ckick. An empty line has an empty first word, so it
    // reaches the syntax error below.
    if (first == "-c") return do_ckick(app, rest);
    if (line.empty()) throw SyntaxError(kNoUserSpec);
    kickUsers(app, line, "");
    return {};
}

// ---- listing and counting ----

long long banTime(const ParmLine& ban) {
    // A bantime that cannot be parsed counts as 0 for sorting.
    try {
        return parseInt(ban.parms.str("bantime"));
    } catch (const Error&) {
        return 0;
    }
}

// The bans that pass the filters (the empty filter picks bans without a username).
std::vector<ParmLine> filtered(std::vector<ParmLine> bans, const std::vector<std::string>& filters) {
    // The vector is taken by value so ban_list can move its list in. erase_if keeps the order of
    // the bans that remain.
    std::erase_if(bans,
                  [&](const ParmLine& ban) { return !OrvaneCmd::filterPasses(ban.parms, filters, true); });
    return bans;
}

// The type field is decoded into bits, with 4 for username, 2 for address and 1 for channel; an
// unparsable type becomes 0. With 0, banEntry names no banned kind and lists every non-empty field
// as a "was" line.
std::uint32_t banBits(const AttrDict& ban) {
    try {
        return BanTypes(ban.str("type"));
    } catch (const Error&) {
        return 0;
    }
}

// One numbered entry of the ban listing: number and time, what was banned, and what else the
// ban recorded.
std::string banEntry(std::size_t number, const AttrDict& ban) {
    // The number is right-aligned in three columns: 7 gives "  7 ", 123 gives "123 " and 1234
    // gives "1234 ". The continuation lines below are indented by max(digits, 3) + 1, so they line
    // up under the time.
    std::string num = std::to_string(number);
    std::string entry = std::string(num.size() < 3 ? 3 - num.size() : 0, ' ') + num + " ";
    long long secs = 0;
    // A numeric bantime is shown through ctime; otherwise the raw text is shown.
    try {
        secs = parseInt(ban.str("bantime"));
        entry += OrvaneCmd::ctime(static_cast<double>(secs));
    } catch (const Error&) {
        entry += ban.str("bantime");
    }
    const std::string indent(std::max<std::size_t>(num.size(), 3) + 1, ' ');
    const std::uint32_t bits = banBits(ban);
    const std::string owner = ban.str("owner");
    const std::string username = ban.str("username");
    const std::string ipaddr = ban.str("ipaddr");
    const std::string nickname = ban.str("nickname");
    const std::string channel = ban.str("channel");
    entry += "\n" + indent + (owner.empty() ? "Banned " : "User " + owner + " banned ");
    if (bits & 4) entry += "user \"" + username + "\" ";
    if (bits & 2) entry += "address \"" + ipaddr + "\" ";
    if (bits & 1) entry += "from channel \"" + channel + "\"";
    if (!(bits & 4) && !username.empty()) entry += "\n" + indent + "Username was \"" + username + "\"";
    if (!(bits & 2) && !ipaddr.empty()) entry += "\n" + indent + "Address was \"" + ipaddr + "\"";
    if (!nickname.empty()) entry += "\n" + indent + "Nickname was \"" + nickname + "\"";
    if (!(bits & 1) && !channel.empty()) entry += "\n" + indent + "Channel was " + channel;
    return entry;
}

// The server's list is fetched unless -C is given, and -a or -C adds one listbans request per
// channel. The channel ids are copied under the lock and fetched after it is released, so the
// model stays unlocked during the round trips.
CmdResult ban_list(OrvaneCmd& app, const ParsedArgs& args) {
    const auto& filters = args.values("filter");
    std::vector<ParmLine> bans;
    if (!args.flag("channel")) bans = app.getBans();
    if (args.flag("all") || args.flag("channel")) {
        ServerPtr server = app.curServer();
        std::vector<std::string> ids;
        {
            auto lock = server->lockModel();
            for (const auto& [id, ch] : server->channels) ids.push_back(ch.str("chanid"));
        }
        msg("Collecting bans for " + std::to_string(ids.size()) + " channels");
        for (const auto& id : ids) {
            auto more = app.getBans(id);
            bans.insert(bans.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
        }
    }
    // The title depends only on whether filters were given, not on what they matched.
    const std::string title = filters.empty() ? "Bans" : "Matching Bans";
    // The stable sort keeps reply order among equal times: the server's bans first, then the
    // channels' bans in the order they were fetched. Filtering afterwards preserves that order, so
    // the numbers follow creation time.
    std::stable_sort(bans.begin(), bans.end(),
                     [](const ParmLine& a, const ParmLine& b) { return banTime(a) < banTime(b); });
    bans = filtered(std::move(bans), filters);
    // -c prints only the number of bans that passed the filters.
    if (args.flag("count")) {
        msg(std::to_string(bans.size()));
        return {};
    }
    if (bans.empty()) {
        msg(title + ": 0");
        return {};
    }
    std::string text = title + " (" + std::to_string(bans.size()) + "):";
    for (std::size_t i = 0; i < bans.size(); ++i) text += "\n" + banEntry(i + 1, bans[i].parms);
    msg(text);
    return {};
}

// Only the server's own list is counted here; channel bans are not included.
CmdResult ban_count(OrvaneCmd& app, const ParsedArgs& args) {
    msg(std::to_string(filtered(app.getBans(), args.values("filter")).size()));
    return {};
}

// ---- adding ----

void banAddress(OrvaneCmd& app, const std::vector<std::string>& words, bool kick) {
    // The checks run in order: no address, more than one word, then the -k conflict.
    if (words.empty()) throw CommandError("No address specified");
    if (words.size() > 1) throw CommandError("Only one address, subnet, or pattern can be banned at a time");
    if (kick) throw CommandError("-k and -a cannot be used at the same time");
    BanRequest request(app, words.front());
    if (request.pattern.empty()) throw CommandError("Invalid address ban request: " + words.front());
    msg("Banning " + request.type + " " + request.pattern);
    // The pattern goes out in the protocol's string form: its backslashes are escaped like any
    // other string's, so the server stores (and lists) the pattern exactly as shown.
    TTParms line;
    // Type 2 is the address bit, the same bit banEntry shows as "address".
    line.add(TTParm::keyword("ban"))
        .add(TTParm::integer("type", 2))
        .add(TTParm::string("ipaddr", request.pattern, true));
    app.do_send(line.text());
}

// With -a the filter words are read as the single address argument instead.
CmdResult ban_add(OrvaneCmd& app, const ParsedArgs& args) {
    const auto& filters = args.values("filter");
    const bool kick = args.flag("kick");
    if (args.flag("address")) {
        banAddress(app, filters, kick);
        return {};
    }
    ServerPtr server = app.curServer();
    std::vector<std::string> ids, names;
    {
        auto lock = server->lockModel();
        // The ids and display names are collected as parallel vectors under the lock, so an index
        // chosen later maps straight to its userid. Null entries and users failing the filters are
        // skipped. The prompt runs after the lock is released.
        for (const auto& [key, user] : server->users) {
            if (!user || !OrvaneCmd::filterPasses(*user, filters, true)) continue;
            ids.push_back(user->str("userid"));
            names.push_back(server->nonEmptyNickname(*user, "dnc"));
        }
    }
    SelectOptions o;
    o.prompt = "Select One or More Users";
    o.allowMultiple = true;
    // Each chosen user is banned first and then, with -k, kicked.
    for (std::size_t i : selectIndices(names, o)) {
        app.do_send("ban userid=" + ids[i]);
        if (kick) app.do_send("kick userid=" + ids[i]);
    }
    return {};
}

// ---- deleting ----

// "name value, name value, ..." in reply order.
std::string banFields(const ParmLine& ban) {
    std::vector<std::string> parts;
    // A parameter without a value shows as its name followed by an empty value.
    for (const auto& [name, value] : ban.parms) parts.push_back(name + " " + value.value_or(""));
    return join(parts, ", ");
}

// The unban command for a listed ban. The server removes a ban only when the command names it as
// stored: its type and, for each kind the type holds, the field that kind names (ipaddr, username,
// channel). The fields go out exactly as the server wrote them, so patterns keep their escapes.
std::string unbanLine(const ParmLine& ban) {
    // The original reply line is parsed again so each field can be sent exactly as the server
    // wrote it. If parsing fails, received stays empty and every field is rebuilt from the parsed
    // dictionary instead. A keyword of the same name is not taken as a field.
    TTParms received;
    try {
        received = TTParms::parse(ban.initLine, true);
    } catch (const Error&) {
    }
    auto field = [&](const char* name) {
        const TTParm* p = received.find(name);
        if (p && p->kind() != TTParm::Kind::Keyword) return *p;
        return TTParm::string(name, ban.parms.str(name), true);
    };
    // A ban listed without a readable type is taken as an address ban, the server's default.
    std::uint32_t bits = ban.parms.contains("type") ? banBits(ban.parms) : 2;
    TTParms line;
    line.add(TTParm::keyword("unban")).add(TTParm::integer("type", bits));
    if (bits & 2) line.add(field("ipaddr"));
    if (bits & 4) line.add(field("username"));
    if (bits & 1) line.add(field("channel"));
    return line.text();
}

// Only the server's own bans are offered, since getBans is called without a chanid. promptOnSingle
// makes even a single match go through the picker. Answering no at the confirmation sends nothing,
// and each chosen ban gets its own unban line.
CmdResult ban_delete(OrvaneCmd& app, const ParsedArgs& args) {
    std::vector<ParmLine> bans = filtered(app.getBans(), args.values("filter"));
    if (bans.empty()) throw CommandError("No matching bans");
    SelectOptions o;
    o.prompt = "Select One or More Bans To Remove";
    o.promptOnSingle = true;
    std::vector<ParmLine> chosen = selectMatchMulti<ParmLine>(bans, banFields, o);
    if (chosen.empty()) throw CommandError("No bans selected");
    if (!confirm("Delete " + std::to_string(chosen.size()) + " bans (y/n)?")) return {};
    for (const auto& ban : chosen) app.do_send(unbanLine(ban));
    return {};
}

CmdResult do_kb(OrvaneCmd& app, const std::string& args) {
    // kb is rewritten as "ban add -k" plus its arguments and dispatched as a ban subcommand, so it
    // takes exactly the filters and behaviour of ban add -k.
    return app.dispatchSubcommand("ban_", SubArgs::fromText("add -k " + args));
}

// ---- help texts ----

const char* const kBanFilterHelp =
    "Filters on the bans: field=value for bans whose field has exactly that value (fields "
    "bantime, username, nickname, ipaddr and channel), !field=value for bans whose field differs, "
    "or a plain value that any field may contain (ignoring case). Put a value with spaces in "
    "quotes: \"nickname=Big Bob\". An empty filter (\"\") picks bans without a username. Several filters "
    "must "
    "all match.";

// This help text is used for the filter arguments of ban add.
const char* const kUserFilterHelp =
    "Filters on the users of the server: field=value for users whose field has exactly that value "
    "(fields userid, username, usertype, userdata, nickname, ipaddr, udpaddr, clientname, version, "
    "packetprotocol, statusmode, statusmsg, sublocal and subpeer), !field=value for users whose field "
    "differs, or a plain value that any field may contain (ignoring case). Put a value with spaces in "
    "quotes: \"nickname=Big Bob\". An empty filter (\"\") picks users without a username. Several filters "
    "must all match; with none, every user is offered.";

// This warning is appended to list's -a and -C help, because each of those sends one listbans
// request per channel.
const char* const kMayTakeAWhile = "WARNING: May take a while and may fail with flood limiting errors.";

}  // namespace

const std::vector<CommandSpec>& moderationCommands() {
    // The table is built once, on the first call, as a function-local static, and returned by
    // reference. The kick, ckick and kb handlers get their arguments as text. The four ban
    // subcommands get parsed arguments and flags, under the names their handlers read (filter,
    // address, kick, all, channel, count).
    static const std::vector<CommandSpec> table = {
        {.word = "kick",
         .help = "Kick a user by name or ID from the server.\n"
                 "Usage: kick [-c] [@channel] user\n"
                 "With -c, kick a user by name or ID from a channel instead, as ckick does: from the\n"
                 "channel you are in, or from the one named after @ (as for join).\n"
                 "Users are named as for umsg (part of a name or address, #id); when several fit, pick\n"
                 "one or more from the list, and each one is kicked.\n"
                 "A server kick needs the Kick right; a channel kick needs the Kick right or operator\n"
                 "status in the channel.\n"
                 "Examples: kick bob   kick #17   kick -c bob   kick -c @lobby bob",
         .run = on<do_kick>,
         .args = {optionalArg("@channel", ArgKind::channel).readAs(ArgSpec::plainWord),
                  arg("user", ArgKind::user).readAs(ArgSpec::restOfLine)}},
        {.word = "ckick",
         .help = "Kick a user by name or ID from the channel.\n"
                 "Usage: ckick [@channel] user\n"
                 "Kicks from the channel you are in, or from the channel named after @ (as for join).\n"
                 "Users are named as for umsg; when several fit, pick one or more from the list.\n"
                 "Needs the Kick right or operator status in the channel.\n"
                 "Examples: ckick bob   ckick @lobby #17",
         .run = on<do_ckick>,
         .args = {optionalArg("@channel", ArgKind::channel).readAs(ArgSpec::plainWord),
                  arg("user", ArgKind::user).readAs(ArgSpec::restOfLine)}},
        {.word = "ban",
         .help = "Ban management. Requires the Ban right.\n"
                 "Usage: ban <sub-command> [-h] [arguments]\n"
                 "Type \"ban\" alone for the list of sub-commands, or a sub-command and -h for its help.\n"
                 "Examples: ban list   ban count   ban add bob   ban add -a 10.1.2.0/24   ban delete guest",
         .subs =
             {{.word = "add",
               .description = "Add a new ban (does not also kick; see the -k option or the kb command "
                              "for this)",
               .options = {flagOption("-a,--address",
                                      "Ban a raw IP address, subnet, or pattern. Does not work with k "
                                      "or filters."),
                           flagOption("-k,--kick", "Also kick every user banned. Does not work with -a.")},
               .args = {manyArgs("filter", ArgKind::user, kUserFilterHelp)},
               .epilog = "The chosen users are banned by address. With -a the one argument is an "
                         "address ban: an IPv4 or IPv6 address (10.1.2.3), the start of an IPv4 address "
                         "(10.1 or 10.1.2 for its subnet), a subnet (10.1.2.0/24 or 10.1.0.0/16), or a "
                         "user's subnet (bob/24).\n"
                         "Examples: ban add bob   ban add 24.114.   ban add usertype=1   ban add "
                         "!nickname=bob   ban add -k bob   ban add -a 10.1.2.3   ban add -a 10.1   "
                         "ban add -a bob/24",
               .run = on<ban_add>},
              {.word = "count",
               .description = "Count all or selected bans.",
               .args = {manyArgs("filter", ArgKind::text, kBanFilterHelp)},
               .epilog = "Examples: ban count   ban count bob   ban count 24.114.   ban count channel=/   "
                         "ban count !nickname=bob",
               .run = on<ban_count>},
              {.word = "delete",
               .description = "Delete all or selected bans.",
               .args = {manyArgs("filter", ArgKind::text, kBanFilterHelp)},
               .epilog = "The bans that pass the filters are listed; pick the ones to remove, then "
                         "confirm.\n"
                         "Examples: ban delete   ban delete bob   ban delete 24.114.   ban delete "
                         "channel=/   ban delete !nickname=bob",
               .run = on<ban_delete>},
              {.word = "list",
               .description = "List all or selected bans sorted by creation time.",
               .options = {flagOption("-a,--all",
                                      std::string("Also list the bans of every channel. ") + kMayTakeAWhile),
                           flagOption("-C,--channel",
                                      std::string("List only the bans of every channel, not the "
                                                  "server's. ") +
                                          kMayTakeAWhile),
                           flagOption("-c,--count", "Show count only.")},
               .args = {manyArgs("filter", ArgKind::text, kBanFilterHelp)},
               .epilog = "Examples: ban list   ban list bob   ban list 24.114.   ban list channel=/   "
                         "ban list !nickname=bob   ban list -c   ban list -a",
               .run = on<ban_list>}}},
        {.word = "kb",
         .help =
             "Kick and ban a user by name or ID.\n"
             "Usage: kb filter ...\n"
             "A shortcut for \"ban add -k\": each chosen user is banned and then kicked from the server.\n"
             "Type \"ban add -h\" for the filters it takes.\n"
             "Examples: kb bob   kb ipaddr=10.1.2.3",
         .run = on<do_kb>,
         .args = {manyArgs("filter", ArgKind::user)}},
    };
    return table;
}

}  // namespace orvane
