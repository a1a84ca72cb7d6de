// The orvane program itself: one-command mode, start-up failures, the options folder, piped
// sessions with awkward input, and the interactive console on a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "support_lib/testutil.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Uses stat, which follows symbolic links, so a link to a folder counts as a folder. Any stat
// failure, such as a missing path, gives false, as does any entry that is not a folder.
bool isDir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Checks only the shape of each sequence: the lead byte gives its length, and every following byte
// must have the form 10xxxxxx. For example, a lone "\xE9" followed by a space fails, because 0xE9
// >> 4 is 14 and calls for a three-byte sequence, but the space shifted right by six is 0, not 2.
bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The shifts test the high bits of the lead byte: 0xxxxxxx is one byte, 110xxxxx is two,
        // 1110xxxx is three and 11110xxx is four. Any other lead byte gives 0 and fails, including
        // a stray continuation byte 10xxxxxx.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the string fails here, before any byte past the end is
        // read.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        // Jumps over the whole sequence, so continuation bytes are never treated as lead bytes.
        i += n;
    }
    return true;
}

// Counts matches that do not overlap, because each search starts just past the previous match. For
// example, count("aaaa", "aa") is 2, not 3.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
    return n;
}

// Start-up reports about the server definition file (none is given here) are not under test.
ProcessResult withoutWarnings(ProcessResult r) {
    // Rebuilds standard output line by line and keeps each line, with its line end, unless it
    // starts with "Warning: ". Standard error is left as it is.
    std::string out;
    std::size_t start = 0;
    while (start < r.out.size()) {
        auto nl = r.out.find('\n', start);
        // A last line with no line end runs to the end of the text and is still checked and kept.
        std::size_t end = nl == std::string::npos ? r.out.size() : nl + 1;
        // When fewer than 9 characters remain, compare uses only what is there and reports a
        // difference, so a short line is always kept.
        if (r.out.compare(start, 9, "Warning: ") != 0) out.append(r.out, start, end - start);
        start = end;
    }
    r.out = std::move(out);
    return r;
}

// Every run gets its own home (with a ".config" folder) as HOME and current folder, so that the
// program never writes beside the binary under test.
class ProgramTest : public ::testing::Test {
  protected:
    // A fresh temporary folder per test. It serves as HOME and as the working folder, and the runs
    // within one test share it.
    TempDir home;
    // Only ".config" is made, so the first run in each test creates the user folder itself and
    // prints its notice.
    void SetUp() override { ::mkdir(home.file(".config").c_str(), 0755); }

    // Passes HOME and the working folder as the test home. APPDATA and SAYPREFIX are removed so
    // that values from the calling environment never reach the program. COLUMNS=80 is the width
    // that AOneMegabyteLineIsHandled measures against.
    ProcessOptions options(const std::string& input = "") const {
        ProcessOptions o;
        o.cwd = home.path();
        o.env = {{"HOME", home.path()}, {"COLUMNS", "80"}, {"TERM", "xterm"}};
        o.unsetEnv = {"APPDATA", "SAYPREFIX"};
        o.input = input;
        o.timeout = 60s;
        return o;
    }
    // Each call starts a new process. What one run saves in the home folder is what the next run
    // in the same test reads.
    ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") const {
        return withoutWarnings(runProcess(orvaneArgv(args), options(input)));
    }
    // The file the program reads options from, and writes them to, in the user folder under the
    // test home.
    std::string userFile() const { return home.file(".config/orvane/orvane.ini"); }
};

// The last line of the start-up banner. The piped tests compare only what comes after it, so the
// earlier banner lines are not checked.
const std::string kBannerEnd = "Orvane revision 1574, type \"help\" or \"?\" for help.\n";

// ---- one command ----

TEST_F(ProgramTest, OneCommandMode) {
    // One row per command line: the exit status, the standard output and the standard error it
    // must give. In one-command mode "quit" exits with 1, while an unknown command still exits
    // with 0.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-c", "print", "hi"}, 0, "hi\n", ""},
        {{"-c", "quit"}, 1, "Quit\n", ""},
        {{"-c", "nosuchcmd"}, 0, "*** Unknown syntax: nosuchcmd\n", ""},
        {{"-c", "errTrace"}, 0, "No error has been recorded yet.\n", ""},
        {{"-c", "alias", "-"}, 0, "SyntaxError: Must specify an alias to remove\n", ""},
        {{"-c", "print", "a b", "\"q\""}, 0, "\"a b\" \\\"q\\\"\n", ""},
        {{"-c", "eval", "2+3"}, 0, "5\n", ""},
        // Lua running a command that runs Lua again (the lock is not held across the call).
        {{"-n", "-c", "eval", "app.onecmd('eval'..string.char(32)..'1')"}, 0, "1\nnil\n", ""},
        {{"-n", "-c", "print", "-x", "srv1"}, 0, "-x srv1\n", ""},
        {{"srv1", "-c", "print", "x"}, 1, "", "Logins and -c may not be mixed\n"},
        {{"-n", "srv1", "-c", "x"}, 1, "", "Logins and -c may not be mixed\n"},
    };
    // All cases share one home, so only the first run creates the user folder.
    for (const auto& c : cases) {
        auto r = run(c.args);
        // The last argument labels a failing case in the report.
        std::string label = c.args.back();
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, c.out) << label;
        // The first start creates the user folder and says so.
        std::string err = r.err;
        // The folder notice appears only on the first case's run, so it is cut out before standard
        // error is compared.
        auto notice = err.find("Creating folder for Orvane user files: ");
        // Erases from the notice through its line end. If no line end follows, npos + 1 wraps to
        // 0, and the huge count makes erase remove everything from the notice to the end.
        if (notice != std::string::npos) err.erase(notice, err.find('\n', notice) + 1 - notice);
        EXPECT_EQ(err, c.err) << label;
    }
}

TEST_F(ProgramTest, ClearEndsWithAnEmptyLineOnStandardError) {
    // "clear" exits with status 1. Its standard error, once the folder notice is removed, must be
    // exactly one line end.
    auto r = run({"-c", "clear"});
    EXPECT_EQ(r.status, 1);
    std::string err = r.err;
    // This is the first run in this test's home, so the creation notice can come before the empty
    // line.
    auto notice = err.find("Creating folder");
    if (notice != std::string::npos) err.erase(notice, err.find('\n', notice) + 1 - notice);
    EXPECT_EQ(err, "\n");
}

TEST_F(ProgramTest, TheFirstStartCreatesTheUserFolder) {
    auto r = run({"-c", "print", "x"});
    EXPECT_EQ(r.status, 0);
    // The notice names the full path of the new folder and is the only text on standard error.
    EXPECT_EQ(r.err, "Creating folder for Orvane user files: " + home.file(".config/orvane") + "\n");
    EXPECT_TRUE(isDir(home.file(".config/orvane")));
    // The options file is created empty, and its permissions allow only the owner to read and
    // write it.
    EXPECT_EQ(readFile(userFile()), "");
    struct stat st {};
    ASSERT_EQ(::stat(userFile().c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits from st_mode and keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Later starts are quiet and keep what commands stored.
    r = run({"-c", "alias", "ee", "print", "from", "alias"});
    // The folder already exists on this second run, so standard error stays empty.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "ee aliased to print from alias\n");
    r = run({"-c", "ee"});
    EXPECT_EQ(r.out, "from alias\n");
    // The alias saved by the earlier run is kept in an "[Aliases]" section of the user file.
    EXPECT_EQ(readFile(userFile()), "[Aliases]\nee = print from alias\n");
}

TEST_F(ProgramTest, AnAliasNameTheOptionsFileCannotHoldIsRefused) {
    // An alias named like a section header would make the saved file misread, so the command
    // reports a ValueError. The exit status is still 0.
    auto r = run({"-c", "alias", "[Options]", "print", "x"});
    EXPECT_EQ(r.status, 0);
    // rfind(prefix, 0) == 0 holds only when the output starts with the prefix.
    EXPECT_EQ(r.out.rfind("ValueError: ", 0), 0u) << r.out;
    // The next start still reads the options.
    r = run({"-c", "print", "ok"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok\n");
}

TEST_F(ProgramTest, AnUnreadableUserFileStopsTheProgram) {
    ::mkdir(home.file(".config/orvane").c_str(), 0755);
    struct Case {
        std::string name, content;
        // When true, a folder named like the options file replaces it, and content is ignored.
        bool folder;  // a folder stands where the file should be
    } cases[] = {
        {"key before section", "nickLimit = 3\n", false},
        {"duplicate key", "[Options]\nnickLimit = 3\nnickLimit = 4\n", false},
        {"invalid UTF-8", "[Options]\nnickLimit = \xFF\n", false},
        {"folder", "", true},
    };
    for (const auto& c : cases) {
        // remove_all deletes whichever the previous case left there, a file or a folder.
        fs::remove_all(userFile());
        if (c.folder)
            ::mkdir(userFile().c_str(), 0755);
        else
            writeFile(userFile(), c.content);
        // Any command will do, since the start fails before the command would run.
        auto r = run({"-c", "print", "x"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // Standard error must begin with "Unable to read" followed by the file's path. The rest of
        // the line is the reason and is not checked.
        EXPECT_EQ(r.err.rfind("Unable to read " + userFile() + ": ", 0), 0u) << c.name << ": " << r.err;
        // Exactly one line: a single report, with no folder notice and no further output.
        EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
    }
}

// ---- a copy of the program in a folder of its own ----

class CopiedProgramTest : public ProgramTest {
  protected:
    // An empty folder of its own for the copied binary, so the tests control what lies beside the
    // program.
    TempDir appDir;
    std::string binary;
    void SetUp() override {
        ProgramTest::SetUp();
        // A fresh appDir per test means copy_file never finds the target already there.
        binary = appDir.file("orvane");
        fs::copy_file(ORVANE_BINARY, binary);
        ::chmod(appDir.path().c_str(), 0755);
    }
    // The program reads orvane_defaults.ini from the folder that holds the binary. Each call
    // replaces the previous content.
    void addDefaults(const std::string& text) const { writeFile(appDir.file("orvane_defaults.ini"), text); }
    // Unlike run, this takes the options as a parameter, so tests can change HOME, the working
    // folder or XDG_CONFIG_HOME.
    ProcessResult runCopy(const std::vector<std::string>& args, ProcessOptions o) const {
        std::vector<std::string> argv{binary};
        argv.insert(argv.end(), args.begin(), args.end());
        return withoutWarnings(runProcess(argv, o));
    }
};

TEST_F(CopiedProgramTest, MissingOrMalformedDefaultsStopTheStart) {
    std::string defaults = appDir.file("orvane_defaults.ini");
    // No defaults file exists yet. The start must fail with the system's message for a missing
    // file, and nothing may appear on standard output.
    auto r = runCopy({"-c", "print", "x"}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Unable to read " + defaults + ": No such file or directory\n"), std::string::npos)
        << r.err;

    // Malformed defaults: a key before any section, a line without a separator, a duplicate key,
    // and a value whose bytes are not valid UTF-8.
    for (std::string text : {"key = value\n", "[Options]\nno separator here\n", "[Options]\na = 1\na = 2\n",
                             "[Options]\na = \xC0\xAF\n"}) {
        // Overwrites the previous text, so each loop run tests a single fault.
        addDefaults(text);
        r = runCopy({"-c", "print", "x"}, options());
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_EQ(r.out, "") << text;
        // Only the start of the message is checked, because the reason differs from case to case.
        EXPECT_NE(r.err.find("Unable to read " + defaults + ": "), std::string::npos) << r.err;
    }
    // A symbolic link to the program finds the defaults beside the link's target.
    addDefaults("[Options]\n");
    // The link sits in the test home, away from appDir. The program must resolve the link to find
    // the defaults beside the real binary.
    std::string link = home.file("orvane-link");
    fs::create_symlink(binary, link);
    // Started directly through the link, so the program's first argument is the link path.
    r = withoutWarnings(runProcess({link, "-c", "print", "linked"}, options()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "linked\n");
}

TEST_F(CopiedProgramTest, PortableModeKeepsTheOptionsBesideTheProgram) {
    addDefaults("[Options]\n");
    // An "orvane.ini" beside the program, even an empty one, makes the program use it instead of a
    // user folder.
    writeFile(appDir.file("orvane.ini"), "");
    auto r = runCopy({"-c", "alias", "ee", "print", "x"}, options());
    EXPECT_EQ(r.status, 0);
    // No folder notice: in this mode the user folder is never created.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(appDir.file("orvane.ini")), "[Aliases]\nee = print x\n");
    // The home keeps only the ".config" that SetUp made.
    EXPECT_FALSE(fs::exists(home.file(".config/orvane")));
}

// Without "orvane.ini" beside the program the options never go there, so that one run without
// a user folder does not make every later run of that program portable.
TEST_F(CopiedProgramTest, TheUserFolderIsMadeAndNeverTheProgramFolder) {
    // Valid defaults are needed so that every case gets past the start.
    addDefaults("[Options]\n");
    // Each case builds its own home layout. prepare receives the home path and puts obstacles in
    // place before the run.
    struct Case {
        std::string name;
        std::function<void(const std::string& homeDir)> prepare;
        bool homeIsFile;
        std::string xdg;     // XDG_CONFIG_HOME under the run's home, when not empty
        std::string folder;  // the user folder made under the run's home; "" for none
    } cases[] = {
        {"no .config folder", [](const std::string&) {}, false, "", ".config/orvane"},
        {"XDG_CONFIG_HOME", [](const std::string&) {}, false, "xdg/config", "xdg/config/orvane"},
        {".config is a file", [](const std::string& h) { writeFile(h + "/.config", "x"); }, false, "", ""},
        {"orvane entry is a file",
         [](const std::string& h) {
             ::mkdir((h + "/.config").c_str(), 0755);
             writeFile(h + "/.config/orvane", "x");
         },
         false, "", ""},
        {"HOME names a file", [](const std::string&) {}, true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate temporary folder per case, so no case sees folders another case made.
        TempDir h;
        // With homeIsFile set, HOME names a regular file called "file" inside the temporary
        // folder.
        std::string homeDir = c.homeIsFile ? h.file("file") : h.path();
        if (c.homeIsFile) writeFile(homeDir, "x");
        // prepare runs after the HOME file exists, so it sees the final home path.
        c.prepare(homeDir);
        ProcessOptions o = options();
        // Overrides the HOME that options() set to the fixture's home.
        o.env["HOME"] = homeDir;
        // XDG_CONFIG_HOME is set only for the case that names one. Its folder does not exist
        // beforehand, so the program creates it, just as it creates ".config" in the first case.
        if (!c.xdg.empty()) o.env["XDG_CONFIG_HOME"] = h.file(c.xdg);
        // The working folder is the case's own folder, not the fixture's home.
        o.cwd = h.path();
        auto r = runCopy({"-c", "alias", "ee", "print", "x"}, o);
        // The run succeeds in every case, even when the change cannot be saved.
        EXPECT_EQ(r.status, 0) << r.err;
        // Holds in every case, including those where no user folder can be made.
        EXPECT_FALSE(fs::exists(appDir.file("orvane.ini")));
        if (c.folder.empty()) {
            // The defaults alone; the change is refused, and the user is told why at start.
            EXPECT_NE(r.err.find("; options changed in this run cannot be saved\n"), std::string::npos)
                << r.err;
            // The alias command reports the failure as an OSError on standard output.
            EXPECT_EQ(r.out, "OSError: Options cannot be saved: there is no folder for user files\n");
            // Cases without a user folder stop here. The checks below apply only to cases where
            // one is made.
            continue;
        }
        // The notice shows the full path, built from the case's folder name under the temporary
        // folder.
        EXPECT_EQ(r.err, "Creating folder for Orvane user files: " + h.file(c.folder) + "\n");
        EXPECT_EQ(r.out, "ee aliased to print x\n");
        // The alias is saved into the folder the case says the program creates.
        EXPECT_EQ(readFile(h.file(c.folder + "/orvane.ini")), "[Aliases]\nee = print x\n");
    }
}

TEST_F(CopiedProgramTest, UnwritableFoldersGiveAClearMessage) {
    // Root may write anywhere, so the program runs as the unprivileged user "nobody" here.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not available";
    // With valid defaults, the run can go on without a user folder.
    addDefaults("[Options]\n");
    ::chmod(home.path().c_str(), 0555);
    ::chmod(home.file(".config").c_str(), 0555);
    // Same environment as the other runs, with HOME still the fixture's home, which is now
    // read-only.
    ProcessOptions o = options();
    // setpriv changes the real and effective user and group ids and clears the extra groups before
    // it runs the binary. The program therefore gets no more rights than that user has.
    auto r = withoutWarnings(runProcess(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary, "-c", "print", "x"},
        o));
    // The command still runs, on the defaults alone.
    EXPECT_EQ(r.status, 0) << r.err;
    // The command still runs and prints, even though the folder could not be made.
    EXPECT_EQ(r.out, "x\n");
    std::string folder = home.file(".config/orvane");
    // The notice is printed before the attempt, so both lines appear, in this order.
    EXPECT_EQ(r.err, "Creating folder for Orvane user files: " + folder + "\nUnable to create " + folder +
                         ": Permission denied; options changed in this run cannot be saved\n");
    // The failed creation leaves nothing behind.
    EXPECT_FALSE(fs::exists(folder));
    // The program does not fall back to its own folder when the user folder fails.
    EXPECT_FALSE(fs::exists(appDir.file("orvane.ini")));
}

// ---- piped sessions ----

TEST_F(ProgramTest, PipedSession) {
    // Piped input is not echoed, so each prompt is followed directly by the command's output. "%1"
    // takes the alias's first argument: "pp two" becomes "print two!". "?zzz" asks for help like
    // "help zzz", the whole help argument is reported, and end of input prints "Quit".
    auto r = run({}, "print one\nalias pp print %1!\npp two\nzzz\n?zzz\nhelp zzz y\n");
    EXPECT_EQ(r.status, 0);
    // Asserting first keeps the substr below from being called with npos.
    ASSERT_NE(r.out.find(kBannerEnd), std::string::npos) << r.out;
    // Compares everything after the banner exactly, so any extra or missing line fails.
    EXPECT_EQ(r.out.substr(r.out.find(kBannerEnd) + kBannerEnd.size()),
              "Orvane> one\n"
              "Orvane> pp aliased to print %1!\n"
              "Orvane> two!\n"
              "Orvane> *** Unknown syntax: zzz\n"
              "Orvane> *** No help on zzz\n"
              "Orvane> *** No help on zzz y\n"
              "Orvane> Quit\n");
    // Quit ends the session before the rest of the input.
    r = run({}, "print a\nquit\nprint b\n");
    // A piped "quit" exits with 0, whereas "-c quit" exits with 1.
    EXPECT_EQ(r.status, 0);
    const std::string end = "Orvane> a\nOrvane> Quit\n";
    // Without this check, size() - end.size() would wrap below zero and make substr throw.
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
    // "print b" after "quit" must produce nothing.
    EXPECT_EQ(r.out.find("b\n"), std::string::npos);
    // A last line without a line end still runs; CR LF line ends are accepted.
    r = run({}, "print crlf\r\nprint last");
    EXPECT_NE(r.out.find("Orvane> crlf\nOrvane> last\nOrvane> Quit\n"), std::string::npos) << r.out;
}

TEST_F(ProgramTest, InvalidUtf8InputIsRepaired) {
    // Invalid bytes inside a word, a pair of invalid bytes, an alias name with an invalid byte,
    // and a lone lead byte at the end of a line.
    auto r = run({}, "print caf\xE9 \xFF\xFE ok\nalias b\xE9 print x\nprint \xC3\n");
    EXPECT_EQ(r.status, 0);
    // Every byte written must form valid UTF-8, judged by validUtf8 above.
    EXPECT_TRUE(validUtf8(r.out)) << r.out;
    // The invalid byte after "caf" becomes U+FFFD, the replacement character, whose UTF-8 form is
    // EF BF BD.
    EXPECT_NE(r.out.find("caf\xEF\xBF\xBD"), std::string::npos) << r.out;
    // The word after the invalid pair is still printed, so the repair does not swallow what
    // follows.
    EXPECT_NE(r.out.find(" ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Quit\n"), std::string::npos);
    // The alias with the repaired name is saved, and the saved file is valid UTF-8 too.
    EXPECT_TRUE(validUtf8(readFile(userFile())));
    // The options file stays readable.
    r = run({"-c", "print", "fine"});
    // An invalid options file would end this start with "Unable to read" and print nothing.
    EXPECT_EQ(r.out, "fine\n");
}

TEST_F(ProgramTest, AOneMegabyteLineIsHandled) {
    // "word " is 5 characters, so the loop stops at exactly 200,000 copies, 1,000,000 characters.
    std::string words;
    while (words.size() < 1000000) words += "word ";
    // The long line is followed by a short one, to show that input is still read correctly after
    // it.
    auto r = run({}, "print " + words + "\nprint after\n");
    EXPECT_EQ(r.status, 0);
    // The run must finish within the 60-second limit set in options().
    EXPECT_FALSE(r.timedOut);
    // 1,000,000 / 5 = 200,000, so every word must be printed exactly once, none lost and none
    // repeated.
    EXPECT_EQ(count(r.out, "word"), words.size() / 5);
    EXPECT_NE(r.out.find("Orvane> after\n"), std::string::npos);
    // Every line printed after the banner fits the width.
    std::size_t start = r.out.find(kBannerEnd) + kBannerEnd.size(), longest = 0;
    // Each pass looks at one line, from start to the next line end. Text after the last line end
    // is not measured.
    for (auto nl = r.out.find('\n', start); nl != std::string::npos;
         start = nl + 1, nl = r.out.find('\n', start))
        longest = std::max(longest, nl - start - (r.out.compare(start, 8, "Orvane> ") == 0 ? 8 : 0));
    // 80 is the COLUMNS value set in options().
    EXPECT_LE(longest, 80u);

    // One unbroken megabyte: an unknown command, reported whole.
    std::string blob(1000000, 'x');
    // 1,000,002 characters with no spaces, read as one unknown command name.
    r = run({}, "zz" + blob + "\n");
    EXPECT_EQ(r.status, 0);
    // The whole name appears on one line, so the error message is not wrapped.
    EXPECT_NE(r.out.find("*** Unknown syntax: zz" + blob + "\n"), std::string::npos);
    // The same as a printed word is cut into lines of the width.
    r = run({}, "print " + blob);
    EXPECT_EQ(r.status, 0);
    // Counting every "x" shows that cutting the word into lines loses no characters.
    EXPECT_EQ(count(r.out, "x"), blob.size());
}

// ---- pseudo-terminal ----

class TerminalTest : public ProgramTest {
  protected:
    // PtySession runs the program on a pseudo-terminal with the fixture's environment, so the
    // program sees a terminal rather than a pipe.
    std::unique_ptr<PtySession> start(const std::vector<std::string>& argv) {
        auto s = std::make_unique<PtySession>(argv, options());
        return s;
    }
};

TEST_F(TerminalTest, ThreeEndsOfInputQuit) {
    // orvaneArgv({}) starts the interactive console without a command.
    auto s = start(orvaneArgv({}));
    // The text printed for each ignored Ctrl-D.
    const std::string notice = "EOF ignored; need three to quit from a terminal";
    ASSERT_TRUE(s->expect("Orvane> ")) << s->output();
    // Ctrl-D (0x04) at an empty prompt is end of input from the terminal.
    s->send("\x04");
    ASSERT_TRUE(s->expect(notice)) << s->output();
    ASSERT_TRUE(s->expect("Orvane> ")) << s->output();
    s->send("\x04");
    ASSERT_TRUE(s->expect(notice)) << s->output();
    ASSERT_TRUE(s->expect("Orvane> ")) << s->output();
    s->send("\x04");
    // The third Ctrl-D in a row ends the session.
    ASSERT_TRUE(s->expect("Quit")) << s->output();
    // Quitting this way gives exit status 0.
    EXPECT_EQ(s->wait(), 0);
    // stripAnsi removes escape sequences, which could split the notice text. There must be two
    // notices: one for each of the first two Ctrl-Ds.
    EXPECT_EQ(count(stripAnsi(s->output()), notice), 2u);
}

TEST_F(TerminalTest, ALineInBetweenResetsTheCount) {
    auto s = start(orvaneArgv({}));
    const std::string notice = "EOF ignored; need three to quit from a terminal";
    ASSERT_TRUE(s->expect("Orvane> "));
    // The pseudo-terminal turns the "\r" typed as Enter into a line end. The printed line comes
    // back as "between\r\n" because output line feeds become CR LF.
    for (const char* step : {"\x04", "\x04", "print between\r", "\x04", "\x04"}) {
        s->send(step);
        // step[0] picks what to wait for: the notice after Ctrl-D, or the printed text after the
        // command.
        ASSERT_TRUE(s->expect(step[0] == '\x04' ? notice : "between\r\n")) << stripAnsi(s->output());
        ASSERT_TRUE(s->expect("Orvane> ")) << stripAnsi(s->output());
    }
    // wait(300ms) returns an empty optional while the program is still running. Two Ctrl-Ds after
    // the line leave the count at 2, so the program must not have quit.
    EXPECT_FALSE(s->wait(300ms).has_value());  // still running after four
    s->send("\x04");
    // This third Ctrl-D since the line reaches the count of three and quits.
    ASSERT_TRUE(s->expect("Quit")) << stripAnsi(s->output());
    EXPECT_EQ(s->wait(), 0);
}

TEST_F(TerminalTest, CtrlCAtThePromptIsAnUnknownCommand) {
    auto s = start(orvaneArgv({}));
    ASSERT_TRUE(s->expect("Orvane> "));
    // Text typed without Enter stays in the line being edited.
    s->send("half typed");
    ASSERT_TRUE(s->expect("half typed"));
    s->send("\x03");
    // Ctrl-C (0x03) is reported like an unknown command named "KeyboardInterrupt", and the prompt
    // comes back.
    ASSERT_TRUE(s->expect("*** Unknown syntax: KeyboardInterrupt")) << stripAnsi(s->output());
    ASSERT_TRUE(s->expect("Orvane> "));
    // The half-typed line was dropped; the shell goes on.
    s->send("print still here\r");
    // Had "half typed" been kept, the line would start with it and give an unknown-command error
    // instead of this output.
    ASSERT_TRUE(s->expect("still here\r\n")) << stripAnsi(s->output());
    s->send("quit\r");
    EXPECT_TRUE(s->expect("Quit"));
    // "quit" typed at the terminal gives exit status 0.
    EXPECT_EQ(s->wait(), 0);
}

// ---- the console probe ----

std::string probe() {
    // A helper program in the build tree that runs the console machinery on its own. The first
    // argument selects its mode.
    return std::string(ORVANE_BUILD_DIR) + "/tests/console_probe";
}

// Removes CSI sequences but keeps carriage returns and line feeds.
std::string stripCsi(const std::string& text) {
    // Other escape sequences, carriage returns and line feeds pass through. The tests below need
    // to see where lines start and end.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            // Skips ESC and "[". The loop then skips the parameter bytes up to the final byte,
            // which lies in '@'..'~'. The loop's own ++i steps past that final byte. For example,
            // "\x1b[2K\rprobe> " becomes "\rprobe> ".
            i += 2;
            while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
            // An unterminated sequence at the end leaves i at the end, and the loop stops.
            continue;
        }
        out += text[i];
    }
    return out;
}

TEST_F(TerminalTest, EventOutputAppearsAboveThePromptAndTheTypedLineIsRedrawn) {
    // "event usr1" is the probe mode this test drives with SIGUSR1.
    auto s = start({probe(), "event", "usr1"});
    ASSERT_TRUE(s->expect("probe> ")) << s->output();
    s->send("hello wor");
    // Text typed without Enter must be on screen before the signal is sent.
    ASSERT_TRUE(s->expect("hello wor")) << s->output();
    ::kill(s->pid(), SIGUSR1);
    const std::string event = "*** event from reader thread";
    // The event text must appear while the line is still being edited.
    ASSERT_TRUE(s->expect(event)) << s->output();
    ASSERT_TRUE(s->expect("hello wor")) << stripAnsi(s->output());
    // Only CSI sequences are removed, so the CR and LF bytes around the event stay visible.
    std::string raw = stripCsi(s->output());
    // find returns the first occurrence of the event text in the output.
    auto at = raw.find(event);
    // The event starts a line of its own and ends it; the prompt and the typed text follow.
    ASSERT_GT(at, 0u);
    // The character just before the event is a line break or carriage return, so the event does
    // not continue the prompt line.
    EXPECT_TRUE(raw[at - 1] == '\r' || raw[at - 1] == '\n') << raw;
    std::string after = raw.substr(at + event.size());
    // The event's line ends at once with CR LF.
    EXPECT_EQ(after.rfind("\r\n", 0), 0u) << after;
    // The prompt and the unfinished text are drawn again after the event.
    EXPECT_NE(stripAnsi(after).find("probe> hello wor"), std::string::npos) << after;
    s->send("ld\r");
    // Finishing with "ld" gives "hello world", so the text typed before the event was kept in the
    // line buffer.
    ASSERT_TRUE(s->expect("got: hello world")) << stripAnsi(s->output());
    EXPECT_EQ(s->wait(), 0);
}

TEST_F(TerminalTest, EventAfterADelay) {
    // Here the probe gets "300" instead of a signal name. The test only waits for the event; it
    // sends no signal.
    auto s = start({probe(), "event", "300"});
    ASSERT_TRUE(s->expect("probe> "));
    ASSERT_TRUE(s->expect("*** event from reader thread"));
    // After the event the prompt is shown again, even though nothing was typed.
    ASSERT_TRUE(s->expect("probe> "));
    s->send("x\r");
    // Input still works after the event.
    ASSERT_TRUE(s->expect("got: x")) << stripAnsi(s->output());
    EXPECT_EQ(s->wait(), 0);
}

TEST_F(TerminalTest, PasswordsAreReadWithoutEcho) {
    auto s = start({probe(), "password"});
    ASSERT_TRUE(s->expect("Password: ")) << s->output();
    // The prompt can appear before the terminal's echo is turned off, so the test polls every 10
    // ms, for up to 5 seconds.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (s->echoOn() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(s->echoOn());
    // The secret is 12 bytes long, which the probe's "length 12" reply must match.
    const std::string secret = "s3cr3t-w\xC3\xB6rd";
    s->send(secret + "\r");
    ASSERT_TRUE(s->expect("length 12")) << stripAnsi(s->output());
    ASSERT_TRUE(s->expect("waiting"));
    // Echo is turned back on once the password has been read.
    EXPECT_TRUE(s->echoOn());
    // The secret never appears in the terminal output.
    EXPECT_EQ(s->output().find("s3cr3t"), std::string::npos) << s->output();
    s->send("visible\r");
    // Ordinary input typed after the password is echoed again.
    ASSERT_TRUE(s->expect("visible")) << s->output();  // echoed again
    ASSERT_TRUE(s->expect("bye"));
    EXPECT_EQ(s->wait(), 0);
}

}  // namespace
}  // namespace orvane::test
