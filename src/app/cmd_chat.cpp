// Sending to the current server, and the chat, movement and membership commands: join, leave,
// nickname, broadcast, move, cmsg, umsg, pmsg, subscribe, op and send.
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/logger.h"
#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "protocol/redact.h"
#include "protocol/ttparms.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/bitflags.h"
#include "support/errors.h"
#include "support/shellwords.h"
#include "support/text.h"
#include "support/utils.h"

namespace orvane {

namespace {

// The longest text one message command carries. TeamTalk servers cut every string to 511 bytes of
// UTF-8, so pieces are measured in bytes, not characters.
constexpr std::size_t kMaxMessageBytes = 511;

// Returns true only for a non-empty run of ASCII digits. This means "", "-3" and "12a" are not
// treated as numbers.
bool allDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Cuts text into pieces of at most maxBytes bytes, never inside a character.
std::vector<std::string> splitPieces(std::string_view text, std::size_t maxBytes) {
    // Each pass takes the longest prefix that utf8Cut allows. For example, 600 bytes of ASCII with
    // a 511-byte limit yields pieces of 511 and 89 bytes. Empty text gives no pieces at all.
    std::vector<std::string> pieces;
    while (!text.empty()) {
        std::size_t n = utf8Cut(text, maxBytes);
        if (n == 0) n = std::min(maxBytes, text.size());  // a limit below one character's length
        pieces.emplace_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return pieces;
}

// A parameter given as text: a number when it reads as one, else an encoded string.
TTParm plainParm(const std::string& name, const std::string& value) {
    // A value such as "17" is sent as an integer. Values like "", "-3" and "17a" are sent as
    // encoded strings.
    if (allDigits(value)) return TTParm::integer(name, value);
    return TTParm::string(name, value, true);
}

// Checks for an exact match of the id among the items of the list text, so "1" does not match
// "12".
bool isMember(const std::string& listText, const std::string& id) {
    auto members = listItems(listText);
    return std::find(members.begin(), members.end(), id) != members.end();
}

// "<display name>: <path>, <path>" for the channels whose operators include the user, or "" when
// there are none.
std::string operatorLine(const ServerPtr& server, const AttrDict& user) {
    // Takes the model lock itself while it scans every channel's operator list for the user's id.
    // The paths are joined in the model's iteration order.
    auto lock = server->lockModel();
    const std::string uid = user.str("userid");
    std::string paths;
    for (const auto& [id, ch] : server->channels) {
        if (!isMember(ch.str("operators"), uid)) continue;
        if (!paths.empty()) paths += ", ";
        paths += ch.str("channel");
    }
    if (paths.empty()) return {};
    return server->nonEmptyNickname(user, "", false, false, true) + ": " + paths;
}

// The message, or the multi-line input when the message is empty.
std::string messageOrMultiline(const std::string& message) {
    // An empty message switches to multi-line input, which the help texts describe as reading up
    // to a line holding only a period.
    return message.empty() ? getMultilineValue() : message;
}

}  // namespace

// ---- sending ----

void OrvaneCmd::do_send(const std::string& line) {
    // When logging is on, a copy of the line with secrets redacted is logged under the server's
    // short name. The line itself is sent unchanged, and the call waits for the server.
    ServerPtr server = curServer();
    Logger& log = Logger::instance();
    if (log.on()) log.logEvent("_send_ " + redactSecrets(line), server->shortname);
    server->sendWithWait(line);
}

// Passing true asks sendWithWait to return the reply's parameter lines to the caller.
std::vector<ParmLine> OrvaneCmd::request(const std::string& line) {
    return curServer()->sendWithWait(line, true);
}

// Unlike do_send, this neither logs nor waits.
void OrvaneCmd::rawSend(const std::string& line) {
    curServer()->send(line);
}

// Sends text as one "message" command per piece. Every piece except the last carries more=1 and
// the last carries more=0, so a receiver can join them back together. The given parameters come
// before the content, in the order given. For example, 1100 bytes of ASCII go out as 511, 511 and
// 78 bytes, with more set to 1, 1 and 0.
void OrvaneCmd::_sendMessage(const std::vector<std::pair<std::string, std::string>>& parameters,
                             const std::string& text) {
    // Empty text throws ValueError rather than sending a message with no content.
    if (text.empty()) throw ValueError("No content to send");
    std::vector<std::string> pieces = splitPieces(text, kMaxMessageBytes);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        TTParms line;
        line.add(TTParm::keyword("message"));
        for (const auto& [name, value] : parameters) line.add(plainParm(name, value));
        line.add(TTParm::string("content", pieces[i], true));
        line.add(TTParm::integer("more", i + 1 < pieces.size() ? 1 : 0));
        do_send(line.text());
    }
}

// ---- commands ----

namespace {

// The first word is the channel pattern and the second the password. An empty pattern is still
// passed to channelMatch, which per the help offers every channel for selection. A protected value
// other than empty or "0" triggers a password prompt when no password was given on the line.
CmdResult do_join(OrvaneCmd& app, const std::string& args) {
    std::vector<std::string> words = shellSplit(args);
    std::string pattern = words.empty() ? std::string() : words[0];
    std::string password = words.size() > 1 ? words[1] : std::string();
    AttrDict channel = app.channelMatch(pattern);
    std::string prot = channel.str("protected");
    if (!prot.empty() && prot != "0" && password.empty()) password = inputPassword("Channel password: ");
    TTParms line;
    line.add(TTParm::keyword("join"))
        .add(plainParm("chanid", channel.str("chanid")))
        .add(TTParm::string("password", password, true));
    app.do_send(line.text());
    return {};
}

CmdResult do_leave(OrvaneCmd& app, const std::string& args) {
    std::string pattern = strip(args);
    if (pattern.empty()) {
        // With no channel named, a bare "leave" is sent.
        app.do_send("leave");
        return {};
    }
    AttrDict channel = app.channelMatch(dequote(pattern));
    // A server leaves the channel its user is in, whatever channel the command names: naming
    // another one would leave the wrong channel.
    const std::string wanted = channel.str("chanid");
    ServerPtr server = app.curServer();
    std::string own, ownPath;
    {
        auto lock = server->lockModel();
        if (server->me) own = server->me->str("chanid");
        // The find is guarded by the empty check, so an empty own id never counts as a found
        // channel.
        if (auto it = server->channels.find(own); !own.empty() && it != server->channels.end())
            ownPath = it->second.str("channel");
    }
    // Both errors are raised before anything is sent, so a mismatch causes no protocol traffic.
    if (own.empty()) throw CommandError("You are not in a channel");
    if (own != wanted)
        throw CommandError("You are in " + ownPath + ", not in " + channel.str("channel") +
                           "; leave leaves only the channel you are in");
    app.do_send("leave channel=" + wanted);
    return {};
}

// With text, requests the stripped and dequoted nickname. Without text, prints the user's own
// display name, taken while the model is locked.
CmdResult do_nickname(OrvaneCmd& app, const std::string& args) {
    std::string nick = strip(args);
    if (!nick.empty()) {
        TTParms line;
        line.add(TTParm::keyword("changenick")).add(TTParm::string("nickname", dequote(nick), true));
        app.do_send(line.text());
        return {};
    }
    ServerPtr server = app.curServer();
    auto lock = server->lockModel();
    if (!server->me) {
        msg("Not connected");
        return {};
    }
    msg("You are now " + server->nonEmptyNickname(*server->me, "", false, false, true));
    return {};
}

// Message type 3 is sent with no destination parameter.
CmdResult do_broadcast(OrvaneCmd& app, const std::string& args) {
    std::string message = messageOrMultiline(args);
    if (message.empty()) {
        msg("No broadcast message specified.");
        return {};
    }
    app._sendMessage({{"type", "3"}}, message);
    return {};
}

// Every word except the last names users, and the last names the destination. All matching happens
// before anything is sent, so a destination that fails to match moves nobody. Ids are not
// de-duplicated: "move bob bob lobby" sends two moveuser commands.
CmdResult do_move(OrvaneCmd& app, const std::string& args) {
    std::vector<std::string> words = shellSplit(args);
    if (words.empty()) throw SyntaxError("No user(s) or channel specified");
    if (words.size() == 1) throw SyntaxError("At least one user and a channel are required");
    ServerPtr server = app.curServer();
    std::vector<std::string> userids;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& word = words[i];
        // @channel expands to the users in that channel at this moment, read under the lock.
        if (!word.empty() && word[0] == '@') {
            std::string cid = app.channelMatch(word.substr(1)).str("chanid");
            auto lock = server->lockModel();
            for (const auto& [id, user] : server->users)
                if (user && user->str("chanid") == cid) userids.push_back(user->str("userid"));
        } else {
            for (const auto& user : app.userMatchMulti(word)) userids.push_back(user->str("userid"));
        }
    }
    std::string dest = app.channelMatch(words.back()).str("chanid");
    for (const auto& uid : userids) {
        TTParms line;
        line.add(TTParm::keyword("moveuser")).add(plainParm("userid", uid)).add(plainParm("chanid", dest));
        app.do_send(line.text());
    }
    return {};
}

// A leading @word chooses the channel, and the rest of the line is the message. Otherwise the
// user's own chanid is used, which must be non-empty. Messages go out with type 2.
CmdResult do_cmsg(OrvaneCmd& app, const std::string& args) {
    std::string line = strip(args);
    std::string cid, message;
    if (!line.empty() && line[0] == '@') {
        auto [word, rest] = splitFirstWord(line);
        message = rest;
        cid = app.channelMatch(word.substr(1)).str("chanid");
    } else {
        message = line;
        ServerPtr server = app.curServer();
        auto lock = server->lockModel();
        if (server->me) cid = server->me->str("chanid");
        if (cid.empty()) throw CommandError("You are not in a channel");
    }
    message = messageOrMultiline(strip(message));
    if (message.empty()) throw SyntaxError("A message must be specified");
    app._sendMessage({{"type", "2"}, {"chanid", cid}}, message);
    return {};
}

// umsg and pmsg: "user [message]"; "#id" names a user id even when the user is not listed.
void userMessage(OrvaneCmd& app, const std::string& args, const std::string& type) {
    // "#17" sends to user id 17 with no lookup. A bare "#" or "#a1" falls through to userMatch.
    // umsg passes type 1 and pmsg type 4.
    auto [pattern, message] = splitFirstWord(args);
    if (pattern.empty()) throw SyntaxError("A user must be specified");
    std::string uid = pattern.size() > 1 && pattern[0] == '#' && allDigits(pattern.substr(1))
                          ? pattern.substr(1)
                          : app.userMatch(pattern)->str("userid");
    message = messageOrMultiline(message);
    if (message.empty()) throw SyntaxError("A message must be given");
    app._sendMessage({{"type", type}, {"destuserid", uid}}, message);
}

CmdResult do_umsg(OrvaneCmd& app, const std::string& args) {
    userMessage(app, args, "1");
    return {};
}

CmdResult do_pmsg(OrvaneCmd& app, const std::string& args) {
    userMessage(app, args, "4");
    return {};
}

// The current subscriptions come from the matched user's "sublocal" and the changes are applied to
// them. The difference is then sent as two commands: bits present only in the old value are
// unsubscribed, and bits present only in the new value are subscribed. For example, old {u, c, a}
// with changes "-a +U" sends one unsubscribe carrying a's bit and one subscribe carrying U's bit.
CmdResult do_subscribe(OrvaneCmd& app, const std::string& args) {
    std::vector<std::string> words = shellSplit(args);
    if (words.empty()) throw SyntaxError("A user must be specified");
    UserPtr user = app.userMatch(words[0]);
    const std::string uid = user->str("userid");
    auto valueOf = [](const std::string& text) {
        // An empty sublocal is read as no subscriptions.
        return text.empty() ? Subscriptions(0u) : Subscriptions(std::string_view(text));
    };
    BitFlags old = valueOf(user->str("sublocal"));
    std::vector<std::string> changes(words.begin() + 1, words.end());
    if (!changes.empty()) {
        BitFlags fresh = old.alter(changes);
        FlagComm diff = BitFlags::comm(old, fresh.value());
        // A command is sent only for a side that has bits, so a change that alters nothing sends
        // neither.
        if (diff.onlyFirst.value() != 0) {
            TTParms line;
            line.add(TTParm::keyword("unsubscribe"))
                .add(plainParm("userid", uid))
                .add(TTParm::integer("sublocal", diff.onlyFirst.value()));
            app.do_send(line.text());
        }
        if (diff.onlySecond.value() != 0) {
            TTParms line;
            line.add(TTParm::keyword("subscribe"))
                .add(plainParm("userid", uid))
                .add(TTParm::integer("sublocal", diff.onlySecond.value()));
            app.do_send(line.text());
        }
    }
    // Show what the server actually accepted: the record as it stands now.
    std::string now = user->str("sublocal");
    {
        ServerPtr server = app.curServer();
        auto lock = server->lockModel();
        auto it = server->users.find(uid);
        // If the user has left the model, the value from the matched record is shown instead.
        if (it != server->users.end() && it->second) now = it->second->str("sublocal");
    }
    msg("Subscriptions: " + valueOf(now).toString("c"));
    return {};
}

// With no arguments, lists the operator line of each user who has one, sorted by display name.
// Otherwise, -a (opstatus 1) or -d (opstatus 0) is sent for each named channel, and without an
// option the given user's channels are only listed.
CmdResult do_op(OrvaneCmd& app, const std::string& args) {
    std::string line = strip(args);
    ServerPtr server = app.curServer();
    if (line.empty()) {
        std::vector<std::pair<std::string, std::string>> lines;  // display name, line
        {
            auto lock = server->lockModel();
            for (const auto& [id, user] : server->users) {
                if (!user) continue;
                std::string text = operatorLine(server, *user);
                if (!text.empty())
                    lines.emplace_back(server->nonEmptyNickname(*user, "", false, false, true), text);
            }
        }
        std::stable_sort(lines.begin(), lines.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, text] : lines) msg(text);
        return {};
    }
    int opstatus = -1;  // -1: just list
    if (line[0] == '-') {
        // Only the first two characters are compared. The whole first word is then dropped from
        // the words below.
        std::string opt = line.substr(0, 2);
        if (opt == "-a")
            opstatus = 1;
        else if (opt == "-d")
            opstatus = 0;
        else
            throw SyntaxError("Unknown option: " + opt);
    }
    std::vector<std::string> words = shellSplit(line);
    if (opstatus >= 0 && !words.empty()) words.erase(words.begin());
    if (words.empty()) throw SyntaxError("Must specify a user.");
    UserPtr user = app.userMatch(words[0]);
    std::vector<std::string> channelWords(words.begin() + 1, words.end());
    if (opstatus < 0 && !channelWords.empty()) throw SyntaxError("No channels needed when just listing ops");
    // With no channel given, the user's current channel is used, taken from the user's "channel"
    // path or else from the path of its chanid. If neither is found, no op command is sent and
    // only the listing follows.
    if (opstatus >= 0 && channelWords.empty()) {
        // The user's current channel: its own path entry, else the path of its channel id.
        std::string path = user->str("channel");
        if (path.empty() && !user->str("chanid").empty()) {
            auto lock = server->lockModel();
            auto it = server->channels.find(user->str("chanid"));
            if (it != server->channels.end()) path = it->second.str("channel");
        }
        if (!path.empty()) channelWords.push_back(path);
    }
    if (opstatus >= 0) {
        for (const auto& word : channelWords) {
            AttrDict channel = app.channelMatch(word);
            TTParms cmd;
            cmd.add(TTParm::keyword("op"))
                .add(plainParm("userid", user->str("userid")))
                .add(plainParm("chanid", channel.str("chanid")))
                .add(TTParm::integer("opstatus", opstatus));
            app.do_send(cmd.text());
        }
    }
    // The operator line as the model now stands.
    AttrDict current = *user;
    {
        auto lock = server->lockModel();
        auto it = server->users.find(user->str("userid"));
        if (it != server->users.end() && it->second) current = *it->second;
    }
    std::string text = operatorLine(server, current);
    if (!text.empty()) msg(text);
    return {};
}

// The stripped line goes through app.do_send, so it is logged with secrets redacted and the call
// waits for the server.
CmdResult do_send(OrvaneCmd& app, const std::string& args) {
    std::string line = strip(args);
    if (line.empty()) throw SyntaxError("Usage: send protocol-line");
    app.do_send(line);
    return {};
}

}  // namespace

// Built once, on the first call, and returned by reference after that. The first argument of cmsg,
// umsg and pmsg is read as a plain word, so the handlers can split it from the message themselves.
const std::vector<CommandSpec>& chatCommands() {
    static const std::vector<CommandSpec> table = {
        {.word = "join",
         .help = "Join a channel.\n"
                 "Usage: join channel [password]\n"
                 "The channel may be given as:\n"
                 "   /                  the root channel\n"
                 "   /path/             a full channel path, such as /Lobby/Quiet/ (letter case ignored)\n"
                 "   a/b                any part of a channel path that contains a slash\n"
                 "   name=value         a channel property, such as chanid=5\n"
                 "   text               any part of the channel's own name (the last part of its path)\n"
                 "Without a channel, every channel is offered for selection.\n"
                 "A password protected channel asks for its password (not shown as you type) unless one\n"
                 "is given on the line. Channels that do not exist are never created.\n"
                 "Examples: join lobby   join /Lobby/Quiet/   join games secret",
         .run = on<do_join>,
         .args = {optionalArg("channel", ArgKind::channel), optionalArg("password", ArgKind::text)}},
        {.word = "leave",
         .help = "Leave a channel.\n"
                 "Usage: leave [channel]\n"
                 "Without a channel, leaves the channel you are in. A channel is named as for join; the\n"
                 "server only ever leaves the channel you are in, so naming another one fails.\n"
                 "Examples: leave   leave lobby",
         .run = on<do_leave>,
         .args = {optionalArg("channel", ArgKind::channel)}},
        {.word = "nickname",
         .help = "Set a new nickname or check the current one.\n"
                 "Usage: nickname [new nickname]\n"
                 "Without a nickname, shows how you appear to others now. Surrounding quotes are removed.\n"
                 "The server may refuse a change when your account's nickname is locked.\n"
                 "Examples: nickname   nickname Radio Ann   nickname \"  spaced  \"",
         .run = on<do_nickname>,
         .args = {optionalArg("new nickname", ArgKind::text)}},
        {.word = "broadcast",
         .help = "Send a broadcast message to everyone on the server.\n"
                 "Usage: broadcast [message]\n"
                 "Without a message on the line, the text is read line by line up to a line holding only\n"
                 "a period. Long messages are sent in several pieces.\n"
                 "Needs the Broadcast right (B).\n"
                 "Example: broadcast The server restarts in five minutes.",
         .run = on<do_broadcast>,
         .args = {optionalArg("message", ArgKind::text)}},
        {.word = "move",
         .help = "Move one or more users to a new channel.\n"
                 "Usage: move user [user ...] channel\n"
                 "Each user is any part of a user's name, client or address, or #id for one user id; when\n"
                 "several users fit, you pick one or more from a list. @channel stands for every user in\n"
                 "that channel. The last word is the destination channel, named as for join.\n"
                 "A user named twice is moved twice.\n"
                 "Needs the Move right (m).\n"
                 "Examples: move bob lobby   move @lobby /   move ann #17 /Games/",
         .run = on<do_move>,
         .args = {someArgs("user", ArgKind::user), arg("channel", ArgKind::channel)}},
        {.word = "cmsg",
         .help = "Send a message to the current channel or to another channel.\n"
                 "Usage: cmsg [@channel] [message]\n"
                 "Without @channel the message goes to the channel you are in; @channel names another\n"
                 "channel as for join (the server decides whether you may write there). Without a message\n"
                 "on the line, the text is read line by line up to a line holding only a period.\n"
                 "Examples: cmsg hello all   cmsg @lobby anyone here?",
         .run = on<do_cmsg>,
         .args = {optionalArg("@channel", ArgKind::channel).readAs(ArgSpec::plainWord),
                  optionalArg("message", ArgKind::text)}},
        {.word = "umsg",
         .help = "Send a message to a user.\n"
                 "Usage: umsg user [message]\n"
                 "The user is any part of a user's name, client or address; #id sends to that user id even\n"
                 "when the user is not listed here. Without a message on the line, the text is read line by\n"
                 "line up to a line holding only a period. Long messages are sent in several pieces.\n"
                 "Examples: umsg bob hi there   umsg #17 are you around?",
         .run = on<do_umsg>,
         .args = {arg("user", ArgKind::user).readAs(ArgSpec::plainWord),
                  optionalArg("message", ArgKind::text)}},
        {.word = "pmsg",
         .help =
             "Send a private message to a user of a client of this kind.\n"
             "Usage: pmsg user [message]\n"
             "The user is named as for umsg. The message uses a message type that is not an official\n"
             "TeamTalk one: ordinary TeamTalk clients ignore it, and clients of this kind show it between\n"
             "equals signs. Privacy is not guaranteed: the server and anyone intercepting custom\n"
             "messages can still read it.\n"
             "Example: pmsg bob this stays between us",
         .run = on<do_pmsg>,
         .args = {arg("user", ArgKind::user).readAs(ArgSpec::plainWord),
                  optionalArg("message", ArgKind::text)}},
        {.word = "subscribe",
         .help =
             "Change or just display subscriptions and intercepts for a user.\n"
             "Usage: subscribe user [changes ...]\n"
             "Without changes, shows your current subscriptions to the user as letters. Changes are\n"
             "letters with a prefix: + subscribes (the default), - unsubscribes, ^ toggles, . returns to\n"
             "the default; letters may be grouped (+uc -a), and a prefix alone acts on every letter.\n"
             "Lower-case letters are subscriptions, upper-case letters are intercepts:\n"
             "   u/U  user messages            c/C  channel messages\n"
             "   b/B  broadcast messages       t/T  typing notifications and custom messages\n"
             "   a/A  audio                    v/V  video\n"
             "   d/D  desktop                  i/I  desktop input\n"
             "   s/S  media streams            k l m n o p q (K L M N O P Q)  spare bits\n"
             "Intercepts need admin rights on the server.\n"
             "Examples: subscribe bob   subscribe bob -a   subscribe bob +UC   subscribe bob .",
         .run = on<do_subscribe>,
         .args = {arg("user", ArgKind::user), manyArgs("changes", ArgKind::text)}},
        {.word = "op",
         .help = "Op or deop a user in one or more channels or check ops.\n"
                 "Usage: op [-a or -d] [user [channel ...]]\n"
                 "Without arguments, lists every user who is an operator somewhere and where.\n"
                 "With just a user, lists where that user is an operator.\n"
                 "-a makes the user an operator and -d takes the status away, in each channel given, or in\n"
                 "the user's current channel when no channel is given. Users and channels are named as for\n"
                 "umsg and join. This changes active operator status only, not the operator channels stored\n"
                 "in accounts.\n"
                 "Needs operator rights in the channel or the op right (o).\n"
                 "Examples: op   op bob   op -a bob   op -d bob lobby /Games/",
         .run = on<do_op>,
         .args = {optionalArg("user", ArgKind::user), manyArgs("channel", ArgKind::channel)}},
        {.word = "send",
         .help = "Send a raw command to the current server.\n"
                 "Usage: send protocol-line\n"
                 "The line is sent as typed, with a command number added; the server's reply is shown as\n"
                 "events. Use this for protocol commands that have no command of their own.\n"
                 "Examples: send listbans   send querystats",
         .run = on<do_send>,
         .args = {arg("protocol-line", ArgKind::text)}},
    };
    return table;
}

}  // namespace orvane
