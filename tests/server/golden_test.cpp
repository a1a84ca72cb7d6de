// Golden replays: the server lines of recorded TeamTalk sessions fed through a server object's
// line handler exactly as its connection would hand them over, checking every report the user
// would see, section by section. Plus the dispatcher's and the handlers' edge cases that the
// recordings do not show.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/parmline.h"
#include "report_fixture.h"
#include "server/teamtalk_server.h"
#include "support/errors.h"

namespace orvane::test {
namespace {

using Texts = std::vector<std::string>;

// ---- transcripts ----

struct TranscriptLine {
    int number;          // 1-based line number in the file
    std::string client;  // "A", "G", ... or "" in single-client recordings
    char kind;           // '<' from the server, '>' to the server, '#' comment
    std::string text;
};

std::vector<TranscriptLine> readTranscript(const std::string& name) {
    const std::string path = std::string(ORVANE_FIXTURES_DIR) + "/transcripts/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<TranscriptLine> out;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '#') {
            std::string client;
            if (line.rfind("# [", 0) == 0 && line.find(']') != std::string::npos)
                client = line.substr(3, line.find(']') - 3);
            out.push_back({number, client, '#', line});
            continue;
        }
        std::string client;
        std::size_t at = 0;
        if (line[0] == '[') {
            auto close = line.find("] ");
            client = line.substr(1, close - 1);
            at = close + 2;
        }
        if (line.size() < at + 2 || (line[at] != '<' && line[at] != '>') || line[at + 1] != ' ')
            throw std::runtime_error(name + ":" + std::to_string(number) + ": unreadable line");
        out.push_back({number, client, line[at], line.substr(at + 2)});
    }
    return out;
}

// The section a comment line opens ("# ---- title" or "# ==== title"), or nothing.
std::optional<std::string> sectionTitle(const std::string& comment) {
    for (const char* mark : {"# ---- ", "# ==== "})
        if (comment.rfind(mark, 0) == 0) return comment.substr(7);
    return std::nullopt;
}

// ---- fixture ----

class GoldenTest : public ReportFixture {
  protected:
    void SetUp() override {
        ReportFixture::SetUp();
        // One list for both outputs, in the order the user would see them.
        services->write = [this](const std::string& t) { log.push_back("[cmd] " + t); };
        services->writeEvent = [this](const std::string& t) { log.push_back("[evt] " + t); };
    }

    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    // A fresh server named "main" that has just connected (as its connection reports it).
    std::shared_ptr<TeamtalkServer> connectedServer(AttrDict loginParms = {}) {
        auto server = std::make_shared<TeamtalkServer>("127.0.0.1", std::nullopt, "main",
                                                       std::move(loginParms), services);
        server->processLine("_connected_ ipaddr=\"127.0.0.1\" tcpport=10333\n");
        server->processLine("welcome userid=2 servername=\"Test\" usertimeout=60 protocol=\"5.14\"\n");
        return server;
    }

    // Logs `server` in with a small model: the root, /Lobby/ (2) and /Lobby/Quiet/ (3); the own
    // user 2 ("Me"), "Bob" (10, in Lobby) and "Eve" (11, in no channel); a file in Lobby.
    void logIn(TeamtalkServer& server, const std::string& userrights = "15990783") {
        server.setState(ServerState::loggingIn);
        for (const std::string& line : {
                 "accepted userid=2 nickname=\"Me\" username=\"me\" usertype=2 userrights=" + userrights,
                 std::string("serverupdate servername=\"Test\" usertimeout=60 version=\"5.23.0.5202\""),
                 std::string("addchannel channel=\"/\" chanid=1 parentid=0"),
                 std::string("addchannel channel=\"/Lobby/\" chanid=2 parentid=1 name=\"Lobby\" topic=\"t\""),
                 std::string("addchannel channel=\"/Lobby/Quiet/\" chanid=3 parentid=2 name=\"Quiet\""),
                 std::string("loggedin userid=2 nickname=\"Me\" username=\"me\" usertype=2"),
                 std::string("loggedin userid=10 nickname=\"Bob\" username=\"bob\" usertype=1"),
                 std::string("loggedin userid=11 nickname=\"Eve\" username=\"eve\" usertype=1"),
                 std::string("adduser userid=10 nickname=\"Bob\" username=\"bob\" usertype=1 chanid=2"),
                 std::string("addfile filename=\"rules.txt\" filesize=5 fileid=1 owner=\"admin\" chanid=2"),
                 std::string("ok"),
             })
            server.processLine(line + "\n");
    }

    std::vector<std::string> log;
};

// ---- replaying a recording ----

// Feeds one client's side of a recording into a server object the way the program would see it:
// "_connected_" before the first server line, the first word "teamtalk" rewritten to "welcome",
// a "pong" outside a reply block dropped (the connection answers its own pings), and the end of
// the connection reported as "_disconnected_". Our login is sent without an id, so the state is
// set to loggingIn when the recording sends its login and the server's begin/end around the
// login reply are left out. Every other numbered command is awaited one at a time, as the
// program's waited send does (waitID set before its reply arrives).
class Replay {
  public:
    Replay(ServicesPtr services, std::vector<std::string>& log, std::string file, std::string client,
           bool endOfConnection = true)
        : log_(log), file_(std::move(file)), client_(std::move(client)), endOfConnection_(endOfConnection) {
        server = std::make_shared<TeamtalkServer>("127.0.0.1", std::nullopt, "main", AttrDict{},
                                                  std::move(services));
    }

    // Reports by section title, in order; the part before the first titled section is "login".
    std::vector<std::pair<std::string, Texts>> run() {
        std::vector<std::pair<std::string, Texts>> sections{{"login", {}}};
        for (const auto& line : readTranscript(file_)) {
            const std::size_t before = log_.size();
            if (line.kind == '#') {
                if (auto title = sectionTitle(line.text)) sections.emplace_back(*title, Texts{});
                if (endOfConnection_ && line.client == client_ &&
                    line.text.find("connection closed by server") != std::string::npos)
                    serverLine(std::nullopt);
            } else if (line.client == client_) {
                if (line.kind == '<')
                    serverLine(line.text);
                else
                    clientLine(line.text);
            }
            for (std::size_t i = before; i < log_.size(); ++i) sections.back().second.push_back(log_[i]);
        }
        return sections;
    }

    std::shared_ptr<TeamtalkServer> server;

  private:
    void clientLine(const std::string& text) {
        ParmLine pl(text);
        const std::string id = pl.parms.str("id");
        if (pl.keyword() == "login") {
            server->setState(ServerState::loggingIn);
            loginId_ = id;
            return;
        }
        if (id.empty()) return;
        pending_.push_back(std::stoi(id));
        nextWait();
    }

    void serverLine(const std::optional<std::string>& text) {
        if (!text) {
            server->processLine("_disconnected_");
            connected_ = false;
            return;
        }
        if (!connected_) {
            server->processLine("_connected_ ipaddr=\"127.0.0.1\" tcpport=10333\n");
            connected_ = true;
        }
        std::string line = *text;
        if (line.rfind("teamtalk ", 0) == 0) line.replace(0, 8, "welcome");
        if (loginId_ && !loginId_->empty()) {
            if (line == "begin id=" + *loginId_) return;
            if (line == "end id=" + *loginId_) {
                loginId_.reset();
                return;
            }
        }
        if (line.rfind("begin id=", 0) == 0)
            inBlock_ = true;
        else if (line.rfind("end id=", 0) == 0)
            inBlock_ = false;
        else if (!inBlock_ && line == "pong")
            return;
        server->processLine(line + "\n");
        nextWait();
    }

    void nextWait() {
        if (server->waitID.load() == 0 && !pending_.empty()) {
            server->waitID = pending_.front();
            pending_.pop_front();
        }
    }

    std::vector<std::string>& log_;
    std::string file_, client_;
    bool endOfConnection_;
    bool connected_ = false;
    bool inBlock_ = false;
    std::optional<std::string> loginId_;
    std::deque<int> pending_;
};

// A replay's reports in text form: "== <section title>" before the reports of each section that
// has any, one report per line, "[cmd] " or "[evt] " in front telling which output it went to.
std::string renderReplay(ServicesPtr services, std::vector<std::string>& log, const std::string& file,
                         const std::string& client) {
    std::string text = "\n";
    Replay replay(services, log, file, client);
    for (const auto& [title, texts] : replay.run()) {
        if (texts.empty()) continue;
        text += "== " + title + "\n";
        for (const auto& t : texts) text += t + "\n";
    }
    return text;
}

struct GoldenCase {
    const char* file;
    const char* client;
    const char* expected;  // in the form renderReplay writes
};

void expectGolden(const ServicesPtr& services, std::vector<std::string>& log,
                  const std::vector<GoldenCase>& cases) {
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(renderReplay(services, log, c.file, c.client), c.expected)
            << c.file << " [" << c.client << "]";
    }
}

// ---- the recordings, one family of events per recording ----

TEST_F(GoldenTest, LoginBurstsAndLoginErrors) {
    const std::vector<GoldenCase> cases = {
        {"01_welcome_login.txt", "", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - Disconnected
)"},
        {"05_wrong_password.txt", "", R"(
== login
[evt] main - Connected
[cmd] main - *** Error 3000: Not logged in
[evt] main - *** Error 2002: Invalid user account
[evt] main - *** Error 2002: Invalid user account
[evt] main - *** Error 2002: Invalid user account
== connection is still usable after failed logins; now log in correctly
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - *** Error 3001: Already logged in
[evt] main - Disconnected
)"},
    };
    expectGolden(services, log, cases);
}

TEST_F(GoldenTest, TwoClientsJoinsMessagesAndKicks) {
    const std::vector<GoldenCase> cases = {
        {"03_two_clients.txt", "A", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[cmd] main - New channel /Lobby/
[cmd] main - ok
[cmd] main - Joined /Lobby/
[cmd] main - "Admin" (admin) joined /Lobby/
[cmd] main - ok
== guest connects and logs in
[evt] main - User "Guest" (guest) logged in
== guest joins the admin's channel, changes status and nickname
[evt] main - "Guest" (guest) joined /Lobby/
[evt] main - "Guest" (guest): status idle (away for lunch)
[evt] main - "Guest" (guest): nickname changed to "Guesty"
== guest -> admin user message (type=1)
[evt] main - *"Guesty" (guest)* hi admin
== admin -> guest user message without id
[evt] main - ok
== guest -> channel message
[evt] main - <"Guesty" (guest)> hello channel
== admin kicks guest from the channel (kick userid= chanid=)
[cmd] main - "Guesty" (guest) left /Lobby/
[cmd] main - ok
== admin kicks guest from the server (kick userid= without chanid)
[cmd] main - User "Guesty" (guest) logged out
[cmd] main - ok
== guest logs in again, joins, then disconnects abruptly (socket close, no logout)
[evt] main - User "Guest" (guest) logged in
[evt] main - "Guest" (guest) joined /Lobby/
[evt] main - "Guest" (guest) left /Lobby/
[evt] main - User "Guest" (guest) logged out
[evt] main - Disconnected
)"},
        {"03_two_clients.txt", "G", R"(
== guest connects and logs in
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
== guest joins the admin's channel, changes status and nickname
[cmd] main - Joined /Lobby/
[cmd] main - "Guest" (guest) joined /Lobby/
[cmd] main - ok
[cmd] main - "Guest" (guest): status idle (away for lunch)
[cmd] main - ok
[cmd] main - "Guest" (guest): nickname changed to "Guesty"
[cmd] main - ok
== guest -> admin user message (type=1)
[cmd] main - ok
== admin -> guest user message without id
[evt] main - *"Admin" (admin)* hi guest
== guest -> channel message
[cmd] main - <"Guesty" (guest)> hello channel
[cmd] main - ok
== guest tries an admin-only command
[cmd] main - *** Error 2006: Command not authorized
== admin kicks guest from the channel (kick userid= chanid=)
[evt] main - "Admin" (admin) has kicked you from the channel
[evt] main - Left channel /Lobby/
[evt] main - "Guesty" (guest) left /Lobby/
== admin kicks guest from the server (kick userid= without chanid)
[evt] main - "Admin" (admin) has kicked you from the server
[evt] main - You are logged out
== is the kicked guest's TCP connection still open? send ping
[cmd] main - pong
== guest logs in again, joins, then disconnects abruptly (socket close, no logout)
[evt] main - Login successful (server version 5.23.0.5202)
[cmd] main - Joined /Lobby/
[cmd] main - "Guest" (guest) joined /Lobby/
[cmd] main - ok
)"},
    };
    expectGolden(services, log, cases);
}

TEST_F(GoldenTest, Bans) {
    const std::vector<GoldenCase> cases = {
        {"11_bans.txt", "A", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
== two permanent channels for the channel-ban part
[cmd] main - New channel /BanRoom/
[cmd] main - ok
[cmd] main - New channel /OtherRoom/
[cmd] main - ok
[evt] main - User "Guest" (guest) logged in
[evt] main - "Guest" (guest) joined /BanRoom/
== 1. ban by user id; no type given = type 2 (ip address ban).  The guest gets no event
[cmd] main - ok
[cmd] main - userbanned type=2 ipaddr="127.0.0.2" channel="/BanRoom/" nickname="Guest" username="guest" bantime=1797309720 owner="admin"
[cmd] main - ok
== ban does not kick: the admin kicks the guest too; its re-login on the same socket is refused
[cmd] main - "Guest" (guest) left /BanRoom/
[cmd] main - User "Guest" (guest) logged out
[cmd] main - ok
== unban by address (no type = 2: must equal the stored type and ipaddr)
[cmd] main - ok
[cmd] main - ok
[evt] main - User "Guest" (guest) logged in
== 2. address patterns.  The ipaddr is a regex the server anchors as ^...$, unless it has the
[cmd] main - ok
[cmd] main - ok
[cmd] main - ok
[cmd] main - ok
[cmd] main - userbanned type=2 ipaddr="(::ffff:)?10\.1\.2\..*" channel="" nickname="" username="" bantime=1797309720 owner="admin"
[cmd] main - userbanned type=2 ipaddr="10.1.2.0/24" channel="" nickname="" username="" bantime=1797309720 owner="admin"
[cmd] main - userbanned type=2 ipaddr="(::ffff:)?127\.0\.0\.[23]" channel="" nickname="" username="" bantime=1797309720 owner="admin"
[cmd] main - userbanned type=2 ipaddr="127.0.0.2/31" channel="" nickname="" username="" bantime=1797309720 owner="admin"
[cmd] main - ok
== paging: listbans index=I count=C shows bans I..C-1 (count acts as an end index)
[cmd] main - userbanned type=2 ipaddr="10.1.2.0/24" channel="" nickname="" username="" bantime=1797309720 owner="admin"
[cmd] main - ok
[cmd] main - ok
== both 127.0.0.2 patterns match the guest's address
[cmd] main - ok
== regex ban gone, the CIDR ban 127.0.0.2/31 still refuses the login
[cmd] main - ok
[evt] main - User "Guest2" (guest) logged in
[evt] main - User "Guest2" (guest) logged out
[cmd] main - ok
[cmd] main - ok
== unban of a ban that does not exist
[cmd] main - *** Error 3007: Ban no found
== 3. username ban (type=4): refuses the account from every address, here 127.0.0.1
[cmd] main - ok
[cmd] main - userbanned type=4 ipaddr="" channel="" nickname="" username="guest" bantime=1797309720 owner="admin"
[cmd] main - ok
== unban without type means type=2, which does not match the type=4 ban
[cmd] main - *** Error 3007: Ban no found
[cmd] main - ok
== 4. channel bans.  `ban userid=N chanid=M` only adds the channel bit (type 2|1 = 3):
[evt] main - "Guest" (guest) joined /BanRoom/
[cmd] main - ok
[cmd] main - ok
[cmd] main - userbanned type=3 ipaddr="127.0.0.2" channel="/BanRoom/" nickname="Guest" username="guest" bantime=1797309733 owner="admin"
[cmd] main - ok
== channel bans are not in the server list
[cmd] main - ok
== the banned guest is not kicked out of the channel; once it leaves it cannot come back (2015)
[evt] main - "Guest" (guest) left /BanRoom/
[evt] main - "Guest" (guest) joined /OtherRoom/
[evt] main - "Guest" (guest) left /OtherRoom/
== a type 3 ban (channel + ip address) without a user: chanid is not enough (3005),
[cmd] main - *** Error 3005: Channel not found
[cmd] main - ok
[cmd] main - userbanned type=3 ipaddr="127.0.0.2" channel="/OtherRoom/" nickname="" username="" bantime=1797309736 owner="admin"
[cmd] main - ok
== type 5 (channel + username), also given by path
[cmd] main - ok
== type=1 alone (channel bit, no ip/username bit) matches EVERY user, the admin included
[cmd] main - ok
[cmd] main - *** Error 2015: Banned from channel
[cmd] main - userbanned type=3 ipaddr="127.0.0.2" channel="/OtherRoom/" nickname="" username="" bantime=1797309736 owner="admin"
[cmd] main - userbanned type=5 ipaddr="" channel="/OtherRoom/" nickname="" username="guest" bantime=1797309737 owner="admin"
[cmd] main - userbanned type=1 ipaddr="" channel="/OtherRoom/" nickname="" username="" bantime=1797309737 owner="admin"
[cmd] main - ok
== default type 2 looks in the server list only -> 3007
[cmd] main - *** Error 3007: Ban no found
== unban ignores chanid: this answers ok but removes nothing
[cmd] main - ok
[cmd] main - userbanned type=3 ipaddr="127.0.0.2" channel="/BanRoom/" nickname="Guest" username="guest" bantime=1797309733 owner="admin"
[cmd] main - ok
== a path without the trailing slash also answers ok and removes nothing
[cmd] main - ok
[cmd] main - userbanned type=3 ipaddr="127.0.0.2" channel="/BanRoom/" nickname="Guest" username="guest" bantime=1797309733 owner="admin"
[cmd] main - ok
== working form: type, ipaddr and the channel path exactly as listbans shows it
[cmd] main - ok
[cmd] main - ok
[cmd] main - ok
[cmd] main - ok
== everything is gone
[cmd] main - ok
[cmd] main - ok
[cmd] main - ok
[evt] main - "Guest" (guest) joined /BanRoom/
[evt] main - "Guest" (guest) left /BanRoom/
== cleanup
[cmd] main - Removed channel /BanRoom/
[cmd] main - ok
[cmd] main - Removed channel /OtherRoom/
[cmd] main - ok
[evt] main - Disconnected
)"},
        {"11_bans.txt", "G", R"(
== two permanent channels for the channel-ban part
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[cmd] main - Joined /BanRoom/
[cmd] main - "Guest" (guest) joined /BanRoom/
[cmd] main - ok
== ban does not kick: the admin kicks the guest too; its re-login on the same socket is refused
[evt] main - "Admin" (admin) has kicked you from the server
[evt] main - Left channel /BanRoom/
[evt] main - "Guest" (guest) left /BanRoom/
[evt] main - You are logged out
[evt] main - *** Error 2005: Banned from server
== unban by address (no type = 2: must equal the stored type and ipaddr)
[evt] main - Login successful (server version 5.23.0.5202)
== regex ban gone, the CIDR ban 127.0.0.2/31 still refuses the login
[evt] main - User "Guest2" (guest) logged in
[evt] main - User "Guest2" (guest) logged out
== 4. channel bans.  `ban userid=N chanid=M` only adds the channel bit (type 2|1 = 3):
[cmd] main - Joined /BanRoom/
[cmd] main - "Guest" (guest) joined /BanRoom/
[cmd] main - ok
== the banned guest is not kicked out of the channel; once it leaves it cannot come back (2015)
[cmd] main - Left channel /BanRoom/
[cmd] main - "Guest" (guest) left /BanRoom/
[cmd] main - ok
[cmd] main - *** Error 2015: Banned from channel
[cmd] main - Joined /OtherRoom/
[cmd] main - "Guest" (guest) joined /OtherRoom/
[cmd] main - ok
[cmd] main - Left channel /OtherRoom/
[cmd] main - "Guest" (guest) left /OtherRoom/
[cmd] main - ok
== a type 3 ban (channel + ip address) without a user: chanid is not enough (3005),
[cmd] main - *** Error 2015: Banned from channel
== everything is gone
[cmd] main - Joined /BanRoom/
[cmd] main - "Guest" (guest) joined /BanRoom/
[cmd] main - ok
[cmd] main - Left channel /BanRoom/
[cmd] main - "Guest" (guest) left /BanRoom/
[cmd] main - ok
== cleanup
[evt] main - Removed channel /BanRoom/
[evt] main - Removed channel /OtherRoom/
[evt] main - Disconnected
)"},
        {"11_bans.txt", "H", R"(
== a new login from the banned address is refused with 2005
[evt] main - Connected
[evt] main - *** Error 2005: Banned from server
[evt] main - Disconnected
== both 127.0.0.2 patterns match the guest's address
[evt] main - Connected
[evt] main - *** Error 2005: Banned from server
== regex ban gone, the CIDR ban 127.0.0.2/31 still refuses the login
[evt] main - *** Error 2005: Banned from server
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - Disconnected
== 3. username ban (type=4): refuses the account from every address, here 127.0.0.1
[evt] main - Connected
[evt] main - *** Error 2005: Banned from server
[evt] main - Disconnected
)"},
    };
    expectGolden(services, log, cases);
}

TEST_F(GoldenTest, Accounts) {
    const std::vector<GoldenCase> cases = {
        {"12_accounts_admin.txt", "A", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[cmd] main - useraccount username="guest" password="guest" usertype=1 userrights=12842503 userdata=0 note="default user for protocol tests" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=0 lastlogin=1797309720
[cmd] main - useraccount username="admin" password="admin" usertype=2 userrights=15990783 userdata=0 note="administrator for protocol tests" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=0 lastlogin=1797309720
[cmd] main - ok
== usertype is required (1002 names the missing parameter)
[cmd] main - *** Error 1002: Command is missing a parameter, param=usertype
== opchannels must name existing channel ids (3005)
[cmd] main - *** Error 3005: Channel not found
== a full account: note with a line feed, userdata, initchan, opchannels [1,2],
[cmd] main - ok
== empty username = the anonymous account (anyone can log in with username="")
[cmd] main - ok
== password with a double quote and a backslash, sent as \" and \\
[cmd] main - ok
== a second admin (usertype=2) with no userrights given
[cmd] main - ok
== listaccounts; rights of accounts created from a protocol 5.9 session get 0xC00000
[cmd] main - useraccount username="guest" password="guest" usertype=1 userrights=12842503 userdata=0 note="default user for protocol tests" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=0 lastlogin=1797309720
[cmd] main - useraccount username="admin" password="admin" usertype=2 userrights=15990783 userdata=0 note="administrator for protocol tests" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=0 lastlogin=1797309720
[cmd] main - useraccount username="alice" password="alice1" usertype=1 userrights=12842503 userdata=42 note="first line\nsecond line" initchan="/Lobby/" opchannels="[1,2]" audiocodeclimit=64000 cmdflood="[5,1000]" modifiedtime=1797309720 lastlogin=0
[cmd] main - useraccount username="" password="" usertype=1 userrights=12842503 userdata=0 note="anonymous" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=1797309720 lastlogin=0
[cmd] main - useraccount username="quoter" password="pa\"ss\word" usertype=1 userrights=12842503 userdata=0 audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=1797309720 lastlogin=0
[cmd] main - useraccount username="boss" password="b0ss" usertype=2 userrights=12582912 userdata=0 note="second admin" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=1797309720 lastlogin=0
[cmd] main - ok
== paging: index/count
[cmd] main - useraccount username="alice" password="alice1" usertype=1 userrights=12842503 userdata=42 note="first line\nsecond line" initchan="/Lobby/" opchannels="[1,2]" audiocodeclimit=64000 cmdflood="[5,1000]" modifiedtime=1797309720 lastlogin=0
[cmd] main - useraccount username="" password="" usertype=1 userrights=12842503 userdata=0 note="anonymous" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=1797309720 lastlogin=0
[cmd] main - ok
== [Q] logs in with the quoted password
[evt] main - User "Quoter" (quoter) logged in
== [N] logs in anonymously (username=""): loggedin lines then carry no username
[evt] main - User "Nobody" logged in
== [U] logs in as alice: accepted echoes initchan/opchannels; the server does not join
[evt] main - User "Alice" (alice) logged in
[evt] main - "Alice" (alice) joined /Lobby/
[evt] main - /Lobby/: operators "[74]"
== after another 1.1 s pause commands are accepted again
[evt] main - "Alice" (alice) left /Lobby/
[evt] main - /Lobby/: operators[1] changed from "74" to ""
[evt] main - User "Alice" (alice) logged out
[evt] main - User "Nobody" logged out
[evt] main - User "Quoter" (quoter) logged out
== lastlogin is now set for the three accounts (minute resolution in listaccounts)
[cmd] main - useraccount username="guest" password="guest" usertype=1 userrights=12842503 userdata=0 note="default user for protocol tests" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=0 lastlogin=1797309720
[cmd] main - useraccount username="admin" password="admin" usertype=2 userrights=15990783 userdata=0 note="administrator for protocol tests" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=0 lastlogin=1797309720
[cmd] main - useraccount username="boss" password="b0ss" usertype=2 userrights=12582912 userdata=0 note="second admin" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=1797309720 lastlogin=0
[cmd] main - useraccount username="quoter" password="pa\"ss\word" usertype=1 userrights=12842503 userdata=0 audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=1797309720 lastlogin=1797309720
[cmd] main - useraccount username="" password="" usertype=1 userrights=12842503 userdata=0 note="anonymous" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=1797309720 lastlogin=1797309720
[cmd] main - useraccount username="alice" password="alice1" usertype=1 userrights=12842503 userdata=42 note="first line\nsecond line" initchan="/Lobby/" opchannels="[1,2]" audiocodeclimit=64000 cmdflood="[5,1000]" modifiedtime=1797309720 lastlogin=1797309720
[cmd] main - ok
== change an account: newaccount again with the same username REPLACES the record.
[cmd] main - ok
[cmd] main - useraccount username="guest" password="guest" usertype=1 userrights=12842503 userdata=0 note="default user for protocol tests" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=0 lastlogin=1797309720
[cmd] main - useraccount username="admin" password="admin" usertype=2 userrights=15990783 userdata=0 note="administrator for protocol tests" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=0 lastlogin=1797309720
[cmd] main - useraccount username="boss" password="b0ss" usertype=2 userrights=12582912 userdata=0 note="second admin" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=1797309720 lastlogin=0
[cmd] main - useraccount username="quoter" password="pa\"ss\word" usertype=1 userrights=12842503 userdata=0 audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=1797309720 lastlogin=1797309720
[cmd] main - useraccount username="" password="" usertype=1 userrights=12842503 userdata=0 note="anonymous" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=1797309720 lastlogin=1797309720
[cmd] main - useraccount username="alice" password="alice2" usertype=1 userrights=12842503 userdata=43 note="changed note" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=1797309720 lastlogin=0
[cmd] main - ok
== the old password no longer works, the new one does
[evt] main - User "Alice" (alice) logged in
[evt] main - User "Alice" (alice) logged out
== delete them again
[cmd] main - ok
[cmd] main - ok
[cmd] main - ok
[cmd] main - ok
[cmd] main - *** Error 3010: User account not found
[cmd] main - useraccount username="guest" password="guest" usertype=1 userrights=12842503 userdata=0 note="default user for protocol tests" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=0 lastlogin=1797309720
[cmd] main - useraccount username="admin" password="admin" usertype=2 userrights=15990783 userdata=0 note="administrator for protocol tests" audiocodeclimit=0 cmdflood="[0,0]" modifiedtime=0 lastlogin=1797309720
[cmd] main - ok
[evt] main - Disconnected
)"},
        {"12_accounts_admin.txt", "U", R"(
== [U] logs in as alice: accepted echoes initchan/opchannels; the server does not join
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[cmd] main - Joined /Lobby/
[cmd] main - "Alice" (alice) joined /Lobby/
[cmd] main - /Lobby/: operators "[74]"
[cmd] main - ok
== cmdflood=[5,1000]: after a 1.1 s pause alice sends 7 pings 30 ms apart; the 6th and
[cmd] main - pong
[cmd] main - pong
[cmd] main - pong
[cmd] main - pong
[cmd] main - pong
[cmd] main - *** Error 2014: Commands are issued too fast. Flood protection.
[cmd] main - *** Error 2014: Commands are issued too fast. Flood protection.
== after another 1.1 s pause commands are accepted again
[cmd] main - Left channel /Lobby/
[cmd] main - "Alice" (alice) left /Lobby/
[cmd] main - ok
[evt] main - Disconnected
== the old password no longer works, the new one does
[evt] main - Connected
[evt] main - *** Error 2002: Invalid user account
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - Disconnected
)"},
    };
    expectGolden(services, log, cases);
}

TEST_F(GoldenTest, ChannelAdministration) {
    const std::vector<GoldenCase> cases = {
        {"13_channel_admin.txt", "A", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - User "Guest" (guest) logged in
== 1. a protected temporary channel (type=0) with password, op password and topic
[cmd] main - New channel /Secret/
[cmd] main - ok
== 2. two levels of sub-channels
[cmd] main - New channel /Secret/Level1/
[cmd] main - ok
[cmd] main - New channel /Secret/Level1/Level2/
[cmd] main - ok
== 3. a hidden channel (0x40, here 0x41 = hidden + permanent): the guest, without the
[cmd] main - New channel /Hidden/
[cmd] main - ok
== a hidden channel cannot have sub-channels, and the hidden bit cannot be changed later (3017)
[cmd] main - *** Error 3017: Cannot apply hidden property to channel
[cmd] main - *** Error 3017: Cannot apply hidden property to channel
== the guest can still join it by parentid+name; it gets addchannel on join, removechannel on leave
[evt] main - "Guest" (guest) joined /Hidden/
[evt] main - "Guest" (guest) left /Hidden/
== 4. updatechannel: only the given fields change; everyone gets an updatechannel line
[cmd] main - /Secret/: operators "[]", topic changed from "members only" to "new topic"
[cmd] main - ok
== classroom (0x04): voiceusers/videousers/desktopusers/mediafileusers now always appear
[cmd] main - /Secret/: desktopusers "[]", mediafileusers "[]", type changed from "0" to "4", videousers "[]", voiceusers "[]"
[cmd] main - ok
== push-to-talk (0x10) + permanent (0x01) + classroom (0x04) = 21
[cmd] main - /Secret/: type changed from "4" to "21"
[cmd] main - ok
== operators= is not read by updatechannel: ok, but the list stays empty
[cmd] main - ok
== op needs opstatus
[cmd] main - *** Error 1002: Command is missing a parameter, param=opstatus
== op userid= chanid= opstatus=1: the guest becomes operator and now sees the passwords
[cmd] main - /Secret/: operators[1] changed from "" to "77"
[cmd] main - ok
== as operator the guest may change the topic but not the permanent bit
[evt] main - /Secret/: topic changed from "new topic" to "topic by the operator"
[cmd] main - /Secret/: operators[1] changed from "77" to ""
[cmd] main - ok
== 5. joining the protected channel: no password, wrong password (2001), right password
[evt] main - "Guest" (guest) joined /Secret/
== the admin needs the password too
[cmd] main - *** Error 2001: Incorrect channel password
== self-op with the channel's op password: wrong (2010), then right
[evt] main - /Secret/: operators[1] changed from "" to "77"
== 6. a temporary channel disappears when its last user leaves; a permanent one stays
[cmd] main - New channel /Ephemeral/
[cmd] main - ok
== the guest moves from Secret (permanent now, stays) to Ephemeral, then leaves it
[evt] main - "Guest" (guest) left /Secret/
[evt] main - "Guest" (guest) joined /Ephemeral/
[evt] main - "Guest" (guest) left /Ephemeral/
[evt] main - Removed channel /Ephemeral/
[cmd] main - *** Error 3005: Channel not found
== 7. removechannel of a channel with sub-channels and a user inside: sub-channels go
[evt] main - "Guest" (guest) joined /Secret/
[cmd] main - Removed channel /Secret/Level1/Level2/
[cmd] main - Removed channel /Secret/Level1/
[cmd] main - "Guest" (guest) left /Secret/
[cmd] main - Removed channel /Secret/
[cmd] main - ok
[cmd] main - Removed channel /Hidden/
[cmd] main - ok
[evt] main - Disconnected
)"},
        {"13_channel_admin.txt", "G", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
== 1. a protected temporary channel (type=0) with password, op password and topic
[evt] main - New channel /Secret/
== 2. two levels of sub-channels
[evt] main - New channel /Secret/Level1/
[evt] main - New channel /Secret/Level1/Level2/
== the guest can still join it by parentid+name; it gets addchannel on join, removechannel on leave
[cmd] main - New channel /Hidden/
[cmd] main - Joined /Hidden/
[cmd] main - "Guest" (guest) joined /Hidden/
[cmd] main - ok
[cmd] main - Left channel /Hidden/
[cmd] main - "Guest" (guest) left /Hidden/
[cmd] main - Removed channel /Hidden/
[cmd] main - ok
== 4. updatechannel: only the given fields change; everyone gets an updatechannel line
[evt] main - /Secret/: operators "[]", topic changed from "members only" to "new topic"
== classroom (0x04): voiceusers/videousers/desktopusers/mediafileusers now always appear
[evt] main - /Secret/: desktopusers "[]", mediafileusers "[]", type changed from "0" to "4", videousers "[]", voiceusers "[]"
== push-to-talk (0x10) + permanent (0x01) + classroom (0x04) = 21
[evt] main - /Secret/: type changed from "4" to "21"
== op userid= chanid= opstatus=1: the guest becomes operator and now sees the passwords
[evt] main - /Secret/: operators[1] changed from "" to "77", oppassword "opw", password "s3cret"
== as operator the guest may change the topic but not the permanent bit
[cmd] main - /Secret/: topic changed from "new topic" to "topic by the operator"
[cmd] main - ok
[cmd] main - *** Error 2006: Command not authorized
[evt] main - /Secret/: operators[1] changed from "77" to "", oppassword cleared, password cleared
== 5. joining the protected channel: no password, wrong password (2001), right password
[cmd] main - *** Error 2001: Incorrect channel password
[cmd] main - *** Error 2001: Incorrect channel password
[cmd] main - Joined /Secret/
[cmd] main - "Guest" (guest) joined /Secret/
[cmd] main - ok
== self-op with the channel's op password: wrong (2010), then right
[cmd] main - *** Error 2010: Incorrect channel operator password
[cmd] main - /Secret/: operators[1] changed from "" to "77", oppassword "opw", password "s3cret"
[cmd] main - ok
== 6. a temporary channel disappears when its last user leaves; a permanent one stays
[evt] main - New channel /Ephemeral/
== the guest moves from Secret (permanent now, stays) to Ephemeral, then leaves it
[cmd] main - Left channel /Secret/
[cmd] main - "Guest" (guest) left /Secret/
[cmd] main - Joined /Ephemeral/
[cmd] main - "Guest" (guest) joined /Ephemeral/
[cmd] main - ok
[cmd] main - Left channel /Ephemeral/
[cmd] main - "Guest" (guest) left /Ephemeral/
[cmd] main - Removed channel /Ephemeral/
[cmd] main - ok
== 7. removechannel of a channel with sub-channels and a user inside: sub-channels go
[cmd] main - Joined /Secret/
[cmd] main - "Guest" (guest) joined /Secret/
[cmd] main - ok
[evt] main - Removed channel /Secret/Level1/Level2/
[evt] main - Removed channel /Secret/Level1/
[evt] main - <userid 0> has kicked you from the channel
[evt] main - Left channel /Secret/
[evt] main - "Guest" (guest) left /Secret/
[evt] main - Removed channel /Secret/
[evt] main - Disconnected
)"},
    };
    expectGolden(services, log, cases);
}

TEST_F(GoldenTest, StatusNicknamesAndSubscriptions) {
    const std::vector<GoldenCase> cases = {
        {"14_status_and_nick.txt", "A", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - User "Guest" (guest) logged in
[evt] main - "Guest" (guest) joined /Lobby/
== statusmode=1 (0x1)
[evt] main - "Guest" (guest): status idle (Away: lunch)
== statusmode=2 (0x2)
[evt] main - "Guest" (guest): status active, question (Question?)
== statusmode=256 (0x100)
[evt] main - "Guest" (guest): status f
== statusmode=257 (0x101)
[evt] main - "Guest" (guest): status idle (female and away)
== statusmode=4096 (0x1000)
[evt] main - "Guest" (guest): status active, n (neutral)
== statusmode=512 (0x200)
[evt] main - "Guest" (guest): status m, enabled video (video on)
== statusmode=2048 (0x800)
[evt] main - "Guest" (guest): status disabled video, started streaming (streaming a file)
== statusmode=6146 (0x1802)
[evt] main - "Guest" (guest): status question, n (neutral + streaming + question)
== statusmsg left out: the status message is cleared, not kept
[evt] main - "Guest" (guest): status idle, m, stopped streaming (back in 5)
[evt] main - "Guest" (guest): status message cleared
== clearing: statusmode=0 statusmsg=""
[evt] main - "Guest" (guest): status active
== 2. nickname
[evt] main - "Guest" (guest): nickname changed to "Гость 🙂"
[evt] main - "Гость 🙂" (guest): nickname cleared
[evt] main - (guest): nickname "Guest"
== 3. subscriptions, sent by the admin.  The parameter is sublocal= (subscriptions= -> 1002)
[cmd] main - *** Error 1002: Command is missing a parameter, param=sublocal
== unsubscribe user messages (0x1): 383 -> 382; the guest sees subpeer=382
[cmd] main - "Guest" (guest): local subscription changes -u
[cmd] main - ok
== the guest's user message to the admin is now accepted (ok) but not delivered
[cmd] main - "Guest" (guest): local subscription changes +u
[cmd] main - ok
[evt] main - *"Guest" (guest)* and now?
== desktop input 0x80 (not in the default): 383 -> 511, and back
[cmd] main - "Guest" (guest): local subscription changes +i
[cmd] main - ok
[cmd] main - "Guest" (guest): local subscription changes -i
[cmd] main - ok
== 4. intercept bits.  [G2], a second guest login, is the other party
[evt] main - User "Guest2" (guest) logged in
[evt] main - "Guest2" (guest) joined /Lobby/
== 0x10000 intercept user messages: the admin gets a copy of G -> G2
[cmd] main - "Guest" (guest): local subscription changes +U
[cmd] main - ok
[evt] main - Intercepted *"Guest" (guest) to "Guest2" (guest)* private to G2
== 0x20000 intercept channel messages: admin is not in channel 2 but gets the message
[cmd] main - "Guest" (guest): local subscription changes +C
[cmd] main - ok
[evt] main - <"Guest" (guest)> to the channel
== 0x80000 intercept custom messages
[cmd] main - "Guest" (guest): local subscription changes +T
[cmd] main - ok
== intercept voice/video/desktop/media (0x100000|0x200000|0x400000|0x1000000)
[cmd] main - "Guest" (guest): local subscription changes +AVDS
[cmd] main - ok
== unsubscribe all intercept bits (0x17B0000): back to 383
[cmd] main - "Guest" (guest): local subscription changes -UCTAVDS
[cmd] main - ok
== a non-admin may not intercept (2006), but may change its normal subscriptions
[evt] main - "Guest" (guest): remote subscription changes -b
[evt] main - "Guest" (guest): remote subscription changes +b
== unknown user id
[cmd] main - *** Error 3006: User not found
== G2 quits
[evt] main - "Guest2" (guest) left /Lobby/
[evt] main - User "Guest2" (guest) logged out
[evt] main - "Guest" (guest) left /Lobby/
[evt] main - Disconnected
)"},
        {"14_status_and_nick.txt", "G", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[cmd] main - Joined /Lobby/
[cmd] main - "Guest" (guest) joined /Lobby/
[cmd] main - ok
== statusmode=1 (0x1)
[cmd] main - "Guest" (guest): status idle (Away: lunch)
[cmd] main - ok
== statusmode=2 (0x2)
[cmd] main - "Guest" (guest): status active, question (Question?)
[cmd] main - ok
== statusmode=256 (0x100)
[cmd] main - "Guest" (guest): status f
[cmd] main - ok
== statusmode=257 (0x101)
[cmd] main - "Guest" (guest): status idle (female and away)
[cmd] main - ok
== statusmode=4096 (0x1000)
[cmd] main - "Guest" (guest): status active, n (neutral)
[cmd] main - ok
== statusmode=512 (0x200)
[cmd] main - "Guest" (guest): status m, enabled video (video on)
[cmd] main - ok
== statusmode=2048 (0x800)
[cmd] main - "Guest" (guest): status disabled video, started streaming (streaming a file)
[cmd] main - ok
== statusmode=6146 (0x1802)
[cmd] main - "Guest" (guest): status question, n (neutral + streaming + question)
[cmd] main - ok
== statusmsg left out: the status message is cleared, not kept
[cmd] main - "Guest" (guest): status idle, m, stopped streaming (back in 5)
[cmd] main - ok
[cmd] main - "Guest" (guest): status message cleared
[cmd] main - ok
== statusmode is required
[cmd] main - *** Error 1002: Command is missing a parameter, param=statusmode
== clearing: statusmode=0 statusmsg=""
[cmd] main - "Guest" (guest): status active
[cmd] main - ok
== 2. nickname
[cmd] main - "Guest" (guest): nickname changed to "Гость 🙂"
[cmd] main - ok
[cmd] main - "Гость 🙂" (guest): nickname cleared
[cmd] main - ok
[cmd] main - *** Error 1002: Command is missing a parameter, param=nickname
[cmd] main - (guest): nickname "Guest"
[cmd] main - ok
== unsubscribe user messages (0x1): 383 -> 382; the guest sees subpeer=382
[evt] main - "Admin" (admin): remote subscription changes -u
== the guest's user message to the admin is now accepted (ok) but not delivered
[cmd] main - ok
[evt] main - "Admin" (admin): remote subscription changes +u
[cmd] main - ok
== desktop input 0x80 (not in the default): 383 -> 511, and back
[evt] main - "Admin" (admin): remote subscription changes +i
[evt] main - "Admin" (admin): remote subscription changes -i
== 4. intercept bits.  [G2], a second guest login, is the other party
[evt] main - User "Guest2" (guest) logged in
[evt] main - "Guest2" (guest) joined /Lobby/
== 0x10000 intercept user messages: the admin gets a copy of G -> G2
[evt] main - "Admin" (admin): remote subscription changes +U
[cmd] main - ok
== 0x20000 intercept channel messages: admin is not in channel 2 but gets the message
[evt] main - "Admin" (admin): remote subscription changes +C
[cmd] main - <"Guest" (guest)> to the channel
[cmd] main - ok
== 0x80000 intercept custom messages
[evt] main - "Admin" (admin): remote subscription changes +T
[cmd] main - ok
== intercept voice/video/desktop/media (0x100000|0x200000|0x400000|0x1000000)
[evt] main - "Admin" (admin): remote subscription changes +AVDS
== unsubscribe all intercept bits (0x17B0000): back to 383
[evt] main - "Admin" (admin): remote subscription changes -UCTAVDS
== a non-admin may not intercept (2006), but may change its normal subscriptions
[cmd] main - *** Error 2006: Command not authorized
[cmd] main - "Admin" (admin): local subscription changes -b
[cmd] main - ok
[cmd] main - "Admin" (admin): local subscription changes +b
[cmd] main - ok
== G2 quits
[evt] main - "Guest2" (guest) left /Lobby/
[evt] main - User "Guest2" (guest) logged out
[cmd] main - Left channel /Lobby/
[cmd] main - "Guest" (guest) left /Lobby/
[cmd] main - ok
[evt] main - Disconnected
)"},
    };
    expectGolden(services, log, cases);
}

TEST_F(GoldenTest, ServerProperties) {
    const std::vector<GoldenCase> cases = {
        {"15_server_properties.txt", "A", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - User "Guest" (guest) logged in
== 1. servername
[cmd] main - Server update: servername changed from "TT Peer Test Server" to "Renamed Test Server"
[cmd] main - ok
== 2. motdraw (the parameter for the message of the day; motd= is ignored)
[cmd] main - Server update: motdraw changed from "Welcome to the peer test server.\nUsers online: %users% "quoted" back\slash" to "Hi %lastuser%!\n%users% users, %admins% admins, up %uptime%"
[cmd] main - ok
[cmd] main - ok
== 3. usertimeout 60 -> 20.  New connections see it in the welcome line; the timeout
[cmd] main - Server update: usertimeout changed from "60" to "20"
[cmd] main - ok
== [A] and [G] ping every 5 s; [N] sends nothing
[cmd] main - Server update: usertimeout changed from "20" to "60"
[cmd] main - ok
== 4. maxusers: set to 2 (admin + guest are logged in), a third login gets 2003
[cmd] main - Server update: maxusers changed from "1000" to "2"
[cmd] main - ok
[cmd] main - Server update: maxusers changed from "2" to "1000"
[cmd] main - ok
[evt] main - User "Guest2" (guest) logged in
[evt] main - User "Guest2" (guest) logged out
== 5. logevents (mask of what the server writes to its log): 0 = log nothing
[cmd] main - Server update: log events removed connect disconnect login logout loginFail timeout kick ban unban status join left move msgPrivate msgCustom msgChannel msgBroadcast chanCreate chanUpdate chanRemove fileUpload fileDownload fileDelete serverUpdate serverConfigSave
[cmd] main - ok
== restore every original value in one updateserver
[cmd] main - Server update: log events added connect disconnect login logout loginFail timeout kick ban unban status join left move msgPrivate msgCustom msgChannel msgBroadcast chanCreate chanUpdate chanRemove fileUpload fileDownload fileDelete serverUpdate serverConfigSave, motdraw changed from "Hi %lastuser%!\n%users% users, %admins% admins, up %uptime%" to "Welcome to the peer test server.\nUsers online: %users% "quoted" back\slash", servername changed from "Renamed Test Server" to "TT Peer Test Server"
[cmd] main - ok
[evt] main - Disconnected
)"},
        {"15_server_properties.txt", "G", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
== 1. servername
[evt] main - Server update: servername changed from "TT Peer Test Server" to "Renamed Test Server"
== 3. usertimeout 60 -> 20.  New connections see it in the welcome line; the timeout
[evt] main - Server update: usertimeout changed from "60" to "20"
== [A] and [G] ping every 5 s; [N] sends nothing
[evt] main - Server update: usertimeout changed from "20" to "60"
== 4. maxusers: set to 2 (admin + guest are logged in), a third login gets 2003
[evt] main - Server update: maxusers changed from "1000" to "2"
[evt] main - Server update: maxusers changed from "2" to "1000"
[evt] main - User "Guest2" (guest) logged in
[evt] main - User "Guest2" (guest) logged out
== 5. logevents (mask of what the server writes to its log): 0 = log nothing
[evt] main - Server update: log events removed connect disconnect login logout loginFail timeout kick ban unban status join left move msgPrivate msgCustom msgChannel msgBroadcast chanCreate chanUpdate chanRemove fileUpload fileDownload fileDelete serverUpdate serverConfigSave
== 6. the guest may not change server properties
[cmd] main - *** Error 2006: Command not authorized
== restore every original value in one updateserver
[evt] main - Server update: log events added connect disconnect login logout loginFail timeout kick ban unban status join left move msgPrivate msgCustom msgChannel msgBroadcast chanCreate chanUpdate chanRemove fileUpload fileDownload fileDelete serverUpdate serverConfigSave, servername changed from "Renamed Test Server" to "TT Peer Test Server"
[evt] main - Disconnected
)"},
        {"15_server_properties.txt", "H", R"(
== 4. maxusers: set to 2 (admin + guest are logged in), a third login gets 2003
[evt] main - Connected
[evt] main - *** Error 2003: Maximum number of users on server exceeded
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - Disconnected
)"},
    };
    expectGolden(services, log, cases);
}

TEST_F(GoldenTest, Messages) {
    const std::vector<GoldenCase> cases = {
        {"16_messages.txt", "A", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - User "Guest" (guest) logged in
[cmd] main - Joined /Lobby/
[cmd] main - "Admin" (admin) joined /Lobby/
[cmd] main - ok
[evt] main - "Guest" (guest) joined /Lobby/
== 1. user messages both ways
[cmd] main - ok
[evt] main - *"Guest" (guest)* Hello admin
== 2. channel message
[cmd] main - <"Admin" (admin)> Hello channel
[cmd] main - ok
[evt] main - <"Guest" (guest)> hi all
== 3. broadcast: admin ok (delivered to everyone, sender included), guest 2006
[cmd] main - !"Admin" (admin)! Server notice: all fine
[cmd] main - ok
== 4. custom messages as typing indicators (content "typing\r\n1" / "typing\r\n0")
[cmd] main - ok
[cmd] main - ok
== 5. a message in two parts (e.g. split at the 511-byte content limit)
[cmd] main - ok
[cmd] main - ok
== the same in the channel
[evt] main - <"Guest" (guest)> first half, 
[evt] main - <"Guest" (guest)> second half
== 6. escapes and non-ASCII: \n, \r, \", \\ on the wire; UTF-8 passes through
[cmd] main - ok
[evt] main - <"Guest" (guest)> line1
line2
says "hi" C:\dir\file Привет, мир! 👋🎉
== more= left out is the same as more=0
[cmd] main - ok
== 7. errors
[cmd] main - *** Error 1002: Command is missing a parameter, param=destuserid
[cmd] main - *** Error 1002: Command is missing a parameter, param=content
[cmd] main - *** Error 1003: Incompatible protocols
[cmd] main - *** Error 3006: User not found
[cmd] main - *** Error 3005: Channel not found
== the guest may only write to its own channel; the admin may write to any channel
[cmd] main - Left channel /Lobby/
[cmd] main - "Admin" (admin) left /Lobby/
[cmd] main - ok
[cmd] main - ok
[evt] main - "Guest" (guest) left /Lobby/
[evt] main - Disconnected
)"},
        {"16_messages.txt", "G", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - "Admin" (admin) joined /Lobby/
[cmd] main - Joined /Lobby/
[cmd] main - "Guest" (guest) joined /Lobby/
[cmd] main - ok
== 1. user messages both ways
[evt] main - *"Admin" (admin)* Hello guest
[cmd] main - ok
== 2. channel message
[evt] main - <"Admin" (admin)> Hello channel
[cmd] main - <"Guest" (guest)> hi all
[cmd] main - ok
== 3. broadcast: admin ok (delivered to everyone, sender included), guest 2006
[evt] main - !"Admin" (admin)! Server notice: all fine
[cmd] main - *** Error 2006: Command not authorized
== 4. custom messages as typing indicators (content "typing\r\n1" / "typing\r\n0")
[cmd] main - ok
[cmd] main - ok
== 5. a message in two parts (e.g. split at the 511-byte content limit)
[evt] main - *"Admin" (admin)* This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long message. This is a long messa
[evt] main - *"Admin" (admin)* ...and this is its end.
== the same in the channel
[cmd] main - <"Guest" (guest)> first half, 
[cmd] main - ok
[cmd] main - <"Guest" (guest)> second half
[cmd] main - ok
== 6. escapes and non-ASCII: \n, \r, \", \\ on the wire; UTF-8 passes through
[evt] main - *"Admin" (admin)* line1
line2
says "hi" C:\dir\file Привет, мир! 👋🎉
[cmd] main - <"Guest" (guest)> line1
line2
says "hi" C:\dir\file Привет, мир! 👋🎉
[cmd] main - ok
== more= left out is the same as more=0
[evt] main - *"Admin" (admin)* no more given
== the guest may only write to its own channel; the admin may write to any channel
[cmd] main - *** Error 2006: Command not authorized
[evt] main - "Admin" (admin) left /Lobby/
[evt] main - <"Admin" (admin)> admin from outside the channel
[cmd] main - Left channel /Lobby/
[cmd] main - "Guest" (guest) left /Lobby/
[cmd] main - ok
[evt] main - Disconnected
)"},
    };
    expectGolden(services, log, cases);
}

TEST_F(GoldenTest, KicksLogoutAndTimeouts) {
    const std::vector<GoldenCase> cases = {
        {"17_kick_self_and_timeouts.txt", "A", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - User "Guest" (guest) logged in
[cmd] main - Joined /Lobby/
[cmd] main - "Admin" (admin) joined /Lobby/
[cmd] main - ok
[evt] main - "Guest" (guest) joined /Lobby/
== 1. kick from the channel (kick userid= chanid=): the guest gets kicked (with chanid),
[cmd] main - "Guest" (guest) left /Lobby/
[cmd] main - ok
== kicking a user who is not in that channel -> 3006; a guest may not kick -> 2006
[cmd] main - *** Error 3006: User not found
== 2. kick from the server while in a channel: kicked (no chanid), left, removeuser,
[evt] main - "Guest" (guest) joined /Lobby/
[cmd] main - "Guest" (guest) left /Lobby/
[cmd] main - User "Guest" (guest) logged out
[cmd] main - ok
== and can log in again (same userid as in its welcome line)
[evt] main - User "Guest" (guest) logged in
== 3. kick from the server while not in a channel: kicked, loggedout
[cmd] main - User "Guest" (guest) logged out
[cmd] main - ok
[evt] main - User "Guest" (guest) logged in
[evt] main - "Guest" (guest) joined /Lobby/
== 4. the admin logs out: it leaves its channel, then gets a bare loggedout
[cmd] main - Left channel /Lobby/
[cmd] main - "Admin" (admin) left /Lobby/
[cmd] main - You are logged out
[cmd] main - ok
[cmd] main - *** Error 3000: Not logged in
[cmd] main - *** Error 3000: Not logged in
== second login on the same connection
[evt] main - Login successful (server version 5.23.0.5202)
== 5. timeouts: only ping (or UDP keep-alive) resets the server's idle timer.
[evt] main - "Guest" (guest): status message "still here 1"
[evt] main - "Guest" (guest): status message "still here 2"
[evt] main - "Guest" (guest): status message "still here 3"
[evt] main - "Guest" (guest): status message "still here 4"
[evt] main - "Guest" (guest): status message "still here 5"
[evt] main - "Guest" (guest) left /Lobby/
[evt] main - User "Guest" (guest) logged out
[cmd] main - pong
[evt] main - Disconnected
)"},
        {"17_kick_self_and_timeouts.txt", "G", R"(
== login
[evt] main - Connected
[evt] main - Login successful (server version 5.23.0.5202)
[evt] main - "Admin" (admin) joined /Lobby/
[cmd] main - Joined /Lobby/
[cmd] main - "Guest" (guest) joined /Lobby/
[cmd] main - ok
== 1. kick from the channel (kick userid= chanid=): the guest gets kicked (with chanid),
[evt] main - "Admin" (admin) has kicked you from the channel
[evt] main - Left channel /Lobby/
[evt] main - "Guest" (guest) left /Lobby/
== kicking a user who is not in that channel -> 3006; a guest may not kick -> 2006
[cmd] main - *** Error 2006: Command not authorized
== 2. kick from the server while in a channel: kicked (no chanid), left, removeuser,
[cmd] main - Joined /Lobby/
[cmd] main - "Guest" (guest) joined /Lobby/
[cmd] main - ok
[evt] main - "Admin" (admin) has kicked you from the server
[evt] main - Left channel /Lobby/
[evt] main - "Guest" (guest) left /Lobby/
[evt] main - You are logged out
== the TCP connection stays open, not logged in
[cmd] main - pong
[cmd] main - *** Error 3000: Not logged in
== and can log in again (same userid as in its welcome line)
[evt] main - Login successful (server version 5.23.0.5202)
== 3. kick from the server while not in a channel: kicked, loggedout
[evt] main - "Admin" (admin) has kicked you from the server
[evt] main - You are logged out
[evt] main - Login successful (server version 5.23.0.5202)
[cmd] main - Joined /Lobby/
[cmd] main - "Guest" (guest) joined /Lobby/
[cmd] main - ok
== 4. the admin logs out: it leaves its channel, then gets a bare loggedout
[evt] main - "Admin" (admin) left /Lobby/
[evt] main - Admin "Admin" (admin) logged out
== second login on the same connection
[evt] main - Admin "Admin" (admin) logged in
== 5. timeouts: only ping (or UDP keep-alive) resets the server's idle timer.
[cmd] main - pong
[evt] main - "Guest" (guest): status message "still here 1"
[evt] main - ok
[evt] main - "Guest" (guest): status message "still here 2"
[evt] main - ok
[evt] main - "Guest" (guest): status message "still here 3"
[evt] main - ok
[evt] main - "Guest" (guest): status message "still here 4"
[evt] main - ok
[evt] main - "Guest" (guest): status message "still here 5"
[evt] main - ok
[evt] main - Disconnected
)"},
    };
    expectGolden(services, log, cases);
}

// ---- the model the replays leave behind ----

TEST_F(GoldenTest, ReplayedModelFollowsTheServer) {
    {
        // The guest of recording 3, kicked off the server and logged in again (no end of
        // connection replayed): the own record is the one in users, inside Lobby again.
        Replay replay(services, log, "03_two_clients.txt", "G", false);
        replay.run();
        auto& s = *replay.server;
        auto lock = s.lockModel();
        EXPECT_EQ(s.state(), ServerState::loggedIn);
        EXPECT_TRUE(s.manualCM.load());  // kicked off the server with autoLogin 0
        ASSERT_TRUE(s.me);
        EXPECT_EQ(s.me, s.users.at("5"));
        EXPECT_EQ(s.me->str("chanid"), "2");
        EXPECT_EQ(s.me->str("statusmsg"), "away for lunch");
        EXPECT_EQ(s.users.at("4")->str("chanid"), "2");
        EXPECT_EQ(s.channels.size(), 2u);
    }
    {
        // The admin of recording 13: the channels removed on the way are gone, the guest is still
        // known but in no channel, and the own record is the welcome's.
        Replay replay(services, log, "13_channel_admin.txt", "A", false);
        replay.run();
        auto& s = *replay.server;
        auto lock = s.lockModel();
        std::vector<std::string> channels;
        for (const auto& [id, rec] : s.channels) channels.push_back(id + " " + rec.str("channel"));
        EXPECT_EQ(channels, (Texts{"1 /", "2 /Lobby/"}));
        ASSERT_EQ(s.users.size(), 2u);
        EXPECT_FALSE(s.users.at("77")->contains("chanid"));
        EXPECT_FALSE(s.users.at("77")->contains("temporary"));
        EXPECT_EQ(s.me, s.users.at("76"));
        EXPECT_EQ(s.info.str("servername"), "TT Peer Test Server");
    }
    {
        // The admin of recording 17 logged out and in again on the same connection.
        Replay replay(services, log, "17_kick_self_and_timeouts.txt", "A", false);
        replay.run();
        auto& s = *replay.server;
        auto lock = s.lockModel();
        EXPECT_EQ(s.state(), ServerState::loggedIn);
        EXPECT_EQ(s.me, s.users.at("87"));
        EXPECT_EQ(s.me->str("nickname"), "Admin");
        EXPECT_EQ(s.users.count("88"), 0u);  // timed out
    }
    {
        // Every recording ends with the end of the connection, which empties the model.
        Replay replay(services, log, "16_messages.txt", "G");
        replay.run();
        auto& s = *replay.server;
        auto lock = s.lockModel();
        EXPECT_EQ(s.state(), ServerState::disconnected);
        EXPECT_TRUE(s.info.empty() && s.channels.empty() && s.users.empty() && s.files.empty());
        EXPECT_FALSE(s.me);
    }
}

// ---- login ----

TEST_F(GoldenTest, LoginBurstIsQuietUntilOk) {
    auto s = connectedServer();
    EXPECT_EQ(takeLog(), (Texts{"[evt] main - Connected"}));
    s->setState(ServerState::loggingIn);
    s->processLine("accepted userid=2 nickname=\"Me\" username=\"me\" usertype=2 userrights=15990783\n");
    s->processLine("serverupdate servername=\"Big\" usertimeout=60 version=\"5.23.0.5202\"\n");
    s->processLine("addchannel channel=\"/\" chanid=1 parentid=0\n");
    for (int c = 2; c <= 40; ++c)
        s->processLine("addchannel chanid=" + std::to_string(c) + " parentid=1 name=\"Room " +
                       std::to_string(c) + "\"\n");
    for (int u = 10; u < 35; ++u)
        s->processLine("loggedin userid=" + std::to_string(u) + " nickname=\"U" + std::to_string(u) + "\"\n");
    for (int u = 10; u < 22; ++u)
        s->processLine("adduser userid=" + std::to_string(u) + " chanid=" + std::to_string(u - 8) + "\n");
    s->processLine("addfile filename=\"a.txt\" fileid=1 owner=\"x\" chanid=2\n");
    EXPECT_EQ(takeLog(), Texts{});
    s->processLine("ok\n");
    EXPECT_EQ(takeLog(), (Texts{"[evt] main - Login successful (server version 5.23.0.5202)"}));
    auto lock = s->lockModel();
    EXPECT_EQ(s->channels.size(), 40u);
    EXPECT_EQ(s->channels.at("40").str("channel"), "/Room 40/");
    EXPECT_EQ(s->users.size(), 26u);
    EXPECT_EQ(s->users.at("21")->str("chanid"), "13");
    EXPECT_FALSE(s->users.at("21")->contains("temporary"));
    EXPECT_EQ(s->files.count("2:a.txt"), 1u);
    EXPECT_EQ(s->state(), ServerState::loggedIn);
    EXPECT_TRUE(s->ev_loggedIn.isSet());
    EXPECT_EQ(s->logintime, clock);
}

TEST_F(GoldenTest, ChangesAndErrorsAreNotHeldBackDuringLogin) {
    auto s = connectedServer();
    s->setState(ServerState::loggingIn);
    s->processLine("addchannel channel=\"/\" chanid=1 parentid=0\n");
    s->processLine("addchannel chanid=2 parentid=1 name=\"Lobby\" topic=\"a\"\n");
    s->processLine("loggedin userid=10 nickname=\"Bob\" username=\"bob\"\n");
    takeLog();
    s->processLine("updatechannel chanid=2 parentid=1 name=\"Lobby\" topic=\"b\"\n");
    s->processLine("updateuser userid=10 nickname=\"Bobby\" username=\"bob\"\n");
    s->processLine("joined chanid=2\n");
    s->processLine("left chanid=2\n");
    s->processLine("messagedeliver type=3 srcuserid=10 content=\"hi\"\n");
    EXPECT_EQ(takeLog(), (Texts{"[evt] main - /Lobby/: topic changed from \"a\" to \"b\"",
                                "[evt] main - \"Bob\" (bob): nickname changed to \"Bobby\"",
                                "[evt] main - Joined /Lobby/", "[evt] main - Left channel /Lobby/",
                                "[evt] main - !\"Bobby\" (bob)! hi"}));
    // An error ends the login: the waiting login is woken and the state tells it what happened.
    s->processLine("error number=2002 message=\"Invalid username or password\" param=\"password\"\n");
    EXPECT_EQ(takeLog(),
              (Texts{"[evt] main - *** Error 2002: Invalid username or password, param=password"}));
    EXPECT_EQ(s->state(), ServerState::loginError);
    EXPECT_TRUE(s->ev_loggedIn.isSet());
    // Outside a login an error changes no state.
    s->ev_loggedIn.clear();
    s->setState(ServerState::loggedIn);
    s->processLine("error number=3000 message=\"Not logged in\"\n");
    EXPECT_EQ(s->state(), ServerState::loggedIn);
    EXPECT_FALSE(s->ev_loggedIn.isSet());
}

TEST_F(GoldenTest, OkOutsideALoginIsShownAsTheLine) {
    auto s = connectedServer();
    logIn(*s);
    takeLog();
    s->processLine("ok\n");
    s->waitID = 5;
    s->processLine("ok\r\n");
    s->processLine("pong\n");
    s->processLine("end id=5\n");
    s->processLine("ok\n");
    EXPECT_EQ(takeLog(),
              (Texts{"[evt] main - ok", "[cmd] main - ok", "[cmd] main - pong", "[evt] main - ok"}));
    EXPECT_EQ(s->waitID.load(), 0);
    EXPECT_TRUE(s->ev_idblockDone.isSet());
    EXPECT_EQ(s->state(), ServerState::loggedIn);
}

TEST_F(GoldenTest, RightsWarningsAfterAccepted) {
    struct Case {
        const char* rights;  // nullptr: no userrights in the line
        Texts expected;
    };
    const std::vector<Case> cases = {
        {"15990783", {}},
        {"3", {}},
        {"2", {"[evt] main - Warning: Multiple logins disallowed"}},
        {"1", {"[evt] main - Warning: Unable to see channel participants"}},
        {"0",
         {"[evt] main - Warning: Multiple logins disallowed",
          "[evt] main - Warning: Unable to see channel participants"}},
        {"12582912",
         {"[evt] main - Warning: Multiple logins disallowed",
          "[evt] main - Warning: Unable to see channel participants"}},
        {nullptr, {}},
        {"lots", {}},
    };
    for (const auto& c : cases) {
        auto s = connectedServer();
        takeLog();
        s->setState(ServerState::loggingIn);
        s->processLine(std::string("accepted userid=2 nickname=\"Me\"") +
                       (c.rights ? std::string(" userrights=") + c.rights : "") + "\n");
        EXPECT_EQ(takeLog(), c.expected) << (c.rights ? c.rights : "none");
        auto lock = s->lockModel();
        ASSERT_TRUE(s->me);
        EXPECT_EQ(s->me->str("nickname"), "Me");
        EXPECT_EQ(s->me, s->users.at("2"));
    }
}

// ---- users and channels ----

TEST_F(GoldenTest, TemporaryUsersComeAndGoWithTheirChannel) {
    auto s = connectedServer();
    logIn(*s);
    takeLog();
    // Zed was never seen logging in (the client lacks the right to see all users).
    s->processLine("adduser userid=20 nickname=\"Zed\" username=\"zed\" chanid=2\n");
    {
        auto lock = s->lockModel();
        ASSERT_EQ(s->users.count("20"), 1u);
        EXPECT_TRUE(s->users.at("20")->contains("temporary"));
    }
    s->processLine("removeuser userid=20 chanid=2\n");
    // Bob was seen logging in: leaving only takes his channel away.
    s->processLine("removeuser userid=10 chanid=2\n");
    s->processLine("adduser userid=10 nickname=\"Bob\" username=\"bob\" chanid=3\n");
    // An update about an unseen user makes a temporary record without a report.
    s->processLine("updateuser userid=21 nickname=\"Quiet\" statusmode=1\n");
    s->processLine("updateuser userid=21 nickname=\"Quieter\" statusmode=1\n");
    s->processLine("removeuser userid=21 chanid=3\n");
    EXPECT_EQ(takeLog(), (Texts{
                             "[evt] main - \"Zed\" (zed) joined /Lobby/",
                             "[evt] main - \"Zed\" (zed) left /Lobby/",
                             "[evt] main - \"Bob\" (bob) left /Lobby/",
                             "[evt] main - \"Bob\" (bob) joined /Lobby/Quiet/",
                             "[evt] main - \"Quiet\": nickname changed to \"Quieter\"",
                             "[evt] main - \"Quieter\" left /Lobby/Quiet/",
                         }));
    auto lock = s->lockModel();
    EXPECT_EQ(s->users.count("20"), 0u);
    EXPECT_EQ(s->users.count("21"), 0u);
    ASSERT_EQ(s->users.count("10"), 1u);
    EXPECT_EQ(s->users.at("10")->str("chanid"), "3");
    EXPECT_FALSE(s->users.at("10")->contains("temporary"));
}

TEST_F(GoldenTest, OwnLogoutKeepsFilesAndServerInfo) {
    auto s = connectedServer();
    logIn(*s);
    takeLog();
    AttrDict infoBefore;
    {
        auto lock = s->lockModel();
        infoBefore = s->info;
    }
    s->processLine("loggedout\n");
    EXPECT_EQ(takeLog(), (Texts{"[evt] main - You are logged out"}));  // autoLogin 0: no reconnection
    auto lock = s->lockModel();
    EXPECT_EQ(s->state(), ServerState::connected);
    EXPECT_TRUE(s->channels.empty());
    EXPECT_TRUE(s->users.empty());
    ASSERT_TRUE(s->me);
    EXPECT_EQ(s->me->entries(), (std::vector<AttrDict::Entry>{{"userid", "2"}}));
    EXPECT_EQ(s->info, infoBefore);
    EXPECT_EQ(s->info.size(), infoBefore.size());
    EXPECT_EQ(s->files.count("2:rules.txt"), 1u);
    EXPECT_FALSE(s->ev_loggedIn.isSet());
    EXPECT_TRUE(s->ev_loggedOut.isSet());
}

TEST_F(GoldenTest, KicksAndAutomaticReconnection) {
    // Reconnections are scheduled but never carried out here.
    services->reconnectDelay = 3600;
    services->connectRetryDelay = 3600;
    struct Case {
        int autoLogin;
        const char* kick;
        Texts reports;  // the kick, then the end of the connection
        bool manualCM;
    };
    const std::vector<Case> cases = {
        {1,
         "kicked kickerid=10 chanid=2",
         {"[evt] main - \"Bob\" (bob) has kicked you from the channel", "[evt] main - Disconnected",
          "[evt] main - Reconnecting"},
         false},
        {1,
         "kicked kickerid=10",
         {"[evt] main - \"Bob\" (bob) has kicked you from the server", "[evt] main - Disconnected"},
         true},
        {1,
         "kicked kickerid=10 chanid=\"\"",
         {"[evt] main - \"Bob\" (bob) has kicked you from the server", "[evt] main - Disconnected"},
         true},
        {2,
         "kicked kickerid=10",
         {"[evt] main - \"Bob\" (bob) has kicked you from the server", "[evt] main - Disconnected",
          "[evt] main - Reconnecting"},
         false},
        {0,
         "kicked kickerid=99",
         {"[evt] main - <userid 99> has kicked you from the server", "[evt] main - Disconnected"},
         true},
        {0,
         "kicked kickerid=0 chanid=3",
         {"[evt] main - <userid 0> has kicked you from the channel", "[evt] main - Disconnected"},
         false},
    };
    for (const auto& c : cases) {
        auto s = connectedServer();
        s->autoLogin = c.autoLogin;
        logIn(*s);
        takeLog();
        s->processLine(std::string(c.kick) + "\n");
        EXPECT_EQ(s->manualCM.load(), c.manualCM) << c.kick << " autoLogin " << c.autoLogin;
        s->processLine("_disconnected_\n");
        EXPECT_EQ(takeLog(), c.reports) << c.kick << " autoLogin " << c.autoLogin;
        EXPECT_EQ(s->state(), ServerState::disconnected);
        s->terminate();
    }
}

TEST_F(GoldenTest, FileOffersAndStatistics) {
    auto s = connectedServer();
    logIn(*s);
    takeLog();
    s->processLine(
        "addfile filename=\"notes.txt\" filesize=12 fileid=2 owner=\"bob\" chanid=3 uploadtime=1\n");
    {
        auto lock = s->lockModel();
        ASSERT_EQ(s->files.count("3:notes.txt"), 1u);
        EXPECT_EQ(s->files.at("3:notes.txt").str("filesize"), "12");
    }
    s->processLine("removefile filename=\"rules.txt\" chanid=2\n");
    s->processLine(
        "stats totaltx=0 totalrx=12 voicetx=0 usersserved=2 uptime=1180 filestx=0 filesrx=0 desktoprx=0\n");
    EXPECT_EQ(takeLog(),
              (Texts{
                  "[evt] main - bob sent to /Lobby/Quiet/ file notes.txt (id 2)",
                  "[evt] main - File rules.txt removed from /Lobby/",
                  "[evt] main - Server statistics:\n    totaltx: 0\n    totalrx: 12\n    voicetx: 0\n"
                  "    usersserved: 2\n    uptime: 1180\n    filestx: 0\n    filesrx: 0\n"
                  "    desktoprx: 0",
              }));
    auto lock = s->lockModel();
    EXPECT_EQ(s->files.count("2:rules.txt"), 0u);
    EXPECT_EQ(s->files.size(), 1u);
}

// ---- the dispatcher ----

TEST_F(GoldenTest, LinesThatCannotBeHandledAreReportedAndChangeNothing) {
    auto s = connectedServer();
    logIn(*s);
    takeLog();
    struct Case {
        std::string line;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"\n", "Invalid line: "},
        {"   \r\n", "Invalid line: "},
        {"x=1 y=2\n", "Invalid line: x=1 y=2"},
        {"addchannel chanid=9 name=\"open\n", "Invalid line: addchannel chanid=9 name=\"open"},
        {"adduser userid=5 \\\n", "Invalid line: adduser userid=5 \\"},
        {"123 a=1\n", "Invalid line: 123 a=1"},
        {"__ a=1\n", "Invalid line: __ a=1"},
        {"foo-bar a=1\n", "Invalid line: foo-bar a=1"},
        {"\xc3\xa9p\xc3\xa9\x65 a=1\n", "Invalid line: \xc3\xa9p\xc3\xa9\x65 a=1"},
        {"frobnicate a=1\n", "Unrecognized line: frobnicate a=1"},
        {"OK\n", "Unrecognized line: OK"},
        {"_connected\n", "Unrecognized line: _connected"},
        {"removechannel chanid=99\n", "Event dispatch failure: removechannel chanid=99"},
        {"updatechannel chanid=99 topic=\"x\"\n",
         "Event dispatch failure: updatechannel chanid=99 topic=\"x\""},
        {"removeuser userid=99 chanid=2\n", "Event dispatch failure: removeuser userid=99 chanid=2"},
        {"removeuser userid=10 chanid=99\n", "Event dispatch failure: removeuser userid=10 chanid=99"},
        {"loggedout userid=99\n", "Event dispatch failure: loggedout userid=99"},
        {"removefile chanid=2 filename=\"none.txt\"\n",
         "Event dispatch failure: removefile chanid=2 filename=\"none.txt\""},
        {"adduser userid=30 nickname=\"New\" chanid=99\n",
         "Event dispatch failure: adduser userid=30 nickname=\"New\" chanid=99"},
        {"adduser userid=10 chanid=99\n", "Event dispatch failure: adduser userid=10 chanid=99"},
        {"joined chanid=99\n", "Event dispatch failure: joined chanid=99"},
        {"left\n", "Event dispatch failure: left"},
        {"addfile filename=\"x\" fileid=3 owner=\"o\" chanid=99\n",
         "Event dispatch failure: addfile filename=\"x\" fileid=3 owner=\"o\" chanid=99"},
        // Markers of replies nobody waits for any more are shown as they came.
        {"end id=7\n", "main - end id=7"},
        {"begin id=7\n", "main - begin id=7"},
        {"pong\n", "main - pong"},
    };
    std::string modelBefore;
    auto modelText = [&] {
        auto lock = s->lockModel();
        std::string text;
        for (const auto& [id, rec] : s->channels) text += id + ":" + makeline(std::string("c"), rec) + "\n";
        for (const auto& [id, rec] : s->users) text += id + ":" + makeline(std::string("u"), *rec) + "\n";
        for (const auto& [id, rec] : s->files) text += id + ":" + makeline(std::string("f"), rec) + "\n";
        return text;
    };
    modelBefore = modelText();
    for (const auto& c : cases) {
        s->processLine(c.line);
        const std::string prefix = c.report.rfind("main - ", 0) == 0 ? "[evt] " : "[evt] main - ";
        EXPECT_EQ(takeLog(), Texts{prefix + c.report}) << c.line;
        EXPECT_EQ(modelText(), modelBefore) << c.line;
    }
    EXPECT_EQ(s->state(), ServerState::loggedIn);
}

// Records the application's hook calls.
class HookedServer : public TeamtalkServer {
  public:
    using TeamtalkServer::TeamtalkServer;
    void hookEvents(ParmLine& line, bool afterDispatch) override {
        calls.push_back((afterDispatch ? "after " : "before ") + line.line());
    }
    Texts calls;
};

TEST_F(GoldenTest, HooksSurroundEachDispatchButNotTheAwaitedMarkers) {
    auto s = std::make_shared<HookedServer>("127.0.0.1", std::nullopt, "main", AttrDict{}, services);
    s->setState(ServerState::connected);
    for (const char* line : {"ok", "x=1", "frobnicate", "9lives", "removechannel chanid=4"})
        s->processLine(line);
    EXPECT_EQ(s->calls, (Texts{"before ok", "after ok", "before frobnicate", "before 9lives",
                               "before removechannel chanid=4", "after removechannel chanid=4"}));
    s->calls.clear();
    s->waitID = 7;
    for (const char* line : {"begin id=7", "ok", "end id=3", "end id=7", "end id=7"}) s->processLine(line);
    EXPECT_EQ(s->calls, (Texts{"before ok", "after ok", "before end id=3", "after end id=3",
                               "before end id=7", "after end id=7"}));
    EXPECT_EQ(takeLog(),
              (Texts{"[evt] main - ok", "[evt] main - Invalid line: x=1",
                     "[evt] main - Unrecognized line: frobnicate", "[evt] main - Invalid line: 9lives",
                     "[evt] main - Event dispatch failure: removechannel chanid=4", "[cmd] main - ok",
                     "[cmd] main - end id=3", "[evt] main - end id=7"}));
}

// ---- versions and rights ----

TEST_F(GoldenTest, VersionComparison) {
    struct Case {
        const char* version;
        const char* comparable;
    };
    const std::vector<Case> cases = {
        {"5.15", "00005.00015.00000.00000"},
        {"5.9", "00005.00009.00000.00000"},
        {"5.23.0.5202", "00005.00023.00000.05202"},
        {"4", "00004.00000.00000.00000"},
        {"1.2.3.4.5", "00001.00002.00003.00004.00005"},
        {"5.123456", "00005.123456.00000.00000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TeamtalkServer::comparableVersion(c.version), c.comparable) << c.version;
    EXPECT_LT(TeamtalkServer::comparableVersion("5.9"), TeamtalkServer::comparableVersion("5.15"));
    EXPECT_LT(TeamtalkServer::comparableVersion("5.14.0.1"), TeamtalkServer::comparableVersion("5.15"));
    EXPECT_LT(TeamtalkServer::comparableVersion("5.15"), TeamtalkServer::comparableVersion("5.15.0.1"));
    for (const char* bad : {"5.x", "", "5..1", "5.1b"})
        EXPECT_THROW(TeamtalkServer::comparableVersion(bad), ValueError) << bad;
}

TEST_F(GoldenTest, UserRightsForOldServers) {
    struct Case {
        const char* version;  // nullptr: none known
        std::string text, adjustedText;
        long long number, adjustedNumber;
    };
    const std::vector<Case> cases = {
        {"5.14.0.1", "3", "12582915", 3, 12582915},
        {"5.9", "0", "12582912", 0, 12582912},
        {"5.14.0.1", "12582915", "12582915", 12582915, 12582915},
        {"5.15", "3", "3", 3, 3},
        {"5.23.0.5202", "3", "3", 3, 3},
        {nullptr, "3", "3", 3, 3},
        {"5.14", "plenty", "plenty", 7, 12582919},
        {"garbled", "3", "3", 3, 3},
    };
    for (const auto& c : cases) {
        auto s = connectedServer();
        {
            auto lock = s->lockModel();
            if (c.version) s->info.set("version", std::string(c.version));
        }
        const std::string what = c.version ? c.version : "none";
        EXPECT_EQ(s->adjustedUserRights(c.text), c.adjustedText) << what;
        EXPECT_EQ(s->adjustedUserRights(c.number), c.adjustedNumber) << what;
    }
}

}  // namespace
}  // namespace orvane::test
