/*
 * Builds the five flag tables and the FlagSet objects that wrap them, and implements BitFlags text
 * output and letter-based changes. Each table lists single-bit entries from bit 0 upward, which is
 * checked at compile time. A FlagSet joins one table with its name and a default value, and every
 * BitFlags value points back to its set. toString walks the set's table to pick entries by the
 * value's bits. alter parses change elements, looks up each letter in the same table and returns a
 * new BitFlags for the same set, leaving the original unchanged; bad input raises ValueError.
 */
#include "support/bitflags.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "support/errors.h"
#include "support/shellwords.h"
#include "support/utils.h"

namespace orvane {

namespace {

// Every event entry has an empty letter, so alter's letter lookup never matches one and any letter
// given for LogEvents raises ValueError.
constexpr std::array<FlagEntry, 25> kLogEvents{{
    {0x1, "", "connect", "User connected"},
    {0x2, "", "disconnect", "User disconnected"},
    {0x4, "", "login", "User logged in"},
    {0x8, "", "logout", "User logged out"},
    {0x10, "", "loginFail", "User login failed"},
    {0x20, "", "timeout", "User timed out"},
    {0x40, "", "kick", "User kicked"},
    {0x80, "", "ban", "User banned"},
    {0x100, "", "unban", "User unbanned"},
    {0x200, "", "status", "User updated (status change)"},
    {0x400, "", "join", "User joined channel"},
    {0x800, "", "left", "User left channel"},
    {0x1000, "", "move", "User moved"},
    {0x2000, "", "msgPrivate", "User sent a private message"},
    {0x4000, "", "msgCustom", "User sent a custom message"},
    {0x8000, "", "msgChannel", "User sent a channel message"},
    {0x10000, "", "msgBroadcast", "User sent a broadcast message"},
    {0x20000, "", "chanCreate", "Channel created"},
    {0x40000, "", "chanUpdate", "Channel updated"},
    {0x80000, "", "chanRemove", "Channel removed"},
    {0x100000, "", "fileUpload", "File uploaded"},
    {0x200000, "", "fileDownload", "File downloaded"},
    {0x400000, "", "fileDelete", "File deleted"},
    {0x800000, "", "serverUpdate", "Server properties updated"},
    {0x1000000, "", "serverConfigSave", "Server configuration saved"},
}};

constexpr std::array<FlagEntry, 24> kUserRights{{
    {0x1, "l", "loginMultiple", "Can log in multiple times"},
    {0x2, "f", "findUsers", "Can see users in all channels"},
    {0x4, "t", "tempChannels", "Can create temporary channels"},
    {0x8, "p", "permChannels", "Can create/modify all channels"},
    {0x10, "B", "Broadcast", "Can broadcast text messages"},
    {0x20, "k", "kick", "Can kick users off the server"},
    {0x40, "b", "ban", "Can ban users from the server"},
    {0x80, "m", "move", "Can move users between channels"},
    {0x100, "o", "op", "Can make other users channel operators"},
    {0x200, "u", "upload", "Can upload files"},
    {0x400, "d", "download", "Can download files"},
    {0x800, "U", "UpdateProps", "Can update server properties"},
    {0x1000, "v", "voice", "Can transmit voice data"},
    {0x2000, "V", "Video", "Can transmit video data (webcam)"},
    {0x4000, "D", "Desktop", "Can share out the desktop"},
    {0x8000, "I", "Input", "Can send input to another user's desktop"},
    {0x10000, "s", "streamAudio", "Can stream audio files"},
    {0x20000, "S", "StreamVideo", "Can stream video files"},
    {0x40000, "N", "nickLocked", "Nickname is locked against user changes"},
    {0x80000, "T", "statusLocked", "Status is locked against user changes"},
    {0x100000, "r", "record", "Can record audio in all channels"},
    {0x200000, "h", "seeHidden", "Can see hidden channels"},
    {0x400000, "P", "PM", "Can send private messages"},
    {0x800000, "C", "CM", "Can send channel messages"},
}};

constexpr std::array<FlagEntry, 7> kChannelTypes{{
    {0x1, "P", "permanent", "Permanent channel (as opposed to temporary)"},
    {0x2, "x", "exclusive", "Exclusive (one transmitter at a time)"},
    {0x4, "c", "classroom", "Classroom channel"},
    {0x8, "o", "opOnly", "Only ops see and hear"},
    {0x10, "p", "pushToTalk", "Push to talk only"},
    {0x20, "n", "noRecord", "No recording allowed"},
    {0x40, "h", "hidden", "Hidden channel"},
}};

// All 32 bits are named here, so mask() is 0xFFFFFFFF and bitWidth() is 32, the case comm handles
// without shifting.
constexpr std::array<FlagEntry, 32> kSubscriptions{{
    {0x1, "u", "userMsg", "user message subscription"},
    {0x2, "c", "channelMsg", "channel message subscription"},
    {0x4, "b", "broadcast", "broadcast message subscription"},
    {0x8, "t", "typing", "typing notification and custom message subscription"},
    {0x10, "a", "audio", "audio subscription"},
    {0x20, "v", "video", "video subscription"},
    {0x40, "d", "desktop", "desktop subscription"},
    {0x80, "i", "input", "desktop input subscription"},
    {0x100, "s", "mediaStream", "media stream subscription"},
    {0x200, "k", "bitK", "bit k subscription"},
    {0x400, "l", "bitL", "bit l subscription"},
    {0x800, "m", "bitM", "bit m subscription"},
    {0x1000, "n", "bitN", "bit n subscription"},
    {0x2000, "o", "bitO", "bit o subscription"},
    {0x4000, "p", "bitP", "bit p subscription"},
    {0x8000, "q", "bitQ", "bit q subscription"},
    {0x10000, "U", "iUserMsg", "user message intercept"},
    {0x20000, "C", "iChanMsg", "channel message intercept"},
    {0x40000, "B", "iBroadcast", "broadcast message intercept (not used)"},
    {0x80000, "T", "iTyping", "typing notification and custom message intercept"},
    {0x100000, "A", "iAudio", "audio intercept"},
    {0x200000, "V", "iVideo", "video intercept"},
    {0x400000, "D", "iDesktop", "desktop intercept"},
    {0x800000, "I", "iInput", "desktop input intercept (not used)"},
    {0x1000000, "S", "iMediaStream", "media stream intercept"},
    {0x2000000, "K", "iBitK", "bit k intercept"},
    {0x4000000, "L", "iBitL", "bit l intercept"},
    {0x8000000, "M", "iBitM", "bit m intercept"},
    {0x10000000, "N", "iBitN", "bit n intercept"},
    {0x20000000, "O", "iBitO", "bit o intercept"},
    {0x40000000, "P", "iBitP", "bit p intercept"},
    {0x80000000, "Q", "iBitQ", "bit q intercept"},
}};

constexpr std::array<FlagEntry, 3> kBanTypes{{
    {0x1, "c", "channel", "Ban only applies to this channel"},
    {0x2, "i", "IP", "IP address ban"},
    {0x4, "u", "user", "Username ban"},
}};

// Every table names its bits in order from bit 0 without gaps.
template <std::size_t N>
constexpr bool bitsInOrder(const std::array<FlagEntry, N>& table) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].value != (std::uint32_t{1} << i)) return false;
    }
    return true;
}
// Checked at compile time, so a reordered table or a skipped bit fails to build; as a result each
// set's mask() is a run of low bits, (1 << N) - 1.
static_assert(bitsInOrder(kLogEvents) && bitsInOrder(kUserRights) && bitsInOrder(kChannelTypes) &&
              bitsInOrder(kSubscriptions) && bitsInOrder(kBanTypes));

// Accepts the union of the signed and unsigned 32-bit ranges, -0x80000000 to 0xFFFFFFFF; "-1"
// yields 0xFFFFFFFF and "4294967296" throws.
std::uint32_t parseFlagValue(const FlagSet& set, std::string_view text) {
    long long v = parseInt(text);
    // Negative numbers are taken as their 32-bit two's complement, as a signed protocol field may carry them.
    if (v < -0x80000000LL || v > 0xFFFFFFFFLL) {
        throw ValueError(fmt::format("{} value out of range: {}", set.name(), text));
    }
    // Conversion to an unsigned type is modulo 2^32, which gives the two's-complement bits for
    // negative inputs.
    return static_cast<std::uint32_t>(v);
}

bool isAsciiSpace(char c) {
    // Only the six ASCII white-space characters count, so the bytes of multibyte UTF-8 letters are
    // never removed.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Byte length of the UTF-8 character starting at s[0] (1 for a stray byte), so that an unknown
// letter is reported whole.
std::size_t letterLength(std::string_view s) {
    return std::max<std::size_t>(1, utf8Prefix(s, 1).size());
}

}  // namespace

// constinit forces constant initialization, so these sets are ready before any dynamic static
// initializer that may use them. The third argument is the default value; for LogEvents it equals
// the mask of all 25 events, and ChannelTypes and BanTypes start empty.
constinit const FlagSet LogEvents{"LogEvents", kLogEvents, 0x1FFFFFF};
constinit const FlagSet UserRights{"UserRights", kUserRights, 0xFF607};
constinit const FlagSet ChannelTypes{"ChannelTypes", kChannelTypes, 0};
constinit const FlagSet Subscriptions{"Subscriptions", kSubscriptions, 0x17F};
constinit const FlagSet BanTypes{"BanTypes", kBanTypes, 0};

BitFlags FlagSet::operator()() const {
    return BitFlags(*this);
}
BitFlags FlagSet::operator()(std::uint32_t value) const {
    return BitFlags(*this, value);
}
BitFlags FlagSet::operator()(std::string_view decimalText) const {
    return BitFlags(*this, decimalText);
}

// Example for ChannelTypes (width 7, positions 0x7F): a = 0x85 is cut to 0x05; with b = 0x03 the
// results are onlyFirst 0x04, onlySecond 0x02 and both 0x01.
FlagComm FlagSet::comm(std::uint32_t a, std::uint32_t b) const {
    const int width = bitWidth();
    // Shifting a 32-bit value by 32 is undefined, so a full-width set takes the all-ones branch.
    const std::uint32_t positions = width >= 32 ? 0xFFFFFFFFu : ((std::uint32_t{1} << width) - 1);
    a &= positions;
    b &= positions;
    return FlagComm{BitFlags(*this, a & ~b), BitFlags(*this, b & ~a), BitFlags(*this, a & b)};
}

BitFlags::BitFlags(const FlagSet& set, std::string_view decimalText)
    : set_(&set), v_(parseFlagValue(set, decimalText)) {}

std::string BitFlags::toString(std::string_view style) const {
    // Entries are gathered in table order; bits with no entry never appear in the text.
    std::vector<const FlagEntry*> chosen;
    for (const auto& f : set_->flags()) {
        if (v_ & f.value) chosen.push_back(&f);
    }
    std::string prefix;
    // Example: with 20 of UserRights' 24 bits set, the 4 clear entries are fewer, so the text
    // becomes "all minus " followed by those 4. On a tie the set entries are kept.
    if (style.find('A') != std::string_view::npos) {
        // A value with no named bits reads "none" even when unnamed bits are set.
        if (chosen.empty()) return "none";
        std::vector<const FlagEntry*> clear;
        for (const auto& f : set_->flags()) {
            if (!(v_ & f.value)) clear.push_back(&f);
        }
        if (clear.size() < chosen.size()) {
            if (clear.empty()) return "all";
            chosen = std::move(clear);
            prefix = "all minus ";
        }
    }
    std::string_view FlagEntry::*field;
    std::string_view sep;
    // The letters are tested in this order, so a style such as "wc" gives letters. Letters are
    // joined with no separator.
    if (style.find('c') != std::string_view::npos) {
        field = &FlagEntry::letter;
        sep = "";
    } else if (style.find('w') != std::string_view::npos) {
        field = &FlagEntry::word;
        sep = " ";
    } else if (style.find('l') != std::string_view::npos) {
        field = &FlagEntry::description;
        sep = ", ";
    } else {
        throw ValueError(fmt::format("Unknown string style: {}", style));
    }
    // Without "A", a value with no named bits gives an empty text.
    std::string out = prefix;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (i) out += sep;
        out += chosen[i]->*field;
    }
    return out;
}

FlagComm BitFlags::comm(const BitFlags& a, std::uint32_t b) {
    return a.set().comm(a.value(), b);
}

BitFlags BitFlags::alterLine(std::string_view line) const {
    return alter(shellSplit(line));
}

// Works on a local copy, so a ValueError thrown partway leaves this value as it was. Elements
// apply from left to right and later ones win: for UserRights, "- +kb" gives 0x20 | 0x40 = 0x60.
BitFlags BitFlags::alter(const std::vector<std::string>& elements) const {
    const FlagSet& set = *set_;
    const std::uint32_t mask = set.mask();
    std::uint32_t v = v_;
    for (const auto& element : elements) {
        std::string change;
        // White space anywhere inside an element is dropped, so "+ c b" acts as "+cb".
        for (char c : element) {
            if (!isAsciiSpace(c)) change += c;
        }
        if (change.empty()) throw ValueError("Empty bit flag specification element");
        // An element with no leading operator means adding: "cb" becomes "+cb".
        if (std::string_view("+-^.").find(change.front()) == std::string_view::npos) change.insert(0, 1, '+');
        const char prefix = change.front();
        std::string_view letters = std::string_view(change).substr(1);
        // A bare operator acts on the whole value. "+" sets exactly the named bits and clears
        // unnamed ones, "-" clears everything, "." restores the default, and "^" inverts only the
        // named bits, keeping unnamed ones.
        if (letters.empty()) {
            switch (prefix) {
                case '+':
                    v = mask;
                    break;
                case '-':
                    v = 0;
                    break;
                case '.':
                    v = set.defaultValue();
                    break;
                default:
                    v ^= mask;
                    break;
            }
            continue;
        }
        while (!letters.empty()) {
            // Each step takes one whole UTF-8 character, so an unknown multibyte letter is
            // reported complete instead of as a partial byte.
            std::string_view letter = letters.substr(0, letterLength(letters));
            letters.remove_prefix(letter.size());
            const FlagEntry* entry = nullptr;
            for (const auto& f : set.flags()) {
                // Entries with empty letters are skipped, so an empty letter never matches them.
                if (!f.letter.empty() && f.letter == letter) {
                    entry = &f;
                    break;
                }
            }
            if (!entry) throw ValueError(fmt::format("No flag matches {}", letter));
            char op = prefix;
            // "." restores each listed bit to its default: with ChannelTypes' default of 0, ".P"
            // clears 0x1.
            if (op == '.') op = (set.defaultValue() & entry->value) ? '+' : '-';
            switch (op) {
                case '+':
                    v |= entry->value;
                    break;
                case '-':
                    v &= ~entry->value;
                    break;
                default:
                    v ^= entry->value;
                    break;
            }
        }
    }
    // The result is tied to the same set, so later alter or toString calls use the same table.
    return BitFlags(set, v);
}

// Streams the decimal integer, as str() and fmt do, never the letters.
std::ostream& operator<<(std::ostream& os, const BitFlags& f) {
    return os << f.value();
}

}  // namespace orvane
