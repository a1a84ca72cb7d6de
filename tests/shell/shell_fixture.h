// Shared set-up for the command shell tests: a fresh options folder per test (defaults file and
// user file written by the test), every console write captured, and typed lines scripted.
#pragma once

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/conf.h"
#include "shell/console.h"
#include "shell/mycmd.h"
#include "shell/output.h"
#include "support_lib/scripted_console.h"
#include "support_lib/testutil.h"

namespace orvane::test {

// What the configuration's fatal handler throws in tests instead of ending the process.
struct FatalConfig : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ShellTest : public ::testing::Test {
  protected:
    // Defaults file text for this test; tests override it before calling initConf again.
    static constexpr const char* kDefaults = "[Options]\nqueueMessages = 0\nspeakEvents = 0\n";

    void SetUp() override {
        // Wrapping follows COLUMNS; time stamps are shown in UTC.
        ::setenv("COLUMNS", "80", 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        Conf::setFatalHandler([](const std::string& m) { throw FatalConfig(m); });
        initConf(kDefaults, "");
        console_.install();
        justOneCommand = false;
        resetStampClock();
    }

    void TearDown() override {
        console_.uninstall();
        justOneCommand = false;
        setClocksForTest(
            [] { return std::chrono::system_clock::now(); },
            [] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            });
    }

    // Re-initialises the configuration in this test's folder with the given defaults and user file
    // (the user file beside the defaults: a portable set-up).
    void initConf(const std::string& defaults, const std::string& user) {
        dir_.write("orvane_defaults.ini", defaults);
        dir_.write("orvane.ini", user);
        Conf::instance().initIn(dir_.path(), "orvane");
    }

    // Lines the console will give, in order; nullopt is an end of input.
    void type(std::vector<std::optional<std::string>> lines) { console_.type(std::move(lines)); }
    // Output captured so far, and then forgotten.
    std::string take() { return console_.take(); }

    TempDir dir_;
    ScriptedConsole console_;
    std::string& out_ = console_.out;
    std::deque<std::optional<std::string>>& input_ = console_.input;
    std::vector<std::string>& prompts_ = console_.prompts;
    std::vector<bool>& histories_ = console_.histories;
};

}  // namespace orvane::test
