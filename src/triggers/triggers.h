// Trigger rules: "match" and "action" keys of a server definition. Each trigger has matches
// (protocol-line patterns) and actions (commands to run); the set belongs to one server and is
// offered every event of that server after the server object has handled it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <tsl/ordered_map.h>

#include "protocol/parmline.h"

namespace orvane {

class TeamtalkServer;
class Triggers;

struct TriggerMatch {
    std::string name;
    ParmLine value;
};

struct TriggerAction {
    std::string name;
    std::string value;
};

class Trigger {
  public:
    Trigger(std::string name, Triggers* parent) : name(std::move(name)), parent(parent) {}
    std::string name;
    Triggers* parent;
    tsl::ordered_map<std::string, TriggerMatch> matches;
    tsl::ordered_map<std::string, TriggerAction> actions;

    // Whether one of the matches fitted the event (and the actions ran). `loggedIn` tells whether
    // the server was logged in when the event arrived.
    bool apply(const ParmLine& event, bool loggedIn);
};

class Triggers {
  public:
    // Runs one command line the way the command loop does (aliases, errors reported).
    using RunCommand = std::function<void(const std::string&)>;

    explicit Triggers(RunCommand runCommand = {});

    // The trigger of that name, created empty when missing.
    Trigger& get(const std::string& name);
    // An empty match or action name asks for a generated one: "(match001)", "(action002)"...
    void addMatch(const std::string& trigger, ParmLine match, const std::string& name = "");
    void addAction(const std::string& trigger, const std::string& action, const std::string& name = "");

    // Offers one event to every trigger in order, then to the plug-ins. Runs on the server's event
    // worker.
    void apply(const ParmLine& event, bool loggedIn);

    // Same trigger names with the same matches and actions (order ignored).
    bool operator==(const Triggers& other) const;
    bool operator!=(const Triggers& other) const { return !(*this == other); }

    bool empty() const { return triggers.empty(); }

    tsl::ordered_map<std::string, std::unique_ptr<Trigger>> triggers;
    std::weak_ptr<TeamtalkServer> server;
    RunCommand runCommand;

    // (Re)loads the plug-ins.
    static void loadCustomCode();
};

}  // namespace orvane
