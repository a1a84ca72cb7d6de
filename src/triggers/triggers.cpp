#include "triggers/triggers.h"

#include <cstdio>

namespace orvane {

Triggers::Triggers(RunCommand run) : runCommand(std::move(run)) {}

Trigger& Triggers::get(const std::string& name) {
    auto it = triggers.find(name);
    if (it == triggers.end()) it = triggers.emplace(name, std::make_unique<Trigger>(name, this)).first;
    return *it.value();
}

void Triggers::addMatch(const std::string& trigger, ParmLine match, const std::string& name) {
    Trigger& t = get(trigger);
    std::string n = name;
    if (n.empty()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "(match%03zu)", t.matches.size() + 1);
        n = buf;
    }
    auto it = t.matches.find(n);
    if (it != t.matches.end())
        it.value().value = std::move(match);
    else
        t.matches.emplace(n, TriggerMatch{n, std::move(match)});
}

void Triggers::addAction(const std::string& trigger, const std::string& action, const std::string& name) {
    Trigger& t = get(trigger);
    std::string n = name;
    if (n.empty()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "(action%03zu)", t.actions.size() + 1);
        n = buf;
    }
    auto it = t.actions.find(n);
    if (it != t.actions.end())
        it.value().value = action;
    else
        t.actions.emplace(n, TriggerAction{n, action});
}

bool Triggers::operator==(const Triggers& other) const {
    if (triggers.size() != other.triggers.size()) return false;
    for (const auto& [name, t] : triggers) {
        auto o = other.triggers.find(name);
        if (o == other.triggers.end()) return false;
        const Trigger& a = *t;
        const Trigger& b = *o->second;
        if (a.matches.size() != b.matches.size() || a.actions.size() != b.actions.size()) return false;
        for (const auto& [mn, m] : a.matches) {
            auto bm = b.matches.find(mn);
            if (bm == b.matches.end() || !(bm->second.value == m.value)) return false;
        }
        for (const auto& [an, act] : a.actions) {
            auto ba = b.actions.find(an);
            if (ba == b.actions.end() || ba->second.value != act.value) return false;
        }
    }
    return true;
}

bool Trigger::apply(const ParmLine&, bool) {
    // Pattern matching and actions are not part of this build yet: no trigger fits.
    return false;
}

void Triggers::apply(const ParmLine& event, bool loggedIn) {
    for (auto& [name, t] : triggers) t->apply(event, loggedIn);
}

void Triggers::loadCustomCode() {}

}  // namespace orvane
