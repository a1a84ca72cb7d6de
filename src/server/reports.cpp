// Change reports and display names of the server object: merging event parameters into model
// records while listing what changed, status reports with their age, user and channel names,
// incoming message texts, durations, and the .tt text and tt:// link for joining the server.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/teamtalk_server.h"
#include "support/bitflags.h"
#include "support/errors.h"
#include "support/text.h"
#include "support/utils.h"

namespace orvane {

namespace {

// The text before the last ":" (the whole text when there is none): an address without its port.
std::string withoutPort(const std::string& addr) {
    auto pos = addr.rfind(':');
    return pos == std::string::npos ? addr : addr.substr(0, pos);
}

// An integer field as the server sends it; anything that is not a number counts as 0.
std::uint32_t intField(const std::string& text) {
    // parseInt's Error is caught so that a malformed field is treated like an absent one. The
    // result is cast to 32 bits.
    if (text.empty()) return 0;
    try {
        return static_cast<std::uint32_t>(parseInt(text));
    } catch (const Error&) {
        return 0;
    }
}

// A finite real number from text (surrounding white space allowed), independent of the locale.
std::optional<double> readReal(std::string_view text) {
    // White space is trimmed and a leading "+" dropped by hand, because std::from_chars accepts
    // neither. from_chars also ignores the locale, unlike strtod. Trailing text, infinity and NaN
    // give nothing, so "1.5x" is rejected.
    auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return std::nullopt;
    auto e = text.find_last_not_of(" \t\r\n");
    text = text.substr(b, e - b + 1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Elements of a bracketed list text such as "[1,2]" (the outer brackets removed).
std::vector<std::string> listElements(const std::string& text) {
    // Callers check first that the text starts with "[", and substr(1) drops it. Every comma
    // splits, with no quoting, so "[1,,2]" gives "1", "", "2", and "[]" gives one empty element.
    std::string inner = text.substr(1);
    if (!inner.empty() && inner.back() == ']') inner.pop_back();
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto comma = inner.find(',', start);
        if (comma == std::string::npos) {
            out.push_back(inner.substr(start));
            break;
        }
        out.push_back(inner.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// A flag value from a record field; empty counts as 0, a non-number gives nothing.
std::optional<BitFlags> flagField(const FlagSet& set, const std::string& text) {
    // A parse failure surfaces as Error and becomes nullopt, which lets updateParms fall back to
    // comparing plain texts.
    if (text.empty()) return set(0u);
    try {
        return set(std::string_view(text));
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The values the .tt text and the tt:// link are made of.
struct JoinValues {
    std::string name, address, tcpport, udpport, encrypted, username, password, channel, chanpasswd;
};

}  // namespace

// ---- merging and change reports ----

void TeamtalkServer::updateParms(const std::string& category, AttrDict& record, const AttrDict& newParms,
                                 bool silent, const std::vector<std::string>& preserve) {
    // The model lock is held for the whole merge, including the lookup of the parent's path.
    auto lock = lockModel();
    // A silent merge needs nothing of the old record but whether it had a channel id (merges
    // during a login burst are silent, and copying every record there costs).
    const bool hadChanid = record.contains("chanid");
    AttrDict old;
    // The old record is copied only when a report will be made or fields must be kept.
    if (!silent || !preserve.empty()) old = record;
    // With `preserve`, only the named fields survive from the old record. The names are
    // lower-cased and compared with the names as stored. Every other field is dropped before the
    // new parameters go in.
    if (!preserve.empty()) {
        record.clear();
        std::set<std::string> keep;
        for (const auto& name : preserve) keep.insert(toLowerAscii(name));
        for (const auto& [name, value] : old)
            if (keep.count(name)) record.set(name, value);
    }
    // A new record gets its array at once, with room for the entries the program adds (channel
    // or statustime) and the channel id a user's first join brings.
    if (record.empty()) record.reserve(newParms.size() + 2);
    for (const auto& [name, value] : newParms) record.set(name, value);

    // The path is rebuilt when a name arrives, or when a parentid arrives for a record that
    // already had a chanid. Example: a parent path "/a/" and name "b" give "/a/b/". An unknown
    // parent, or one without a path, counts as the root and gives "/b/".
    if (newParms.contains("name") || (newParms.contains("parentid") && hadChanid)) {
        // The path is the parent's path plus this channel's name; the root (no parent) is "/".
        std::string parent = record.str("parentid");
        std::string path = "/";
        if (!parent.empty() && parent != "0") {
            std::string parentPath = "/";
            auto it = channels.find(parent);
            if (it != channels.end() && !it->second.str("channel").empty())
                parentPath = it->second.str("channel");
            path = parentPath + record.str("name") + "/";
        }
        record.set("channel", path);
    }
    // statustime is set here only when it is absent. doStatus refreshes it on each reported
    // change, so a report's age runs from the previous change.
    if ((newParms.contains("statusmode") || newParms.contains("statusmsg")) && !record.contains("statustime"))
        record.set("statustime", fmt::format("{:.6f}", now()));
    if (silent) return;

    // std::set gives sorted, unique names, so each field, old or new, is examined once in
    // alphabetical order.
    std::set<std::string> names;
    for (const auto& entry : old) names.insert(entry.first);
    for (const auto& entry : record) names.insert(entry.first);

    std::vector<std::string> items;
    bool statusDone = false;
    for (const auto& name : names) {
        // Fields the program sets itself are not reported, and neither is the message of the day.
        if (name == "channel" || name == "statustime" || name == "motd") continue;
        std::string ov = old.str(name);
        std::string nv = record.str(name);
        if (name == "statusmode" || name == "statusmsg") {
            // statusmode and statusmsg together produce one status item through doStatus, however
            // many of them changed.
            if (ov != nv && !statusDone) {
                doStatus(items, record, old);
                statusDone = true;
            }
            continue;
        }
        if (name == "sublocal" || name == "subpeer") {
            if (ov == nv) continue;
            auto o = flagField(Subscriptions, ov);
            auto n = flagField(Subscriptions, nv);
            if (o && n) {
                // comm splits the two values: onlyFirst holds the bits removed and onlySecond the
                // bits added. They appear after "-" and "+" in the texts toString gives.
                auto diff = Subscriptions.comm(*o, *n);
                std::string item =
                    name == "sublocal" ? "local subscription changes" : "remote subscription changes";
                if (diff.onlyFirst.value() != 0) item += " -" + diff.onlyFirst.toString("c");
                if (diff.onlySecond.value() != 0) item += " +" + diff.onlySecond.toString("c");
                items.push_back(std::move(item));
                continue;
            }
            // Values that are not numbers are reported as plain texts below.
        } else if (name == "logevents") {
            if (ov == nv) continue;
            auto o = flagField(LogEvents, ov);
            auto n = flagField(LogEvents, nv);
            if (o && n) {
                auto diff = LogEvents.comm(*o, *n);
                std::string item = "log events";
                if (diff.onlyFirst.value() != 0) item += " removed " + diff.onlyFirst.toString("w");
                if (diff.onlySecond.value() != 0) item += " added " + diff.onlySecond.toString("w");
                items.push_back(std::move(item));
                continue;
            }
        } else if (name == "udpaddr") {
            // Only the address matters: the port changes whenever the client reconnects its UDP.
            for (auto* v : {&ov, &nv}) {
                *v = withoutPort(*v);
                // Unspecified addresses count as no address, so moving to or from one reports as
                // cleared or as newly set.
                if (*v == "[::]" || *v == "0.0.0.0") v->clear();
            }
        }
        if (ov == nv) continue;
        // An empty new value reads "name cleared", a new field reads name "value", and a changed
        // value goes through includeUpdate.
        if (nv.empty()) {
            items.push_back(name + " cleared");
        } else if (ov.empty()) {
            items.push_back(fmt::format("{} \"{}\"", name, nv));
        } else {
            bool listed = false;
            // Two list texts with the same element count are compared element by element, named
            // with 1-based indexes such as "x[2]". Differing counts fall back to comparing the
            // whole texts.
            if (ov.front() == '[' && nv.front() == '[') {
                auto oe = listElements(ov);
                auto ne = listElements(nv);
                if (oe.size() == ne.size()) {
                    listed = true;
                    for (std::size_t i = 0; i < oe.size(); ++i)
                        includeUpdate(items, fmt::format("{}[{}]", name, i + 1), oe[i], ne[i]);
                }
            }
            if (!listed) includeUpdate(items, name, ov, nv);
        }
    }
    if (items.empty()) return;
    // Items are joined with ", " and prefixed with the category and ": " when a category is given.
    std::string joined = fmt::format("{}", fmt::join(items, ", "));
    outputFromEvent(category.empty() ? joined : fmt::format("{}: {}", category, joined));
}

void TeamtalkServer::includeUpdate(std::vector<std::string>& items, const std::string& name,
                                   const std::string& oldValue, const std::string& newValue) const {
    // Equal values add nothing. For a nickname, only the new value is shown.
    if (oldValue == newValue) return;
    if (name == "nickname")
        items.push_back(fmt::format("{} changed to \"{}\"", name, newValue));
    else
        items.push_back(fmt::format("{} changed from \"{}\" to \"{}\"", name, oldValue, newValue));
}

void TeamtalkServer::doStatus(std::vector<std::string>& items, AttrDict& record,
                              const AttrDict& oldRecord) const {
    auto lock = lockModel();
    // A malformed or missing mode counts as 0, so every set bit in the other value shows as a
    // change.
    std::uint32_t oldMode = intField(oldRecord.str("statusmode"));
    std::uint32_t newMode = intField(record.str("statusmode"));

    std::vector<std::string> names;
    auto add = [&](std::vector<std::string> more) { names.insert(names.end(), more.begin(), more.end()); };
    // Each call examines one group of bits. The last call covers every bit outside the named
    // groups; having no names, those bits come out as "on<n>" or "off<n>".
    add(doFlagBits(oldMode, newMode, 0x1, {"active", "idle"}));
    add(doFlagBits(oldMode, newMode, 0x2, {"", "question"}));
    add(doFlagBits(oldMode, newMode, 0x1100, {"m", "f", "n", "gender4"}));
    add(doFlagBits(oldMode, newMode, 0x200, {"disabled video", "enabled video"}));
    add(doFlagBits(oldMode, newMode, 0x800, {"stopped streaming", "started streaming"}));
    add(doFlagBits(oldMode, newMode, ~std::uint32_t{0x1 | 0x2 | 0x1100 | 0x200 | 0x800}));
    std::string text = fmt::format("{}", fmt::join(names, ", "));

    // With both bit names and a message, the text is the names followed by the message in
    // parentheses. With only a message, it is message "text". A message removed with no bit change
    // gives "message cleared"; a message removed alongside bit changes is not mentioned.
    std::string newMsg = record.str("statusmsg");
    if (!newMsg.empty()) {
        if (!names.empty())
            text += " (" + newMsg + ")";
        else
            text = fmt::format("message \"{}\"", newMsg);
    } else if (names.empty() && !oldRecord.str("statusmsg").empty()) {
        text = "message cleared";
    }
    // No named change and no message change means no report, and statustime is left untouched.
    if (text.empty()) return;

    std::string elapsed;
    bool beforeLogin = false;
    std::string stamp = record.str("statustime");
    if (!stamp.empty()) {
        // An unreadable time stamp gives no age.
        if (auto then = readReal(stamp)) {
            elapsed = secsToTime(now() - *then);
            // A status stamped within five seconds of the login time is taken to have been set
            // before the login.
            beforeLogin = logintime && std::fabs(*then - *logintime) <= 5.0;
        }
    }
    // Reset after the age is measured, so the next change reports the time since this one.
    record.set("statustime", fmt::format("{:.6f}", now()));

    std::string age;
    // The age is shown only when it contains a nonzero digit, so "00:00:00" is left out.
    if (elapsed.find_first_of("123456789") != std::string::npos)
        age = beforeLogin ? fmt::format(", last status change was before your login {0} ago", elapsed)
                          : fmt::format(", last status change {0} ago", elapsed);
    items.push_back(fmt::format("status {0}{1}", text, age));
}

CollectedBits TeamtalkServer::collectBits(std::uint32_t bits, std::uint32_t oldValue,
                                          std::uint32_t newValue) {
    // Packs the selected bits into the low bits, keeping their order of significance. Example:
    // bits 0x1100 select bits 8 and 12; an old value with only bit 12 set gives old = 2, count 2
    // and mask 3.
    CollectedBits r;
    for (int i = 0; i < 32; ++i) {
        std::uint32_t bit = std::uint32_t{1} << i;
        if (!(bits & bit)) continue;
        if (oldValue & bit) r.old |= std::uint32_t{1} << r.count;
        if (newValue & bit) r.nw |= std::uint32_t{1} << r.count;
        ++r.count;
    }
    // Shifting a 32-bit value by 32 is undefined, hence the special case.
    r.mask = r.count == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << r.count) - 1;
    return r;
}

std::vector<std::string> TeamtalkServer::doFlagBits(std::uint32_t oldValue, std::uint32_t newValue,
                                                    std::uint32_t bits, const std::vector<BitName>& names) {
    CollectedBits packed;
    // Zero selects all 32 bits, taken as they are.
    if (bits == 0) {
        packed.mask = ~std::uint32_t{0};
        packed.old = oldValue;
        packed.nw = newValue;
        packed.count = 32;
    } else {
        packed = collectBits(bits, oldValue, newValue);
    }
    std::vector<std::string> out;
    // One name per combination of the examined bits: the name of the new combination.
    std::uint64_t combinations = std::uint64_t{packed.mask} + 1;
    if (names.size() == combinations) {
        // An empty name for the new combination reports nothing.
        if (packed.old != packed.nw && !names[packed.nw].on.empty()) out.push_back(names[packed.nw].on);
        return out;
    }
    // Otherwise each changed bit gets its own name: names[i].off or names[i].on by its new state,
    // or "on<i+1>" / "off<i+1>" past the end of names. Here i counts packed positions, not
    // original bit numbers.
    for (int i = 0; i < packed.count; ++i) {
        std::uint32_t bit = std::uint32_t{1} << i;
        if (!((packed.old ^ packed.nw) & bit)) continue;
        bool on = packed.nw & bit;
        std::string name;
        if (static_cast<std::size_t>(i) < names.size())
            name = on ? names[i].on : names[i].off;
        else
            name = fmt::format("{}{}", on ? "on" : "off", i + 1);
        if (!name.empty()) out.push_back(std::move(name));
    }
    return out;
}

std::string TeamtalkServer::secsToTime(double seconds, bool days) {
    // The upper bound keeps the later conversion to long long within range.
    if (!std::isfinite(seconds) || seconds >= 9.0e18)
        throw ValueError(fmt::format("Not a duration: {}", seconds));
    // A negative duration (a clock that went back) shows as no time at all.
    long long total = seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
    long long hours = total / 3600;
    long long minutes = total / 60 % 60;
    long long secs = total % 60;
    // With days, 90061 seconds are 25 hours and give "1:01:01:01". Without days, the hours just
    // keep growing: "25:01:01".
    if (days && hours >= 24)
        return fmt::format("{}:{:02d}:{:02d}:{:02d}", hours / 24, hours % 24, minutes, secs);
    return fmt::format("{:02d}:{:02d}:{:02d}", hours, minutes, secs);
}

std::string TeamtalkServer::secsToTime(const std::string& seconds, bool days) {
    auto value = readReal(seconds);
    // Text that readReal rejects, including text that is only white space, raises ValueError.
    if (!value) throw ValueError(fmt::format("could not convert string to float: '{}'", seconds));
    return secsToTime(*value, days);
}

std::vector<std::string> TeamtalkServer::subBitNames() {
    return {"user messages",
            "channel messages",
            "broadcast messages",
            "typing notifications",
            "audio",
            "video",
            "desktop",
            "desktopAccess",
            "stream"};
}

// ---- display names ----

std::string TeamtalkServer::nonEmptyNickname(const AttrDict& user, std::string flags, bool forceDetails,
                                             bool includeUserType, bool noLimit) const {
    auto lock = lockModel();
    // Each boolean adds its flag letter: d for details, t for user type, n for no length limit. A
    // 'c' in flags adds the client name.
    if (forceDetails) flags += 'd';
    if (includeUserType) flags += 't';
    if (noLimit) flags += 'n';
    auto has = [&](char c) { return flags.find(c) != std::string::npos; };

    std::string nickname = user.str("nickname");
    std::string username = user.str("username");
    std::string userid = user.str("userid");
    bool idIncluded = false;
    std::string name;
    if (!nickname.empty()) {
        long long limit = 0;
        // A nickLimit of 0 or less means no limit. A longer nickname is cut to that many UTF-8
        // characters, and "..." follows the closing quote.
        if (!has('n')) limit = services().optionInt("nickLimit", "Options", 0);
        if (limit > 0 && utf8Length(nickname) > static_cast<std::size_t>(limit))
            name = "\"" + std::string(utf8Prefix(nickname, static_cast<std::size_t>(limit))) + "\"...";
        else
            name = "\"" + nickname + "\"";
        if (!username.empty()) name += " (" + username + ")";
    } else if (!username.empty()) {
        name = "(" + username + ")";
    } else {
        // A user with neither name gets its id in the text and details forced on, so the id is not
        // added a second time below.
        name = fmt::format("<nameless user {}>", userid);
        flags += 'd';
        idIncluded = true;
    }

    if (has('t')) {
        std::string type = user.str("usertype");
        // Types other than 1 and 2 show as "UserType" followed by the raw value.
        std::string typeName = type == "1" ? "User" : type == "2" ? "Admin" : "UserType" + type;
        name = typeName + " " + name;
    }
    if (has('c') && !user.str("clientname").empty()) name += " " + user.str("clientname");
    if (has('d')) {
        auto usable = [](const std::string& a) { return !a.empty() && a.rfind("0.0.0.0", 0) != 0; };
        std::string addr;
        if (usable(user.str("ipaddr")))
            addr = user.str("ipaddr");
        else if (usable(user.str("udpaddr")))
            addr = "UDP " + withoutPort(user.str("udpaddr"));
        if (!addr.empty()) name += " from " + addr;
        if (!idIncluded) name += fmt::format(" (userid {})", userid);
    }
    return name;
}

std::string TeamtalkServer::nonEmptyNickname(const std::string& userid, std::string flags, bool forceDetails,
                                             bool includeUserType, bool noLimit) const {
    auto lock = lockModel();
    auto it = users.find(userid);
    // An unknown user id, or a null entry, gives a placeholder instead of throwing.
    if (it == users.end() || !it->second) return fmt::format("<userid {}>", userid);
    return nonEmptyNickname(*it->second, std::move(flags), forceDetails, includeUserType, noLimit);
}

std::string TeamtalkServer::channelname(const std::string& id, bool isRawName, bool preserveRootName) const {
    std::string path;
    if (isRawName) {
        path = id;
    } else {
        auto lock = lockModel();
        auto it = channels.find(id);
        // An unknown id throws KeyError. A raw name is used as given, without taking the lock.
        if (it == channels.end()) throw KeyError(id);
        path = it->second.str("channel");
    }
    if (path == "/" && !preserveRootName) return "the root channel";
    return path;
}

std::optional<std::string> TeamtalkServer::formattedMessage(const AttrDict& parms) const {
    auto lock = lockModel();
    std::string type = parms.str("type");
    std::string raw = parms.str("content");
    // Typing notifications arrive as type 4 with these escaped contents and produce no message
    // line.
    if (type == "4" && (raw == "typing\\r\\n1" || raw == "typing\\r\\n0")) return std::nullopt;

    std::string ownId = me ? me->str("userid") : "";
    // Without an own user record both values are empty, so any destination or channel counts as
    // someone else's.
    std::string ownChannel = me ? me->str("chanid") : "";
    std::string open, close, target;
    auto userTarget = [&] {
        std::string dest = parms.str("destuserid");
        // A message addressed to someone other than us is shown as intercepted and names the
        // recipient.
        if (!dest.empty() && dest != ownId) target = nonEmptyNickname(dest);
    };
    if (type == "1") {
        open = close = "*";
        userTarget();
    } else if (type == "2") {
        open = "<";
        close = ">";
        // A channel message for a channel other than ours, or sent while we are in none, names the
        // channel it went to.
        if (ownChannel.empty() || parms.str("chanid") != ownChannel) target = parms.str("channel");
    } else if (type == "3") {
        open = close = "!";
    } else if (type == "4") {
        open = close = "=";
        userTarget();
    } else {
        // An unknown type is shown as the raw event with all its parameters; absent values print
        // as empty.
        std::string text = "messagedeliver";
        for (const auto& [name, value] : parms) text += " " + name + "=" + value.value_or("");
        return text;
    }

    // The escaped text backslash-r-backslash-n must be replaced before backslash-n alone, or a
    // literal backslash-r would be left behind. Real CR LF pairs also become plain newlines.
    std::string content = replaceAll(raw, "\\r\\n", "\n");
    content = replaceAll(content, "\\n", "\n");
    content = replaceAll(content, "\r\n", "\n");
    std::string sender = nonEmptyNickname(parms.str("srcuserid"));
    if (!target.empty())
        return fmt::format("Intercepted {}{} to {}{} {}", open, sender, target, close, content);
    // The sender part comes from nonEmptyNickname, so a user message looks like *"ann" (ann1)*
    // hello.
    return fmt::format("{}{}{} {}", open, sender, close, content);
}

std::pair<std::string, std::string> TeamtalkServer::addrAndPort(const std::string& udpaddr) {
    if (udpaddr.empty()) return {"", ""};
    auto pos = udpaddr.find("]:");
    if (pos != std::string::npos) {
        std::string addr = udpaddr.substr(0, pos);
        if (!addr.empty() && addr.front() == '[') addr.erase(0, 1);
        return {addr, udpaddr.substr(pos + 2)};
    }
    pos = udpaddr.find(':');
    if (pos == std::string::npos) return {udpaddr, ""};
    return {udpaddr.substr(0, pos), udpaddr.substr(pos + 1)};
}

// ---- .tt text and tt:// link ----

namespace {

JoinValues joinValues(const TeamtalkServer& s, const AttrDict* userInfo,
                      const std::optional<std::string>& cid) {
    JoinValues v;
    v.name = s.shortname;
    v.address = s.host;
    // Reads the model without taking its lock, because both callers already hold it. 10333 is used
    // when no TCP port is known.
    v.tcpport = std::to_string(s.tcpport.value_or(10333));
    // The UDP port comes from the login parameters first, then from the server info, and finally
    // falls back to the TCP port.
    v.udpport = s.loginParms.str("udpport");
    if (v.udpport.empty()) v.udpport = s.info.str("udpport");
    if (v.udpport.empty()) v.udpport = v.tcpport;
    v.encrypted = s.encrypted ? "true" : "false";
    if (userInfo) {
        v.username = userInfo->str("username");
        v.password = userInfo->str("password");
    }
    if (cid) {
        auto it = s.channels.find(*cid);
        // An unknown channel id throws KeyError out of both callers.
        if (it == s.channels.end()) throw KeyError(*cid);
        v.channel = it->second.str("channel");
        v.chanpasswd = it->second.str("password");
    }
    return v;
}

}  // namespace

std::string TeamtalkServer::makeTTString(const AttrDict* userInfo, std::optional<std::string> cid,
                                         std::optional<std::string> verGiven) const {
    // Without a login there is nothing to describe, so the result is empty.
    if (!loggedIn()) return "";
    auto lock = lockModel();
    std::string version;
    if (verGiven) {
        version = *verGiven;
    } else {
        std::string serverVersion = info.str("version");
        // Versions are compared as text. An empty version sorts below "5.0" and so gives "4.0".
        if (serverVersion < "5.0") {
            version = "4.0";
        } else {
            // The first two dot-separated parts: 5.15.0.5000 gives 5.15.
            auto dot = serverVersion.find('.');
            if (dot != std::string::npos) dot = serverVersion.find('.', dot + 1);
            version = serverVersion.substr(0, dot);
        }
        if (version.empty()) version = "5.0";
    }
    JoinValues v = joinValues(*this, userInfo, cid);
    // Element texts are escaped with the flag false, while the version, which sits inside a quoted
    // attribute, is escaped with true.
    auto e = [](const std::string& text) { return xmlEscape(text, false); };
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    out += "<teamtalk version=\"" + xmlEscape(version, true) + "\">\n";
    out += "    <host>\n";
    out += "        <name>" + e(v.name) + "</name>\n";
    out += "        <address>" + e(v.address) + "</address>\n";
    out += "        <tcpport>" + e(v.tcpport) + "</tcpport>\n";
    out += "        <udpport>" + e(v.udpport) + "</udpport>\n";
    out += "        <encrypted>" + v.encrypted + "</encrypted>\n";
    out += "        <auth>\n";
    out += "            <username>" + e(v.username) + "</username>\n";
    out += "            <password>" + e(v.password) + "</password>\n";
    out += "        </auth>\n";
    out += "        <join>\n";
    out += "            <channel>" + e(v.channel) + "</channel>\n";
    out += "            <password>" + e(v.chanpasswd) + "</password>\n";
    out += "        </join>\n";
    out += "    </host>\n";
    out += "</teamtalk>\n";
    return out;
}

std::string TeamtalkServer::makeURLString(const AttrDict* userInfo, std::optional<std::string> cid) const {
    if (!loggedIn()) return "";
    auto lock = lockModel();
    JoinValues v = joinValues(*this, userInfo, cid);
    std::vector<std::pair<std::string, std::string>> query;
    // A port that is not a number counts as non-default.
    auto isDefaultPort = [](const std::string& port) {
        try {
            return parseInt(port) == 10333;
        } catch (const Error&) {
            return false;
        }
    };
    // Both ports are written together when either differs from 10333, so the link never carries
    // just one of them.
    if (!isDefaultPort(v.tcpport) || !isDefaultPort(v.udpport)) {
        query.emplace_back("tcpport", v.tcpport);
        query.emplace_back("udpport", v.udpport);
    }
    // Empty values are left out, and encrypted appears only when it is true.
    if (!v.username.empty()) query.emplace_back("username", v.username);
    if (!v.password.empty()) query.emplace_back("password", v.password);
    if (!v.channel.empty()) query.emplace_back("channel", v.channel);
    if (!v.chanpasswd.empty()) query.emplace_back("chanpasswd", v.chanpasswd);
    if (v.encrypted == "true") query.emplace_back("encrypted", v.encrypted);

    std::string url = "tt://" + v.address;
    for (std::size_t i = 0; i < query.size(); ++i) {
        url += i == 0 ? '?' : '&';
        url += percentEncode(query[i].first, "/") + "=" + percentEncode(query[i].second, "/");
    }
    return url;
}

}  // namespace orvane
