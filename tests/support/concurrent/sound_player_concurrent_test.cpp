// The sound player fed by several threads at once: every entry plays exactly once, each
// producer's entries in the order it queued them, no run mixes kinds; and a player destroyed
// while entries wait ends cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sound_player.h"
#include "support_lib/testutil.h"

namespace orvane::test {
namespace {

// A fake "play" that appends its arguments, one line per run, to the record file.
void writeFakePlay(const TempDir& dir) {
    dir.write("play", "#!/bin/sh\necho \"$*\" >> '" + dir.file("record") + "'\n");
    ::chmod(dir.file("play").c_str(), 0755);
}

TEST(SoundPlayerConcurrent, ManyProducersEachEntryOnceInProducerOrder) {
    TempDir dir;
    writeFakePlay(dir);
    constexpr int kProducers = 4;
    constexpr int kEach = 30;
    {
        Player::Options options;
        options.searchPath = dir.path();
        Player player(0.01, 0.01, 50, options);
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&player, p] {
                for (int i = 0; i < kEach; ++i) {
                    std::string tag = "p" + std::to_string(p) + "_" + std::to_string(i);
                    if (i % 3 == 2) {
                        player.sendEffect("synth " + tag);
                    } else {
                        player.sendFile(tag + ".wav");
                    }
                }
            });
        }
        for (auto& t : producers) t.join();
        ASSERT_TRUE(player.waitUntilIdle(30));
    }
    std::map<int, int> next;  // producer -> next expected index
    std::istringstream record(dir.read("record"));
    std::string run;
    int total = 0;
    while (std::getline(record, run)) {
        std::istringstream words(run);
        std::string w;
        std::vector<std::string> args;
        while (words >> w) args.push_back(w);
        ASSERT_GE(args.size(), 3u) << run;
        const bool effect = args.size() > 2 && args[2] == "-n";
        for (std::size_t i = effect ? 3 : 2; i < args.size(); ++i) {
            std::string tag = args[i];
            if (tag == ":" || tag == "synth") continue;
            EXPECT_EQ(tag.ends_with(".wav"), !effect) << run;
            if (tag.ends_with(".wav")) tag.resize(tag.size() - 4);
            int p = std::stoi(tag.substr(1, tag.find('_') - 1));
            int i2 = std::stoi(tag.substr(tag.find('_') + 1));
            EXPECT_EQ(i2, next[p]) << run;
            next[p] = i2 + 1;
            ++total;
        }
    }
    EXPECT_EQ(total, kProducers * kEach);
}

TEST(SoundPlayerConcurrent, DestroyedWhileEntriesWaitEndsCleanly) {
    TempDir dir;
    writeFakePlay(dir);
    Player::Options options;
    options.searchPath = dir.path();
    for (int round = 0; round < 5; ++round) {
        Player player(0.01, 0.01, 50, options);
        std::thread producer([&player] {
            for (int i = 0; i < 20; ++i) player.sendFile(std::to_string(i));
        });
        producer.join();
    }
    SUCCEED();
}

}  // namespace
}  // namespace orvane::test
