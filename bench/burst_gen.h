// Synthetic login burst of a large TeamTalk server, shaped like the recorded sessions: the reply
// to a login on a server with many channels and users and a busy message backlog. Deterministic
// (fixed pseudo-random sequence), so figures from different runs compare.
//
// Default shape: 42,005 lines, about 7 MB: begin, accepted, serverupdate, 2,000 addchannel,
// 10,000 loggedin, 10,000 adduser, 20,000 messagedeliver, ok, end. Every line ends in CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

struct BurstShape {
    int channels = 2000;
    int users = 10000;  // each gives one loggedin and one adduser line
    int messages = 20000;
    std::uint32_t seed = 12345;
};

namespace burst_detail {

class Rng {
  public:
    explicit Rng(std::uint32_t seed) : s_(seed ? seed : 1) {}
    std::uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    int range(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1));
    }

  private:
    std::uint32_t s_;
};

inline void num(std::string& out, long long v) {
    out += std::to_string(v);
}

// Chat text in wire form: words, some UTF-8, and now and then the escapes servers send
// (\n, \", \\).
inline void chatText(std::string& out, Rng& rng, int length) {
    static const char* const words[] = {
        "hello", "there", "anyone",       "on",  "the", "server", "tonight", "\xc3\xa6\xc3\xb8\xc3\xa5",
        "ok",    "lol",   "\xe2\x98\x83", "see", "you", "later",  "meeting", "at",
        "9",     "pm",    "thanks"};
    const std::size_t start = out.size();
    while (out.size() - start < static_cast<std::size_t>(length)) {
        if (out.size() != start) {
            const int r = rng.range(0, 40);
            if (r == 0)
                out += "\\n";
            else if (r == 1)
                out += " \\\"";
            else if (r == 2)
                out += " \\\\ ";
            else
                out += ' ';
        }
        out += words[rng.next() % (sizeof(words) / sizeof(words[0]))];
    }
}

}  // namespace burst_detail

// The burst as the bytes a server sends.
inline std::string makeLoginBurst(const BurstShape& shape = {}) {
    using namespace burst_detail;
    Rng rng(shape.seed);
    std::string out;
    out.reserve(static_cast<std::size_t>(shape.channels) * 300 + static_cast<std::size_t>(shape.users) * 440 +
                static_cast<std::size_t>(shape.messages) * 200 + 4096);
    const std::string eol = "\r\n";
    out += "begin id=1" + eol;
    out +=
        "accepted userid=2 nickname=\"Admin\" ipaddr=\"127.0.0.1\" username=\"admin\" password=\"admin\" "
        "usertype=2 userrights=15990783 userdata=0 note=\"administrator\" audiocodeclimit=0 cmdflood=[0,0] "
        "modifiedtime=0 lastlogin=1797308580" +
        eol;
    out +=
        "serverupdate servername=\"Big Test Server\" maxusers=20000 maxiplogins=0 logindelay=0 "
        "usertimeout=60 "
        "motd=\"Welcome to the big server.\\nUsers online: 10000 \\\"quoted\\\" back\\\\slash\" "
        "motdraw=\"Welcome to the big server.\\nUsers online: %users% \\\"quoted\\\" back\\\\slash\" "
        "maxloginattempts=0 autosave=0 tcpport=10333 udpport=10333 voicetxlimit=0 videotxlimit=0 "
        "mediafiletxlimit=0 desktoptxlimit=0 totaltxlimit=0 logevents=134217727 version=\"5.23.0.5202\"" +
        eol;

    // Channels: the root, then rooms below it and below each other.
    for (int c = 1; c <= shape.channels; ++c) {
        const int parent = c == 1 ? 0 : (c <= 50 ? 1 : rng.range(2, 50));
        out += "addchannel channel=\"";
        if (c == 1) {
            out += '/';
        } else {
            if (parent != 1) {
                out += "/Room ";
                num(out, parent);
            }
            out += "/Room ";
            num(out, c);
            out += '/';
        }
        out += "\" chanid=";
        num(out, c);
        out += " parentid=";
        num(out, parent);
        if (c != 1) {
            out += " name=\"Room ";
            num(out, c);
            out += "\" topic=\"";
            chatText(out, rng, rng.range(0, 30));
            out += '"';
        }
        out += " protected=";
        out += rng.range(0, 9) == 0 ? '1' : '0';
        out +=
            " diskquota=10000000 maxusers=100 type=1 userdata=0 "
            "audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,0] voicetot=0 mediafiletot=0" +
            eol;
    }

    auto userFields = [&](std::string& s, int u, bool withChannel) {
        s += " userid=";
        num(s, u + 10);
        s += " nickname=\"";
        if (u % 7 == 0) s += "\xc3\x86gir ";
        s += "User ";
        num(s, u);
        s += "\" username=\"user";
        num(s, u);
        s += "\" ipaddr=\"10.";
        num(s, (u >> 16) & 255);
        s += '.';
        num(s, (u >> 8) & 255);
        s += '.';
        num(s, u & 255);
        s += '"';
        if (withChannel) {
            s += " chanid=";
            num(s, rng.range(1, shape.channels));
        }
        s += " statusmode=";
        num(s, u % 5 == 0 ? 4096 : 0);
        if (u % 3 == 0) s += " statusmsg=\"away for a while\"";
        s += " version=\"5.13.3.5309\" packetprotocol=1 usertype=1 sublocal=271 subpeer=271 userdata=0";
        s += u % 4 == 0 ? " clientname=\"TeamTalk5Classic\"" : " clientname=\"TeamTalk\"";
        s += eol;
    };
    for (int u = 1; u <= shape.users; ++u) {
        out += "loggedin";
        userFields(out, u, false);
    }
    for (int u = 1; u <= shape.users; ++u) {
        out += "adduser";
        userFields(out, u, true);
    }

    for (int m = 0; m < shape.messages; ++m) {
        const int type = rng.range(1, 3);
        out += "messagedeliver type=";
        num(out, type);
        out += " srcuserid=";
        num(out, rng.range(11, shape.users + 10));
        out += " content=\"";
        chatText(out, rng, rng.range(4, 64));
        out += "\" more=0";
        if (type == 1) {
            out += " destuserid=2";
        } else {
            out += " chanid=";
            num(out, rng.range(1, shape.channels));
        }
        out += eol;
    }
    out += "ok" + eol;
    out += "end id=1" + eol;
    return out;
}

// The lines of a burst, each with its line ending, as a reader hands them over.
inline std::vector<std::string_view> burstLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t nl = bytes.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
        lines.push_back(bytes.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

}  // namespace orvane::bench
