// The sound player against a fake "play" program that records each run's arguments: batching by
// kind and by time, effects joined by ":", quoted effect words, a missing "play", a "play" that
// moves, and its error output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/sound_player.h"
#include "support_lib/testutil.h"

namespace orvane::test {
namespace {

using ::testing::ElementsAre;

// Writes a fake "play" into `folder`: each run appends one line to `record`, every argument after
// the program name in brackets, followed by the number of bytes it found on its standard input.
// It also writes to its standard output (which the player discards) and, for an argument
// "complain", to its error output.
void writeFakePlay(const std::string& folder, const std::string& record) {
    const std::string path = folder + "/play";
    writeFile(
        path,
        "#!/bin/sh\n"
        "line=''\n"
        "for a in \"$@\"; do line=\"$line[$a]\"; done\n"
        "echo \"$line stdin=$(wc -c | tr -d ' ')\" >> '" +
            record +
            "'\n"
            "echo 'standard output is not wanted'\n"
            "for a in \"$@\"; do [ \"$a\" = complain ] && echo 'play FAIL: cannot open complain' >&2; done\n"
            "exit 0\n");
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> runs(const TempDir& dir) {
    if (!dir.exists("record")) return {};
    std::vector<std::string> out;
    std::string text = dir.read("record");
    for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

struct PlayerRig {
    TempDir dir;
    std::mutex mutex;
    std::vector<std::string> errors;

    Player::Options options(const std::string& searchPath) {
        Player::Options o;
        o.searchPath = searchPath;
        o.errorOutput = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(line);
        };
        return o;
    }
};

TEST(SoundPlayer, BatchesByKindAndKeepsArrivalOrder) {
    struct Step {
        bool effect;
        std::string cargo;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> expected;
    } cases[] = {
        {"three files queued together play in one run",
         {{false, "a.wav"}, {false, "b.wav"}, {false, "c.wav"}},
         {"[-q][-v0.5][a.wav][b.wav][c.wav] stdin=0"}},
        {"a change of kind ends a batch",
         {{false, "a.wav"}, {true, "synth 0.2 sine 440"}, {false, "b.wav"}},
         {"[-q][-v0.5][a.wav] stdin=0", "[-q][-v0.5][-n][synth][0.2][sine][440] stdin=0",
          "[-q][-v0.5][b.wav] stdin=0"}},
        {"two effects are joined by a colon argument",
         {{true, "synth 0.2 sine 440"}, {true, "synth 0.3 square 220"}},
         {"[-q][-v0.5][-n][synth][0.2][sine][440][:][synth][0.3][square][220] stdin=0"}},
        {"a quoted effect word stays one argument, and a file name is passed as given",
         {{true, "synth 1 pluck 'C4 E4' \"a\\\"b\""}, {false, "\"my file.wav\""}},
         {"[-q][-v0.5][-n][synth][1][pluck][C4 E4][a\"b] stdin=0", "[-q][-v0.5][\"my file.wav\"] stdin=0"}},
        {"an effect without words is not queued",
         {{true, ""}, {false, "a.wav"}},
         {"[-q][-v0.5][a.wav] stdin=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerRig rig;
        writeFakePlay(rig.dir.path(), rig.dir.file("record"));
        Player player(0.1, 0.1, 50, rig.options(rig.dir.path()));
        for (const auto& s : c.steps) {
            if (s.effect) {
                player.sendEffect(s.cargo);
            } else {
                player.sendFile(s.cargo);
            }
        }
        ASSERT_TRUE(player.waitUntilIdle(10));
        EXPECT_EQ(runs(rig.dir), c.expected);
        EXPECT_EQ(rig.errors, std::vector<std::string>{});
    }
}

TEST(SoundPlayer, AFullQueueEndsGatheringAtOnce) {
    PlayerRig rig;
    writeFakePlay(rig.dir.path(), rig.dir.file("record"));
    {
        // With two or more entries waiting after the delay, the batch plays as it is.
        Player player(0.2, 0.2, 2, rig.options(rig.dir.path()));
        for (const char* f : {"1", "2", "3", "4"}) player.sendFile(f);
        ASSERT_TRUE(player.waitUntilIdle(10));
    }
    EXPECT_THAT(runs(rig.dir),
                ElementsAre("[-q][-v0.5][1] stdin=0", "[-q][-v0.5][2] stdin=0", "[-q][-v0.5][3][4] stdin=0"));
}

TEST(SoundPlayer, WithoutPlayEntriesVanishSilentlyUntilOneIsInstalledOrMoved) {
    PlayerRig rig;
    TempDir first, second;
    Player player(0.05, 0.05, 50, rig.options(first.path() + ":" + second.path()));
    player.sendFile("lost.wav");
    player.sendEffect("synth 0.1 sine 440");
    ASSERT_TRUE(player.waitUntilIdle(10));
    EXPECT_EQ(rig.errors, std::vector<std::string>{});

    // Installed later: found on the next batch.
    writeFakePlay(first.path(), rig.dir.file("record"));
    player.sendFile("found.wav");
    ASSERT_TRUE(player.waitUntilIdle(10));
    // The known program goes away and another appears later on the path: that one is used.
    ASSERT_EQ(std::remove(first.file("play").c_str()), 0);
    writeFakePlay(second.path(), rig.dir.file("record"));
    player.sendFile("moved.wav");
    ASSERT_TRUE(player.waitUntilIdle(10));
    EXPECT_THAT(runs(rig.dir),
                ElementsAre("[-q][-v0.5][found.wav] stdin=0", "[-q][-v0.5][moved.wav] stdin=0"));

    // Its error output reaches the player's error output line by line; its standard output does not.
    player.sendFile("complain");
    ASSERT_TRUE(player.waitUntilIdle(10));
    std::lock_guard<std::mutex> lock(rig.mutex);
    EXPECT_EQ(rig.errors, std::vector<std::string>{"play FAIL: cannot open complain"});
}

TEST(SoundPlayer, AnEffectWithAnUnclosedQuoteFailsAtOnceAndQueuesNothing) {
    PlayerRig rig;
    writeFakePlay(rig.dir.path(), rig.dir.file("record"));
    Player player(0.05, 0.05, 50, rig.options(rig.dir.path()));
    EXPECT_THROW(player.sendEffect("synth 'sine"), std::exception);
    ASSERT_TRUE(player.waitUntilIdle(10));
    EXPECT_EQ(runs(rig.dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::test
