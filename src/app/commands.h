// The application's commands, one table per area.
//
// How to add a command
// --------------------
// 1. Pick the area file: cmd_chat.cpp (chat, movement, membership), cmd_summary.cpp (summaries),
//    cmd_info.cpp (information), cmd_servers.cpp (server list and connections), cmd_accounts.cpp
//    (account administration), cmd_channels.cpp (channel administration), cmd_moderation.cpp
//    (kicks and bans), cmd_files.cpp (files), cmd_local.cpp (local actions: say, play, system, run,
//    flags, geolocate), cmd_links.cpp (web login set-up, .tt files and tt:// links), cmd_pages.cpp
//    (options and information pages), orvane_cmd.cpp (the application's own, such as prefix); new
//    areas get a cmd_<area>.cpp of their own and a
//    table function below, declared by OrvaneCmd's constructor.
// 2. Write the handler as a named function in that file's anonymous namespace:
//      CmdResult do_<word>(OrvaneCmd& app, const std::string& args)       the argument text
//      CmdResult <word>_<sub>(OrvaneCmd& app, const ParsedArgs& args)     what the parser read
//    It talks to the user through msg() and to the server through app.do_send() / app.request();
//    failures are thrown (CommandError prints bare, SyntaxError "SyntaxError: ...").
// 3. Add one entry to the file's table (shell/command_spec.h has every field):
//      {.word = "whoIs",                      // keeps its case; typed words may abbreviate it
//       .help = "Show information about a user.\n"   // first line: the summary
//               "Usage: whoIs [user]\n...",
//       .run = on<do_whoIs>,
//       .args = {optionalArg("user", ArgKind::user)}},   // what completion offers
//    A command made of sub-commands has no .run but .subs, each with the parser's description,
//    options, positionals and epilog:
//      {.word = "account",
//       .help = "Account management. Requires admin privileges.\n...",
//       .subs = {{.word = "list",
//                 .description = "List all or selected accounts.",
//                 .options = {flagOption("-a,--admin", "List only admin accounts (usertype=2)."),
//                             countOption("-v,--verbose", "...")},
//                 .args = {manyArgs("filter", ArgKind::text, "...")},
//                 .epilog = "Examples: ...",
//                 .run = on<account_list>}}},
//    The handler reads args.flag("admin"), args.count("verbose"), args.values("filter").
//    Everything else comes from the entry: dispatch and abbreviation, "Subcommand must be one
//    of: ...", the sub-command's ArgumentParser (its "-h" help and usage errors, which never end
//    the program or send anything), "help <word> [<sub>]", the help listing, the list of
//    sub-commands in the command's help, the "-h" answer of every command, and completion.
//    A sub-command that reads its own words (a "-h" of its own, flag words such as "+c -h")
//    gives .runWords and .help instead of .run and the parser fields.
// 4. Test: tests/app/command_table_test.cpp checks every entry of every table (help line, "-h",
//    listing); add the command's behaviour to the area's tests (tests/app/<area>_test.cpp, with
//    the in-process test server where replies matter) and its texts to the integration tests.
//
// Extension command files add or replace commands by word at run time through
// MyCmd::addCommand(word, handler, help).
#pragma once

#include <string>
#include <vector>

#include "shell/command_spec.h"

namespace orvane {

const std::vector<CommandSpec>& chatCommands();
const std::vector<CommandSpec>& infoCommands();
const std::vector<CommandSpec>& summaryCommands();
const std::vector<CommandSpec>& serverCommands();
const std::vector<CommandSpec>& appCommands();
const std::vector<CommandSpec>& moderationCommands();
const std::vector<CommandSpec>& accountCommands();
const std::vector<CommandSpec>& channelCommands();
const std::vector<CommandSpec>& fileCommands();
const std::vector<CommandSpec>& linkCommands();
const std::vector<CommandSpec>& pageCommands();
const std::vector<CommandSpec>& localCommands();

// A web address (or host) from the section [Web] of the options: the shipped defaults name each
// one and the user's options file may override it. Fails with CommandError when it is not set.
std::string webSetting(const std::string& key);

// The help topic summary_flags (a topic, not a command).
extern const char* const kSummaryFlagsHelp;
// The help topic "triggers": the match and action keys of the server definitions.
extern const char* const kTriggersHelp;

}  // namespace orvane
