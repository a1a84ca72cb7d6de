// The statement escape (eval and "!") and the option parser used by commands with options.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/argparse.h"
#include "shell/scripting.h"
#include "shell_fixture.h"
#include "support/errors.h"
#include "support/interrupt.h"
#include "test_cmd.h"

namespace orvane::test {
namespace {

// Fixture for the statement escape: each test gets its own TestCmd, and SetUp turns eval on only
// after the base ShellTest setup has run.
class EvalTest : public ShellTest {
  protected:
    TestCmd cmd;
    void SetUp() override {
        ShellTest::SetUp();
        // With the escape on, "eval", its abbreviation "ev" and a leading "!" all reach the Lua
        // context; EscapeCanBeRemovedAgain checks that turning it off removes all three.
        cmd.allowEval(true);
    }
};

// The cases share one Lua context and run in order, so "eval x = 40" must come before "eval x + 2"
// to give 42. Statements print "nil", and 7 / 2 prints 3.5 because Lua division gives a float.
TEST_F(EvalTest, ExpressionsStatementsAndFailures) {
    struct Case {
        std::string line, out;
    } cases[] = {
        {"eval 2+3", "5\n"},           {"ev 2+3", "5\n"},           {"!2+3", "5\n"},
        {"  ! 2 * 21", "42\n"},        {"eval 'a' .. 'b'", "ab\n"}, {"eval 7 / 2", "3.5\n"},
        {"eval nil", "nil\n"},         {"eval x = 40", "nil\n"},    {"eval x + 2", "42\n"},
        {"eval local y = 1", "nil\n"},
    };
    for (const auto& c : cases) {
        cmd.onecmd(c.line);
        EXPECT_EQ(take(), c.out) << c.line;
    }
    // Each failure must start with its kind: rfind(kind, 0) == 0 is a prefix test. It must also be
    // one line: the only newline is the last character.
    struct Failure {
        std::string line, kind;
    } failures[] = {
        {"eval 1 +", "SyntaxError: "},
        {"eval error('boom')", "RuntimeError: "},
        {"eval nosuch.field", "RuntimeError: "},
    };
    for (const auto& f : failures) {
        cmd.onecmd(f.line);
        std::string o = take();
        EXPECT_EQ(o.rfind(f.kind, 0), 0u) << f.line << ": " << o;
        EXPECT_EQ(o.find('\n'), o.size() - 1) << "one line: " << o;
    }
    // The message passed to error() has to reach the printed line, not just the RuntimeError
    // prefix.
    cmd.onecmd("eval error('boom')");
    EXPECT_NE(take().find("boom"), std::string::npos);
    // The context survives failures.
    cmd.onecmd("!x");
    EXPECT_EQ(take(), "40\n");
}

TEST_F(EvalTest, EscapeCanBeRemovedAgain) {
    // Turning the escape off removes the command, and "!" then falls through to the unknown-syntax
    // message like any unknown line.
    cmd.allowEval(false);
    EXPECT_FALSE(cmd.hasCommand("eval"));
    cmd.onecmd("!2+3");
    cmd.onecmd("eval 2+3");
    EXPECT_EQ(take(), "*** Unknown syntax: !2+3\n*** Unknown syntax: eval 2+3\n");
}

// Values and C++ functions are bound under the table name "app". eval returns the result as text.
TEST(ScriptContext, ValuesTablesAndFailuresCrossBothWays) {
    ScriptContext s;
    s.bindValue("app", "name", "Orvane");
    s.bindFunction("app", "twice", [](const std::vector<ScriptValue>& a) -> ScriptValue {
        return ScriptValue(a.at(0).text() + a.at(0).text());
    });
    s.bindFunction("app", "fail",
                   [](const std::vector<ScriptValue>&) -> ScriptValue { throw ValueError("nope"); });
    s.bindFunction("app", "record", [](const std::vector<ScriptValue>& a) -> ScriptValue {
        auto t = std::make_shared<ScriptTable>();
        t->add("nickname", "Bob");
        t->add(1LL, a.at(0));
        return ScriptValue(std::shared_ptr<const ScriptTable>(std::move(t)));
    });
    EXPECT_EQ(s.eval("app.name"), "Orvane");
    EXPECT_EQ(s.eval("app.twice('ab')"), "abab");
    // The colon call still yields "33", so a.at(0) is the 3: the bound function does not get the
    // app table as its first argument.
    EXPECT_EQ(s.eval("app:twice(3)"), "33");
    EXPECT_EQ(s.eval("app.record('x').nickname .. app.record('x')[1]"), "Bobx");
    // Several results come back joined by a tab.
    EXPECT_EQ(s.eval("1, 2"), "1\t2");
    // The program's failure comes out of Lua as it was raised; one Lua code made of it is Lua's.
    EXPECT_THROW(s.eval("app.fail()"), ValueError);
    // Inside Lua, pcall catches the ValueError and e holds its text "ValueError: nope". Raising a
    // new error from it gives a RuntimeError that carries that text.
    try {
        s.eval("local ok, e = pcall(app.fail); error('wrapped: ' .. e)");
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("wrapped: ValueError: nope"), std::string::npos) << e.what();
    }

    // Calls from the program: tables in, tables and kept values out.
    s.run(
        "function sum(t) local n = 0 for _, v in ipairs(t.list) do n = n + v end return n end\n"
        "function pack(a) return { a = a, inner = { 1, 2 } } end\n"
        "function maker() return function(x) return x * 2 end end",
        "test");
    // Builds {list = {10, 20, 30}} with integer keys 1..3 so ipairs visits all three; sum gives 10
    // + 20 + 30 = 60.
    auto list = std::make_shared<ScriptTable>();
    for (long long i = 1; i <= 3; ++i) list->add(i, i * 10);
    auto arg = std::make_shared<ScriptTable>();
    arg->add("list", std::shared_ptr<const ScriptTable>(list));
    ScriptValue r = s.call("sum", {ScriptValue(std::shared_ptr<const ScriptTable>(arg))});
    EXPECT_EQ(r.text(), "60");
    r = s.call("pack", {ScriptValue("x")});
    ASSERT_TRUE(r.table());
    EXPECT_EQ(r.table()->get("a").text(), "x");
    ASSERT_TRUE(r.table()->get("inner").table());
    EXPECT_EQ(r.table()->get("inner").table()->entries.size(), 2u);
    // The third argument true lets the Lua function returned by maker come back as a ScriptValue.
    // Passing it to apply with 21 gives 21 * 2 = 42.
    ScriptValue fn = s.call("maker", {}, true);
    s.run("function apply(f, x) return f(x) end", "test");
    EXPECT_EQ(s.call("apply", {fn, ScriptValue(21)}).text(), "42");
    // Calling a global that was never defined throws RuntimeError.
    EXPECT_THROW(s.call("nosuch", {}), RuntimeError);
}

TEST(ScriptContext, LongRunningLuaLetsOtherThreadsInAndCtrlCEndsItOnTheCommandThread) {
    ScriptContext s;
    // Another thread runs Lua for a long time without calling the program; this one still gets
    // its turn while that runs.
    std::atomic<bool> longDone{false};
    // The background loop runs 200 million iterations and never calls into the program, so any
    // turn-taking must happen inside the Lua run itself.
    std::thread other([&] {
        s.eval("local n = 0 for i = 1, 200000000 do n = n + 1 end");
        longDone = true;
    });
    // The 50 ms head start makes sure the long loop is already running when the short eval starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(s.eval("1 + 1"), "2");
    // longDone still being false shows that "1 + 1" finished while the long loop was still
    // running.
    EXPECT_FALSE(longDone.load()) << "the short call waited for the long one";
    other.join();

    // On the command thread Ctrl+C ends an endless loop.
    setCommandThread();
    // After 100 ms the endless loop below is surely running; the interrupt must end it with
    // KeyboardInterrupt.
    std::thread ctrlC([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        simulateInterrupt();
    });
    EXPECT_THROW(s.eval("while true do end"), KeyboardInterrupt);
    ctrlC.join();
    // The request is cleared once it has become an exception, and the same context still evaluates
    // afterwards.
    EXPECT_FALSE(interruptRequested());
    EXPECT_EQ(s.eval("2 + 2"), "4");
}

TEST_F(EvalTest, ExtensionFilesPrintAndKeepTheirGlobalsApart) {
    TempDir dir;
    // CRLF line endings must load. helper is a global of this file only.
    dir.write("OrvaneCmd_one.lua",
              "helper = 'one'\r\n"
              "command('First', 'The first command.', function(app, arg) print('first', arg, helper) return "
              "7 end)\r\n");
    // The second file sees nil for both helper and _G.helper, which shows the first file's globals
    // are kept apart. It registers "first" again in another case, replacing "First", and adds
    // "stop", which returns true.
    dir.write("OrvaneCmd_two.lua",
              "print(helper, _G.helper)\n"
              "_G.helper = 'two'\n"
              "command('first', 'Replaced.', function(app, arg) return 'text result' end)\n"
              "command('stop', 'Stops.', function() return true end)\n");
    cmd.loadExtensionFile(dir.file("OrvaneCmd_one.lua"));
    // "firs" abbreviates the extension command. print's tab-separated values come out with tabs
    // expanded, and the Lua return value 7 arrives as a long long in the CmdResult.
    CmdResult r = cmd.onecmd("firs x");
    EXPECT_EQ(take(), "first   x       one\n");  // tabs expanded by the output
    EXPECT_EQ(std::get<long long>(r), 7);
    cmd.loadExtensionFile(dir.file("OrvaneCmd_two.lua"));
    EXPECT_EQ(take(), "nil     nil\n");
    // "FIRST" now runs the replacement, whose string result comes back as std::string.
    EXPECT_EQ(std::get<std::string>(cmd.onecmd("FIRST")), "text result");
    // A true result from Lua counts as a stop, like quit.
    EXPECT_TRUE(isStop(cmd.onecmd("stop")));
    // The eval context has its own globals: even _G.helper, which the second file set, reads nil
    // here.
    cmd.onecmd("!helper");
    EXPECT_EQ(take(), "nil\n");
    // A file that fails while loading gives the failure to the caller.
    dir.write("OrvaneCmd_bad.lua", "command('bad word', 'x', function() end)\n");
    // A command name with a blank is refused while the file loads, and a file that does not exist
    // gives a RuntimeError.
    EXPECT_THROW(cmd.loadExtensionFile(dir.file("OrvaneCmd_bad.lua")), ValueError);
    EXPECT_THROW(cmd.loadExtensionFile(dir.file("OrvaneCmd_missing.lua")), RuntimeError);
}

// ---- option parser ----

class ArgparseTest : public ShellTest {};

TEST_F(ArgparseTest, ParsesFlagsOptionsAndPositionals) {
    bool count = false;
    int verbose = 0;
    std::string name;
    std::vector<std::string> fields, filters;
    ArgumentParser p("account list", "List all or selected accounts.");
    // The registrations chain. flag sets a bool, count adds one per use, option keeps one value,
    // optionList appends each use, and positionals collects the words left over.
    p.flag("-c,--count", count, "Show count only.")
        .count("-v,--verbose", verbose, "Verbose listing; may be repeated.")
        .option("-n,--name", name, "A name.")
        .optionList("-f,--field", fields, "A field; may be repeated.")
        .positionals("filter", filters, "Record filters.");
    // The string is split like a shell line: quotes group "bob smith" and "y z", and options can
    // come between positionals.
    p.parse("-v -c -v -n 'bob smith' -f a=1 x --field b=2 \"y z\"");
    EXPECT_TRUE(count);
    EXPECT_EQ(verbose, 2);
    EXPECT_EQ(name, "bob smith");
    EXPECT_EQ(fields, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(filters, (std::vector<std::string>{"x", "y z"}));
    // A successful parse prints nothing.
    EXPECT_EQ(take(), "");
}

TEST_F(ArgparseTest, HelpPrintsAndFailsWithAnEmptyCommandError) {
    bool count = false;
    ArgumentParser p("account list", "List all or selected accounts.", "Example: account list -c");
    p.flag("-c,--count", count, "Show count only.");
    try {
        // "-h" prints the help and then throws a CommandError with an empty message, which the
        // shell prints as nothing.
        p.parse(std::vector<std::string>{"-h"});
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "");
    }
    std::string o = take();
    for (const char* part : {"account list", "List all or selected accounts.", "-c", "Show count only.",
                             "Example: account list -c"})
        EXPECT_NE(o.find(part), std::string::npos) << part << " in " << o;
    // Through the shell nothing more than the help is printed.
    TestCmd cmd;
    // Runs the parser inside a shell command, so the CommandError thrown by --help goes through
    // onecmd's failure reporting.
    cmd.addCommand("lst", [](const std::string& a) -> CmdResult {
        bool c = false;
        ArgumentParser q("lst");
        q.flag("-c", c, "count");
        q.parse(a);
        return {};
    });
    cmd.onecmd("lst --help");
    o = take();
    EXPECT_NE(o.find("-c"), std::string::npos);
    EXPECT_EQ(o.find("Error"), std::string::npos) << o;
}

TEST_F(ArgparseTest, BadOptionsFailWithTheUsageText) {
    struct Case {
        std::vector<std::string> args;
        std::string mentions;
    } cases[] = {
        {{"-x"}, "-x"},
        {{"--nosuch"}, "--nosuch"},
        {{"-n"}, "-n"},
        {{"alpha", "beta", "gamma"}, "gamma"},
    };
    for (const auto& c : cases) {
        std::string name;
        std::vector<std::string> pos;
        ArgumentParser p("channel list", "List all or selected channels.");
        // name is bound both to -n and to the first positional. Only the error message is checked
        // here, not the stored value.
        p.option("-n,--name", name, "A name.").positional("first", name, "One word.");
        // For the three-word case no list takes the rest, so "gamma" is one word too many. In the
        // other cases "-x" and "--nosuch" are unknown, and "-n" lacks its value.
        if (c.args.size() < 3) p.positionals("more", pos, "More words.");
        try {
            p.parse(c.args);
            ADD_FAILURE() << c.args[0];
        } catch (const CommandError& e) {
            std::string m = e.what();
            EXPECT_NE(m.find("channel list"), std::string::npos) << m;
            // "sage" matches both "Usage" and "usage".
            EXPECT_NE(m.find("sage"), std::string::npos) << "usage text in: " << m;
            EXPECT_NE(m.find(c.mentions), std::string::npos) << m;
        }
    }
    // An unbalanced quote in the command text is a ValueError from the word splitter.
    std::string n;
    ArgumentParser p("x");
    p.option("-n", n, "n");
    // The quote is never closed, so the word splitter throws before any option is looked at.
    EXPECT_THROW(p.parse(std::string("-n 'open")), ValueError);
}

}  // namespace
}  // namespace orvane::test
