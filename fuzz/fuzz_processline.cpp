// Feeds arbitrary lines to a server object's line handler after a canned login, so that every
// event handler meets garbage with a filled model; then reads the model the way commands do
// (display names, summaries, join links). Outputs are discarded. A control line "#wait N" makes
// the server await the reply to command N (so replies and markers take their other paths).
// Failures the program reports as errors (orvane::Error) are expected; anything else that escapes,
// and every sanitizer finding, is a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "config/conf.h"
#include "server/teamtalk_server.h"
#include "support/errors.h"

namespace {

using namespace orvane;

const char* const kLogin[] = {
    "_connected_ ipaddr=\"127.0.0.1\" tcpport=10333",
    "welcome userid=2 servername=\"Fuzz\" maxusers=1000 usertimeout=60 protocol=\"5.14\"",
    "accepted userid=2 nickname=\"Admin\" ipaddr=\"127.0.0.1\" username=\"admin\" usertype=2 "
    "userrights=15990783 "
    "cmdflood=[0,0]",
    "serverupdate servername=\"Fuzz\" maxusers=1000 usertimeout=60 motd=\"Hi\\nthere\" logevents=134217727 "
    "udpport=10333 version=\"5.23.0.5202\"",
    "addchannel channel=\"/\" chanid=1 parentid=0 protected=0 type=1",
    "addchannel channel=\"/Lobby/\" chanid=2 parentid=1 name=\"Lobby\" topic=\"t\" password=\"pw\" type=1 "
    "operators=[5]",
    "addchannel channel=\"/Lobby/Quiet/\" chanid=3 parentid=2 name=\"Quiet\"",
    "loggedin userid=2 nickname=\"Admin\" username=\"admin\" ipaddr=\"127.0.0.1\" statusmode=0 usertype=2 "
    "sublocal=271 subpeer=271 clientname=\"probe\" version=\"5.13\" packetprotocol=1",
    "loggedin userid=5 nickname=\"Guest\" username=\"guest\" udpaddr=\"[::1]:5000\" statusmode=4097 "
    "statusmsg=\"away\" usertype=1 clientname=\"TeamTalk\" version=\"5.8.1\" packetprotocol=0",
    "adduser userid=5 nickname=\"Guest\" username=\"guest\" chanid=2 statusmode=4097 usertype=1",
    "adduser userid=7 nickname=\"\" chanid=3",
    "addfile filename=\"a.txt\" filesize=5 fileid=1 owner=\"admin\" chanid=2",
    "ok",
};

ServicesPtr g_services;

void init() {
    char dirTemplate[] = "/tmp/orvane_fuzz_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) std::abort();
    std::ofstream(std::string(dir) + "/orvane_defaults.ini") << "[Options]\nnickLimit = 5\n";
    std::ofstream(std::string(dir) + "/orvane.ini") << "";  // portable: options in this folder
    Conf::instance().initIn(dir, "orvane");
    auto services = std::make_shared<ServerServices>();
    services->write = [](const std::string&) {};
    services->writeEvent = [](const std::string&) {};
    services->option = [](const std::string& name, const std::string& section) {
        return conf().optGet(name, section);
    };
    // Reconnections are scheduled but never carried out.
    services->reconnectDelay = 1e6;
    services->connectRetryDelay = 1e6;
    g_services = services;
}

template <class F>
void expectingErrors(F&& f) {
    try {
        f();
    } catch (const Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (init(), true);
    (void)ready;
    if (size < 1) return 0;

    AttrDict loginParms{
        {"nickname", "Fuzz"}, {"statusmode", "4096"}, {"gender", "f"}, {"channel", "/Lobby/"}};
    auto s = std::make_shared<TeamtalkServer>("127.0.0.1", 10333, "fz", loginParms, g_services);
    s->autoLogin = data[0] % 3;
    for (std::size_t i = 0; i < std::size(kLogin); ++i) {
        if (i == 2) s->setState(ServerState::loggingIn);  // the login line went out after the welcome
        s->processLine(std::string(kLogin[i]) + "\n");
    }

    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string line(input.substr(start, end - start));
        start = end + 1;
        if (line.rfind("#wait ", 0) == 0) {
            s->waitID = std::atoi(line.c_str() + 6) & 0xff;
            continue;
        }
        s->processLine(line + "\n");
    }

    // What commands read from the model afterwards.
    {
        auto lock = s->lockModel();
        for (const auto& entry : s->users) {
            const UserPtr user = entry.second;
            expectingErrors([&] { (void)s->nonEmptyNickname(*user, "tdc"); });
        }
        for (const auto& entry : s->channels) {
            const std::string id = entry.first;
            expectingErrors([&] { (void)s->channelname(id); });
        }
        expectingErrors([&] { (void)s->adjustedUserRights(s->info.str("userrights")); });
        expectingErrors([&] { (void)s->makeTTString(nullptr, std::string("2")); });
        expectingErrors([&] { (void)s->makeURLString(s->me.get(), std::string("2")); });
    }
    expectingErrors([&] { s->summarizeChannels("a"); });
    expectingErrors([&] { s->summarizeVersions(); });
    s->terminate();
    return 0;
}
