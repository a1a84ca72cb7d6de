// Shared set-up for the tests of matching, chat and information commands: options in a fresh
// folder, every console write captured, typed answers scripted, and an application object whose
// server model the test fills by hand (or logs into the in-process test server).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "config/conf.h"
#include "shell/console.h"
#include "shell/output.h"
#include "support_lib/scripted_console.h"
#include "support_lib/testutil.h"
#include "testserver/testserver.h"

namespace orvane::test {

class ChatInfoAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("COLUMNS", "250", 1);
        dir_.write("orvane_defaults.ini", "[Options]\nqueueMessages = 0\nspeakEvents = 0\n");
        dir_.write("orvane.ini", "");  // portable: options in this folder
        Conf::instance().initIn(dir_.path(), "orvane");
        console_.install();
        justOneCommand = false;
        app_ = std::make_unique<OrvaneCmd>(true, std::vector<std::string>{});
    }

    void TearDown() override {
        for (auto& s : servers_) s->terminate();
        servers_.clear();
        app_.reset();
        console_.uninstall();
    }

    // A server in the application's list, logged in by hand: its model is what the test puts in.
    std::shared_ptr<MyTeamtalkServer> addServer(const std::string& name) {
        auto s = std::make_shared<MyTeamtalkServer>(app_.get(), "127.0.0.1", 1, name, AttrDict{});
        s->setState(ServerState::loggedIn);
        app_->addServerForTest(s);
        servers_.push_back(s);
        return s;
    }

    // A server in the application's list that logs into the in-process test server.
    std::shared_ptr<MyTeamtalkServer> loginServer(const std::string& name, testserver::TestServer& ts) {
        auto s = std::make_shared<MyTeamtalkServer>(app_.get(), "127.0.0.1", ts.port(), name, AttrDict{});
        app_->addServerForTest(s);
        servers_.push_back(s);
        EXPECT_TRUE(s->login(false));
        EXPECT_TRUE(s->loggedIn());
        // The success report comes from the reader thread; let it arrive before the test reads output.
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> lock(outMutex_);
                if (out_.find("Login successful") != std::string::npos) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return s;
    }

    static void addChannel(MyTeamtalkServer& s, const std::string& id, const std::string& path,
                           AttrDict extra = {}) {
        auto lock = s.lockModel();
        AttrDict ch{{"chanid", id}, {"channel", path}};
        for (const auto& [k, v] : extra) ch.set(k, v);
        s.channels[id] = ch;
    }

    static UserPtr addUser(MyTeamtalkServer& s, const std::string& id, AttrDict fields) {
        auto lock = s.lockModel();
        auto u = std::make_shared<AttrDict>(AttrDict{{"userid", id}});
        for (const auto& [k, v] : fields) u->set(k, v);
        s.users[id] = u;
        return u;
    }

    static void setMe(MyTeamtalkServer& s, const std::string& id) {
        auto lock = s.lockModel();
        s.me = s.users.at(id);
    }

    // Answers for prompts, in order; nullopt is an end of input.
    void type(std::vector<std::optional<std::string>> lines) { console_.type(std::move(lines)); }
    std::string take() { return console_.take(); }

    TempDir dir_;
    std::unique_ptr<OrvaneCmd> app_;
    std::vector<std::shared_ptr<MyTeamtalkServer>> servers_;
    ScriptedConsole console_;
    std::mutex& outMutex_ = console_.mutex;
    std::string& out_ = console_.out;
    std::vector<std::string>& prompts_ = console_.prompts;
};

}  // namespace orvane::test
