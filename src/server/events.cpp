// The event handlers: one per inbound keyword. Each keeps the model in step and reports the event
// in one line (quiet during login, where the server sends the whole model).
#include <cctype>
#include <map>

#include "protocol/connection.h"
#include "protocol/ttparms.h"
#include "server/teamtalk_server.h"
#include "support/errors.h"
#include "support/text.h"
#include "support/utils.h"

namespace orvane {

// The table is a function-local static, so it is built once, on the first call, from the
// ORVANE_SERVER_EVENTS list, with each keyword mapped to its event_<keyword> member. The returned
// pointer points into that map and stays valid for the rest of the program; an unknown keyword
// gives nullptr.
const TeamtalkServer::Handler* TeamtalkServer::findHandler(const std::string& keyword) {
    static const std::map<std::string, Handler> table = {
#define ORVANE_EVENT_ENTRY(keyword) {#keyword, &TeamtalkServer::event_##keyword},
        ORVANE_SERVER_EVENTS(ORVANE_EVENT_ENTRY)
#undef ORVANE_EVENT_ENTRY
    };
    auto it = table.find(keyword);
    return it == table.end() ? nullptr : &it->second;
}

// Unknown ids give nullptr when `create` is false. With `create` true a record is inserted, and it
// reuses `me` when its userid matches, so that the users map and `me` share one object for the own
// user.
UserPtr TeamtalkServer::userRecord(const std::string& userid, bool create) {
    auto it = users.find(userid);
    if (it != users.end()) return it->second;
    if (!create) return nullptr;
    UserPtr rec;
    if (me && me->str("userid") == userid)
        rec = me;
    else
        rec = std::make_shared<AttrDict>();
    users[userid] = rec;
    return rec;
}

bool TeamtalkServer::event__connected_(AttrDict&) {
    outputFromEvent("Connected");
    return true;
}

// The reason comes from the connection, if one is left; the model is cleared before the reconnect
// is scheduled.
bool TeamtalkServer::event__disconnected_(AttrDict&) {
    std::string reason;
    if (auto c = connection()) reason = c->disconnectReason();
    outputFromEvent(reason.empty() ? "Disconnected" : "Disconnected (" + reason + ")");
    clearObject();
    scheduleReconnect();
    return true;
}

// True only while a numbered command is awaited (waitID non-zero) and this line carries the same
// id, for example waitID 7 and id=7.
bool TeamtalkServer::event_begin(AttrDict& p) {
    return waitID.load() != 0 && p.str("id") == std::to_string(waitID.load());
}

// On a match waitID is reset to 0 before ev_idblockDone is raised, so a later end with the same id
// no longer matches; any other end returns false and changes nothing.
bool TeamtalkServer::event_end(AttrDict& p) {
    if (waitID.load() != 0 && p.str("id") == std::to_string(waitID.load())) {
        waitID = 0;
        raise(ev_idblockDone);
        return true;
    }
    return false;
}

// The message of the day as the server meant it. The line's splitter already turned "\\" into
// "\" but kept "\n": decoding its result again would read a backslash followed by "n" as a line
// break. So the value is read again from the line as received, and its escapes resolved once.
void TeamtalkServer::keepMotd(const AttrDict& p) {
    if (!p.contains("motd")) return;
    // The split value is stored first, so it remains whenever the original line cannot be read
    // again below.
    motd = p.str("motd");
    const ParmLine* line = dispatchingLine();
    if (!line) return;
    try {
        // The relaxed mode is used because the whole received line is parsed, not only its motd
        // parameter.
        const TTParms wire = TTParms::parse(line->initLine, true);
        if (const TTParm* m = wire.find("motd"); m && m->kind() == TTParm::Kind::String) {
            // The text form is name="...".
            const std::string& t = m->text();
            // The slice drops the leading name=" and the closing quote: for a text of motd="ab" (9
            // characters) it takes substr(6, 9 - 4 - 3 = 2), which is "ab", and only then are its
            // escapes resolved.
            motd = unescapeWire(
                std::string_view(t).substr(m->name().size() + 2, t.size() - m->name().size() - 3));
        }
    } catch (const std::exception&) {
        // A line the parameter reader cannot read keeps the value as split.
    }
}

// The welcome fills `info` quietly, makes or finds the own user record, stamps it with the userid
// and makes it `me`. The SystemId line is printed only when the connection reports one other than
// "teamtalk".
bool TeamtalkServer::event_welcome(AttrDict& p) {
    if (auto c = connection()) systemId = c->systemId();
    updateParms("", info, p, true);
    keepMotd(p);
    std::string uid = info.str("userid");
    UserPtr rec = userRecord(uid, true);
    rec->set("userid", uid);
    me = rec;
    if (systemId && *systemId != "teamtalk") outputFromEvent("SystemId is " + *systemId);
    return true;
}

// Outside a login this returns false and does nothing. The state is set to loggedIn before
// ev_loggedIn and loginEnded_ are raised. The initial status and channel are sent only after the
// login has been reported.
bool TeamtalkServer::event_ok(AttrDict&) {
    if (state() != ServerState::loggingIn) return false;
    setState(ServerState::loggedIn);
    raise(ev_loggedIn);
    loginAnswered_ = true;
    raise(loginEnded_);
    logintime = now();
    // From now on a server that stops answering is noticed.
    if (auto c = connection()) c->watchForSilence(true);
    outputFromEvent("Login successful (server version " + info.str("version") + ")");
    sendInitialStatus();
    sendInitialChannel();
    return true;
}

// The rights text is copied under the model lock and tested after it is released. An absent or
// non-numeric value warns nothing; a clear bit 0x1 or bit 0x2 gives its own warning.
void TeamtalkServer::reportRightsIssues() {
    std::optional<std::string> rights;
    {
        auto lock = lockModel();
        if (me) rights = me->get("userrights");
    }
    long long r = 0;
    if (!rights || !parseLong(*rights, r)) return;
    if (!(r & 1)) errorFromEvent("Warning: Multiple logins disallowed");
    if (!(r & 2)) errorFromEvent("Warning: Unable to see channel participants");
}

// `me` moves to this record when its userid matches the one from the welcome, or when no own
// record exists yet.
bool TeamtalkServer::event_accepted(AttrDict& p) {
    std::string uid = p.str("userid");
    UserPtr rec = userRecord(uid, true);
    updateParms("", *rec, p, true);
    if (uid == info.str("userid") || !me) me = rec;
    reportRightsIssues();
    return true;
}

bool TeamtalkServer::event_loggedin(AttrDict& p) {
    UserPtr rec = userRecord(p.str("userid"), true);
    updateParms("", *rec, p, true);
    // Logins that arrive while logging in are part of the initial model and are not announced.
    if (state() != ServerState::loggingIn) outputFromEvent(nonEmptyNickname(*rec, "t") + " logged in");
    return true;
}

bool TeamtalkServer::event_serverupdate(AttrDict& p) {
    // Quiet during login, when the whole model arrives.
    updateParms("Server update", info, p, state() == ServerState::loggingIn);
    keepMotd(p);
    // A non-numeric usertimeout is ignored. Only a lower value resets the ping: 60 to 10 resets
    // it, 10 to 60 does not.
    if (p.contains("usertimeout")) {
        long long t = 0;
        auto c = connection();
        if (c && parseLong(p.str("usertimeout"), t)) {
            int old = c->usertimeout();
            c->setUsertimeout(static_cast<int>(t));
            if (t < old) c->resetPing();
        }
    }
    return true;
}

bool TeamtalkServer::event_addchannel(AttrDict& p) {
    std::string cid = p.str("chanid");
    auto it = channels.find(cid);
    // A channel is created the first time it is seen, and it is announced with its name after the
    // update.
    if (it == channels.end()) it = channels.emplace(cid, AttrDict{}).first;
    updateParms("", it.value(), p, true);
    if (state() != ServerState::loggingIn) outputFromEvent("New channel " + it.value().str("channel"));
    return true;
}

bool TeamtalkServer::event_removechannel(AttrDict& p) {
    std::string cid = p.str("chanid");
    auto it = channels.find(cid);
    // An unknown channel id throws KeyError. The name is read before the record is erased.
    if (it == channels.end()) throw KeyError(cid);
    outputFromEvent("Removed channel " + it->second.str("channel"));
    channels.erase(cid);
    return true;
}

bool TeamtalkServer::event_updatechannel(AttrDict& p) {
    std::string cid = p.str("chanid");
    auto it = channels.find(cid);
    if (it == channels.end()) throw KeyError(cid);
    // The category is the channel's name before this update.
    std::string category = it->second.str("channel");
    updateParms(category, it.value(), p, false, {"parentid", "channel"});
    return true;
}

// For a known user the announcement is composed before the update, so it shows the nickname held
// until now. An unknown user gets a new record marked temporary; when it is the own user, its
// fields are copied into `me` and `me` is stored, so the own record stays the same object.
bool TeamtalkServer::event_adduser(AttrDict& p) {
    std::string uid = p.str("userid");
    bool quiet = state() == ServerState::loggingIn;
    UserPtr rec = userRecord(uid, false);
    std::string text;
    if (rec) {
        if (!quiet) text = nonEmptyNickname(*rec) + " joined " + channelname(p.str("chanid"));
        updateParms("", *rec, p, true);
    } else {
        auto fresh = std::make_shared<AttrDict>();
        updateParms("", *fresh, p, true);
        fresh->set("temporary", std::string("1"));
        if (!quiet) text = nonEmptyNickname(*fresh) + " joined " + channelname(p.str("chanid"));
        if (me && me->str("userid") == uid) {
            // The own record stays the same object.
            for (const auto& [k, v] : *fresh) me->set(k, v);
            fresh = me;
        }
        users[uid] = fresh;
    }
    if (!quiet) outputFromEvent(text);
    return true;
}

// An unknown user throws KeyError. The user's channel fields are dropped; records marked temporary
// by adduser or updateuser are removed from users altogether, and the others stay.
bool TeamtalkServer::event_removeuser(AttrDict& p) {
    std::string uid = p.str("userid");
    UserPtr rec = userRecord(uid, false);
    if (!rec) throw KeyError(uid);
    outputFromEvent(nonEmptyNickname(*rec) + " left " + channelname(p.str("chanid")));
    rec->erase("chanid");
    rec->erase("channel");
    if (rec->get("temporary")) users.erase(uid);
    return true;
}

bool TeamtalkServer::event_loggedout(AttrDict& p) {
    // Empty parameters mean this client was logged out. The model is reset to a fresh `me` that
    // holds only the userid, ev_loggedIn is cleared and silence is no longer watched before
    // ev_loggedOut is raised and a reconnect is scheduled.
    if (p.empty()) {
        setState(ServerState::connected);
        channels.clear();
        users.clear();
        me = std::make_shared<AttrDict>();
        me->set("userid", info.str("userid"));
        ev_loggedIn.clear();
        if (auto c = connection()) c->watchForSilence(false);
        raise(ev_loggedOut);
        outputFromEvent("You are logged out");
        scheduleReconnect();
        return true;
    }
    // With parameters it is another user, who is reported and then forgotten; an unknown id throws
    // KeyError.
    std::string uid = p.str("userid");
    UserPtr rec = userRecord(uid, false);
    if (!rec) throw KeyError(uid);
    outputFromEvent(nonEmptyNickname(*rec, "t") + " logged out");
    users.erase(uid);
    return true;
}

bool TeamtalkServer::event_updateuser(AttrDict& p) {
    std::string uid = p.str("userid");
    UserPtr rec = userRecord(uid, false);
    // An update for an unknown user quietly creates a temporary record that removeuser can drop
    // later.
    if (!rec) {
        auto fresh = std::make_shared<AttrDict>();
        updateParms("", *fresh, p, true);
        fresh->set("temporary", std::string("1"));
        users[uid] = fresh;
        return true;
    }
    // The category is the nickname before this update.
    std::string category = nonEmptyNickname(*rec);
    updateParms(category, *rec, p);
    return true;
}

bool TeamtalkServer::event_messagedeliver(AttrDict& p) {
    auto text = formattedMessage(p);
    // Nothing is printed when the formatter yields no text or an empty one.
    if (text && !text->empty()) outputFromEvent(*text);
    return true;
}

bool TeamtalkServer::event_joined(AttrDict& p) {
    outputFromEvent("Joined " + channelname(p.str("chanid")));
    return true;
}

bool TeamtalkServer::event_left(AttrDict& p) {
    outputFromEvent("Left channel " + channelname(p.str("chanid")));
    return true;
}

bool TeamtalkServer::event_addfile(AttrDict& p) {
    // Files are keyed by channel and name: chanid=3 with filename=a.txt gives "3:a.txt". The text
    // is composed from the event's own parameters.
    std::string key = p.str("chanid") + ":" + p.str("filename");
    bool quiet = state() == ServerState::loggingIn;
    std::string text;
    if (!quiet)
        text = p.str("owner") + " sent to " + channelname(p.str("chanid")) + " file " + p.str("filename") +
               " (id " + p.str("fileid") + ")";
    auto it = files.find(key);
    if (it == files.end()) it = files.emplace(key, AttrDict{}).first;
    updateParms("", it.value(), p, true);
    if (!quiet) outputFromEvent(text);
    return true;
}

bool TeamtalkServer::event_removefile(AttrDict& p) {
    std::string key = p.str("chanid") + ":" + p.str("filename");
    auto it = files.find(key);
    // An unknown file key throws KeyError.
    if (it == files.end()) throw KeyError(key);
    outputFromEvent("File " + p.str("filename") + " removed from " + channelname(p.str("chanid")));
    files.erase(key);
    return true;
}

bool TeamtalkServer::event_kicked(AttrDict& p) {
    std::string kicker = nonEmptyNickname(p.str("kickerid"));
    // A non-empty chanid means a kick from the channel only. A kick from the server sets manualCM
    // unless autoLogin is 2.
    if (!p.str("chanid").empty()) {
        outputFromEvent(kicker + " has kicked you from the channel");
    } else {
        if (autoLogin.load() != 2) manualCM = true;
        outputFromEvent(kicker + " has kicked you from the server");
    }
    return true;
}

bool TeamtalkServer::event_stats(AttrDict& p) {
    std::string text = "Server statistics:";
    // Each parameter goes on its own indented line, and one without a value is printed as None.
    for (const auto& [k, v] : p) text += "\n    " + k + ": " + v.value_or("None");
    outputFromEvent(text);
    return true;
}

bool TeamtalkServer::event_useraccount(AttrDict& p) {
    outputFromEvent(makeline(std::string("useraccount"), p));
    return true;
}

bool TeamtalkServer::event_userbanned(AttrDict& p) {
    outputFromEvent(makeline(std::string("userbanned"), p));
    return true;
}

// Pongs are neither reported nor handled here.
bool TeamtalkServer::event_pong(AttrDict&) {
    return false;
}

bool TeamtalkServer::event_error(AttrDict& p) {
    // During a login an error ends it as loginError and raises the same two events as a successful
    // login, so the login counts as answered either way.
    if (state() == ServerState::loggingIn) {
        setState(ServerState::loginError);
        raise(ev_loggedIn);
        loginAnswered_ = true;
        raise(loginEnded_);
    }
    // The number and message come first and the other parameters follow: number=2001 message=x
    // foo=1 gives "*** Error 2001: x, foo=1".
    std::string text = "*** Error " + p.str("number") + ": " + p.str("message");
    for (const auto& [k, v] : p) {
        if (k == "number" || k == "message") continue;
        text += ", " + k + "=" + v.value_or("None");
    }
    outputFromEvent(text);
    return true;
}

void TeamtalkServer::sendInitialStatus() {
    std::optional<std::string> mode, message, gender;
    {
        auto lock = lockModel();
        mode = loginParms.get("statusmode");
        message = loginParms.get("statusmsg");
        gender = loginParms.get("gender");
    }
    // Nothing is sent unless at least one of mode, message or gender was given at login.
    if (!mode && !message && !gender) return;
    long long m = 0;
    if (mode) parseLong(*mode, m);
    // Only the first letter of the gender counts, in either case. For m both bits are cleared; for
    // f or w 0x100 is set and 0x1000 cleared; for n the reverse. Any other letter leaves the mode
    // as it is: mode 0 with gender "Female" sends statusmode=256.
    if (gender && !gender->empty()) {
        char g = static_cast<char>(std::tolower(static_cast<unsigned char>((*gender)[0])));
        if (g == 'm') {
            m &= ~(0x100LL | 0x1000LL);
        } else if (g == 'f' || g == 'w') {
            m |= 0x100;
            m &= ~0x1000LL;
        } else if (g == 'n') {
            m |= 0x1000;
            m &= ~0x100LL;
        }
    }
    AttrDict parms;
    parms.set("statusmode", std::to_string(m));
    parms.set("statusmsg", message);
    try {
        // A failed send is left to the disconnect handling.
        send(ParmLine::fromKeyword("changestatus", parms));
    } catch (const Error&) {
        // The connection is gone; its end is reported on its own.
    }
}

void TeamtalkServer::sendInitialChannel() {
    std::string chanid, channel, password;
    {
        auto lock = lockModel();
        chanid = loginParms.str("chanid");
        channel = loginParms.str("channel");
        password = loginParms.str("chanpassword");
    }
    // An explicit chanid wins over a channel path; "/" maps to chanid 1.
    if (chanid.empty() && !channel.empty()) {
        if (channel == "/") {
            chanid = "1";
        } else {
            auto lock = lockModel();
            std::vector<std::string> hits;
            // Channels whose name cannot be built are skipped. Only exactly one match is used: no
            // match, or several, means no join.
            for (const auto& [id, rec] : channels) {
                try {
                    if (channelname(id) == channel) hits.push_back(id);
                } catch (const Error&) {
                }
            }
            if (hits.size() == 1) chanid = hits[0];
        }
    }
    // Without a channel id no join is sent.
    if (chanid.empty()) return;
    std::string line = "join chanid=" + chanid;
    // The password is written with the protocol's quoting so that any character reaches the server.
    if (!password.empty()) line += " " + TTParm::string("password", password, true).text();
    try {
        send(line);
    } catch (const Error&) {
    }
}

}  // namespace orvane
