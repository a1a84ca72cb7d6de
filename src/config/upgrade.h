// One-time split of an older single "orvane.conf" that also held option sections: server and
// include blocks stay in "orvane.conf", every other section moves to a new "orvane.ini".
// Runs at start, before anything else reads the configuration.
#pragma once

#include <chrono>
#include <functional>
#include <iostream>
#include <string>

namespace orvane {

enum class UpgradeStatus {
    NothingToDo,          // "orvane.ini" exists, or there is no "orvane.conf"
    Upgraded,             // both files written
    UpgradedWithWarning,  // "orvane.ini" written, rewriting "orvane.conf" failed; start-up goes on
    NotRead,              // "orvane.conf" could not be read; nothing written, start-up goes on
    Failed,               // "orvane.ini" could not be written; the program ends with exitStatus
};

struct UpgradeOutcome {
    UpgradeStatus status = UpgradeStatus::NothingToDo;
    int exitStatus = 0;   // 1 when status is Failed
    std::string message;  // the last message printed (empty when nothing was printed)
};

using SleepFunction = std::function<void(std::chrono::milliseconds)>;

// Upgrades the configuration in `folder` (the current folder by default), printing its messages
// on `out`. `sleep` is used for the pause that lets a warning be read before start-up goes on;
// by default it sleeps the calling thread.
UpgradeOutcome upgradeConfiguration(const std::string& folder = ".", std::ostream& out = std::cout,
                                    const SleepFunction& sleep = {});

// True for a line that heads a section belonging in the options file: "[...]" whose content is
// fewer than two words, or two or more words of which the first is neither "server" nor "include".
bool isOptionsSectionHeader(const std::string& line);

}  // namespace orvane
