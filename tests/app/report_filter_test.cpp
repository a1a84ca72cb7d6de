// The per-server report filter: which event reports a server's silent level lets through.
#include <gtest/gtest.h>

#include <string>

#include "app/my_server.h"

namespace orvane {
namespace {

TEST(ReportFilterTest, LevelsByEventKind) {
    struct Case {
        const char* keyword;  // "" for a report made outside event handling
        bool shown[4];        // at silent 0 to 3 for a server that is not the current one
    } cases[] = {
        {"", {true, true, true, true}},
        {"error", {true, true, true, true}},
        {"joined", {true, true, true, true}},
        {"left", {true, true, true, true}},
        {"kicked", {true, true, true, true}},
        {"stats", {true, true, true, true}},
        {"_connected_", {true, true, true, false}},
        {"_disconnected_", {true, true, true, false}},
        {"messagedeliver", {true, true, true, false}},
        {"serverupdate", {true, true, true, false}},
        {"adduser", {true, false, false, false}},
        {"ok", {true, false, false, false}},
        {"Joined", {true, false, false, false}},  // keywords compare exactly
    };
    for (const auto& c : cases) {
        for (int level = 0; level <= 5; ++level) {
            bool expected = c.shown[level > 3 ? 3 : level];  // above 3 acts as 3
            EXPECT_EQ(MyTeamtalkServer::reportShown(level, c.keyword, false, true), expected)
                << c.keyword << " at " << level;
        }
        // Level 1 lets other reports through only while the server is current, and not at all
        // when no server is current.
        bool always = c.shown[1];
        EXPECT_EQ(MyTeamtalkServer::reportShown(1, c.keyword, true, true), true) << c.keyword;
        EXPECT_EQ(MyTeamtalkServer::reportShown(1, c.keyword, false, false), always) << c.keyword;
        EXPECT_EQ(MyTeamtalkServer::reportShown(2, c.keyword, true, true), c.shown[2]) << c.keyword;
    }
}

}  // namespace
}  // namespace orvane
