// Local actions and miscellaneous commands: say, play, beep, system, run, flags and geolocate.
// Most act on this computer: speech, sounds through the program's sound player, the terminal
// bell, shell command lines (each on a thread of its own), the replay of a file of protocol lines
// at the current server, flag values as names, and where an address or user is.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/geolocation.h"
#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "app/startup_hooks.h"
#include "protocol/connection.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/bitflags.h"
#include "support/errors.h"
#include "support/process.h"
#include "support/shellwords.h"
#include "support/sound_player.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

namespace {

// Printed by do_play when the arguments split into no words; it names the two forms that do_play
// tells apart by word count.
const char* const kPlayUsage = "Usage: play file, or play effect words ...";

// The whole argument text goes to say unsplit, so quotes and blanks stay as typed.
CmdResult do_say(OrvaneCmd&, const std::string& args) {
    say(args);
    return {};
}

// One word: a sound file (the text as typed, quotes around the whole removed). More words: an
// effect for the player's synthesizer.
CmdResult do_play(OrvaneCmd&, const std::string& args) {
    std::vector<std::string> words = shellSplit(args);
    if (words.empty()) {
        msg(kPlayUsage);
        return {};
    }
    Player* player = soundPlayer();
    // Without a player the command does nothing and reports nothing.
    if (!player) return {};
    // With one word, the file name comes from the raw text with its outer quotes removed rather
    // than from the split word.
    if (words.size() == 1) {
        player->sendFile(dequote(args));
    } else {
        // The words are moved into the player and are not used here afterwards.
        player->sendEffect(std::move(words));
    }
    return {};
}

CmdResult do_beep(OrvaneCmd&, const std::string&) {
    ringBell();
    return {};
}

// ---- system ----

// An output stream whose every line becomes one message (for callWithRetry's retry notes).
class MessageLines : public std::streambuf {
  protected:
    // No put area is ever set up, so every character written to the stream arrives here one at a
    // time.
    int overflow(int c) override {
        // EOF is a flush request, not a character; it is answered with a non-EOF value so the
        // stream does not see a failure.
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        // A newline ends a message. Text not yet followed by a newline waits in line_ and is shown
        // only when a newline comes.
        if (c == '\n') {
            msg(line_);
            line_.clear();
        } else {
            line_ += static_cast<char>(c);
        }
        return c;
    }

  private:
    std::string line_;
};

// Runs the line through /bin/sh and shows what it writes (output and errors, line by line) as it
// arrives. Its input is empty: the keyboard belongs to the command line.
void runShellLine(const std::string& line) {
    // notes carries callWithRetry's messages through MessageLines, so each line of a retry note
    // appears as one msg.
    MessageLines lines;
    std::ostream notes(&lines);
    std::unique_ptr<Pipe> output;
    std::optional<pid_t> pid = callWithRetry(
        [&] {
            // Each call of the lambda makes a fresh Pipe, so a repeated start does not reuse the
            // ends from an earlier attempt.
            output = std::make_unique<Pipe>();
            // Input comes from kChildNull, while output and errors share one write end, so the two
            // interleave in the order the shell writes them.
            return startProcess("/bin/sh", {"sh", "-c", line}, {kChildNull, output->write, output->write});
        },
        notes);
    // No pid means nothing was started, so there is nothing to read or wait for.
    if (!pid) return;
    // The parent's write end must be closed before reading. Otherwise the read end never sees end
    // of file after the shell exits, and forwardLines would not return.
    output->closeWrite();
    // Each line passes through utf8Repair before it is shown, since the command's output need not
    // be valid UTF-8.
    forwardLines(output->read, [](std::string text) { msg(utf8Repair(text)); });
    // Waiting reaps the finished child; its exit status is not looked at.
    waitProcess(*pid);
}

CmdResult do_system(OrvaneCmd&, const std::string& args) {
    // The line is copied into the thread because args may be gone once do_system returns; the
    // thread is detached, so nothing waits for it.
    std::thread([line = args] {
        try {
            runShellLine(line);
        } catch (...) {
            // An exception escaping a detached thread would call std::terminate and end the
            // program; here any failure becomes a message and ends only this thread.
            msg(err());
        }
    }).detach();
    return {};
}

// ---- run ----

// Backlog of unwritten bytes at which run waits for the connection to catch up, and down to which.
constexpr std::size_t kRunBacklogHigh = 1 << 20;
// With these marks, a backlog above 1048576 bytes makes run wait until it falls to 262144 bytes or
// less.
constexpr std::size_t kRunBacklogLow = 256 << 10;

// The line in the form the server reports things, made into the command that creates them.
std::string asCreatingCommand(const std::string& line) {
    // Each pair maps a word at the start of a reported line to a command word; only that prefix
    // changes and the rest of the line stays as it is.
    static const std::pair<const char*, const char*> rewrites[] = {
        {"addchannel", "makechannel"}, {"serverupdate", "updateserver"}, {"useraccount", "newaccount"}};
    for (const auto& [reported, command] : rewrites) {
        std::string_view r(reported);
        // For example, "addchannel name=x" becomes "makechannel name=x".
        if (line.compare(0, r.size(), r) == 0) return command + line.substr(r.size());
    }
    return line;
}

// Sends one line at the current server. A line lost because the connection broke under it is
// dropped (the connection reports that itself); without a connection the command fails.
void sendRunLine(OrvaneCmd& app, const std::string& line) {
    ServerPtr server = app.curServer();
    try {
        app.rawSend(line);
    } catch (const OSError&) {
        // Without a connection the error goes up and stops the whole file; with one, this line is
        // dropped and the next line is tried.
        if (!server->connection()) throw;
        return;
    }
    // Lines are read far faster than a connection writes them: keep the backlog bounded so that a
    // long file never sits in memory whole.
    auto conn = server->connection();
    // Run waits only above the high mark: 1.2 MB unwritten starts a wait, 900 KB does not.
    if (conn && conn->unwrittenBytes() > kRunBacklogHigh) {
        // Waits in 500 ms slices. The loop ends when waitUntilWritten reports the low mark reached
        // or when the connection's thread is ending.
        while (!conn->waitUntilWritten(kRunBacklogLow, std::chrono::milliseconds(500)) &&
               !conn->threadEnding()) {
        }
    }
}

CmdResult do_run(OrvaneCmd& app, const std::string& args) {
    if (args.empty()) {
        msg("No file name specified.");
        return {};
    }
    // Quotes are removed before expansion, so a quoted name beginning with ~ still has its ~
    // expanded.
    const std::string name = expandPath(dequote(args));
    // stat gives a plain message for a missing name and lets a folder be refused before any
    // attempt to open it.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        msg("File " + name + " not found.");
        return {};
    }
    if (S_ISDIR(st.st_mode)) throw OSError(name + " is a folder");
    std::ifstream in(name, std::ios::binary);
    if (!in) throw OSError("Unable to read " + name + ": " + std::strerror(errno));
    (void)app.curServer();
    std::string raw;
    // Lines are read one at a time, so memory holds only the current line plus the connection's
    // bounded backlog.
    while (std::getline(in, raw)) {
        std::string line = asCreatingCommand(strip(utf8Repair(raw)));
        // For example, "updateserver name=x userrights=7 maxusers=10" sends "updateserver
        // userrights=7" first, then "updateserver name=x maxusers=10".
        if (line.starts_with("updateserver")) {
            // The rights of the default account go on a line of their own, before the rest.
            std::size_t at = line.find("userrights=");
            if (at != std::string::npos) {
                // The value runs to the next blank or to the end of the line.
                std::size_t end = line.find(' ', at);
                if (end == std::string::npos) end = line.size();
                sendRunLine(app, "updateserver " + line.substr(at, end - at));
                std::string before = rstrip(std::string_view(line).substr(0, at));
                std::string after = lstrip(std::string_view(line).substr(end));
                // If userrights was the only parameter, "before" alone is left, and a bare
                // "updateserver" is still sent.
                line = after.empty() ? before : before + " " + after;
            }
        }
        sendRunLine(app, line);
    }
    // getline also stops at a normal end of file; only bad() marks a real read failure.
    if (in.bad()) throw OSError("Unable to read " + name);
    return {};
}

// ---- flags ----

struct FlagType {
    // Matched by its start, in any letter case, against the type word.
    const char* name;
    // The table of flag names that BitFlags uses to name the bits.
    const FlagSet* set;
};
// Each name starts with a different letter, so any one-letter start picks exactly one type.
const FlagType kFlagTypes[] = {{"banTypes", &BanTypes},
                               {"channelTypes", &ChannelTypes},
                               {"logEvents", &LogEvents},
                               {"subscriptions", &Subscriptions},
                               {"userRights", &UserRights}};

// A decimal value, or a hexadecimal one after "0x"; only the 32 bits that flags use are kept.
std::optional<std::uint32_t> flagValue(const std::string& word) {
    // Only a lowercase "0x" selects hexadecimal; any other form goes to parseInt.
    if (word.starts_with("0x")) {
        unsigned long long v = 0;
        const char* first = word.data() + 2;
        const char* last = word.data() + word.size();
        auto [ptr, ec] = std::from_chars(first, last, v, 16);
        // This rejects "0x" with no digits, any non-hex character, and values too large for
        // unsigned long long.
        if (first == last || ec != std::errc() || ptr != last) return std::nullopt;
        // Only the low 32 bits are kept: 0x1ffffffff becomes 0xffffffff.
        return static_cast<std::uint32_t>(v);
    }
    try {
        // The result passes through unsigned long long, so a negative number wraps: -1 gives
        // 0xffffffff.
        return static_cast<std::uint32_t>(static_cast<unsigned long long>(parseInt(word)));
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

CmdResult do_flags(OrvaneCmd&, const std::string& args) {
    std::vector<std::string> words = shellSplit(args);
    std::string style = "w";
    // Only the first switch found, checked in the order -c, -w, -l, is used and removed. With
    // "flags -l -c u 3", style c is picked and "-l" is left as the type word, which is then
    // rejected as an unrecognized type.
    for (const auto& [word, letter] : {std::pair{"-c", "c"}, std::pair{"-w", "w"}, std::pair{"-l", "l"}}) {
        auto it = std::find(words.begin(), words.end(), word);
        if (it == words.end()) continue;
        style = letter;
        words.erase(it);
        break;
    }
    if (words.empty()) throw CommandError("Please specify a flag type");
    const std::string& typeWord = words[0];
    std::vector<const FlagType*> types;
    for (const auto& t : kFlagTypes)
        if (startsWithIgnoringCase(t.name, typeWord)) types.push_back(&t);
    if (types.empty()) throw CommandError("Unrecognized flag type: " + typeWord);
    // Several matches are refused rather than guessed, with the count shown.
    if (types.size() > 1)
        throw CommandError(typeWord + " matches " + std::to_string(types.size()) + " flag types");
    if (words.size() < 2) throw CommandError("Please specify a flag value");
    std::optional<std::uint32_t> value = flagValue(words[1]);
    if (!value) throw CommandError("Unrecognized flag value: " + words[1]);
    // Any words after the value are ignored.
    msg(BitFlags(*types.front()->set, *value).toString(style));
    return {};
}

// ---- geolocate ----

// Every address the resolver gives for the host, in its order, each once.
std::vector<std::string> hostAddresses(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type keeps getaddrinfo from returning each address once per socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) throw OSError("Host lookup of " + host + " failed: " + ::gai_strerror(rc));
    std::vector<std::string> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        // raw is only used after the family check below, for IPv4 or IPv6 entries.
        const void* raw =
            a->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        if (!::inet_ntop(a->ai_family, raw, text, sizeof text)) continue;
        // Duplicates are dropped while keeping the resolver's first-seen order.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    ::freeaddrinfo(res);
    return out;
}

CmdResult do_geolocate(OrvaneCmd& app, const std::string& args) {
    std::string target = args;
    bool verbose = false;
    // The switch counts only at the very start; whatever follows its two characters, minus leading
    // blanks, is the target.
    if (target.starts_with("-v")) {
        verbose = true;
        target = lstrip(std::string_view(target).substr(2));
    }
    std::vector<std::string> addresses;
    if (!target.empty()) {
        // An IPv4 address written with dots after ::ffff: loses the prefix; one written in hex
        // after the prefix keeps its IPv6 form.
        if (startsWithIgnoringCase(target, "::ffff:") && target.size() > 7 && target[7] >= '0' &&
            target[7] <= '9')
            target = target.substr(7);
        if (is_IPv4_format(target) || is_IPv6_format(target)) {
            addresses.push_back(target);
        } else {
            // Any other text names a user through userMatch; a user with an empty address yields
            // nothing to locate.
            std::string ip = app.userMatch(target)->str("ipaddr");
            if (!ip.empty()) addresses.push_back(ip);
        }
    } else {
        ServerPtr server = app.curServer();
        if (auto conn = server->connection()) {
            // When connected, the address the connection actually uses is located, with no fresh
            // lookup.
            std::string ip = conn->remoteAddress();
            if (!ip.empty()) addresses.push_back(ip);
        } else {
            msg("Server not connected, using a host lookup");
            // Every address of the host is located in turn; the count is shown unless there is
            // exactly one.
            addresses = hostAddresses(server->host);
            if (addresses.size() != 1) msg(std::to_string(addresses.size()) + " results:");
        }
    }
    if (addresses.empty()) {
        msg("No address to locate");
        return {};
    }
    for (const auto& address : addresses) {
        // Each address is a separate request; an empty answer is reported instead of being
        // skipped.
        std::string text = get_general_geolocation(address, verbose);
        msg(text.empty() ? "No information returned" : text);
    }
    return {};
}

}  // namespace

const std::vector<CommandSpec>& localCommands() {
    // Built once, on the first call, and the same vector is returned on every later call.
    static const std::vector<CommandSpec> table = {
        {.word = "say",
         .help = "Say the given line if possible.\n"
                 "Usage: say text\n"
                 "The text needs no quoting. Nothing happens when this computer has no speech facility\n"
                 "(a \"say\" program on the search path).",
         .run = on<do_say>,
         .args = {manyArgs("text", ArgKind::text)}},
        {.word = "play",
         .help = "Play a sound file via the SoX play command. Requires the play command to be on the path.\n"
                 "Usage: play file\n"
                 "       play effect words ...\n"
                 "One argument is a sound file (put quotes around a name with blanks). More arguments are\n"
                 "a SoX synthesis effect, for example: play synth 0.2 sine 440\n"
                 "Sounds play in order on a thread of their own, so the command returns at once; sounds\n"
                 "queued close together are batched onto one play command.",
         .run = on<do_play>,
         .args = {manyArgs("file or effect", ArgKind::localPath)}},
        {.word = "beep",
         .help = "Send a bell character to the Orvane window.\n"
                 "Usage: beep\n"
                 "Useful for example for making a sound through a remote terminal connection.",
         .run = on<do_beep>},
        {.word = "system",
         .help = "Run a system command in a subshell.\n"
                 "Usage: system command line\n"
                 "The line runs through the system's shell on a thread of its own, so the command returns\n"
                 "at once and the prompt stays usable. What it writes is shown as it arrives; it reads no\n"
                 "input, and its exit status is not reported.",
         .run = on<do_system>,
         .args = {manyArgs("command line", ArgKind::text)}},
        {.word = "run",
         .help = "Run, or replay, a file of raw TeamTalk API commands at the current server.\n"
                 "Usage: run fileName\n"
                 "Each line is sent as it is, without waiting: replies and errors arrive as events. Lines\n"
                 "in the form the server reports channels, server properties and accounts (addchannel,\n"
                 "serverupdate, useraccount) are sent as the commands that create them (makechannel,\n"
                 "updateserver, newaccount); the userrights parameter of a server update goes first on a\n"
                 "line of its own. Quotes around the file name are removed; environment variables and a\n"
                 "leading ~ are expanded.",
         .run = on<do_run>,
         .args = {arg("fileName", ArgKind::localPath)}},
        {.word = "flags",
         .help = "Translate hex or decimal flags into their meanings.\n"
                 "Usage: flags [-c or -w or -l] type value\n"
                 "Styles: -c letters, -w words (the default), -l long descriptions.\n"
                 "Types: banTypes, channelTypes, logEvents, subscriptions, userRights; any start of a name\n"
                 "will do, in any letter case (one letter is enough).\n"
                 "Values: decimal, or hexadecimal after 0x.\n"
                 "Examples: flags u 0x3f607   flags -c ch 3   flags -l s 0x17f",
         .run = on<do_flags>,
         .args = {manyArgs("style, type and value", ArgKind::text)}},
        {.word = "geolocate",
         .help = "Show Geolocation information for a user or server IP address when available, or for a "
                 "given address.\n"
                 "Usage: geolocate [-v] [user or address]\n"
                 "-v shows every field of the geolocation service's answer instead of the summary.\n"
                 "An IPv4 or IPv6 address is located as it is; any other text names a user of the current\n"
                 "server, whose address is located. Without an argument the current server's address is\n"
                 "used (found through a host lookup when the server is not connected).",
         .run = on<do_geolocate>,
         .args = {optionalArg("user or address", ArgKind::user).readAs(ArgSpec::restOfLine)}},
    };
    return table;
}

}  // namespace orvane
