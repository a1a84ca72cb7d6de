/*
 * Builds a server's trigger set from match and action definitions and runs it against that
 * server's events. Each match line is compiled into patterns once, when it is added.
 * Triggers::apply offers an event to every trigger in insertion order. In each trigger, the first
 * fitting match runs all of that trigger's actions through perform, which fills in %(name)
 * parameters and then sends a protocol line, speaks, or hands the text to the command runner.
 * After the triggers, the same event goes to the plug-in registry with this set's command runner.
 */
#include "triggers/triggers.h"

#include <cstdio>

#include "server/teamtalk_server.h"
#include "shell/output.h"
#include "support/errors.h"
#include "support/text.h"
#include "triggers/pattern.h"
#include "triggers/plugins.h"

namespace orvane {

namespace {

// The value of an event parameter by its lower-case name (event names are stored lower case).
const Value* parameter(const AttrDict& parms, std::string_view name) {
    // Exact comparison, so a name that differs in case is not found; the first entry with the name
    // wins.
    for (const auto& e : parms)
        if (e.first == name) return &e.second;
    return nullptr;
}

// Whether the text starts with the word (ASCII letters, any case).
bool startsWithWord(std::string_view text, std::string_view word) {
    // Only the text's prefix is lowered, so the word must already be lower case:
    // startsWithWord("SEND x", "send ") is true.
    return text.size() >= word.size() && lower(text.substr(0, word.size())) == word;
}

// What follows the first run of white space.
std::string afterFirstBlanks(const std::string& text) {
    // Skips the first word, then the blanks after it: "send  a b" gives "a b", and a text with no
    // blank gives "".
    std::size_t i = 0;
    while (i < text.size() && !isWhiteSpace(text[i])) ++i;
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    return text.substr(i);
}

// A value inside double quotes the way the protocol quotes text: a backslash or a double quote
// gets a backslash before it.
std::string quotedValue(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

Triggers::Triggers(RunCommand run) : runCommand(std::move(run)) {}

Trigger& Triggers::get(const std::string& name) {
    auto it = triggers.find(name);
    // A new trigger gets this set as parent, so its actions later reach this set's perform and
    // runCommand.
    if (it == triggers.end()) it = triggers.emplace(name, std::make_unique<Trigger>(name, this)).first;
    return *it.value();
}

namespace {

// Compiles the patterns of a match line (a pattern that does not compile keeps its error).
void compileMatch(TriggerMatch& m) {
    // All compiled state is cleared first, because addMatch may put a new value under an existing
    // match name.
    m.needsLoggedIn = false;
    m.event.reset();
    m.line.reset();
    m.tests.clear();
    if (!m.value.event) return;  // no event word: a failure when the match is tested
    std::string pattern = lower(*m.value.event);
    static const std::string kLoggedIn = "_loggedin";
    // The suffix is tested after lowering, so "User_LoggedIn" leaves the pattern "user" with
    // needsLoggedIn set; the suffix holds the last underscore, so rfind removes exactly it.
    if (pattern.size() >= kLoggedIn.size() &&
        pattern.compare(pattern.size() - kLoggedIn.size(), kLoggedIn.size(), kLoggedIn) == 0) {
        m.needsLoggedIn = true;
        pattern.erase(pattern.rfind('_'));
    }
    // The whole-line form needs a non-empty match parameter; a bare "line" falls through and
    // becomes an event pattern for the keyword line.
    if (pattern == "line") {
        std::string lineMatch = m.value.parms.str("match");
        if (!lineMatch.empty()) {
            m.line = std::make_shared<const Pattern>(lineMatch);
            return;
        }
    }
    m.event = std::make_shared<const Pattern>(pattern);
    // Every parameter becomes a test. The address test has no pattern, which fits() reads as the
    // address form; a parameter without a value becomes a pattern made from empty text.
    for (const auto& [name, value] : m.value.parms) {
        std::string v = value.value_or("");
        if (name == "address")
            m.tests.push_back({name, v, nullptr});
        else
            m.tests.push_back({name, v, std::make_shared<const Pattern>(v)});
    }
}

}  // namespace

void Triggers::addMatch(const std::string& trigger, ParmLine match, const std::string& name) {
    Trigger& t = get(trigger);
    std::string n = name;
    if (n.empty()) {
        char buf[32];
        // The number is the current count plus one: after two matches this gives "(match003)". If
        // a match already has that name, the lookup below reuses it instead of adding one.
        std::snprintf(buf, sizeof buf, "(match%03zu)", t.matches.size() + 1);
        n = buf;
    }
    auto it = t.matches.find(n);
    // Reusing an existing entry keeps its place in the ordered map, so redefining a match does not
    // change the order in which matches are tried.
    if (it == t.matches.end()) {
        TriggerMatch fresh;
        fresh.name = n;
        it = t.matches.emplace(n, std::move(fresh)).first;
    }
    TriggerMatch& m = it.value();
    m.value = std::move(match);
    compileMatch(m);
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
    // As with matches, a repeated action name replaces the text in place and keeps the order in
    // which actions run.
    if (it != t.actions.end())
        it.value().value = action;
    else
        t.actions.emplace(n, TriggerAction{n, action});
}

bool Triggers::operator==(const Triggers& other) const {
    // Sizes are checked first, and then each name is looked up in the other set, which makes order
    // irrelevant. Matches compare by their source line only, since the compiled patterns are
    // derived from it.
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

bool addressFits(const std::string& matchValue, std::string a) {
    auto open = a.find('['), close = a.find(']');
    // Brackets keep only what lies between them, so "[fe80::1]:80" gives "fe80::1" with its port
    // already gone. A "]" before the "[" leaves nothing.
    if (open != std::string::npos && close != std::string::npos)
        a = close > open ? a.substr(open + 1, close - open - 1) : std::string();
    if (matchValue.empty() || matchValue[0] != ':') {
        if (a.size() >= 7 && lower(a.substr(0, 7)) == "::ffff:") a.erase(0, 7);
    }
    // A port: a final ":" and digits.
    std::size_t end = a.size();
    while (end > 0 && a[end - 1] >= '0' && a[end - 1] <= '9') --end;
    if (end < a.size() && end > 0 && a[end - 1] == ':') a.erase(end - 1);
    std::string m = matchValue;
    std::size_t dots = 0;
    for (char c : m) dots += c == '.';
    if (dots < 3) m += '.';
    // When the address is shorter than the match text, the whole address is compared and the test
    // fails.
    return a.compare(0, m.size(), m) == 0;
}

bool TriggerMatch::fits(const ParmLine& e, bool loggedIn) const {
    // The checks run in order: a compiled form must exist, then the logged-in requirement, then
    // either the whole-line pattern or the event keyword followed by every parameter test.
    if (!event && !line) throw ValueError("Match " + name + " has no event keyword");
    if (needsLoggedIn && !loggedIn) return false;
    if (line) {
        std::string_view text = e.initLine;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        return line->fits(text);
    }
    if (!event->fits(e.keyword())) return false;
    for (const auto& test : tests) {
        if (!test.pattern) {
            bool passed = false;
            // The address test passes when any parameter whose name ends in "addr" fits; every
            // such parameter is tried, not just the first.
            for (const auto& [pname, pvalue] : e.parms) {
                if (pname.size() >= 4 && pname.compare(pname.size() - 4, 4, "addr") == 0 &&
                    addressFits(test.value, pvalue.value_or(""))) {
                    passed = true;
                    break;
                }
            }
            if (!passed) return false;
            continue;
        }
        const Value* v = parameter(e.parms, test.name);
        // A named parameter missing from the event fails the match; one that is present without a
        // value is tested as empty text.
        if (!v) return false;
        if (!test.pattern->fits(v->has_value() ? std::string_view(**v) : std::string_view())) return false;
    }
    return true;
}

std::string substituteParameters(const std::string& action, const AttrDict& parms) {
    std::string out;
    std::size_t i = 0;
    while (i < action.size()) {
        auto at = action.find("%(", i);
        if (at == std::string::npos) break;
        // The name: one or more non-blank characters, up to the next ")" after the first.
        std::size_t j = at + 2;
        std::size_t close = std::string::npos;
        // The name must begin with a non-blank, and its ")" must come before any blank. The search
        // starts one past the first character, so "%()" is no reference, and "%(a b)" is copied
        // literally.
        if (j < action.size() && !isWhiteSpace(action[j])) {
            for (std::size_t k = j + 1; k < action.size() && !isWhiteSpace(action[k]); ++k) {
                if (action[k] == ')') {
                    close = k;
                    break;
                }
            }
        }
        if (close == std::string::npos) {
            // Not a reference: the text is copied up to and including the '%', and the scan
            // resumes at the '(' that follows it, so "50%(off" is kept as written.
            out.append(action, i, at + 1 - i);
            i = at + 1;
            continue;
        }
        out.append(action, i, at - i);
        std::string name = action.substr(j, close - j);
        bool raw = name[0] == '!';
        std::string key = raw ? name.substr(1) : name;
        // The lookup uses the name without '!', and the whole substitution fails on the first
        // unknown name.
        if (!parms.contains(key)) throw KeyError(key);
        std::string value = parms.str(key);
        if (raw)
            out += value;
        else
            out += name + "=\"" + quotedValue(value) + "\"";
        i = close + 1;
    }
    out.append(action, i, std::string::npos);
    return out;
}

void Triggers::perform(TeamtalkServer& srv, const std::string& action, const ParmLine& event) {
    // Parameters are filled in first, and only then does the leading word of the result choose the
    // kind of action.
    std::string text = substituteParameters(action, event.parms);
    // The trailing blank in each word means a bare "send" with nothing after it is not a send and
    // goes to the command runner.
    bool send = startsWithWord(text, "send ");
    bool sendWithWait = startsWithWord(text, "sendwithwait ");
    if (send || sendWithWait) {
        ParmLine line(afterFirstBlanks(text));
        if (!line.event) throw ValueError("No event keyword");
        if (send)
            srv.send(line);
        else
            srv.sendWithWait(line);
    } else if (startsWithWord(text, "say ")) {
        say(afterFirstBlanks(text));
    } else if (runCommand) {
        // Any other text runs as a command prefixed with "switch <shortname>", so it applies to
        // this server; without a runner the text is dropped.
        runCommand("switch " + srv.shortname + " " + text);
    }
}

bool Trigger::apply(TeamtalkServer& server, const ParmLine& event, const EventArrival& arrival) {
    for (const auto& [mname, m] : matches) {
        // Matches are tried in order, and only the first that fits runs the actions, so each
        // action runs at most once per event. A failing action throws and stops the rest.
        if (!m.fits(event, arrival.loggedIn)) continue;
        for (const auto& [aname, a] : actions) parent->perform(server, a.value, event);
        return true;
    }
    return false;
}

void Triggers::apply(const std::shared_ptr<TeamtalkServer>& server, const ParmLine& event,
                     const EventArrival& arrival) {
    // With no server, neither the triggers nor the plug-ins see the event.
    if (!server) return;
    // Every trigger is offered the event whether or not an earlier one fitted; Trigger::apply's
    // result is not used here.
    for (auto& [name, t] : triggers) t->apply(*server, event, arrival);
    // Plug-ins come after all triggers and receive this set's runner and the address recorded when
    // the event arrived.
    Plugins::instance().apply(server, event, runCommand, arrival.myIP);
}

void Triggers::loadCustomCode() {
    Plugins::instance().load();
}

}  // namespace orvane
