// A soak of the connection commands: switch, login, logout, connect and disconnect, a thousand
// times over, on a plain and a TLS server in turn, while events keep arriving. Run under
// AddressSanitizer and ThreadSanitizer, it looks for the crash and the races such cycles could
// hide; the resident memory at the start and at the end is printed (it must stay flat).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "config/conf.h"
#include "shell/output.h"
#include "support_lib/scripted_console.h"
#include "support_lib/testutil.h"
#include "testserver/testcerts.h"
#include "testserver/testserver.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

long residentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// A server that answers a logout as a real one does.
std::unique_ptr<testserver::TestServer> peer(testserver::TestServer::Options options = {}) {
    auto ts = std::make_unique<testserver::TestServer>(options);
    ts->updateScript([](testserver::Script& s) {
        s.handlers["logout"] = [](testserver::Session&, const std::string&) {
            return std::vector<std::string>{"loggedout", "ok"};
        };
    });
    return ts;
}

// The two test servers run in a child process of their own, so that the resident memory measured
// here is the program's alone (the test server keeps every connection it served). Events keep
// coming from whichever connection has logged in. The child ends when the pipe closes.
struct ServersElsewhere {
    pid_t pid = -1;
    int plainPort = 0, tlsPort = 0;
    int control = -1;  // closing it ends the child

    ServersElsewhere() {
        const auto& certs = testserver::testCertificates();
        int ports[2], ctl[2];
        if (::pipe(ports) != 0 || ::pipe(ctl) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ports[0]);
            ::close(ctl[1]);
            testserver::TestServer::Options tls;
            tls.tls = true;
            tls.certFile = certs.serverCert;
            tls.keyFile = certs.serverKey;
            auto plainServer = peer(), tlsServer = peer(tls);
            const int both[2] = {plainServer->port(), tlsServer->port()};
            (void)!::write(ports[1], both, sizeof both);
            std::atomic<bool> stop{false};
            std::thread events([&] {
                for (int i = 0; !stop; ++i) {
                    for (auto* ts : {plainServer.get(), tlsServer.get()}) {
                        auto sessions = ts->sessions();
                        if (sessions.empty() || sessions.back()->closed()) continue;
                        const auto received = sessions.back()->received();
                        if (received.empty() || received.front().rfind("login ", 0) != 0) continue;
                        sessions.back()->sendLine("updateuser userid=100 nickname=\"Bob " + std::to_string(i % 9) +
                                                  "\"");
                    }
                    std::this_thread::sleep_for(2ms);
                }
            });
            char c;
            while (::read(ctl[0], &c, 1) > 0) {
            }
            stop = true;
            events.join();
            ::_exit(0);
        }
        ::close(ports[1]);
        ::close(ctl[0]);
        control = ctl[1];
        int both[2] = {0, 0};
        if (::read(ports[0], both, sizeof both) == sizeof both) {
            plainPort = both[0];
            tlsPort = both[1];
        }
        ::close(ports[0]);
    }
    ~ServersElsewhere() {
        if (control >= 0) ::close(control);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
};

TEST(Soak, ConnectionCommandsOverAndOver) {
    const char* env = std::getenv("ORVANE_SOAK_CYCLES");
    const int cycles = env ? std::atoi(env) : 1000;
    ServersElsewhere servers;
    ASSERT_GT(servers.tlsPort, 0);
    test::TempDir dir;
    dir.write("orvane_defaults.ini", "[Options]\nqueueMessages = 0\nspeakEvents = 0\n");
    dir.write("orvane.ini", "");
    Conf::instance().initIn(dir.path(), "orvane");
    ::setenv("SSL_CERT_FILE", testserver::testCertificates().caCert.c_str(), 1);
    test::ScriptedConsole console;
    console.install();
    justOneCommand = false;
    auto app = std::make_unique<OrvaneCmd>(true, std::vector<std::string>{});

    auto plain = std::make_shared<MyTeamtalkServer>(app.get(), "127.0.0.1", servers.plainPort, "plain",
                                                    AttrDict{{"nickname", "Soak"}});
    auto secure = std::make_shared<MyTeamtalkServer>(app.get(), "127.0.0.1", servers.tlsPort, "secure",
                                                     AttrDict{{"nickname", "Soak"}});
    secure->encrypted = true;
    app->addServerForTest(plain);
    app->addServerForTest(secure);

    long startKb = 0;
    int loggedIn = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (const auto& [name, server] : {std::pair{"plain", plain}, std::pair{"secure", secure}}) {
            app->onecmd(std::string("switch ") + name);
            app->onecmd("login");
            loggedIn += server->loggedIn();
            app->onecmd("logout");
            server->disconnect();
            app->onecmd("connect");
            // Now and then through the command itself (it waits half a second for the server).
            if (cycle % 200 == 0)
                app->onecmd("disconnect");
            else
                server->disconnect();
        }
        console.take();
        if (cycle == 0) startKb = residentKb();
    }
    const long endKb = residentKb();
    std::printf("soak: %d cycles on two servers; resident memory %.1f MB after the first, %.1f MB at the end\n",
                cycles, startKb / 1024.0, endKb / 1024.0);
    ::testing::Test::RecordProperty("residentKbStart", static_cast<int>(startKb));
    ::testing::Test::RecordProperty("residentKbEnd", static_cast<int>(endKb));
    EXPECT_EQ(loggedIn, 2 * cycles) << "every login succeeded";
    EXPECT_EQ(plain->state(), ServerState::disconnected);
    EXPECT_EQ(secure->state(), ServerState::disconnected);
    plain->terminate();
    secure->terminate();
    app.reset();
    console.uninstall();
}

}  // namespace
}  // namespace orvane
