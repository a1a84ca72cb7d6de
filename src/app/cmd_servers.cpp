// Server list and connection commands: switch, refresh, connect, disconnect, login, logout, box.
#include <chrono>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "config/conf.h"
#include "shell/command_context.h"
#include "shell/option_sections.h"
#include "shell/output.h"
#include "support/errors.h"
#include "support/interrupt.h"
#include "support/shellwords.h"
#include "support/text.h"

namespace orvane {

namespace {

// Without words it reports the current server. With one word it makes the matched server current.
// With more words it runs the rest of the line on the matched server in a nested command context.
CmdResult do_switch(OrvaneCmd& app, const std::string& args) {
    // The split words are only counted and used for the server word. The nested command gets the
    // raw remainder through afterFirstWord, so its own quoting reaches onecmd exactly as typed.
    std::vector<std::string> words = shellSplit(args);
    if (words.empty()) {
        msg("Current server is " + app.curServer()->shortname);
        return {};
    }
    // Both the one-word and the longer form resolve the server here, before anything changes.
    ServerPtr s = app.serverMatch(words[0]);
    if (words.size() == 1) {
        // Inside a trigger action or another command's context only that context changes.
        if (!setContextServer(s->shortname)) app.setCurrentShortname(s->shortname);
        msg("Current server is " + s->shortname);
        return {};
    }
    // The command runs on that server; the current server stays as it is.
    CommandContext inner = currentContext();
    inner.server = s->shortname;
    ContextScope scope(std::move(inner));
    app.onecmd(afterFirstWord(args));
    return {};
}

// The options are reloaded first, so readServers works with the options in force even when the
// reload reported an error.
CmdResult do_refresh(OrvaneCmd& app, const std::string& args) {
    // A mistake in the options file is reported; the servers are still brought in step, with the
    // options in force.
    try {
        conf().reload();
    } catch (const CommandError& e) {
        msg(e.what());
    }
    // Any argument is refused only after the reload has already happened, so "refresh x" still
    // reloads the options but leaves the server list untouched.
    if (!strip(args).empty()) {
        msg("Selective server refresh is not yet implemented");
        return {};
    }
    app.readServers({});
    return {};
}

// Acts only on the current server.
CmdResult do_connect(OrvaneCmd& app, const std::string&) {
    ServerPtr s = app.curServer();
    // The command says why itself.
    if (!s->connect(false, false)) {
        // The reason is appended after a colon only when the server has one. An empty reason
        // prints just "Connect failed".
        std::string why = s->lastConnectError();
        msg("Connect failed" + (why.empty() ? std::string() : ": " + why));
    }
    return {};
}

// It asks the server to close the link with "quit" and waits half a second for that to happen. It
// then closes the connection itself only if the server is not yet disconnected.
CmdResult do_disconnect(OrvaneCmd& app, const std::string&) {
    ServerPtr s = app.curServer();
    s->send(std::string("quit"));
    // The wait goes through interruptibleSleep rather than a plain sleep.
    interruptibleSleep(std::chrono::milliseconds(500));
    // The state check avoids calling disconnect on a connection that the quit has already closed.
    if (s->state() != ServerState::disconnected) s->disconnect();
    return {};
}

CmdResult do_login(OrvaneCmd& app, const std::string&) {
    // One attempt here (the prompt comes back); further attempts, if any, in the background.
    app.curServer()->loginOnce();
    return {};
}

CmdResult do_logout(OrvaneCmd& app, const std::string&) {
    // This acts on the current server at the moment of the call, which may be a context server set
    // by switch.
    app.curServer()->logout();
    return {};
}

// Listing, showing, setting and removing in the "Boxes" section are all done by runSectionCommand.
// This entry only supplies the texts and a name check.
CmdResult do_box(OrvaneCmd&, const std::string& args) {
    runSectionCommand(args,
                      {.section = "Boxes",
                       .heading = "Boxes:",
                       .none = "No boxes defined",
                       .nothingToRemove = "Must specify a box to remove",
                       .removed = [](const std::string& n) { return "Box " + n + " removed"; },
                       .missing = [](const std::string& n) { return "No " + n + " box"; },
                       .shown = [](const std::string& n, const std::string& v) { return n + " is " + v; },
                       .set = [](const std::string& n, const std::string& v) { return n + " is now " + v; },
                       .check =
                           [](const std::string& name, bool setting) {
                               if (setting && name.find_first_of(".:") != std::string::npos)
                                   throw ValueError("A box name may not contain \".\" or \":\"");
                           }});
    return {};
}

}  // namespace

// The table is a function-local static built on the first call, so the returned reference stays
// valid for the rest of the program.
const std::vector<CommandSpec>& serverCommands() {
    static const std::vector<CommandSpec> table = {
        {.word = "switch",
         .help = "Show or change the current server, or run one command on another server.\n"
                 "Usage: switch [server [command]]   or   >server\n"
                 "Without arguments, shows the current server. With a server, makes it current; a server\n"
                 "is named by its short name or any part of it (a list is offered when several match).\n"
                 "With a command after the server, runs that command on the server and keeps the current\n"
                 "server as it was.\n"
                 "Examples: switch home   >home   switch home summary",
         .run = on<do_switch>,
         .args = {optionalArg("server", ArgKind::server), optionalArg("command", ArgKind::command)}},
        {.word = "refresh",
         .help = "Reload the options and bring the server list in step with orvane.conf.\n"
                 "Usage: refresh\n"
                 "New servers are added (and logged into when they ask for it), removed ones are dropped,\n"
                 "and servers whose connection or login settings changed are reconnected or logged in again.",
         .run = on<do_refresh>},
        {.word = "connect",
         .help = "Connect to the current server without logging in.\nUsage: connect",
         .run = on<do_connect>},
        {.word = "disconnect",
         .help = "Disconnect from the current server.\nUsage: disconnect\n"
                 "A server that logs in automatically logs in again a few seconds later.",
         .run = on<do_disconnect>},
        {.word = "login",
         .help = "Log in to the current server, connecting first if needed.\nUsage: login",
         .run = on<do_login>},
        {.word = "logout",
         .help = "Log out of the current server (the connection stays open).\nUsage: logout\n"
                 "A server that logs in automatically logs in again a few seconds later.",
         .run = on<do_logout>},
        {.word = "box",
         .help = "Define, show or remove box names (short names for server addresses).\n"
                 "Usage:\n"
                 "   box                      list all boxes\n"
                 "   box name                 show one box\n"
                 "   box name address         define a box\n"
                 "   box -name [name ...]     remove boxes\n"
                 "In orvane.conf, a host value without \".\" or \":\" that names a box is replaced by the\n"
                 "box's address. Box names are stored in lower case and may not contain \".\" or \":\".\n"
                 "Changes take effect at the next refresh.",
         .run = on<do_box>,
         .args = {optionalArg("name", ArgKind::text), optionalArg("address", ArgKind::text)}},
    };
    return table;
}

}  // namespace orvane
