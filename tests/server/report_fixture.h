// Test fixture for the server object's reports and summaries: a server named "main" that is never
// connected, its two outputs captured, a settable clock, and options read from a private folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/conf.h"
#include "protocol/attrdict.h"
#include "server/teamtalk_server.h"
#include "support_lib/testutil.h"

namespace orvane::test {

class ReportFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("orvane_defaults.ini", "[Options]\nnickLimit = 0\n");
        dir_.write("orvane.ini", "");  // portable: options in this folder
        Conf::instance().initIn(dir_.path(), "orvane");
        services = std::make_shared<ServerServices>();
        services->write = [this](const std::string& t) { out.push_back(t); };
        services->writeEvent = [this](const std::string& t) { events.push_back(t); };
        services->clock = [this] { return clock; };
        services->option = [](const std::string& name, const std::string& section) {
            return conf().optGet(name, section);
        };
        s = std::make_shared<TeamtalkServer>("127.0.0.1", std::nullopt, "main", AttrDict{}, services);
    }

    void TearDown() override { conf().optSet("nickLimit", std::nullopt); }

    // Adds (or replaces) a user record under its id.
    UserPtr addUser(const std::string& id, AttrDict rec) {
        auto lock = s->lockModel();
        rec.set("userid", id);
        auto user = std::make_shared<AttrDict>(std::move(rec));
        s->users[id] = user;
        return user;
    }

    // Adds a channel the way the event handlers do, so that its path is computed.
    void addChannel(const std::string& id, const std::string& parent, const std::string& name) {
        auto lock = s->lockModel();
        s->updateParms("", s->channels[id], AttrDict{{"chanid", id}, {"parentid", parent}, {"name", name}},
                       true);
    }

    // Makes user `id` the own user.
    void setMe(const std::string& id) {
        auto lock = s->lockModel();
        s->me = s->users.at(id);
        s->info.set("userid", id);
    }

    // Captured texts, each emptied when taken.
    std::vector<std::string> takeEvents() { return std::exchange(events, {}); }
    std::vector<std::string> takeOut() { return std::exchange(out, {}); }

    TempDir dir_;
    // What the servers of a test get; a test may change it before it makes a server.
    std::shared_ptr<ServerServices> services;
    std::shared_ptr<TeamtalkServer> s;
    std::vector<std::string> out, events;
    double clock = 1000.0;
};

}  // namespace orvane::test
