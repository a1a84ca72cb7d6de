#include "app/startup_hooks.h"

#include <iostream>
#include <thread>

#include "app/orvane_cmd.h"
#include "config/upgrade.h"
#include "shell/output.h"
#include "support/errors.h"

namespace orvane {

int startupUpgrade() {
    UpgradeOutcome r = upgradeConfiguration(
        ".", std::cout, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    return r.status == UpgradeStatus::Failed ? r.exitStatus : 0;
}

void startupSoundPlayer() {}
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
