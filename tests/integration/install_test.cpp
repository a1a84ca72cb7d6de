// What ships around the program: --help and --version (which start nothing), the installed
// layout (the program in bin/, its shared files in share/orvane/, the guide in share/doc/orvane/),
// the speech helper "say" with fake speech programs on the search path, the bash completion file,
// and the man page made from the user guide at build time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support_lib/testutil.h"
#include "testserver/testserver.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::TestServer;
namespace fs = std::filesystem;

const std::string kSayHelper = std::string(ORVANE_SOURCE_DIR) + "/data/say";
const std::string kCompletion = std::string(ORVANE_SOURCE_DIR) + "/data/orvane.bash-completion";

// A copy of the program (a hard link when possible) at `path`.
void placeProgram(const std::string& path) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    fs::create_hard_link(ORVANE_BINARY, path, ec);
    if (ec) fs::copy_file(ORVANE_BINARY, path, ec);
    ASSERT_FALSE(ec) << ec.message();
}

// A folder for fake programs, plus a search path holding them and "cat" and nothing else, so that
// no speech program of the machine itself is found.
struct FakeBin {
    TempDir dir;
    FakeBin() {
        ::mkdir(dir.file("bin").c_str(), 0755);
        fs::create_symlink("/bin/cat", dir.file("bin/cat"));
    }
    std::string path() const { return dir.file("bin"); }
    // A fake speech program that records its arguments, each as [arg], and its standard input.
    void recorder(const std::string& name) const {
        writeScript(path(), name,
                    "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + dir.file(name + ".args") +
                        "\"\ncat > \"" + dir.file(name + ".in") + "\"\n");
    }
    bool ran(const std::string& name) const { return dir.exists(name + ".args"); }
    std::string args(const std::string& name) const { return dir.read(name + ".args"); }
    std::string input(const std::string& name) const { return dir.read(name + ".in"); }
};

// ---------------------------------------------------------------- --help and --version

// --help and --version answer before anything starts: an old configuration in the current folder
// is not split, no user folder is made, no plug-in or extension file runs and no server is
// contacted. After -c they are words of the command like any other.
TEST(CommandLineTest, HelpAndVersionStartNothing) {
    TempDir home, program;
    placeProgram(program.file("orvane"));
    fs::create_symlink(std::string(ORVANE_BUILD_DIR) + "/orvane_defaults.ini",
                       program.file("orvane_defaults.ini"));
    program.write("OrvaneCmd_loud.lua", "print('extension file ran')\n");
    ::mkdir(program.file("plugins").c_str(), 0755);
    program.write("plugins/loud.lua", "print('plug-in ran')\n");
    TestServer server;
    // An orvane.conf with an options section and no orvane.ini: the one-time upgrade would split it.
    const std::string conf = "[Options]\nnickLimit = 5\n\n[server srv]\nhost = 127.0.0.1\ntcpport = " +
                             std::to_string(server.port()) + "\nautologin = 1\n";
    home.write("orvane.conf", conf);

    ProcessOptions o;
    o.cwd = home.path();
    o.env = {{"HOME", home.path()}, {"ORVANE_LOGIN_WAIT", "1"}};
    o.unsetEnv = {"APPDATA", "XDG_CONFIG_HOME"};
    struct Case {
        std::vector<std::string> args;
        std::string out;  // exact, or empty for the usage text
    } cases[] = {
        {{"--version"}, "Orvane version 1574\n"},           {{"--help"}, ""},
        {{"-n", "--version"}, "Orvane version 1574\n"},     {{"srv", "--help"}, ""},
        {{"--version", "--help"}, "Orvane version 1574\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> argv{program.file("orvane")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = runProcess(argv, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        } else {
            EXPECT_THAT(r.out, HasSubstr("Usage: orvane [-n] [server ...] [-c command [word ...]]\n"));
            for (const char* part : {"  -n ", "  -c command", "orvane.conf", "orvane.ini", "orvane.log",
                                     "User guide: ", "man orvane"})
                EXPECT_THAT(r.out, HasSubstr(part));
        }
        EXPECT_THAT(r.out, Not(HasSubstr("ran")));
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server.sessions().empty()) << "no server is contacted";
    EXPECT_FALSE(home.exists("orvane.ini")) << "the old configuration is not upgraded";
    EXPECT_EQ(home.read("orvane.conf"), conf);
    EXPECT_FALSE(home.exists(".config")) << "no user folder is made";

    // After -c the same words belong to the command.
    home.write("orvane.ini", "");
    ProcessResult r = runProcess({program.file("orvane"), "-c", "print", "--version", "--help"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("--version --help\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Orvane version")));
}

// ---------------------------------------------------------------- installed layout

// The layout "cmake --install" and the Debian package make, anywhere on disk: the program finds
// the defaults in ../share/orvane, and --help names the files it found there and the guide.
TEST(InstalledLayoutTest, ProgramFindsItsSharedFilesRelativeToItself) {
    TempDir prefix, home;
    placeProgram(prefix.file("bin/orvane"));
    fs::create_directories(prefix.file("share/orvane"));
    fs::create_directories(prefix.file("share/doc/orvane"));
    prefix.write("share/orvane/orvane_defaults.ini", "[Options]\nnickLimit = 17\n");
    prefix.write("share/doc/orvane/guide.md", "# guide\n");

    ProcessOptions o;
    o.cwd = home.path();
    o.env = {{"HOME", home.path()}};
    o.unsetEnv = {"APPDATA", "XDG_CONFIG_HOME"};
    ProcessResult help = runProcess({prefix.file("bin/orvane"), "--help"}, o);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("User guide: " + prefix.file("share/doc/orvane/guide.md")));
    EXPECT_THAT(help.out, HasSubstr(prefix.file("share/orvane/orvane.conf.sample")));

    ProcessResult r = runProcess({prefix.file("bin/orvane"), "-c", "option", "nickLimit"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("nickLimit = 17"));
    EXPECT_TRUE(home.exists(".config/orvane/orvane.ini"));
}

// ---------------------------------------------------------------- speech helper

// The helper hands the text over untouched, as one argument after "--" to spd-say (preferred)
// or on standard input to espeak-ng: quotes, command substitutions and a leading "-" are never
// read by a shell or taken as options.
TEST(SpeechHelperTest, SpeaksThroughWhicheverSpeechProgramIsThere) {
    const std::vector<std::string> texts = {
        "hello",
        "it's \"quoted\" and 'single'",
        "$(touch pwned) `touch pwned2` $HOME ; rm -rf x",
        "-v --help starts with a dash",
        "back\\slash\\n and * glob ?",
        "two\nlines",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        for (const char* present : {"both", "espeak-ng"}) {
            FakeBin fake;
            if (std::string(present) == "both") fake.recorder("spd-say");
            fake.recorder("espeak-ng");
            ProcessOptions o;
            o.cwd = fake.dir.path();
            o.env = {{"PATH", fake.path()}};
            o.input = text;
            ProcessResult r = runProcess({"/bin/sh", kSayHelper}, o);
            EXPECT_EQ(r.status, 0) << r.err;
            if (std::string(present) == "both") {
                EXPECT_EQ(fake.args("spd-say"), "[--wait][--][" + text + "]");
                EXPECT_FALSE(fake.ran("espeak-ng")) << "spd-say is preferred";
            } else {
                EXPECT_EQ(fake.args("espeak-ng"), "[--stdin]");
                EXPECT_EQ(fake.input("espeak-ng"), text + "\n");
            }
            EXPECT_FALSE(fake.dir.exists("pwned"));
            EXPECT_FALSE(fake.dir.exists("pwned2"));
        }
    }
}

TEST(SpeechHelperTest, NothingToSpeakOrNothingToSpeakWith) {
    // Neither program: nothing happens, successfully.
    FakeBin none;
    ProcessOptions o;
    o.env = {{"PATH", none.path()}};
    o.input = "hello";
    ProcessResult r = runProcess({"/bin/sh", kSayHelper}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    // Blank text (sent before each run of spoken reports) starts no speech program.
    for (const char* blank : {"", " ", " \n\t "}) {
        FakeBin fake;
        fake.recorder("spd-say");
        o.env = {{"PATH", fake.path()}};
        o.input = blank;
        EXPECT_EQ(runProcess({"/bin/sh", kSayHelper}, o).status, 0);
        EXPECT_FALSE(fake.ran("spd-say")) << "[" << blank << "]";
    }
}

// The program's say command and the helper fit: the helper, put on the search path as "say" the
// way the guide shows, gets the text (after SAYPREFIX) and speaks it.
TEST(SpeechHelperTest, TheProgramSpeaksThroughTheHelper) {
    FakeBin fake;
    fake.recorder("spd-say");
    fs::create_symlink(kSayHelper, fake.dir.file("bin/say"));
    TempDir home;
    home.write("orvane.ini", "");
    ProcessOptions o;
    o.cwd = home.path();
    o.env = {{"HOME", home.path()}, {"PATH", fake.path()}, {"SAYPREFIX", "srv: "}};
    o.unsetEnv = {"APPDATA", "XDG_CONFIG_HOME"};
    ProcessResult r = runProcess(orvaneArgv({"-c", "say", "-x", "it's", "$(id)"}), o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fake.args("spd-say"), "[--wait][--][srv: -x it's $(id)]");
}

// ---------------------------------------------------------------- bash completion

// Runs bash with the completion file loaded, in `folder`, completing the words of `line` (the last
// word is the one being completed); the answers, one a line.
std::string complete(const std::string& folder, const std::vector<std::string>& words) {
    std::string script = ". \"" + kCompletion + "\"\nCOMP_WORDS=(";
    for (const auto& w : words) script += "'" + w + "' ";
    script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
              "\n_orvane orvane \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    ProcessOptions o;
    o.cwd = folder;
    ProcessResult r = runProcess({"bash", "--norc", "--noprofile", "-c", script}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

TEST(BashCompletionTest, OptionsAndTheServerNamesOfTheFolder) {
    TempDir dir;
    dir.write("orvane.conf",
              "[server defaults]\nnickname = x\n"
              "[server home]\nhost = a\n"
              "  [SERVER  homeTwo]  \r\n"
              "[include home3]\n"
              "# [server commented]\n"
              "[server work] ; trailing text\n"
              "[server $(touch${IFS}pwned)]\n"
              "[server two words]\n"
              "[server *]");  // no line end at the end of the file
    struct Case {
        std::vector<std::string> words;
        std::string replies;
    } cases[] = {
        {{"orvane", ""}, "home\nhomeTwo\nwork\n$(touch${IFS}pwned)\n*\n"},
        {{"orvane", "ho"}, "home\nhomeTwo\n"},
        {{"orvane", "-n", "w"}, "work\n"},
        {{"orvane", "x"}, "\n"},
        {{"orvane", "-"}, "-n\n-c\n--help\n--version\n"},
        {{"orvane", "--"}, "--help\n--version\n"},
        {{"orvane", "home", "-c"}, "-c\n"},
        {{"orvane", "-c", "h"}, "\n"},  // the words after -c are one Orvane command
        {{"orvane", "-c", "print", "-"}, "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(complete(dir.path(), c.words), c.replies);
    }
    EXPECT_FALSE(dir.exists("pwned")) << "names are never evaluated";

    // Without an orvane.conf only the options are offered.
    TempDir empty;
    EXPECT_EQ(complete(empty.path(), {"orvane", ""}), "\n");
    EXPECT_EQ(complete(empty.path(), {"orvane", "--v"}), "--version\n");
}

// ---------------------------------------------------------------- man page

// The man page made at build time from docs/guide.md: a man page header, its NAME line and the
// guide's sections.
TEST(ManPageTest, BuiltFromTheGuide) {
    const std::string page = readFile(std::string(ORVANE_BUILD_DIR) + "/orvane.1");
    EXPECT_EQ(page.rfind(".TH \"ORVANE\" \"1\"", 0), 0u);
    EXPECT_THAT(
        page,
        HasSubstr("\n.SH NAME\norvane \\- console client and administration tool for TeamTalk 5 servers\n"));
    for (const char* section : {"SYNOPSIS", "OPTIONS", "GETTING STARTED", "COMMANDS", "FILES", "TRIGGERS",
                                "PLUG\\-INS AND EXTENSIONS", "SPEECH AND SOUND ON LINUX",
                                "TLS AND TRUSTING A SERVER'S CERTIFICATE", "THE EVENT LOG"})
        EXPECT_THAT(page, HasSubstr("\n.SH \"" + std::string(section) + "\"\n")) << section;
}

// Text that roff would read as requests or escapes stays text: lines starting with "." or "'",
// backslashes, and hyphens.
TEST(ManPageTest, GeneratorKeepsTextFromBeingReadAsRequests) {
    TempDir dir;
    dir.write("in.md",
              "# Title\n\nIntro.\n\n## First part\n\n"
              ".hidden request\n'quote request\nback\\slash and -n\n\n"
              "```\n.code line\n\\fB not bold\n```\n\n"
              "- item `code` with [a link](other.md)\n  continued\n\n"
              "| Key | Meaning |\n|---|---|\n| `a` | first |\n");
    ProcessResult r =
        runProcess({"python3", std::string(ORVANE_SOURCE_DIR) + "/scripts/md2man.py", "--name", "tool",
                    "--version", "7", "--summary", "a tool", dir.file("in.md"), dir.file("out.1")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = dir.read("out.1");
    for (const char* expected : {"\n.SH NAME\ntool \\- a tool\n.SH DESCRIPTION\n.PP\nIntro.\n",
                                 "\n.SH \"FIRST PART\"\n.PP\n\\&.hidden request\n\\&'quote request\n"
                                 "back\\eslash and \\-n\n",
                                 "\n.nf\n\\&.code line\n\\efB not bold\n.fi\n",
                                 "\n.IP \\(bu 4\nitem \\fBcode\\fR with a link <other.md>\ncontinued\n",
                                 "\n.TP\n\\fBa\\fR\nfirst\n"})
        EXPECT_THAT(page, HasSubstr(expected));
}

}  // namespace
}  // namespace orvane::test
