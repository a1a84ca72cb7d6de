#include "app/startup_hooks.h"

#include <atomic>
#include <iostream>
#include <thread>

#include "app/orvane_cmd.h"
#include "config/upgrade.h"
#include "shell/output.h"
#include "support/errors.h"
#include "support/sound_player.h"

namespace orvane {

int startupUpgrade() {
    UpgradeOutcome r = upgradeConfiguration(
        ".", std::cout, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    return r.status == UpgradeStatus::Failed ? r.exitStatus : 0;
}

namespace {
std::atomic<Player*> g_player{nullptr};
}  // namespace

void startupSoundPlayer() {
    if (g_player.load()) return;
    Player::Options options;
    options.errorOutput = [](const std::string& line) { msg(line); };
    // Never destroyed: its thread lives as long as the program and ends with it.
    g_player = new Player(0.1, 0.1, 50, std::move(options));
}

Player* soundPlayer() {
    return g_player.load();
}

void startupLoadPlugins() {}
void startupExtensions(OrvaneCmd&) {}

void startupServers(OrvaneCmd& app) {
    try {
        app.readServers(app.logins());
    } catch (const ConfigError& e) {
        msg(e.what());
    } catch (const Error& e) {
        msg(e.kind() + ": " + e.what());
    }
}

}  // namespace orvane
