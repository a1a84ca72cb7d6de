// Helpers for tests that talk to the real orvane program through pipes while scripted test
// servers serve it: counting and ordering in its output, the lines a server received, running a
// command and waiting for its end, and ending the program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support_lib/testutil.h"
#include "testserver/testserver.h"

namespace orvane::test {

inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
    return n;
}

// Lines a session received that start with `keyword` and a blank (or are just the keyword).
inline std::vector<std::string> linesOf(const std::shared_ptr<testserver::Session>& s,
                                        const std::string& keyword) {
    std::vector<std::string> out;
    if (!s) return out;
    for (const auto& l : s->received())
        if (l == keyword || l.rfind(keyword + " ", 0) == 0) out.push_back(l);
    return out;
}

// Each part occurs in `text`, in the given order.
inline ::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const auto& part : parts) {
        auto found = text.find(part, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << part << "\" missing or out of order in:\n"
                                                 << text;
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

#define ASSERT_OUTPUT(proc, text) \
    ASSERT_TRUE((proc).expect(text)) << "waiting for: " << (text) << "\n---- output:\n" << (proc).output()

// Runs a command and waits until the program has finished it (a marker printed after it).
inline void command(ChildProcess& p, const std::string& line) {
    static int n = 0;
    std::string mark = "@@done-" + std::to_string(++n) + "@@";
    p.send(line + "\nprint " + mark + "\n");
    ASSERT_TRUE(p.expect(mark, std::chrono::seconds(30)))
        << "command did not finish: " << line << "\n---- output:\n"
        << p.output();
}

// The output a command produced (everything printed up to its end marker).
inline std::string outputOf(ChildProcess& p, const std::string& line) {
    std::size_t from = p.output().size();
    command(p, line);
    std::string out = p.output().substr(from);
    auto mark = out.rfind("@@done-");
    return mark == std::string::npos ? out : out.substr(0, mark);
}

// Waits until the whole output (not only what follows the last expect) contains `text`.
inline bool waitContains(ChildProcess& p, const std::string& text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (p.output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        p.drain(std::chrono::milliseconds(50));
    }
    return true;
}

// Quits the program and expects it to end with status 0.
inline void finish(ChildProcess& p) {
    p.send("quit\n");
    auto status = p.wait(std::chrono::seconds(15));
    ASSERT_TRUE(status.has_value()) << p.output();
    EXPECT_EQ(*status, 0) << p.output();
}

}  // namespace orvane::test
