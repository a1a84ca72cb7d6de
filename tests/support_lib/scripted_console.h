// A console for in-process tests: every console write is captured and every line the program
// reads (commands, prompt answers, passwords) comes from a script the test fills.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/console.h"
#include "shell/output.h"
#include "support/interrupt.h"

namespace orvane::test {

struct ScriptedConsole {
    std::mutex mutex;  // guards out (reports arrive from reader threads)
    std::string out;
    std::deque<std::optional<std::string>> input;  // nullopt is an end of input
    std::vector<std::string> prompts;              // the prompt of every line read
    std::vector<bool> histories;                   // whether each line would go into the history

    void install() {
        // The test's thread plays the command loop: prompts may be answered there.
        setCommandThread();
        setConsoleWriter([this](std::string_view t) {
            std::lock_guard<std::mutex> lock(mutex);
            out.append(t);
        });
        Console::instance().setLineSourceForTest(
            [this](const std::string& prompt, bool history) -> std::optional<std::string> {
                prompts.push_back(prompt);
                histories.push_back(history);
                if (input.empty()) return std::nullopt;
                auto l = input.front();
                input.pop_front();
                return l;
            });
        Console::instance().setTerminalForTest(false);
    }

    void uninstall() {
        setConsoleWriter(nullptr);
        Console::instance().setLineSourceForTest(nullptr);
        Console::instance().setTerminalForTest(false);
    }

    void type(std::vector<std::optional<std::string>> lines) {
        for (auto& l : lines) input.push_back(std::move(l));
    }

    // Output captured so far, and then forgotten.
    std::string take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string o = std::move(out);
        out.clear();
        return o;
    }
};

}  // namespace orvane::test
