// Trigger rules: "match" and "action" keys of a server definition. Each trigger has matches
// (protocol-line patterns) and actions (commands to run); the set belongs to one server and is
// offered every event of that server after the server object has handled it, then hands the
// event to the plug-ins (triggers/plugins.h).
//
// Threads: a set is built on the thread that reads the definitions and is read-only afterwards;
// it is replaced as a whole (MyTeamtalkServer::setTriggers). apply runs on the server's event
// worker, one event at a time in arrival order, so an action may wait for the same server's reply.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tsl/ordered_map.h>

#include "protocol/parmline.h"

namespace orvane {

class TeamtalkServer;
class Triggers;
class Pattern;

// What an event found when it arrived, before it waited for the server's worker: triggers and
// plug-ins see the server as it was then.
struct EventArrival {
    bool loggedIn = false;            // the server was logged in
    std::optional<std::string> myIP;  // the own user record's address, when there was one
};

// One parameter test of a match line: a pattern for the named event parameter, or the address
// test (name "address", no pattern).
struct MatchTest {
    std::string name;
    std::string value;
    std::shared_ptr<const Pattern> pattern;
};

struct TriggerMatch {
    std::string name;
    ParmLine value;
    // Made from `value` once, when the match is added.
    bool needsLoggedIn = false;            // the event word ended in "_loggedin"
    std::shared_ptr<const Pattern> event;  // the event pattern (null for the "line" form)
    std::shared_ptr<const Pattern> line;   // the "line" form's pattern for the whole line
    std::vector<MatchTest> tests;

    // Whether the match fits the event; fails for a pattern that does not compile or a match
    // line without an event word.
    bool fits(const ParmLine& event, bool loggedIn) const;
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

    // Whether one of the matches fitted the event (and the actions ran on the server).
    bool apply(TeamtalkServer& server, const ParmLine& event, const EventArrival& arrival);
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

    // Offers one event of the set's server to every trigger in order, then to the plug-ins. Runs
    // on the server's event worker. A failure ends the processing of the event and goes to the
    // caller.
    void apply(const std::shared_ptr<TeamtalkServer>& server, const ParmLine& event,
               const EventArrival& arrival);
    // Performs one action text for the event on the server.
    void perform(TeamtalkServer& server, const std::string& action, const ParmLine& event);

    // Same trigger names with the same matches and actions (order ignored).
    bool operator==(const Triggers& other) const;
    bool operator!=(const Triggers& other) const { return !(*this == other); }

    bool empty() const { return triggers.empty(); }

    tsl::ordered_map<std::string, std::unique_ptr<Trigger>> triggers;
    RunCommand runCommand;

    // (Re)loads the plug-ins.
    static void loadCustomCode();
};

// The action text with each %(name) replaced by name="value" (backslashes and double quotes in
// the value escaped, so the value stays one quoted parameter) and each %(!name) by the value as
// received. Parameter names are looked up ignoring case; a missing one fails with KeyError.
std::string substituteParameters(const std::string& action, const AttrDict& parms);

// The address test of a match: whether the address value fits the match value (a leading part of
// an IPv4 or IPv6 address, without port, brackets or the IPv4-mapped prefix).
bool addressFits(const std::string& matchValue, std::string address);

}  // namespace orvane
