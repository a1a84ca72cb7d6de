/*
 * Runs the program's start-up steps as separate calls: upgrading the configuration in the current
 * folder, making one shared sound player, attaching plug-ins to the script context, loading
 * "OrvaneCmd_" Lua extension files from the program folder, and reading the server list. The steps
 * that return int give an exit status, and non-zero means the program must stop. The other steps
 * report problems through msg and carry on.
 */
#include "app/startup_hooks.h"

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/orvane_cmd.h"
#include "config/conf.h"
#include "config/upgrade.h"
#include "shell/output.h"
#include "support/errors.h"
#include "support/sound_player.h"
#include "support/text.h"
#include "triggers/plugins.h"
#include "triggers/triggers.h"

namespace orvane {

int startupUpgrade() {
    UpgradeOutcome r = upgradeConfiguration(
        ".", std::cout, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    // Only a Failed outcome passes its exit status on; any other outcome gives 0, so start-up goes
    // on.
    return r.status == UpgradeStatus::Failed ? r.exitStatus : 0;
}

namespace {
// Atomic, so soundPlayer can read the pointer from any thread once startupSoundPlayer has stored
// it.
std::atomic<Player*> g_player{nullptr};
}  // namespace

void startupSoundPlayer() {
    // A second call returns here and keeps the first player.
    if (g_player.load()) return;
    Player::Options options;
    options.errorOutput = [](const std::string& line) { msg(line); };
    // Never destroyed: its thread lives as long as the program and ends with it.
    g_player = new Player(0.1, 0.1, 50, std::move(options));
}

Player* soundPlayer() {
    return g_player.load();
}

void startupLoadPlugins(const std::shared_ptr<ScriptContext>& scripting, bool load) {
    Plugins::instance().attach(scripting, conf().appFolder);
    if (load) Triggers::loadCustomCode();
}

int startupExtensions(OrvaneCmd& app) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = conf().appFolder.empty() ? fs::path(".") : fs::path(conf().appFolder);
    // Errors from opening or advancing the iterator end the loop through ec, so an unreadable
    // folder loads nothing and returns 0.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        std::error_code e2;
        // The prefix compare is case-sensitive: "OrvaneCmd_Tools.lua" passes,
        // "orvanecmd_tools.lua" does not.
        if (name.rfind("OrvaneCmd_", 0) != 0 || lower(path.extension().string()) != ".lua" ||
            !fs::is_regular_file(path, e2))
            continue;
        std::string full = fs::absolute(path, e2).lexically_normal().string();
        try {
            app.loadExtensionFile(full);
        } catch (...) {
            std::cerr << "Error in extension command file " << full << ":\n"
                      << err(std::current_exception()) << "\n"
                      << conf().name << " does not start with a broken extension command file" << std::endl;
            return 1;
        }
        app.extras.push_back(full);
    }
    return 0;
}

void startupServers(OrvaneCmd& app) {
    try {
        // ConfigError shows its message alone, other Error kinds get their kind as a prefix, and
        // any other exception type propagates.
        app.readServers(app.logins());
    } catch (const ConfigError& e) {
        msg(e.what());
    } catch (const Error& e) {
        msg(e.kind() + ": " + e.what());
    }
}

}  // namespace orvane
