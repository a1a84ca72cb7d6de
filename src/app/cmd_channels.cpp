// Channel administration: the channel command (list, flags). Listing reads the live model;
// changing a channel's type flags sends one "updatechannel", whose answer updates the model.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "protocol/ttparms.h"
#include "shell/output.h"
#include "support/bitflags.h"
#include "support/errors.h"
#include "support/formatting.h"
#include "support/text.h"
#include "support/unicode.h"

namespace orvane {

namespace {

// Reads the channel's "type" property as a number and wraps it as channel-type flags. A missing or
// unparsable type counts as 0, so that channel shows no flags at all. The parsed value is narrowed
// to 32 bits.
BitFlags channelType(const AttrDict& channel) {
    long long v = 0;
    return BitFlags(ChannelTypes, parseLong(channel.str("type"), v) ? static_cast<std::uint32_t>(v) : 0u);
}

// Prints one block per channel. Each block starts with a header line giving the id, the path, and
// the type in hex and as letters. After it come the remaining properties, sorted by name, and then
// the topic. With verbosity 1, empty values, values that read as zero and "[]" are hidden; with 2
// or more, every property is shown. For example, maxusers "0" appears only with -vv.
void listVerbose(const std::vector<AttrDict>& kept, const std::string& title, int verbosity, bool passwords) {
    // An empty result prints the title with a count, such as "Channels:  0", instead of an empty
    // block.
    if (kept.empty()) {
        msg(title + ":  0");
        return;
    }
    std::string text = title + " (" + std::to_string(kept.size()) + "):";
    for (const auto& ch : kept) {
        BitFlags type = channelType(ch);
        text += fmt::format("\nChanid {} {} type 0x{:x} ({})", ch.str("chanid"), ch.str("channel"),
                            type.value(), type.toString("wA"));
        std::vector<AttrDict::Entry> fields;
        for (const auto& entry : ch) {
            const std::string& name = entry.first;
            // These properties are skipped here because the header or the Topic line already shows
            // them; "name" is skipped as well.
            if (name == "chanid" || name == "channel" || name == "name" || name == "type" || name == "topic")
                continue;
            // Any property whose name contains "password" anywhere is hidden unless passwords were
            // asked for.
            if (!passwords && name.find("password") != std::string::npos) continue;
            fields.push_back(entry);
        }
        // Sorting by name gives a fixed order of properties, whatever order the dictionary
        // iterates in.
        std::stable_sort(fields.begin(), fields.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, value] : fields) {
            std::string v = value.value_or("");
            if (verbosity < 2 && (v.empty() || readsAsZero(v) || v == "[]")) continue;
            text += "\n    " + name + " " + v;
        }
        std::string topic = ch.str("topic");
        // The topic is quoted, so at -vv an empty topic still shows as "".
        if (verbosity >= 2 || !topic.empty()) text += "\nTopic: \"" + topic + "\"";
    }
    msg(text);
}

// Prints the channels as a table. The Password header is added only when passwords are asked for,
// and each row pushes its cells in the same order as the headers. Adding or moving a column
// therefore means changing both lists together.
void listTable(const std::vector<AttrDict>& kept, const std::string& title, bool passwords) {
    std::vector<std::string> headers = {"chanid", "HasPW"};
    if (passwords) headers.push_back("Password");
    for (const char* h : {"Type", "MaxUsers", "Channel"}) headers.push_back(h);
    TableFormatter table(title, headers);
    for (const auto& ch : kept) {
        BitFlags type = channelType(ch);
        // The chanid is right-aligned to width 5. HasPW says Yes only when "protected" is exactly
        // "1".
        TableFormatter::CellRow row = {fmt::format("{:>5}", ch.str("chanid")),
                                       ch.str("protected") == "1" ? "Yes" : "No"};
        if (passwords) row.emplace_back(ch.str("password"));
        row.emplace_back(fmt::format("0x{:x} ({})", type.value(), type.toString("c")));
        row.emplace_back(fmt::format("{:>6}", ch.str("maxusers")));
        row.emplace_back(ch.str("channel"));
        table.addRow(std::move(row));
        // A non-blank topic goes on its own text row under its channel's row; surrounding
        // whitespace is stripped first.
        std::string topic = strip(ch.str("topic"));
        if (!topic.empty()) table.addTextRow(topic);
    }
    msg(table.format(2));
}

// Copies the channels that pass the filters while the model is locked. Sorting and printing happen
// after the lock is released. --count takes precedence over -v, and the number of -v given becomes
// the verbosity level.
CmdResult channel_list(OrvaneCmd& app, const ParsedArgs& args) {
    const std::vector<std::string>& filters = args.values("filter");
    ServerPtr server = app.curServer();
    std::vector<AttrDict> kept;
    {
        auto lock = server->lockModel();
        for (const auto& [id, ch] : server->channels)
            if (OrvaneCmd::filterPasses(ch, filters)) kept.push_back(ch);
    }
    // Channels are ordered by path, ignoring letter case; the stable sort keeps the model's order
    // for paths that tie.
    std::stable_sort(kept.begin(), kept.end(), [](const AttrDict& a, const AttrDict& b) {
        return lessIgnoringCase(a.str("channel"), b.str("channel"));
    });
    std::string title = filters.empty() ? "Channels" : "Matching Channels";
    if (args.flag("count"))
        msg(std::to_string(kept.size()));
    else if (args.count("verbose") > 0)
        listVerbose(kept, title, args.count("verbose"), args.flag("passwords"));
    else
        listTable(kept, title, args.flag("passwords"));
    return {};
}

// Resolves the target channel and applies the flag changes in the remaining words. The first word
// that starts with @ or contains a slash names the channel and is removed from the words. Without
// such a word, the user's own channel is used. For example, words {"@lobby", "-x", "^p"} give the
// pattern "lobby" and the changes {"-x", "^p"}.
CmdResult channel_flags(OrvaneCmd& app, const std::vector<std::string>& wordsIn) {
    std::vector<std::string> words = wordsIn;
    ServerPtr server = app.curServer();
    AttrDict channel;
    auto spec = std::find_if(words.begin(), words.end(), [](const std::string& w) {
        return (!w.empty() && w[0] == '@') || w.find('/') != std::string::npos;
    });
    if (spec != words.end()) {
        // Only the @ is stripped; a path such as /Games/ is passed to channelMatch whole.
        std::string pattern = (*spec)[0] == '@' ? spec->substr(1) : *spec;
        words.erase(spec);
        channel = app.channelMatch(pattern);
    } else {
        auto lock = server->lockModel();
        std::string own = server->me ? server->me->str("chanid") : std::string();
        // An own chanid that is empty or "0" means the user is in no channel, so no lookup is
        // made.
        auto it = own.empty() || own == "0" ? server->channels.end() : server->channels.find(own);
        if (it == server->channels.end()) throw CommandError("You are not in a channel");
        // The channel is copied while the lock is held, so later steps do not depend on the model
        // entry.
        channel = it->second;
    }
    // The id is kept so the channel can be looked up again after the server has answered.
    const std::string chanid = channel.str("chanid");
    if (!words.empty()) {
        BitFlags current = channelType(channel);
        // If the changes leave the flags as they were, for example "+c" on a channel that is
        // already a classroom, nothing is sent.
        BitFlags wanted = current.alter(words);
        if (wanted == current) {
            msg("No change");
        } else {
            TTParms line;
            line.add(TTParm::keyword("updatechannel"))
                .add(TTParm::integer("chanid", chanid))
                .add(TTParm::integer("type", static_cast<std::int64_t>(wanted.value())));
            // The full new type value is sent, not just the bits that changed. do_send waits for
            // the server, so the lookup below sees the model after the server's answer.
            app.do_send(line.text());
        }
    }
    // As the model holds it now: after the server's answer to a change.
    std::string where, letters;
    {
        auto lock = server->lockModel();
        auto it = server->channels.find(chanid);
        // If the channel has left the model, the copy taken earlier is reported instead.
        const AttrDict& now = it == server->channels.end() ? channel : it->second;
        where = now.str("channel") == "/" ? "the root channel" : now.str("channel");
        letters = channelType(now).toString("c");
    }
    msg("Flags for " + where + ": " + letters);
    return {};
}

// Help text for "channel flags". This sub-command receives raw words rather than parsed options,
// so all of its usage is described here.
const char* const kFlagsHelp =
    "Show, set, clear, or toggle flags on a channel.\n"
    "Usage: channel flags [@channel] [flag changes ...]\n"
    "Without flag changes, shows the flags of the channel you are in.\n"
    "@channel names another channel (a name part, a path or field=value, as for join); a word that\n"
    "contains a slash, such as /Games/, names a channel by its path without the @.\n"
    "A change is a prefix and one or more flag letters: + (or no prefix) sets, - clears, ^ toggles,\n"
    "and . restores the default (no flags). Letters may be grouped: +cx -p.\n"
    "Flags:\n"
    "   c   classroom mode: users must be voiced in the channel to speak\n"
    "   h   hidden channel: non-admins cannot see it and need its exact name to join\n"
    "   n   no recording allowed, except by admins and users with the right to record everywhere\n"
    "   o   operators only: only operators see and hear\n"
    "   p   push to talk: constant transmission denied\n"
    "   P   permanent channel: does not disappear when the last person leaves\n"
    "   x   exclusive: one transmitter at a time\n"
    "A channel cannot be hidden or unhidden once it exists: the server answers with an error.\n"
    "Examples:\n"
    "   channel flags              show the flags of your channel\n"
    "   channel flags +c           make your channel a classroom\n"
    "   chan fl @lobby -x ^p       clear exclusive and toggle push to talk in Lobby\n"
    "   channel flags /Games/ P    make /Games/ permanent";

}  // namespace

// The table is built once, on the first call, and returned by reference after that. "flags" runs
// on the raw words through runWords, while "list" gets its options and filter arguments parsed
// first.
const std::vector<CommandSpec>& channelCommands() {
    static const std::vector<CommandSpec> table = {
        {.word = "channel",
         .help = "Channel management.\n"
                 "Usage: channel <sub-command> [arguments]\n"
                 "Type \"channel\" alone for the list of sub-commands, and \"channel <sub-command> -h\" for\n"
                 "help on one.",
         .subs = {{.word = "flags", .runWords = on<channel_flags>, .help = kFlagsHelp},
                  {.word = "list",
                   .description = "List all or selected channels.",
                   .options = {flagOption("-c,--count", "Show count only; incompatible with -v and -p."),
                               countOption("-v,--verbose",
                                           "Show every non-empty property of each channel; give it twice to "
                                           "show empty ones too."),
                               flagOption("-p,--passwords", "Include passwords in output.")},
                   .args = {manyArgs("filter", ArgKind::text,
                                     "Record filters: field=value matches a property exactly, !field=value "
                                     "one that differs, and a plain value matches anywhere. Useful fields: "
                                     "name, topic, protected, maxusers, type.")},
                   .epilog = "Examples:\n"
                             "  channel list              every channel as a table\n"
                             "  channel list protected=1  channels with a password\n"
                             "  chan li !type=0x0         channels with any type flag set\n"
                             "  channel list -vv lobby    every property of the channels mentioning lobby",
                   .run = on<channel_list>}}},
    };
    return table;
}

}  // namespace orvane
