// The live server list: reading the server definitions into live server objects and the current
// server. The commands that pick servers and control their connections are in cmd_servers.cpp.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "config/conf.h"
#include "config/serverdefs.h"
#include "shell/command_context.h"
#include "shell/option_sections.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/errors.h"
#include "support/interrupt.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/utils.h"
#include "triggers/triggers.h"

namespace orvane {

namespace {

// A server definition the program cannot use: why, after "Server <name>: ".
struct LeftOut {
    std::string why;
};

int wholeNumber(const std::string& key, const std::string& value) {
    try {
        long long v = parseInt(strip(value));
        if (v < -2147483647LL || v > 2147483647LL) throw ValueError("range");
        return static_cast<int>(v);
    } catch (const std::exception&) {
        throw LeftOut{"the value of " + key + " must be a whole number, not \"" + value + "\""};
    }
}

}  // namespace

// ---- the live map and the current server ----

std::string OrvaneCmd::currentShortname() const {
    std::lock_guard<std::mutex> lock(serversMutex_);
    return curShortname_;
}

void OrvaneCmd::setCurrentShortname(const std::string& name) {
    std::lock_guard<std::mutex> lock(serversMutex_);
    curShortname_ = name;
}

std::vector<ServerPtr> OrvaneCmd::serverList() const {
    std::lock_guard<std::mutex> lock(serversMutex_);
    std::vector<ServerPtr> out;
    for (const auto& [k, v] : servers_) out.push_back(v);
    return out;
}

ServerPtr OrvaneCmd::findServer(const std::string& shortname) const {
    std::lock_guard<std::mutex> lock(serversMutex_);
    auto it = servers_.find(shortname);
    return it == servers_.end() ? nullptr : it->second;
}

ServerPtr OrvaneCmd::curServer() const {
    std::string name = currentContext().server.value_or(currentShortname());
    if (name.empty()) throw CommandError("No current server has been set.");
    ServerPtr s = findServer(name);
    if (!s) throw CommandError("Server " + name + " is no longer in the server list.");
    return s;
}

ServerPtr OrvaneCmd::serverMatch(const std::string& pattern) {
    if (ServerPtr exact = findServer(pattern)) return exact;
    std::vector<std::string> names;
    const CaselessNeedle needle(pattern);
    for (const auto& s : serverList())
        if (needle.foundIn(s->shortname)) names.push_back(s->shortname);
    SelectOptions o;
    o.prompt = "Select a Server";
    std::string chosen = selectMatch(names, o);
    ServerPtr s = findServer(chosen);
    if (!s) throw CommandError("Server " + chosen + " is no longer in the server list.");
    return s;
}

ServerPtr OrvaneCmd::buildServer(const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& params) {
    std::string host;
    std::optional<int> tcpport;
    int autologin = 0, silent = 0, hidden = 0;
    bool encrypted = false;
    AttrDict loginParms;
    // Trigger actions and plug-ins run commands on the server's worker with no person to answer
    // prompts. Like a typed line, a command acts on the current server (actions name their server
    // with "switch"); a switch inside it changes only this context, never the user's current server.
    auto triggers = std::make_shared<Triggers>([this](const std::string& line) {
        ContextScope scope(CommandContext{false, std::nullopt});
        onecmd(line);
    });
    for (const auto& [key, value] : params) {
        std::string first = key.substr(0, key.find(' '));
        std::string second = key.find(' ') == std::string::npos ? "" : key.substr(key.find(' ') + 1);
        if (key == "host") {
            host = value;
        } else if (key == "tcpport") {
            tcpport = wholeNumber(key, value);
            if (*tcpport < 1 || *tcpport > 65535)
                throw LeftOut{"the value of tcpport must be from 1 to 65535, not \"" + value + "\""};
        } else if (key == "autologin") {
            int v = wholeNumber(key, value);
            if (!noAutoLogins()) autologin = v;
        } else if (key == "silent") {
            silent = wholeNumber(key, value);
        } else if (key == "hidden") {
            hidden = wholeNumber(key, value);
        } else if (key == "encrypted") {
            std::string v = lower(strip(value));
            encrypted = v == "1" || v == "true";
        } else if ((first == "match" || first == "action") && !second.empty()) {
            auto dot = second.find('.');
            std::string trig = second.substr(0, dot);
            std::string sub = dot == std::string::npos ? "" : second.substr(dot + 1);
            if (first == "match")
                triggers->addMatch(trig, ParmLine(value), sub);
            else
                triggers->addAction(trig, value, sub);
        } else {
            loginParms.set(lower(key), value);
        }
    }
    // Without a host the server object would connect to this machine with the definition's user
    // name and password.
    if (strip(host).empty()) throw LeftOut{"the key host is missing"};
    auto s = std::make_shared<MyTeamtalkServer>(this, host, tcpport, name, loginParms, services_);
    s->silent = silent;
    s->hidden = hidden;
    s->encrypted = encrypted;
    s->autoLogin = autologin;
    s->setTriggers(triggers);
    return s;
}

void OrvaneCmd::waitForLogins(const std::vector<ServerPtr>& waitList) {
    if (waitList.empty()) return;
    auto done = [&] {
        for (const auto& s : waitList) {
            auto st = s->state();
            if (st != ServerState::loggedIn && st != ServerState::loginError) return false;
        }
        return true;
    };
    {
        std::unique_lock<std::mutex> lock(stateWaiter_->mutex);
        interruptibleWait(stateWaiter_->cv, lock, std::chrono::duration<double>(loginWaitSeconds), done);
    }
    // Let the reports of the logins that just finished come out before going on.
    interruptibleSleep(std::chrono::milliseconds(500));
}

void OrvaneCmd::readServers(const std::vector<std::string>& logins) {
    ServerDefsOptions opts;
    opts.svfpath = conf().svfpath;
    opts.homePage =
        conf().optGet("home", "Web", std::string(DEFAULT_HOME_PAGE)).value_or(std::string(DEFAULT_HOME_PAGE));
    opts.boxLookup = [](const std::string& box) -> std::optional<std::string> {
        auto v = conf().optGet(box, "Boxes");
        if (v && v->empty()) return std::nullopt;
        return v;
    };
    ServerDefs defs = readServerDefs(opts);

    // Every definition becomes a server object before the live list changes, so that a definition
    // the program cannot use (a trigger match line that is not a protocol line) fails the reading
    // and leaves the list as it was. A definition without a host, or with a value that is not a
    // whole number or not a port, leaves out only its server (a live server of that name stays as
    // it is).
    std::vector<std::pair<std::string, ServerPtr>> built;
    for (const auto& def : defs) {
        try {
            built.emplace_back(def.name, buildServer(def.name, def.params.items()));
        } catch (const LeftOut& e) {
            msg("Server " + def.name + ": " + e.why + "; this server is left out");
        }
    }

    // Servers no longer defined are dropped.
    bool dropped = false;
    for (const auto& s : serverList()) {
        if (defs.find(s->shortname)) continue;
        msg("Deleting " + s->shortname);
        {
            std::lock_guard<std::mutex> lock(serversMutex_);
            servers_.erase(s->shortname);
        }
        s->terminate();
        dropped = true;
    }
    if (dropped && !findServer(currentShortname())) {
        auto list = serverList();
        if (!list.empty()) {
            setCurrentShortname(list.front()->shortname);
            msg("Current server is " + list.front()->shortname);
        } else {
            setCurrentShortname("");
            msg("No current server");
        }
    }

    std::vector<ServerPtr> waitList;
    for (const auto& [name, fresh] : built) {
        if (currentShortname().empty()) setCurrentShortname(name);
        bool toLogin = false;
        ServerPtr server = fresh;
        ServerPtr old = findServer(name);
        if (old) {
            bool connectionChanged = old->host != fresh->host || old->tcpport != fresh->tcpport ||
                                     old->encrypted != fresh->encrypted;
            if (connectionChanged) {
                msg("Changing connection information for " + name);
                {
                    std::lock_guard<std::mutex> lock(serversMutex_);
                    servers_[name] = fresh;
                }
                old->terminate();
                toLogin = fresh->autoLogin != 0;
            } else {
                AttrDict newParms;
                {
                    auto lock = fresh->lockModel();
                    newParms = fresh->loginParms;
                }
                bool loginChanged;
                {
                    auto lock = old->lockModel();
                    loginChanged =
                        !(old->loginParms == newParms) || old->loginParms.size() != newParms.size();
                }
                if (loginChanged) {
                    msg("Changing login information for " + name);
                    old->logout();
                    {
                        auto lock = old->lockModel();
                        old->loginParms = newParms;
                    }
                    toLogin = fresh->autoLogin != 0;
                } else if (fresh->autoLogin != 0 && old->autoLogin == 0 && !old->loggedIn()) {
                    toLogin = true;
                }
                if (old->autoLogin != fresh->autoLogin) {
                    msg("autoLogin for " + name + " changing to " + std::to_string(fresh->autoLogin.load()));
                    old->autoLogin = fresh->autoLogin.load();
                }
                if (old->silent != fresh->silent) {
                    msg("silent for " + name + " changing to " + std::to_string(fresh->silent.load()));
                    old->silent = fresh->silent.load();
                }
                if (old->hidden != fresh->hidden) {
                    msg("hidden for " + name + " changing to " + std::to_string(fresh->hidden.load()));
                    old->hidden = fresh->hidden.load();
                }
                auto newTriggers = fresh->triggers();
                auto oldTriggers = old->triggers();
                if (!oldTriggers || !newTriggers || !(*oldTriggers == *newTriggers))
                    msg("Updating triggers for " + name);
                old->setTriggers(newTriggers);
                server = old;
            }
        } else {
            std::lock_guard<std::mutex> lock(serversMutex_);
            servers_[name] = fresh;
            toLogin = fresh->autoLogin != 0;
        }
        if (noAutoLogins()) toLogin = false;
        if (!toLogin && std::find(logins.begin(), logins.end(), name) != logins.end()) toLogin = true;
        if (toLogin) {
            server->login(true);
            waitList.push_back(server);
        }
    }

    waitForLogins(waitList);
    // A single command given on the program's command line runs without reloading plug-ins.
    if (!oneCommandMode) Triggers::loadCustomCode();

    std::vector<std::string> failed;
    for (const auto& s : waitList) {
        setCurrentShortname(s->shortname);
        if (!s->loggedIn()) failed.push_back(s->shortname);
    }
    if (!failed.empty()) {
        std::string names;
        for (std::size_t i = 0; i < failed.size(); ++i) names += (i ? ", " : "") + failed[i];
        msg("Servers that did not connect: " + names);
    }
}

}  // namespace orvane
