// The output path shared by event dispatch and the line editor: a server's I/O thread dispatches
// a burst of events (model lock, then reports through the output queue and the print lock) while
// the command thread keeps redrawing the prompt above them, as the editor does when woken (the
// prompt shows the server's channel and the held-message count). Under ThreadSanitizer an
// inverted lock order between the two sides is reported even when no run happens to freeze.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "config/conf.h"
#include "shell/console.h"
#include "shell/output.h"
#include "support/interrupt.h"
#include "support_lib/testutil.h"
#include "testserver/testserver.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class ThreadModelTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        dir_.write("orvane_defaults.ini", "[Options]\nqueueMessages = " + std::to_string(GetParam()) +
                                              "\nspeakEvents = 0\nstampInterval = -1\n");
        dir_.write("orvane.ini", "");  // portable: options in this folder
        Conf::instance().initIn(dir_.path(), "orvane");
        setCommandThread();
        justOneCommand = false;
        devnull_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        app_ = std::make_unique<OrvaneCmd>(true, std::vector<std::string>{});
    }

    void TearDown() override {
        Console::instance().endHeadlessForTest();
        Console::instance().setPromptSource(nullptr);
        for (auto& s : servers_) s->terminate();
        servers_.clear();
        app_.reset();
        flushMessages(-1);
        ::close(devnull_);
    }

    std::shared_ptr<MyTeamtalkServer> login(testserver::TestServer& ts, const std::string& name) {
        auto s = std::make_shared<MyTeamtalkServer>(app_.get(), "127.0.0.1", ts.port(), name,
                                                    AttrDict{{"nickname", "Tester"}});
        app_->addServerForTest(s);
        servers_.push_back(s);
        EXPECT_TRUE(s->login(false));
        return s;
    }

    static std::string nicknameOf(const std::shared_ptr<MyTeamtalkServer>& s, const std::string& userid) {
        auto lock = s->lockModel();
        auto it = s->users.find(userid);
        return it == s->users.end() ? std::string() : it->second->str("nickname");
    }

    test::TempDir dir_;
    int devnull_ = -1;
    std::unique_ptr<OrvaneCmd> app_;
    std::vector<std::shared_ptr<MyTeamtalkServer>> servers_;
};

TEST_P(ThreadModelTest, EventBurstsAndPromptRedrawsNeverWaitForEachOther) {
    testserver::TestServer ts;
    auto s = login(ts, "main");
    ASSERT_TRUE(s->loggedIn());
    auto session = ts.waitForSession(0);
    ASSERT_TRUE(session);

    Console::instance().setPromptSource([this] { return app_->prompt(); });
    Console::instance().beginHeadlessForTest(devnull_, app_->prompt());

    // Another user renames themselves 3,000 times; the own user moves between channels now and
    // then, so the prompt's channel changes too.
    const int renames = 3000;
    std::thread pusher([&] {
        const std::string me = std::to_string(session->userid());
        for (int i = 1; i <= renames; ++i) {
            session->sendLine("updateuser userid=100 nickname=\"Bob " + std::to_string(i) + "\" chanid=2");
            if (i % 500 == 0) session->sendLine("adduser userid=" + me + " chanid=" + (i % 1000 ? "2" : "1"));
        }
    });

    // The command thread redraws as the woken editor does, until the last rename is in the model
    // and the prompt shows the channel the own user was moved to last (the root).
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    const std::string last = "Bob " + std::to_string(renames);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        Console::instance().serviceForTest();
        done = nicknameOf(s, "100") == last && app_->prompt().find(" main/> ") != std::string::npos;
    }
    pusher.join();
    EXPECT_TRUE(done) << "the events stopped arriving; the prompt is " << app_->prompt();
}

INSTANTIATE_TEST_SUITE_P(QueuedAndPrinted, ThreadModelTest, ::testing::Values(0, 1));

}  // namespace
}  // namespace orvane
