// Tab completion without a terminal: the word before the cursor, the candidates and what replaces
// the word, from command declarations and a source of names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "shell/completion.h"
#include "shell/shell_fixture.h"
#include "support_lib/testutil.h"

namespace orvane::test {
namespace {

class FakeSource : public CompletionSource {
  public:
    std::string prefix;

    std::vector<CompletionCommand> commands() const override {
        using Sub = CompletionCommand::Sub;
        const std::vector<OptionSpec> listOptions = {flagOption("-a,--admin", ""),
                                                     countOption("-v,--verbose", "")};
        const std::vector<OptionSpec> sendOptions = {valueOption("-o,--owner", ArgKind::user, "OWNER", "")};
        return {
            {"about", {}, {}},
            {"account",
             {},
             {Sub{"list", listOptions, {manyArgs("filter", ArgKind::text)}, true},
              Sub{"add", {}, {arg("username", ArgKind::text)}, true}}},
            {"allSummary",
             {optionalArg("-flags", ArgKind::text), optionalArg("server", ArgKind::server)},
             {}},
            {"cmsg",
             {optionalArg("@channel", ArgKind::channel).readAs(ArgSpec::plainWord),
              optionalArg("message", ArgKind::text)},
             {}},
            {"connect", {}, {}},
            {"file",
             {},
             {Sub{"send",
                  sendOptions,
                  {arg("fileSpec", ArgKind::localPath), optionalArg("channel", ArgKind::channel)},
                  true}}},
            {"help", {manyArgs("command", ArgKind::helpTopic)}, {}},
            {"join", {optionalArg("channel", ArgKind::channel), optionalArg("password", ArgKind::text)}, {}},
            {"kick",
             {optionalArg("@channel", ArgKind::channel).readAs(ArgSpec::plainWord),
              arg("user", ArgKind::user).readAs(ArgSpec::restOfLine)},
             {}},
            {"move", {someArgs("user", ArgKind::user), arg("channel", ArgKind::channel)}, {}},
            {"run", {arg("fileName", ArgKind::localPath)}, {}},
            {"switch",
             {optionalArg("server", ArgKind::server), optionalArg("command", ArgKind::command)},
             {}},
            {"umsg",
             {arg("user", ArgKind::user).readAs(ArgSpec::plainWord), optionalArg("message", ArgKind::text)},
             {}},
            {"whoIs", {optionalArg("user", ArgKind::user).readAs(ArgSpec::restOfLine)}, {}},
        };
    }
    std::vector<std::pair<std::string, std::string>> aliases() const override {
        return {{"hi", "umsg"}, {"pr1", "print %1"}};
    }
    std::vector<std::string> helpTopics() const override { return {"summary_flags", "triggers"}; }
    std::vector<CompletionName> names(ArgKind kind) const override {
        switch (kind) {
            case ArgKind::user:
                return {{"Bob Smith", "12"}, {"Bobby", "15"}, {"Ann", "7"},
                        {"Zoë", "30"},       {"", "40"},      {"Eve\x1b[2J", "41"}};
            case ArgKind::channel:
                return {{"/", "1"}, {"/Lobby/", "2"}, {"/Lobby/Quiet/", "3"}, {"/My Room/", "4"}};
            case ArgKind::server:
                return {{"home", ""}, {"work", ""}, {"homeLab", ""}};
            default:
                return {};
        }
    }
    std::string linePrefix() const override { return prefix; }
    std::vector<std::pair<char, std::string>> shorthands() const override { return {{'>', "switch"}}; }
};

std::vector<std::string> texts(const CompletionResult& r) {
    std::vector<std::string> out;
    for (const auto& c : r.candidates) out.push_back(c.text);
    return out;
}

struct Case {
    std::string line;  // the cursor is at its end
    std::vector<std::string> candidates;
    std::string replacement;
};

TEST(Completion, TableOfLines) {
    FakeSource source;
    const std::vector<Case> cases = {
        // command words, ignoring case, with aliases among them
        {"allsu", {"allSummary"}, "allSummary "},
        {"a", {"about", "account", "allSummary"}, "a"},
        {"h", {"help", "hi"}, "h"},
        {"  ABO", {"about"}, "about "},
        // sub-commands and the options of a sub-command's parser
        {"account l", {"list"}, "list "},
        {"acc L", {"list"}, "list "},
        {"account list -", {"--admin", "--help", "--verbose", "-a", "-h", "-v"}, "-"},
        {"account list --v", {"--verbose"}, "--verbose "},
        {"account list -a --", {"--admin", "--help", "--verbose"}, "--"},
        // an option's value by its kind, and the positional after it
        {"file send -o An", {"Ann"}, "Ann "},
        {"file send -o Ann --owner Bobb", {"Bobby"}, "Bobby "},
        // nicknames: a shell word quotes a name with a blank; a plain word takes the id instead;
        // the rest of the line takes it as it is
        {"move bo", {"\"Bob Smith\"", "Bobby"}, "Bob"},
        {"move \"Bob S", {"\"Bob Smith\""}, "\"Bob Smith\" "},
        {"move 'bob s", {"\"Bob Smith\""}, "\"Bob Smith\" "},
        {"umsg bo", {"#12", "Bobby"}, "bo"},
        {"umsg bob s", {}, "s"},
        {"whoIs bob s", {"Bob Smith"}, "Bob Smith "},
        {"kick @lob bob s", {"Bob Smith"}, "Bob Smith "},
        {"umsg zo", {"Zoë"}, "Zoë "},
        {"umsg #1", {"#12", "#15"}, "#1"},
        {"umsg #4", {"#40", "#41"}, "#4"},
        {"umsg ev", {}, "ev"},
        // channel paths: by the last part of the path, or by the path from "/"
        {"move Ann lob", {"/Lobby/"}, "/Lobby/ "},
        {"move Ann #7 /lo", {"/Lobby/", "/Lobby/Quiet/"}, "/Lobby/"},
        {"join my", {"\"/My Room/\""}, "\"/My Room/\" "},
        {"cmsg @my", {"@chanid=4"}, "@chanid=4 "},
        {"cmsg @q", {"@/Lobby/Quiet/"}, "@/Lobby/Quiet/ "},
        {"kick bo", {"Bob Smith", "Bobby"}, "Bob"},
        {"file send notes.txt qu", {"/Lobby/Quiet/"}, "/Lobby/Quiet/ "},
        // server short names, the ">" shorthand, a command after the server
        {"switch ho", {"home", "homeLab"}, "home"},
        {">wo", {"work"}, "work "},
        {"allSummary -cv homel", {"homeLab"}, "homeLab "},
        {"switch home acc", {"account"}, "account "},
        {"switch home account l", {"list"}, "list "},
        // help: commands, topics, sub-commands; "?" is help
        {"help trig", {"triggers"}, "triggers "},
        {"help account ", {"add", "list"}, ""},
        {"?acc", {"account"}, "account "},
        // an alias stands for its expansion
        {"hi bobb", {"Bobby"}, "Bobby "},
        {"pr1 x", {}, "x"},
        // nothing to offer
        {"xyz", {}, "xyz"},
        {"connect ", {}, ""},
        {"about ", {}, ""},
        {"account frob ", {}, ""},
        {"umsg Ann hello th", {}, "th"},
        {"",
         {"about", "account", "allSummary", "cmsg", "connect", "file", "help", "hi", "join", "kick", "move",
          "pr1", "run", "switch", "umsg", "whoIs"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const CompletionResult r = completeLine(c.line, c.line.size(), source);
        EXPECT_EQ(texts(r), c.candidates);
        EXPECT_EQ(r.replacement, c.replacement);
        // Without candidates the word stays as typed.
        if (c.candidates.empty()) {
            EXPECT_EQ(r.replacement, c.line.substr(r.start));
        }
    }
}

TEST(Completion, WordBeforeTheCursorAndWhereItStarts) {
    FakeSource source;
    // The cursor inside a line: only what is before it counts.
    const std::string line = "umsg an hello";
    CompletionResult r = completeLine(line, 7, source);
    EXPECT_EQ(r.start, 5u);
    EXPECT_EQ(r.replacement, "Ann ");
    // The rest-of-line argument starts at its first word.
    r = completeLine("whoIs bob s", 11, source);
    EXPECT_EQ(r.start, 6u);
    // Shorthand and "?" keep the word's place in the typed line.
    r = completeLine(">ho", 3, source);
    EXPECT_EQ(r.start, 1u);
    r = completeLine("?acc", 4, source);
    EXPECT_EQ(r.start, 1u);
}

TEST(Completion, StandingPrefixIsPutBeforeTheLineUnlessItStartsWithSlash) {
    FakeSource source;
    source.prefix = "account";
    CompletionResult r = completeLine("l", 1, source);
    EXPECT_EQ(texts(r), std::vector<std::string>{"list"});
    EXPECT_EQ(r.start, 0u);
    r = completeLine("/acc", 4, source);
    EXPECT_EQ(texts(r), std::vector<std::string>{"account"});
    EXPECT_EQ(r.start, 1u);
}

TEST(Completion, LocalPaths) {
    FakeSource source;
    TempDir dir;
    dir.write("notes.txt", "");
    dir.write("notes two.txt", "");
    dir.write(".hidden", "");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("sub dir").c_str(), 0700), 0);
    const std::string d = dir.path() + "/";

    // The line, the candidates, and the line as completion leaves it.
    const std::vector<Case> cases = {
        {"run " + d + "no", {"\"" + d + "notes two.txt\"", d + "notes.txt"}, "run " + d + "notes"},
        {"run " + d + "notes\\ ", {"\"" + d + "notes two.txt\""}, "run \"" + d + "notes two.txt\" "},
        {"run \"" + d + "notes t", {"\"" + d + "notes two.txt\""}, "run \"" + d + "notes two.txt\" "},
        {"run '" + d + "n", {"\"" + d + "notes two.txt\"", d + "notes.txt"}, "run \"" + d + "notes"},
        // a folder goes on: no blank after it, and its quote stays open
        {"file send " + d + "su", {"\"" + d + "sub dir/", d + "sub/"}, "file send " + d + "sub"},
        {"run " + d + "sub\\ d", {"\"" + d + "sub dir/"}, "run \"" + d + "sub dir/"},
        // hidden files only when asked for
        {"run " + d + ".h", {d + ".hidden"}, "run " + d + ".hidden "},
        {"run " + d + "nothing", {}, "run " + d + "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const CompletionResult r = completeLine(c.line, c.line.size(), source);
        EXPECT_EQ(texts(r), c.candidates);
        EXPECT_EQ(c.line.substr(0, r.start) + r.replacement, c.replacement);
    }
}

TEST(Completion, ListIsOnePlainBlockBrokenByDisplayWidth) {
    std::vector<CompletionCandidate> c = {{"a", "alpha", true}, {"b", "日本語", true}, {"c", "gamma", true}};
    // "alpha  日本語" is 13 columns wide (each ideograph takes two).
    EXPECT_EQ(completionListText(c, 13), "alpha  日本語\ngamma");
    EXPECT_EQ(completionListText(c, 12), "alpha\n日本語\ngamma");
    EXPECT_EQ(completionListText(c, 80), "alpha  日本語  gamma");
}

// The shell's tables drive completion: a declared command completes with no code of its own, its
// sub-command parser's options come from the declaration, and aliases come from the options file.
class ShellCompletion : public ShellTest {};

TEST_F(ShellCompletion, DeclaredCommandsAndAliasesComplete) {
    initConf(kDefaults, "[Aliases]\nwave = greet -l\n");
    MyCmd shell;
    shell.declare(CommandSpec{.word = "greet",
                              .help = "Greet.",
                              .subs = {{.word = "Loudly",
                                        .description = "Greet loudly.",
                                        .options = {countOption("-t,--times", "How often.")},
                                        .run = [](MyCmd&, const ParsedArgs&) -> CmdResult { return {}; }}}});
    EXPECT_EQ(shell.complete("gr", 2).replacement, "greet ");
    EXPECT_EQ(shell.complete("greet l", 7).replacement, "Loudly ");
    EXPECT_EQ(shell.complete("greet loudly --t", 16).replacement, "--times ");
    EXPECT_EQ(shell.complete("wa", 2).replacement, "wave ");
    // The shell's own help topic and commands.
    EXPECT_EQ(shell.complete("help sel", 8).replacement, "selection ");
    EXPECT_EQ(shell.complete("help greet L", 12).replacement, "Loudly ");
}

}  // namespace
}  // namespace orvane::test
