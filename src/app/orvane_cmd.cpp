/*
 * Sets up the application object and its interpreter hooks. The constructor fills in name, version
 * and banner, declares every command table, adds help topics, binds the Lua "app" and "conf"
 * tables, and builds the ServerServices that each server object later receives through
 * serverServices(). prompt and precmd shape what the user sees and types: prompt adds the current
 * server and the standing prefix, and precmd applies or skips the prefix, then rewrites the ">"
 * and ":"/";" shorthands. Completion copies names from the current server's model under its model
 * lock. runApp lists extension files, then hands over to the shell.
 */
#include "app/orvane_cmd.h"
#include "support/text.h"

#include <cctype>

#include "app/commands.h"
#include "app/logger.h"
#include "app/my_server.h"
#include "config/conf.h"
#include "shell/output.h"
#include "shell/scripting.h"
#include "support/errors.h"
#include "support/utils.h"

namespace orvane {

const char* const kBannerText =
    "Orvane: console client and administration tool for TeamTalk 5 servers.\n"
    "Copyright (C) 2026 the Orvane developers. Orvane comes with ABSOLUTELY NO WARRANTY;\n"
    "you may use, copy and share it under the terms of its licence.";

// Registered in the constructor as the help topic "triggers".
const char* const kTriggersHelp =
    "Trigger rules: what a server does by itself when an event fits.\n"
    "In orvane.conf, inside a server's block:\n"
    "   match <trigger>[.<name>] = <event pattern> [<parameter>=<pattern> ...]\n"
    "   action <trigger>[.<name>] = <what to do>\n"
    "Patterns are regular expressions, case ignored, that must match a whole value. A trigger acts\n"
    "once per event when any of its matches fits, running its actions in the order written.\n"
    "Event patterns: an event keyword such as adduser or messagedeliver (or a pattern: kick|ban);\n"
    "<keyword>_loggedin fits only once the login is complete, not the login's own user list;\n"
    "line match=<pattern> tests the whole line the server sent.\n"
    "Parameter patterns: content=hello.* tests the event's content; address=10.0 tests the\n"
    "addresses (ipaddr, udpaddr) by whole leading parts. Quote patterns holding a backslash:\n"
    "userid=\"\\d+\".\n"
    "Actions:\n"
    "   send <protocol line>           sent to the server\n"
    "   sendwithwait <protocol line>   sent, then waits for the server's answer\n"
    "   say <text>                     spoken\n"
    "   anything else                  an Orvane command, run on this server\n"
    "In actions, %(name) becomes name=\"value\" from the event, with quotes in the value escaped;\n"
    "%(!name) inserts the value exactly as the server sent it. Text that other users choose\n"
    "(nicknames, messages) can add words and parameters of its own through %(!name): use it only\n"
    "for numbers such as ids.\n"
    "Example:\n"
    "   match greet = adduser_loggedin chanid=2\n"
    "   action greet = umsg #%(!userid) Welcome!\n"
    "A failing action or pattern is shown as \"Trigger failure: ...\" and ends that event's\n"
    "triggers. Plug-ins written in Lua go further: see docs/lua-api.md.";

OrvaneCmd::OrvaneCmd(bool noAutoLogins, std::vector<std::string> logins,
                     std::shared_ptr<ScriptContext> scripting)
    : MyCmd(std::move(scripting)), noAutoLogins_(noAutoLogins), logins_(std::move(logins)) {
    programName = conf().name;
    version = conf().version;
    bannerText = kBannerText;
    // Each table goes to declare in turn; appCommands, defined at the end of this file, supplies
    // the prefix command.
    for (const auto* table : {&appCommands(), &serverCommands(), &chatCommands(), &summaryCommands(),
                              &infoCommands(), &moderationCommands(), &accountCommands(), &channelCommands(),
                              &fileCommands(), &linkCommands(), &pageCommands(), &localCommands()})
        declare(*table);
    addHelpTopic("summary_flags", kSummaryFlagsHelp);
    addHelpTopic("triggers", kTriggersHelp);
    // bindScripting reads programName and version, so it runs only after they are set above.
    bindScripting();
    auto services = std::make_shared<ServerServices>();
    // Server output is routed to the shell: ordinary lines through msg, event reports through
    // msgFromEvent.
    services->write = [](const std::string& t) { msg(t); };
    services->writeEvent = [](const std::string& t) { msgFromEvent(t); };
    // The servers may outlive this object: the listener holds the waiter, not the application.
    services->stateListener = [w = stateWaiter_] {
        { std::lock_guard<std::mutex> lock(w->mutex); }
        w->cv.notify_all();
    };
    // Servers read options through the configuration, by option name and section.
    services->option = [](const std::string& name, const std::string& section) {
        return conf().optGet(name, section);
    };
    // A failure to reach a server is in errTrace and in the event log too.
    services->noteFailure = [](const std::string& shortname, std::exception_ptr failure) {
        // The failure's message text is logged under the server's short name with the keyword
        // "_failure_".
        const std::string text = err(failure);
        Logger::instance().logEvent("_failure_ " + text, shortname);
    };
    services->programName = conf().name;
    services->version = conf().version;
    services->platform = platform();
    // Everything is filled in before the services are stored, and serverServices() hands out this
    // same object.
    services_ = std::move(services);
}

OrvaneCmd::~OrvaneCmd() = default;

std::string OrvaneCmd::versionString() const {
    // The result is the banner, a blank line, then "<programName> version <version>".
    return std::string(kBannerText) + "\n\n" + programName + " version " + version;
}

std::string OrvaneCmd::prompt() const {
    std::string p = MyCmd::prompt();
    // Drawn while events arrive: it reads the server's channel snapshot, never its model.
    ServerPtr s = findServer(currentShortname());
    if (s) {
        auto gt = p.find('>');
        // Only the first '>' changes: with base "Orvane>", server "main" and an empty channel
        // part, the result is "Orvane main>".
        if (gt != std::string::npos) p.replace(gt, 1, " " + s->shortname + s->promptChannel() + ">");
    }
    // The prefix follows the '>', e.g. "Orvane main> umsg bob ".
    if (!prefix_.empty()) p += prefix_ + " ";
    return p;
}

std::string OrvaneCmd::precmd(const std::string& input) {
    std::string line = input;
    std::string s = strip(line);
    // A leading slash skips the prefix: "/prefix" becomes "prefix", which clears it.
    if (!s.empty() && s[0] == '/') {
        line = lstrip(std::string_view(s).substr(1));
    } else if (!s.empty() && !prefix_.empty()) {
        // Blank lines get no prefix, so an empty line stays empty.
        line = prefix_ + " " + s;
    }
    // Look past a leading "?" or "help " for the shorthand test.
    std::string t = strip(line);
    std::size_t i = 0;
    // For "? >main", i ends on the '>', after the question mark and blanks.
    if (!t.empty() && t[0] == '?') {
        i = 1;
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    } else if (t.size() > 4 && (t[4] == ' ' || t[4] == '\t')) {
        std::string w = t.substr(0, 4);
        for (auto& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (w == "help") {
            i = 4;
            while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        }
    }
    if (i < t.size()) {
        char c = t[i];
        if (c == '>') {
            auto at = line.find('>');
            // Nothing before position i can hold a '>', so the first one is the shorthand: ">main"
            // becomes "switch main" and "? >" becomes "? switch ".
            line.replace(at, 1, "switch ");
        } else if (c == ':' || c == ';') {
            auto at = line.find(c);
            // ":" and ";" both become "summary ", e.g. ";bob" turns into "summary bob".
            line.replace(at, 1, "summary ");
        }
    }
    return line;
}

std::vector<CompletionName> OrvaneCmd::completionNames(ArgKind kind) const {
    std::vector<CompletionName> out;
    if (kind == ArgKind::server) {
        // Server names need no current server, so they are listed even when none is set.
        for (const auto& server : serverList()) out.push_back({server->shortname, {}});
        return out;
    }
    if (kind != ArgKind::user && kind != ArgKind::channel && kind != ArgKind::file) return out;
    ServerPtr server;
    try {
        server = curServer();
    } catch (const Error&) {
        // curServer fails with CommandError when no server is set or it has left the list.
        return out;  // no current server: no names
    }
    // The lock is held until return, so the copied names come from one consistent state of the
    // model.
    auto lock = server->lockModel();
    if (kind == ArgKind::user) {
        // Users are offered by nickname with their userid; null entries are skipped.
        for (const auto& [id, user] : server->users)
            if (user) out.push_back({user->str("nickname"), user->str("userid")});
    } else if (kind == ArgKind::channel) {
        // Channels are offered by name with their map key as the id.
        for (const auto& [id, channel] : server->channels) out.push_back({channel.str("channel"), id});
    } else {
        for (const auto& [key, file] : server->files) out.push_back({file.str("filename"), {}});
    }
    return out;
}

std::vector<std::pair<char, std::string>> OrvaneCmd::completionShorthands() const {
    // These are the same shorthands precmd rewrites.
    return {{'>', "switch"}, {':', "summary"}, {';', "summary"}};
}

int OrvaneCmd::runApp(const std::vector<std::string>& args) {
    if (!extras.empty()) {
        std::string out = "Extra module(s) loaded:";
        for (const auto& e : extras) out += "\n    " + e;
        msg(out);
    }
    return run(args);
}

namespace {

CmdResult do_prefix(OrvaneCmd& app, const std::string& args) {
    // Blank or spaces-only text leaves an empty prefix, which turns the prefix off in both prompt
    // and precmd.
    app.setPrefix(strip(args));
    return {};
}

}  // namespace

// The application's own commands (the shell declares about, which prints aboutText()).
const std::vector<CommandSpec>& appCommands() {
    // The table is built once, on the first call.
    static const std::vector<CommandSpec> table = {
        {.word = "prefix",
         .help = "Set or clear a standing prefix for every typed line.\n"
                 "Usage: prefix [text]\n"
                 "While a prefix is set, every line you type is run as the prefix, a blank and the line;\n"
                 "the prompt shows it. Start a line with / to run it without the prefix.\n"
                 "Type \"prefix\" alone (or \"/prefix\" while one is set) to clear it.\n"
                 "Example: prefix umsg bob   then each line you type is sent to bob.",
         .run = on<do_prefix>,
         .args = {optionalArg("text", ArgKind::command)}},
    };
    return table;
}

void OrvaneCmd::bindScripting() {
    ScriptContext& s = scripting();
    s.bindValue("app", "name", programName);
    s.bindValue("app", "version", version);
    s.bindFunction("app", "onecmd", [this](const std::vector<ScriptValue>& a) -> ScriptValue {
        // The first argument, or an empty line when there is none, is run as a typed command; Lua
        // gets nil back.
        onecmd(a.empty() ? std::string() : a[0].text());
        return {};
    });
    s.bindFunction("app", "prefix",
                   [this](const std::vector<ScriptValue>&) -> ScriptValue { return prefix_; });
    s.bindFunction("app", "prompt",
                   [this](const std::vector<ScriptValue>&) -> ScriptValue { return prompt(); });
    s.bindFunction("app", "currentServer", [this](const std::vector<ScriptValue>&) -> ScriptValue {
        std::string name = currentShortname();
        // Lua sees nil rather than an empty string when no current server is set.
        return name.empty() ? ScriptValue() : ScriptValue(name);
    });
    s.bindFunction("app", "servers", [this](const std::vector<ScriptValue>&) -> ScriptValue {
        auto list = std::make_shared<ScriptTable>();
        long long i = 0;
        // Servers come in live-list order with keys starting at 1, like a Lua sequence.
        for (const auto& server : serverList()) list->add(++i, server->shortname);
        return ScriptValue(std::shared_ptr<const ScriptTable>(std::move(list)));
    });
    s.bindValue("conf", "name", conf().name);
    s.bindValue("conf", "version", conf().version);
    s.bindValue("conf", "appFolder", conf().appFolder);
    s.bindValue("conf", "confFile", conf().confFile);
    s.bindValue("conf", "isPortable", conf().isPortable);
    s.bindFunction("conf", "option", [](const std::vector<ScriptValue>& a) -> ScriptValue {
        if (a.empty()) throw ValueError("option needs a name");
        std::optional<std::string> newval;
        // A missing or nil second argument passes no new value; the third names the section,
        // "Options" by default.
        if (a.size() > 1 && !a[1].isNil()) newval = a[1].text();
        std::string section = a.size() > 2 && !a[2].isNil() ? a[2].text() : "Options";
        return ScriptValue(conf().option(a[0].text(), newval, std::nullopt, section));
    });
    s.bindFunction("conf", "optGet", [](const std::vector<ScriptValue>& a) -> ScriptValue {
        // The optional second argument names the section, "Options" by default.
        if (a.empty()) throw ValueError("optGet needs a name");
        std::string section = a.size() > 1 && !a[1].isNil() ? a[1].text() : "Options";
        return ScriptValue(conf().optGet(a[0].text(), section));
    });
}

}  // namespace orvane
