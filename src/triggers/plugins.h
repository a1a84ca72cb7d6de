// Plug-ins: Lua files in the program's folder that receive every event of every server, right after
// that server's triggers. A plug-in is "plugins/<name>.lua", a folder "plugins/<name>/" with a main
// file "init.lua", or the older single file "orvane_triggers.lua" beside the program. Each one
// runs in an environment of its own and offers the handlers Trigger(t) and Trigger_<shortname>(t);
// the Lua side of this (the t object, server objects, dispatch) is in plugins.cpp and described in
// docs/lua-api.md.
//
// Threads: loading runs on the thread that reads the server definitions while events flow; the
// new registry replaces the old one in one step, so an event sees either the whole old set or the
// whole new one. apply runs on each server's event worker; handlers of different servers take
// turns on the Lua lock and release it whenever they call back into the program.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/parmline.h"

namespace orvane {

class ScriptContext;
class TeamtalkServer;

class Plugins {
  public:
    using RunCommand = std::function<void(const std::string&)>;
    using CurrentServer = std::function<std::string()>;

    static Plugins& instance();

    // The Lua context plug-ins run in and the folder they are found in. Installs the plug-in part
    // of the binding in that context.
    void attach(std::shared_ptr<ScriptContext> context, std::string folder);
    // The application's current server, for t:serverIsCurrent().
    void setCurrentServer(CurrentServer current);
    // Forgets the context (and empties the registry).
    void detach();

    // Discovers and loads all plug-ins, replacing the registry. Its messages are written straight
    // to the console, not through the message output.
    void load();
    // Delivers one event to the plug-ins in registry order; `myIP` is the own address as the
    // event found it. A handler's failure goes to the caller.
    void apply(const std::shared_ptr<TeamtalkServer>& server, const ParmLine& event,
               const RunCommand& runCommand, const std::optional<std::string>& myIP);

    bool empty() const { return count_.load() == 0; }
    // The registry's plug-in names, in order.
    std::vector<std::string> names() const;

    static constexpr const char* kLegacyName = "orvane_triggers";

  private:
    Plugins() = default;
    struct ServerEntry {
        long long handle;
        std::weak_ptr<TeamtalkServer> server;
        RunCommand runCommand;
        const RunCommand* runner;  // where runCommand was copied from (identifies the trigger set)
    };
    std::shared_ptr<ScriptContext> context() const;
    // The number Lua knows the server by (the command runner of its latest event is kept with it).
    long long handleFor(const std::shared_ptr<TeamtalkServer>& server, const RunCommand& runCommand);
    bool entry(long long handle, std::shared_ptr<TeamtalkServer>& server,
               RunCommand* runCommand = nullptr) const;
    void bindServerFunctions(ScriptContext& context);

    // A leaf: guards the members below; nothing is called while it is held.
    mutable std::mutex mutex_;
    std::shared_ptr<ScriptContext> context_;
    std::string folder_;
    CurrentServer currentServer_;
    std::vector<std::string> names_;
    std::vector<ServerEntry> servers_;
    long long nextHandle_ = 1;
    std::atomic<std::size_t> count_{0};
};

}  // namespace orvane
