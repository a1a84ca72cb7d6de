// Triggers and plug-ins of two servers at the same time: each server's event worker runs its
// trigger actions and the Lua handlers (which read the model, send, and run commands) while the
// other server's worker does the same and the command thread reloads the plug-ins. Under
// ThreadSanitizer a race on the Lua state, the registry or a model is reported even when the run
// happens to give the right answers; the answers check order and completeness per server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "config/conf.h"
#include "shell/command_context.h"
#include "shell/output.h"
#include "support/interrupt.h"
#include "support_lib/testutil.h"
#include "testserver/testserver.h"
#include "triggers/plugins.h"
#include "triggers/triggers.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr int kEvents = 150;

class PluginsConcurrentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("orvane_defaults.ini",
                   "[Options]\nqueueMessages = 0\nspeakEvents = 0\nstampInterval = -1\n");
        dir_.write("orvane.ini", "");
        Conf::instance().initIn(dir_.path(), "orvane");
        setCommandThread();
        justOneCommand = false;
        std::filesystem::create_directories(dir_.file("plugins"));
        // Reads the model and the event, answers on the wire, and runs a command.
        dir_.write("plugins/model.lua",
                   "local seen = {}\n"
                   "function Trigger(t)\n"
                   "  if t.event.event ~= 'messagedeliver' then return end\n"
                   "  local name = t.server.shortname\n"
                   "  seen[name] = (seen[name] or 0) + 1\n"
                   "  local bob = t.server.users[100]\n"
                   "  local n = 0\n"
                   "  for _ in pairs(t.server.users) do n = n + 1 end\n"
                   "  t.server:send(string.format('seen n=%s by=%s users=%d name=%s lobby=%s', "
                   "t.event.parms.content, bob.nickname, n, t:nameFromID(100), t.server.channels[2].name))\n"
                   "  if tonumber(t.event.parms.content) % 50 == 0 then t.runCommand('print ' .. name) end\n"
                   "end\n");
        app_ = std::make_unique<OrvaneCmd>(true, std::vector<std::string>{});
        Plugins::instance().attach(app_->scriptingPtr(), dir_.path());
        Plugins::instance().setCurrentServer([this] { return app_->currentShortname(); });
        ::testing::internal::CaptureStdout();
        Triggers::loadCustomCode();
    }

    void TearDown() override {
        for (auto& s : servers_) s->terminate();
        servers_.clear();
        Plugins::instance().detach();
        ::testing::internal::GetCapturedStdout();
        app_.reset();
        flushMessages(-1);
    }

    std::shared_ptr<MyTeamtalkServer> login(testserver::TestServer& ts, const std::string& name) {
        auto s = std::make_shared<MyTeamtalkServer>(app_.get(), "127.0.0.1", ts.port(), name,
                                                    AttrDict{{"nickname", "Tester"}});
        OrvaneCmd* app = app_.get();
        auto triggers = std::make_shared<Triggers>([app](const std::string& line) {
            ContextScope scope(CommandContext{false, std::nullopt});
            app->onecmd(line);
        });
        triggers->addMatch("echo", ParmLine("messagedeliver content=\"\\d+\""));
        triggers->addAction("echo", "send echo %(content)");
        s->setTriggers(triggers);
        app_->addServerForTest(s);
        servers_.push_back(s);
        EXPECT_TRUE(s->login(false));
        return s;
    }

    test::TempDir dir_;
    std::unique_ptr<OrvaneCmd> app_;
    std::vector<std::shared_ptr<MyTeamtalkServer>> servers_;
};

// The numbers that lines starting with `keyword` carry in their first parameter, in arrival order.
std::vector<int> numbersOf(const std::shared_ptr<testserver::Session>& s, const std::string& keyword,
                           const std::string& parm) {
    std::vector<int> out;
    for (const auto& l : s->received())
        if (l.rfind(keyword + " ", 0) == 0)
            if (auto v = testserver::paramOf(l, parm)) out.push_back(std::stoi(*v));
    return out;
}

TEST_F(PluginsConcurrentTest, TwoServersRunTriggersAndPluginsAtOnceWhilePluginsReload) {
    testserver::TestServer one, two;
    login(one, "srv1");
    login(two, "srv2");
    auto s1 = one.waitForSession(0), s2 = two.waitForSession(0);
    ASSERT_TRUE(s1 && s2);

    std::atomic<bool> go{false};
    auto burst = [&](const std::shared_ptr<testserver::Session>& s) {
        while (!go) std::this_thread::yield();
        for (int i = 1; i <= kEvents; ++i)
            s->sendLine("messagedeliver type=1 srcuserid=100 content=\"" + std::to_string(i) + "\"");
    };
    std::thread a(burst, s1), b(burst, s2);
    go = true;
    // Reloads replace the registry while handlers run; each event sees a whole registry.
    for (int i = 0; i < 3; ++i) {
        Triggers::loadCustomCode();
        std::this_thread::sleep_for(20ms);
    }
    a.join();
    b.join();

    for (const auto& s : {s1, s2}) {
        ASSERT_TRUE(
            s->waitForLine(testserver::lineStartsWith("seen n=" + std::to_string(kEvents) + " "), 60s));
        ASSERT_TRUE(s->waitForLine(testserver::lineEquals("echo content=" + std::to_string(kEvents)), 60s));
        std::vector<int> expected;
        for (int i = 1; i <= kEvents; ++i) expected.push_back(i);
        EXPECT_EQ(numbersOf(s, "echo", "content"), expected) << "trigger actions in arrival order";
        EXPECT_EQ(numbersOf(s, "seen", "n"), expected) << "plug-in handlers in arrival order";
        auto any = s->waitForLine(testserver::lineStartsWith("seen "), 1s);
        ASSERT_TRUE(any);
        EXPECT_EQ(*any, "seen n=1 by=Bob users=2 name=\"Bob\" (bob) lobby=Lobby");
    }
}

}  // namespace
}  // namespace orvane
