// A command shell with a few application-like commands (recorded calls, sub-commands, help texts
// of several shapes) for the shell tests.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "shell/mycmd.h"
#include "shell/output.h"

namespace orvane::test {

// True when the command's result holds std::monostate, meaning the command gave no value.
inline bool nothing(const CmdResult& r) {
    return std::holds_alternative<std::monostate>(r);
}

// A shell with a few application-like commands whose calls are recorded.
class TestCmd : public MyCmd {
  public:
    // One "name(argument)" entry per recorded call, in call order.
    std::vector<std::string> calls;

    TestCmd() {
        // Makes a command handler that records its name and the raw argument text.
        auto rec = [this](const std::string& name) {
            return [this, name](const std::string& a) -> CmdResult {
                calls.push_back(name + "(" + a + ")");
                return {};
            };
        };
        // Makes a sub-command handler: a list argument is recorded in brackets joined by "|", so
        // "a" and "b" give "account_add([a|b])", and text is recorded as it came.
        auto recSub = [this](const std::string& name) {
            return [this, name](const SubArgs& a) -> CmdResult {
                std::string s = name + "(";
                if (a.isList) {
                    s += "[";
                    for (std::size_t i = 0; i < a.list.size(); ++i) s += (i ? "|" : "") + a.list[i];
                    s += "]";
                } else {
                    s += a.text;
                }
                calls.push_back(s + ")");
                return {};
            };
        };
        addCommand("allSummary", rec("allSummary"),
                   "Summarize every server.\n\tUsage: allSummary [-v]\n\t   -v  also list the users of every "
                   "channel on every server, which makes a long listing\n");
        // Help text that starts with a line end and indented lines, one of the help shapes the
        // shell has to show.
        addCommand("op", rec("op"), "\n    Give or take operator status.\n    Usage: op user [channel]");
        addCommand("option", rec("option"), "Show or set options.");
        // Registered with no help text at all.
        addCommand("whoIs", rec("whoIs"));  // no help text
        // Parses its argument text into SubArgs and hands it to the sub-commands registered under
        // the "account_" prefix.
        addCommand(
            "account",
            [this](const std::string& a) { return dispatchSubcommand("account_", SubArgs::fromText(a)); },
            "Account administration.");
        for (const char* s : {"add", "delete", "list", "modify", "users"})
            addSubcommand("account_", s, recSub(std::string("account_") + s),
                          std::string("Help of account ") + s + ".");
        addCommand(
            "file",
            [this](const std::string& a) { return dispatchSubcommand("file_", SubArgs::fromText(a)); },
            "File commands.");
        // "Send" starts with an upper case letter, unlike the other sub-commands.
        addSubcommand("file_", "Send", recSub("file_Send"), "Send a file.");
        addSubcommand("file_", "show", recSub("file_show"), "Show files.");
        addSubcommand("file_", "get", recSub("file_get"), "Get a file.");
        // The only command whose result is a number: the argument's length as long long.
        addCommand("count",
                   [](const std::string& a) -> CmdResult { return static_cast<long long>(a.size()); });
        addCommand("text", [](const std::string& a) -> CmdResult { return a; });
        // Reports justOneCommand as it stands when the command runs, not when it was registered.
        addCommand("mode", [](const std::string&) -> CmdResult {
            return std::string(justOneCommand ? "one" : "loop");
        });
    }
};

}  // namespace orvane::test
