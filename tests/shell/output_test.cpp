// The output channel: joining, wrapping, time stamps above event reports, the output queue, error
// texts and speech.
#include "shell/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "shell_fixture.h"
#include "support/errors.h"
#include "test_cmd.h"

namespace orvane::test {
namespace {

TEST(Format, WrapsEachLineGreedilyWithHangingIndents) {
    struct Case {
        std::string text;
        int width;
        std::string indent1;
        std::optional<std::string> indent2;
        std::string out;
    } cases[] = {
        {"The quick brown fox jumps over the lazy dog and keeps running far away", 20, "", std::nullopt,
         "The quick brown fox\n   jumps over the\n   lazy dog and\n   keeps running far\n   away"},
        // Breaks after hyphens inside words.
        {"a well-known and long-winded self-explanatory description", 16, "", std::nullopt,
         "a well-known and\n   long-winded\n   self-\n   explanatory\n   description"},
        {"aaa bbb ccc-ddd-eee fff", 9, "", std::nullopt, "aaa bbb\n   ccc-\n   ddd-\n   eee\n   fff"},
        // A word longer than the room is cut.
        {"abcdefghijklmnopqrstuvwxyz", 10, "", std::nullopt, "abcdefghij\n   klmnopq\n   rstuvwx\n   yz"},
        // The line's own indentation stays on its first output line and is added to continuations.
        {"  indented words that wrap around the edge", 20, "", std::nullopt,
         "  indented words\n     that wrap\n     around the edge"},
        // Tabs go to stops every 8 columns; a leading tab counts as one character of indentation.
        {"x\ty\tz", 80, "", std::nullopt, "x       y       z"},
        {"\tleading tab then enough words to wrap here", 24, "", std::nullopt,
         "        leading tab then\n    enough words to wrap\n    here"},
        // Each input line is wrapped by itself; empty and blank lines stay as empty lines.
        {"first line\nsecond line that is long enough to wrap\n\nafter blank", 20, "", std::nullopt,
         "first line\nsecond line that is\n   long enough to\n   wrap\n\nafter blank"},
        {"a\n   \nb", 80, "", std::nullopt, "a\n\nb"},
        {"   ", 80, "", std::nullopt, ""},
        {"", 80, "", std::nullopt, ""},
        {"trailing blanks    \nnext", 80, "", std::nullopt, "trailing blanks\nnext"},
        {"inner    blanks   kept", 80, "", std::nullopt, "inner    blanks   kept"},
        {"other\rwhite\vspace\fhere", 80, "", std::nullopt, "other white space here"},
        // Indents: indent1 alone gives indent1 plus three blanks for continuations; "" counts as absent.
        {"one two three four five six", 12, "> ", std::nullopt,
         "> one two\n>    three\n>    four\n>    five\n>    six"},
        {"one two three four five six", 12, "> ", std::string(""),
         "> one two\n>    three\n>    four\n>    five\n>    six"},
        {"one two three four five six", 12, "> ", std::string("..."),
         "> one two\n...three\n...four five\n...six"},
        // Widths count columns, not bytes...
        {"\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9", 9, "", std::nullopt,
         "\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9\n   \xC3\xA9t\xC3\xA9\n   \xC3\xA9t\xC3\xA9"},
        // ... and columns, not characters: CJK and emoji take two, combining marks none.
        {"日本語 テキスト です", 10, "", std::nullopt, "日本語\n   テキス\n   ト です"},
        {"a 😀😀 b 😀😀😀", 8, "", std::nullopt, "a 😀😀 b\n   😀😀\n   😀"},
        {"Cafe\xCC\x81 cafe\xCC\x81 cafe\xCC\x81", 10, "", std::nullopt,
         "Cafe\xCC\x81 cafe\xCC\x81\n   cafe\xCC\x81"},
        // A two-column character that does not fit in the last column goes to the next line.
        {"abc日本", 4, "", std::string(" "), "abc\n 日\n 本"},
        {"漢字漢字漢字", 7, "> ", std::nullopt, "> 漢字\n>    漢\n>    字\n>    漢\n>    字"},
        // Tab stops count columns: a wide character before a tab takes two of them.
        {"日本\tx", 80, "", std::nullopt, "日本    x"},
        // A one-column room still takes a two-column character rather than stalling.
        {"日本", 1, "", std::nullopt, "日\n   本"},
    };
    for (const auto& c : cases) EXPECT_EQ(format(c.text, c.indent1, c.indent2, c.width), c.out) << c.text;
}

TEST(Format, HandlesLongAndBrokenInput) {
    // Invalid UTF-8 does not stop the wrapping.
    std::string bad = "abc \xFF\xFE def \xC3";
    std::string out = format(bad, "", std::nullopt, 80);
    EXPECT_EQ(out.substr(0, 4), "abc ");
    // A very long word is cut into lines of the width, and nothing is lost.
    std::string word(200000, 'w');
    std::string wrapped = format(word, "", std::nullopt, 100);
    std::size_t letters = 0, lines = 1;
    for (char ch : wrapped) {
        if (ch == 'w') ++letters;
        if (ch == '\n') ++lines;
    }
    EXPECT_EQ(letters, word.size());
    EXPECT_EQ(lines, 1 + (word.size() - 100 + 96) / 97);
    // An indent wider than the width still makes progress.
    EXPECT_EQ(format("abc", "", std::string("          "), 4), "abc");
    EXPECT_EQ(format("abcdef", "", std::string("          "), 4), "abcd\n          e\n          f");
}

class OutputTest : public ShellTest {
  protected:
    double mono_ = 1000.0;
    std::time_t wall_ = 1765704480;  // Sun Dec 14 09:28:00 2025 UTC

    void SetUp() override {
        ShellTest::SetUp();
        setClocksForTest([this] { return std::chrono::system_clock::from_time_t(wall_); },
                         [this] { return mono_; });
    }
    // An event report at a monotonic time; returns what it printed.
    std::string eventAt(double t, const std::string& text) {
        mono_ = t;
        msgFromEvent(text);
        return take();
    }
};

TEST_F(OutputTest, JoiningItems) {
    msgItems({std::nullopt, std::nullopt});
    msgItems({});
    EXPECT_EQ(take(), "");
    msg("");
    EXPECT_EQ(take(), "\n");
    msgItems({std::string("a"), std::nullopt, std::string(""), std::string("b")});
    EXPECT_EQ(take(), "a  b\n");
    msgItems({std::string("x"), std::string("y")}, MsgOptions{"> ", std::nullopt, false, false});
    EXPECT_EQ(take(), "> x y\n");
    msgErrOnly({std::string("fine"), std::string("x")});
    msgErrOnly({std::nullopt, std::string("ERROR y")});
    EXPECT_EQ(take(), "");
    msgErrOnly({std::string("ERROR: disk full"), std::string("now")});
    EXPECT_EQ(take(), "ERROR: disk full now\n");
    // Messages wrap to the console width (COLUMNS) and keep their line breaks.
    ::setenv("COLUMNS", "20", 1);
    msg("The quick brown fox jumps over\n  the lazy dog and keeps running");
    ::setenv("COLUMNS", "80", 1);
    EXPECT_EQ(take(), "The quick brown fox\n   jumps over\n  the lazy dog and\n     keeps running\n");
}

TEST_F(OutputTest, StampsFollowTheInterval) {
    const std::string stamp = "Sun Dec 14 09:28:00 2025:\n";
    struct Case {
        std::string name;
        std::string defaults, user;                   // option files
        std::vector<std::pair<double, bool>> events;  // time, stamped
    } cases[] = {
        {"absent",
         "[Options]\n",
         "",
         {{1119, false}, {1120, true}, {1121, false}, {1239, false}, {1240, true}, {5000, true}}},
        {"default 120", "[Options]\nstampInterval = 120\n", "", {{1100, false}, {1120, true}, {1200, false}}},
        {"empty", "[Options]\nstampInterval =\n", "", {{1100, false}, {1120, true}}},
        {"user 30 over defaults",
         "[Options]\nstampInterval = 120\n",
         "[Options]\nstampInterval = 30\n",
         {{1029, false}, {1030, true}, {1059, false}, {1060, true}}},
        {"zero", "[Options]\nstampInterval = 0\n", "", {{1000, true}, {1000, true}, {1001, true}}},
        {"negative", "[Options]\n", "[Options]\nstampInterval = -1\n", {{1000, false}, {99999, false}}},
    };
    for (const auto& c : cases) {
        dir_.write("orvane.ini", c.user);
        initConf(c.defaults, c.user);
        resetStampClock();
        mono_ = 1000;
        msg("first message sets the clock");
        take();
        for (const auto& [t, stamped] : c.events)
            EXPECT_EQ(eventAt(t, "event"), (stamped ? stamp : "") + "event\n") << c.name << " at " << t;
    }
}

TEST_F(OutputTest, StampClockStartsWithTheFirstMessageOfAnyKind) {
    initConf("[Options]\n", "");
    mono_ = 5000;
    EXPECT_EQ(eventAt(5000, "e1"), "e1\n");  // sets the clock, not stamped
    EXPECT_EQ(eventAt(5119, "e2"), "e2\n");
    wall_ = 1764840600;  // Thu Dec  4 09:30:00 2025 UTC
    EXPECT_EQ(eventAt(5120, "e3"), "Thu Dec  4 09:30:00 2025:\ne3\n");
    // Plain messages are never stamped; nor are event messages marked noTime.
    mono_ = 9000;
    msg("plain");
    MsgOptions noTime;
    noTime.fromEvent = true;
    noTime.noTime = true;
    msg("quiet event", noTime);
    EXPECT_EQ(take(), "plain\nquiet event\n");
    EXPECT_EQ(eventAt(9001, "e4"), "Thu Dec  4 09:30:00 2025:\ne4\n");
}

TEST_F(OutputTest, NoStampsInOneCommandMode) {
    initConf("[Options]\nstampInterval = 0\n", "");
    justOneCommand = true;
    EXPECT_EQ(eventAt(1000, "e"), "e\n");
    EXPECT_EQ(eventAt(2000, "e"), "e\n");
    justOneCommand = false;
    EXPECT_EQ(eventAt(2001, "e"), "Sun Dec 14 09:28:00 2025:\ne\n");
}

TEST_F(OutputTest, HeldEventOutputIsCountedInThePromptAndFlushed) {
    TestCmd cmd;
    outputQueue().setHold(true);
    msgFromEvent("a");
    msgFromEvent("b");
    msgFromEvent("c");
    EXPECT_EQ(take(), "");
    EXPECT_EQ(pendingMessageCount(), 3u);
    EXPECT_EQ(cmd.prompt(), "Orvane (3)> ");
    flushMessages(0);
    EXPECT_EQ(take(), "");
    flushMessages(1);
    EXPECT_EQ(take(), "a\n");
    flushMessages(-1);
    EXPECT_EQ(take(), "b\nc\n");
    outputQueue().setHold(false);
    EXPECT_EQ(cmd.prompt(), "Orvane> ");

    // queueMessages holds event output too, except in one-command mode.
    initConf("[Options]\nqueueMessages = 1\n", "");
    msgFromEvent("held");
    EXPECT_EQ(take(), "");
    justOneCommand = true;
    flushMessages(0);
    EXPECT_EQ(take(), "held\n");
    msgFromEvent("direct");
    EXPECT_EQ(take(), "direct\n");
}

TEST_F(OutputTest, ErrorTexts) {
    struct Case {
        std::exception_ptr ep;
        std::string origin, text;
    } cases[] = {
        {std::make_exception_ptr(ValueError("x")), "", "ValueError: x"},
        {std::make_exception_ptr(CommandError("No option selected")), "", "No option selected"},
        {std::make_exception_ptr(OSError("refused")), "srv1", "srv1 OSError: refused"},
        {std::make_exception_ptr(ConfigError("bad")), "", "ConfigError: bad"},
        {std::make_exception_ptr(std::out_of_range("idx")), "", "out_of_range: idx"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.ep, c.origin), c.text);

    // While a failure is handled, err() describes it and errTrace() shows where it went.
    const int raiseLine = __LINE__ + 2;
    try {
        throw IndexError("list index out of range");
    } catch (...) {
        const int catchLine = __LINE__ + 1;
        EXPECT_EQ(err(), "IndexError: list index out of range");
        EXPECT_EQ(errTrace(), "output_test.cpp " + std::to_string(catchLine) + ", output_test.cpp " +
                                  std::to_string(raiseLine));
    }
}

// ---- speech ----

class SpeechTest : public OutputTest {
  protected:
    std::string oldPath_;
    void SetUp() override {
        OutputTest::SetUp();
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // A "say" program that records each spoken text followed by "|".
        std::string bin = dir_.file("bin");
        ::mkdir(bin.c_str(), 0755);
        writeFile(bin + "/say", "#!/bin/sh\ncat >> '" + dir_.file("spoken") + "'\nprintf '|' >> '" +
                                    dir_.file("spoken") + "'\n");
        ::chmod((bin + "/say").c_str(), 0755);
        ::setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        ::unsetenv("SAYPREFIX");
        OutputTest::TearDown();
    }
    std::string spoken() const { return dir_.exists("spoken") ? dir_.read("spoken") : ""; }
};

TEST_F(SpeechTest, SayWritesTheTextWithThePrefixToTheSayProgram) {
    say("hello world");
    ::setenv("SAYPREFIX", "[[voice x]] ", 1);
    say("again");
    ::setenv("SAYPREFIX", "", 1);
    say("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(spoken(), "hello world|[[voice x]] again|\xC3\xA9t\xC3\xA9|");
}

TEST_F(SpeechTest, EventReportsAreSpokenInOrderAfterABlank) {
    initConf("[Options]\nspeakEvents = 1\n", "");
    ::setenv("SAYPREFIX", "P:", 1);
    for (int i = 1; i <= 5; ++i) msgFromEvent("report " + std::to_string(i));
    // Printed at once, unchanged by speech.
    EXPECT_EQ(take(), "report 1\nreport 2\nreport 3\nreport 4\nreport 5\n");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (spoken().find("report 5|") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string s = spoken();
    EXPECT_EQ(s.rfind("P: |", 0), 0u) << s;
    // Blanks may separate runs; the reports come in order, each once.
    std::string reports;
    for (std::size_t pos = 0; pos < s.size();) {
        auto bar = s.find('|', pos);
        std::string item = s.substr(pos, bar - pos);
        if (item != "P: ") reports += item + "|";
        pos = bar + 1;
    }
    EXPECT_EQ(reports, "P:report 1|P:report 2|P:report 3|P:report 4|P:report 5|");

    // With speakEvents 0 nothing more is spoken.
    initConf("[Options]\nspeakEvents = 0\n", "");
    msgFromEvent("silent");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(spoken().find("silent"), std::string::npos);
}

}  // namespace
}  // namespace orvane::test
