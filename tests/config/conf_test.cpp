// The options: where the user folder is, the defaults and user files and their merged view, and
// changes written to the user file only (keeping what the user wrote).
#include "config/conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "support/errors.h"
#include "support_lib/testutil.h"

namespace orvane::test {
namespace {

// Thrown by the handler that SetUp installs, so a fatal start-up message becomes an exception the
// test can catch instead of ending the run.
struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns the message of a Fatal thrown by f, or "" if f finishes; any other exception propagates.
std::string fatalText(const std::function<void()>& f) {
    try {
        f();
    } catch (const Fatal& e) {
        return e.what();
    }
    return "";
}

// The identity of a file on disk: inode, modification time and permission bits, all zero when stat
// fails.
struct FileId {
    ino_t ino = 0;
    timespec mtime{};
    mode_t mode = 0;
};
FileId fileId(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // Masking with 07777 keeps the permission and special bits and drops the file type, so a
    // regular file readable and writable by its owner only reads as 0600.
    return FileId{st.st_ino, st.st_mtim, static_cast<mode_t>(st.st_mode & 07777)};
}
// Mode is left out. A file counts as unchanged only while both its inode and its modification
// time, to the nanosecond, stay the same, so either replacing it or writing into it shows as a
// change.
bool sameFile(const FileId& a, const FileId& b) {
    return a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}
// stat follows links, so a link to a folder also counts.
bool isDir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class ConfTest : public ::testing::Test {
  protected:
    TempDir tmp;
    // app is the program folder holding the defaults file, and home is the folder passed as HOME.
    std::string app, home;
    std::string err;  // what the start-up wrote on standard error

    void SetUp() override {
        // Installed before each test, so every fatal error here throws Fatal.
        Conf::setFatalHandler([](const std::string& m) { throw Fatal(m); });
        app = tmp.file("app");
        home = tmp.file("home");
        ::mkdir(app.c_str(), 0755);
        ::mkdir(home.c_str(), 0755);
        // A defaults file is written before each test, so that init can start.
        writeFile(app + "/orvane_defaults.ini", "[Options]\nspeakEvents = 0\nstampInterval = 120\n");
    }
    // Makes each ancestor and then the path itself, ignoring errors. For "/t/a/b", i stops at 2
    // and 4 (the slashes) and at the end, giving "/t", "/t/a" and "/t/a/b"; starting at 1 skips
    // the bare root.
    void mkdirs(const std::string& path) {
        for (std::size_t i = 1; i <= path.size(); ++i)
            if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
    }
    // Starts the configuration, capturing standard error.
    void init(std::optional<std::string> appdata, std::optional<std::string> homeDir,
              const std::string& name = "orvane", std::optional<std::string> xdgConfigHome = std::nullopt) {
        // std::cerr's buffer is swapped for e and put back on both paths, so a throwing init
        // neither leaves cerr writing to a destroyed stream nor loses err.
        std::ostringstream e;
        auto* old = std::cerr.rdbuf(e.rdbuf());
        try {
            // The three optional places form the folder search input; nullopt means the variable
            // is unset.
            conf().initIn(app, name,
                          UserFolderPlaces{std::move(appdata), std::move(homeDir), std::move(xdgConfigHome)});
        } catch (...) {
            std::cerr.rdbuf(old);
            err = e.str();
            throw;
        }
        std::cerr.rdbuf(old);
        err = e.str();
    }
    void initWithUser(const std::string& defaults, const std::string& user) {
        writeFile(app + "/orvane_defaults.ini", defaults);
        writeFile(app + "/orvane.ini", user);  // portable: the user file sits beside the program
        // With APPDATA and HOME both unset, only the file beside the program can serve as the user
        // file.
        init(std::nullopt, std::nullopt);
    }
    // Reads the current text of the user file beside the program.
    std::string userText() const { return readFile(app + "/orvane.ini"); }
};

// ---- where the user file is ----

TEST_F(ConfTest, PortableModeUsesTheProgramFolderOnly) {
    mkdirs(home + "/.config");
    writeFile(app + "/orvane.ini", "[Options]\nnickLimit = 7\n");
    init(tmp.file("appdata-missing"), home);
    EXPECT_TRUE(conf().isPortable);
    EXPECT_EQ(conf().confFolder, app);
    EXPECT_EQ(conf().confFile, app + "/orvane.ini");
    EXPECT_EQ(conf().confName, "orvane.ini");
    EXPECT_EQ(err, "");
    EXPECT_FALSE(isDir(home + "/.config/orvane"));
    EXPECT_EQ(conf().optGet("nickLimit"), "7");
    conf().optSet("nickLimit", "8");
    EXPECT_EQ(userText(), "[Options]\nnickLimit = 8\n");
}

// An existing orvane folder under any candidate is taken first, even over earlier candidates.
// Otherwise the first candidate present is used and the orvane folder is made, with a notice.
// APPDATA counts only when it exists, a relative XDG_CONFIG_HOME is ignored, and an absolute one,
// or ~/.config, is made when missing. With no place, or a plain file in the way, only the defaults
// are used and the reason is printed.
TEST_F(ConfTest, UserFolderSearch) {
    // Appended to every message for a run that has no user folder.
    const std::string unsaved = "; options changed in this run cannot be saved\n";
    struct Case {
        std::string name;
        std::vector<std::string> dirs;   // made under the test folder first
        std::vector<std::string> files;  // plain files made under the test folder
        bool appdata;                    // pass <tmp>/appdata as APPDATA
        std::optional<std::string> homeDir;
        std::optional<std::string>
            xdg;             // XDG_CONFIG_HOME under the test folder; "~rel" passes "rel" as it is
        std::string folder;  // expected user folder under the test folder; "" for none
        std::string err;     // standard error, "{t}" standing for the test folder
    } cases[] = {
        {"config only",
         {"home/.config"},
         {},
         false,
         "home",
         {},
         "home/.config/orvane",
         "Creating folder for Orvane user files: {t}/home/.config/orvane\n"},
        {"appdata first",
         {"appdata", "home/.config"},
         {},
         true,
         "home",
         {},
         "appdata/orvane",
         "Creating folder for Orvane user files: {t}/appdata/orvane\n"},
        {"appdata missing",
         {"home/.config"},
         {},
         true,
         "home",
         {},
         "home/.config/orvane",
         "Creating folder for Orvane user files: {t}/home/.config/orvane\n"},
        {"existing Library folder wins",
         {"home/Library/Application Support/orvane", "home/.config"},
         {},
         false,
         "home",
         {},
         "home/Library/Application Support/orvane",
         ""},
        {"existing .config folder wins over an earlier candidate",
         {"appdata", "home/Library/Application Support", "home/.config/orvane"},
         {},
         true,
         "home",
         {},
         "home/.config/orvane",
         ""},
        {"first candidate when none holds the folder",
         {"home/Library/Application Support", "home/.config"},
         {},
         false,
         "home",
         {},
         "home/Library/Application Support/orvane",
         "Creating folder for Orvane user files: {t}/home/Library/Application Support/orvane\n"},
        // No ~/.config yet: it is made, and the options never land beside the program.
        {"no .config folder",
         {"home"},
         {},
         false,
         "home",
         {},
         "home/.config/orvane",
         "Creating folder for Orvane user files: {t}/home/.config/orvane\n"},
        {"XDG_CONFIG_HOME before .config",
         {"home/.config", "xdg"},
         {},
         false,
         "home",
         "xdg",
         "xdg/orvane",
         "Creating folder for Orvane user files: {t}/xdg/orvane\n"},
        {"XDG_CONFIG_HOME made when nothing exists",
         {"home"},
         {},
         false,
         "home",
         "xdg/deep",
         "xdg/deep/orvane",
         "Creating folder for Orvane user files: {t}/xdg/deep/orvane\n"},
        {"XDG_CONFIG_HOME without HOME",
         {},
         {},
         false,
         std::nullopt,
         "xdg",
         "xdg/orvane",
         "Creating folder for Orvane user files: {t}/xdg/orvane\n"},
        {"an existing .config/orvane is still found",
         {"home/.config/orvane", "xdg"},
         {},
         false,
         "home",
         "xdg",
         "home/.config/orvane",
         ""},
        {"relative XDG_CONFIG_HOME is ignored",
         {"home", "rel"},
         {},
         false,
         "home",
         "~rel",
         "home/.config/orvane",
         "Creating folder for Orvane user files: {t}/home/.config/orvane\n"},
        // Nowhere to keep options: the defaults alone, and nothing written beside the program.
        {"no home",
         {"home/.config"},
         {},
         false,
         std::nullopt,
         {},
         "",
         "No folder for Orvane user files (neither HOME nor XDG_CONFIG_HOME names one)" + unsaved},
        {"home is missing",
         {},
         {},
         false,
         "nowhere",
         {},
         "",
         "No folder for Orvane user files (neither HOME nor XDG_CONFIG_HOME names one)" + unsaved},
        {"home is a file",
         {},
         {"homefile"},
         false,
         "homefile",
         {},
         "",
         "No folder for Orvane user files (neither HOME nor XDG_CONFIG_HOME names one)" + unsaved},
        {".config is a file",
         {"home"},
         {"home/.config"},
         false,
         "home",
         {},
         "",
         "Creating folder for Orvane user files: {t}/home/.config/orvane\n"
         "Unable to create {t}/home/.config/orvane: File exists" +
             unsaved},
        {"entry of the name is a file",
         {"home/.config"},
         {"home/.config/orvane"},
         false,
         "home",
         {},
         "",
         "Unable to use {t}/home/.config/orvane: it is not a folder" + unsaved},
    };
    // Each case runs in its own folder t, with app pointed into it and a defaults file giving
    // nickLimit 3, so cases share nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        app = t.file("app");
        ::mkdir(app.c_str(), 0755);
        writeFile(app + "/orvane_defaults.ini", "[Options]\nnickLimit = 3\n");
        for (const auto& d : c.dirs) mkdirs(t.file(d));
        for (const auto& f : c.files) writeFile(t.file(f), "x");
        std::optional<std::string> xdg;
        // A leading ~ marks a value passed without the folder prefix, keeping it relative; any
        // other value is made absolute under t.
        if (c.xdg) xdg = c.xdg->front() == '~' ? c.xdg->substr(1) : t.file(*c.xdg);
        init(c.appdata ? std::optional<std::string>(t.file("appdata")) : std::nullopt,
             c.homeDir ? std::optional<std::string>(t.file(*c.homeDir)) : std::nullopt, "orvane", xdg);
        std::string expectedErr = c.err;
        // Every "{t}" is replaced with t's path.
        for (auto at = expectedErr.find("{t}"); at != std::string::npos; at = expectedErr.find("{t}"))
            expectedErr.replace(at, 3, t.path());
        EXPECT_EQ(err, expectedErr);
        // No case has a file beside the program, so the run is never portable and nothing is
        // created there.
        EXPECT_FALSE(conf().isPortable);
        EXPECT_FALSE(std::filesystem::exists(app + "/orvane.ini"));
        // Without a user folder only the defaults are read; optSet raises OSError and leaves both
        // the value and the program folder untouched.
        if (c.folder.empty()) {
            EXPECT_EQ(conf().confFolder, "");
            EXPECT_EQ(conf().confFile, "");
            EXPECT_EQ(conf().optGet("nickLimit"), "3");
            EXPECT_THROW(conf().optSet("nickLimit", "4"), OSError);
            EXPECT_EQ(conf().optGet("nickLimit"), "3");
            EXPECT_FALSE(std::filesystem::exists(app + "/orvane.ini"));
            continue;
        }
        std::string folder = t.file(c.folder);
        EXPECT_EQ(conf().confFolder, folder);
        EXPECT_EQ(conf().confFile, folder + "/orvane.ini");
        EXPECT_TRUE(isDir(folder));
        // An empty user file is created, readable and writable by its owner only.
        EXPECT_EQ(readFile(folder + "/orvane.ini"), "");
        EXPECT_EQ(fileId(folder + "/orvane.ini").mode, 0600u);
    }
}

// The notice capitalizes only the first letter of the name, tool giving Tool. The name also
// chooses the user file tool.ini and the defaults file tool_defaults.ini.
TEST_F(ConfTest, TheNoticeNamesTheProgramWithACapital) {
    writeFile(app + "/tool_defaults.ini", "[Options]\n");
    mkdirs(home + "/.config");
    init(std::nullopt, home, "tool");
    EXPECT_EQ(err, "Creating folder for Tool user files: " + home + "/.config/tool\n");
    EXPECT_EQ(conf().confFile, home + "/.config/tool/tool.ini");
    EXPECT_EQ(conf().defaultsPath(), app + "/tool_defaults.ini");
    EXPECT_TRUE(isDir(home + "/.config/tool"));
}

// An installed program ("<prefix>/bin/orvane") finds the shipped files in "<prefix>/share/orvane";
// one beside the program (a build folder, a portable copy) wins; with neither, the missing file is
// named beside the program. The prefix is reached through the real folder, so a program started
// through a linked folder ("/bin" linked to "/usr/bin") still finds "/usr/share".
TEST_F(ConfTest, DefaultsFileBesideTheProgramOrInstalledUnderShare) {
    // prefix/bin starts with no defaults file, prefix/share/orvane holds one giving 9, and
    // linkedbin links to bin.
    const std::string prefix = tmp.file("usr"), bin = prefix + "/bin", share = prefix + "/share/orvane";
    const std::string linkedBin = tmp.file("linkedbin");
    mkdirs(bin);
    mkdirs(share);
    std::filesystem::create_directory_symlink(bin, linkedBin);
    mkdirs(home + "/.config");
    writeFile(share + "/orvane_defaults.ini", "[Options]\nnickLimit = 9\n");
    // Rows: bin alone finds share (9); linkedbin resolves to the real bin and so finds the same
    // share; a file beside bin giving 4 wins over share.
    struct Case {
        std::string folder;
        bool besideToo;
        std::string expectedFolder, nickLimit;
    } cases[] = {
        {bin, false, share, "9"},
        {linkedBin, false, share, "9"},
        {bin, true, bin, "4"},
    };
    // Each row first removes any file left beside bin by the row before; a failed unlink is
    // ignored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + (c.besideToo ? " with a file beside it" : ""));
        ::unlink((bin + "/orvane_defaults.ini").c_str());
        if (c.besideToo) writeFile(bin + "/orvane_defaults.ini", "[Options]\nnickLimit = 4\n");
        app = c.folder;
        init(std::nullopt, home);
        EXPECT_EQ(std::filesystem::path(sharedDataFolder(c.folder, "orvane")),
                  std::filesystem::path(c.expectedFolder));
        EXPECT_EQ(conf().optGet("nickLimit"), c.nickLimit);
    }
    ::unlink((bin + "/orvane_defaults.ini").c_str());
    ::unlink((share + "/orvane_defaults.ini").c_str());
    app = bin;
    // With neither file present, the fatal message names the missing file beside the program, not
    // the one under share.
    EXPECT_EQ(fatalText([&] { init(std::nullopt, home); }),
              "Unable to read " + bin + "/orvane_defaults.ini: No such file or directory");
}

// ---- unreadable files ----

TEST_F(ConfTest, DefaultsFileMustExistAndParse) {
    std::string path = app + "/orvane_defaults.ini";
    ::unlink(path.c_str());
    // A missing defaults file is fatal, and the message ends with the system's error text.
    EXPECT_EQ(fatalText([&] { init(std::nullopt, std::nullopt); }),
              "Unable to read " + path + ": No such file or directory");
    // Each text must fail with the file's path and a reason that includes the line number: a key
    // before any section (1), a line without a key and value (2), a repeated key (3), a repeated
    // section (2), an unclosed section header (1). A value that is not valid UTF-8 names UTF-8
    // instead.
    struct Case {
        std::string text, reason;  // part of the reason
    } cases[] = {
        {"key = 1\n[Options]\n", "line 1"},
        {"[Options]\nnot an entry\n", "line 2"},
        {"[Options]\na = 1\na = 2\n", "line 3"},
        {"[Options]\n[Options]\n", "line 2"},
        {"[Options\n", "line 1"},
        {"[Options]\nname = caf\xE9\n", "UTF-8"},
    };
    for (const auto& c : cases) {
        writeFile(path, c.text);
        std::string m = fatalText([&] { init(std::nullopt, std::nullopt); });
        EXPECT_EQ(m.rfind("Unable to read " + path + ": ", 0), 0u) << c.text << " -> " << m;
        EXPECT_NE(m.find(c.reason), std::string::npos) << c.text << " -> " << m;
    }
    // A folder where the file should be cannot be read either.
    ::unlink(path.c_str());
    ::mkdir(path.c_str(), 0755);
    // A folder at the file's path fails in the same way.
    std::string m = fatalText([&] { init(std::nullopt, std::nullopt); });
    EXPECT_EQ(m.rfind("Unable to read " + path + ": ", 0), 0u) << m;
}

// User-file errors are fatal both when init reads the file and when load() rereads it later.
TEST_F(ConfTest, MalformedUserFileIsFatalAtStartAndAtLaterLoads) {
    std::string path = app + "/orvane.ini";
    struct Case {
        std::string text, reason;
    } cases[] = {
        {"key = before any section\n[Options]\n", "line 1"},
        {"[Options]\nspeakEvents = 1\nnickLimit = 2\nspeakEvents = 0\n", "line 4"},
        {"[Options]\nnickLimit = \xFF\xFE\n", "UTF-8"},
        {"[Aliases]\njust words\n", "line 2"},
    };
    for (const auto& c : cases) {
        writeFile(path, c.text);
        std::string m = fatalText([&] { init(std::nullopt, std::nullopt); });
        EXPECT_EQ(m.rfind("Unable to read " + path + ": ", 0), 0u) << m;
        EXPECT_NE(m.find(c.reason), std::string::npos) << m;

        // The valid file lets init succeed, so the fatal error below can only come from load().
        writeFile(path, "[Options]\n");
        init(std::nullopt, std::nullopt);
        writeFile(path, c.text);
        m = fatalText([] { conf().load(); });
        EXPECT_EQ(m.rfind("Unable to read " + path + ": ", 0), 0u) << m;
    }
    ::unlink(path.c_str());
    ::mkdir(path.c_str(), 0755);
    std::string m = fatalText([&] { init(std::nullopt, std::nullopt); });
    EXPECT_EQ(m.rfind("Unable to read " + path + ": ", 0), 0u) << m;
}

// ---- the merged view ----

TEST_F(ConfTest, UserValuesOverrideDefaultsKeyByKey) {
    // Defaults are read first and the user file is merged over them key by key. nickLimit 20
    // replaces 10 in place, queueMessages is appended after the defaults' keys, and sections
    // present in only one file still appear.
    initWithUser("[Options]\nspeakEvents = 0\nnickLimit = 10\n\n[Web]\nhome = https://x.example/\n",
                 "[Options]\nnickLimit = 20\nqueueMessages = 1\n\n[Aliases]\nll = account list\n");
    Conf& c = conf();
    EXPECT_EQ(c.section("Options"),
              (IniSection{{"speakEvents", "0"}, {"nickLimit", "20"}, {"queueMessages", "1"}}));
    EXPECT_EQ(c.section("Web"), (IniSection{{"home", "https://x.example/"}}));
    EXPECT_EQ(c.section("Aliases"), (IniSection{{"ll", "account list"}}));
    // Asking for a missing section, or for one that differs only in case, raises KeyError.
    EXPECT_THROW(c.section("Boxes"), KeyError);
    EXPECT_THROW(c.section("options"), KeyError);  // names compare with case
    EXPECT_TRUE(c.hasSection("Web"));
    EXPECT_FALSE(c.hasSection("Boxes"));
    // optGet reads [Options] unless a section is named, compares keys with case, and gives
    // nullopt, or the given default, when the key or the section is missing.
    EXPECT_EQ(c.optGet("nickLimit"), "20");
    EXPECT_EQ(c.optGet("speakEvents"), "0");
    EXPECT_EQ(c.optGet("NICKLIMIT"), std::nullopt);
    EXPECT_EQ(c.optGet("missing"), std::nullopt);
    EXPECT_EQ(c.optGet("missing", "Options", "dflt"), "dflt");
    EXPECT_EQ(c.optGet("home", "Nowhere", "dflt"), "dflt");
    // option with no value reads like optGet, its third argument being the fallback.
    EXPECT_EQ(c.option("nickLimit"), "20");
    EXPECT_EQ(c.option("missing", std::nullopt, "d"), "d");
    // optInt reads the option as a whole number and accepts surrounding spaces, so " 12 " reads
    // 12. It gives the fallback when the option is missing or is not a number.
    EXPECT_EQ(optInt("nickLimit", 0), 20);
    // Values stay text; whole numbers are read by their users.
    c.optSet("nickLimit", "many");
    EXPECT_EQ(optInt("nickLimit", 5), 5);
    EXPECT_EQ(optInt("missing", -1), -1);
    c.optSet("nickLimit", " 12 ");
    EXPECT_EQ(optInt("nickLimit", 5), 12);
}

// view() hands out a snapshot and later sets build a new one, so the old snapshot stays as it was
// while a fresh view sees b.
TEST_F(ConfTest, AViewTakenBeforeAChangeStaysWhole) {
    initWithUser("[Options]\n", "[Options]\na = 1\n");
    auto before = conf().view();
    conf().optSet("a", "2");
    conf().optSet("b", "3");
    EXPECT_EQ(before->get("Options", "a"), "1");
    EXPECT_EQ(before->get("Options", "b"), std::nullopt);
    EXPECT_EQ(conf().view()->get("Options", "b"), "3");
}

// ---- changes ----

TEST_F(ConfTest, SetWritesOnlyTheUserFileAndKeepsItsText) {
    // Kept so the defaults file can be compared after the writes.
    const std::string defaults = "[Options]\nspeakEvents = 0\nnickLimit = 10\n";
    // A hand-edited user file: comments, blank lines, and an Aliases value holding " ; ", which
    // must stay part of the value.
    const std::string user =
        "# Orvane options \xE2\x80\x94 edited by hand\n"
        "\n"
        "[Options]\n"
        "; a comment inside\n"
        "queueMessages = 0\n"
        "\n"
        "speakEvents = 1\n"
        "\n"
        "[Aliases]\n"
        "gr\xC3\xBC\xC3\x9F = print gr\xC3\xBC\xC3\x9F dich ; not a comment\n"
        "# trailing comment\n";
    initWithUser(defaults, user);
    ::chmod((app + "/orvane.ini").c_str(), 0644);

    // A default that the user file lacks is seen, and setting it writes only the user file.
    EXPECT_EQ(conf().optGet("nickLimit"), "10");
    // nickLimit equals its default yet is still written to the user file, after the last entry of
    // [Options] and before the blank line. queueMessages changes in place, and the new Settings
    // section is appended after a blank line.
    conf().optSet("nickLimit", "10");
    conf().optSet("queueMessages", "1");
    conf().optSet("browser", "/usr/bin/true", "Settings");
    // The defaults file is never written.
    EXPECT_EQ(readFile(app + "/orvane_defaults.ini"), defaults);
    EXPECT_EQ(userText(),
              "# Orvane options \xE2\x80\x94 edited by hand\n"
              "\n"
              "[Options]\n"
              "; a comment inside\n"
              "queueMessages = 1\n"
              "\n"
              "speakEvents = 1\n"
              "nickLimit = 10\n"
              "\n"
              "[Aliases]\n"
              "gr\xC3\xBC\xC3\x9F = print gr\xC3\xBC\xC3\x9F dich ; not a comment\n"
              "# trailing comment\n"
              "\n"
              "[Settings]\n"
              "browser = /usr/bin/true\n");
    // The file was set to 0644 after init, so the writes also bring it back to 0600.
    EXPECT_EQ(fileId(app + "/orvane.ini").mode, 0600u);
    // The part after the semicolon is read back as value text, not as a comment.
    EXPECT_EQ(conf().optGet("gr\xC3\xBC\xC3\x9F", "Aliases"),
              "print gr\xC3\xBC\xC3\x9F dich ; not a comment");
    EXPECT_EQ(conf().optGet("browser", "Settings"), "/usr/bin/true");
}

// Setting the value already held leaves the file untouched, with the same inode and the same
// modification time.
TEST_F(ConfTest, SettingTheSameValueDoesNotRewriteTheFile) {
    initWithUser("[Options]\nspeakEvents = 0\n", "[Options]\nspeakEvents = 1\n");
    FileId before = fileId(app + "/orvane.ini");
    conf().optSet("speakEvents", "1");
    // option with a second argument sets that value and returns it.
    EXPECT_EQ(conf().option("speakEvents", "1"), "1");
    EXPECT_TRUE(sameFile(before, fileId(app + "/orvane.ini")));
    // Removing a key that is not there does not write either.
    conf().optSet("nosuch", std::nullopt);
    conf().optSet("nosuch", std::nullopt, "NoSection");
    EXPECT_TRUE(sameFile(before, fileId(app + "/orvane.ini")));
    // A different value does.
    EXPECT_EQ(conf().option("speakEvents", "0"), "0");
    EXPECT_FALSE(sameFile(before, fileId(app + "/orvane.ini")));
}

// Deleting removes just that key's line; the comment and the other key stay.
TEST_F(ConfTest, DeletingKeys) {
    initWithUser("[Options]\nnickLimit = 10\n", "[Options]\nnickLimit = 3\nspeakEvents = 1\n# end\n");
    conf().optSet("nickLimit", std::nullopt);
    EXPECT_EQ(userText(), "[Options]\nspeakEvents = 1\n# end\n");
    // The default shows through again and cannot be removed, only overridden.
    EXPECT_EQ(conf().optGet("nickLimit"), "10");
    // Deleting a key that only the defaults hold changes nothing.
    conf().optSet("nickLimit", std::nullopt);
    EXPECT_EQ(conf().optGet("nickLimit"), "10");
    conf().optSet("speakEvents", std::nullopt);
    EXPECT_EQ(userText(), "[Options]\n# end\n");
    // A key held only by the user file is gone entirely once deleted.
    EXPECT_EQ(conf().optGet("speakEvents"), std::nullopt);
}

// Each value must come back the same both from memory and after load() rereads the file, whatever
// separators, comment signs, brackets, percent signs or quotes it holds, and also when empty.
TEST_F(ConfTest, ValuesReadBackUnchanged) {
    initWithUser("[Options]\n", "");
    for (std::string v : {"a = b : c", "x;y # z", "caf\xC3\xA9 \xE2\x82\xAC", "[not a section]", "#hash", "",
                          "%1 and %2-", "\"quoted\" 'single'"}) {
        conf().optSet("k", v, "Misc");
        EXPECT_EQ(conf().optGet("k", "Misc"), v);
        conf().load();
        EXPECT_EQ(conf().optGet("k", "Misc"), v) << v;
    }
}

// Keys that could be read back as a section, a comment, a key split at = or :, an empty key, a
// padded key or two lines are refused with ValueError, as are values holding a newline or a
// carriage return; the file stays unchanged.
TEST_F(ConfTest, EntriesTheFileCannotHoldAreRefused) {
    initWithUser("[Options]\n", "[Options]\na = 1\n");
    const std::string before = userText();
    for (std::string key : {"[Options]", "#x", ";x", "a=b", "a:b", "", " padded", "two\nlines"})
        EXPECT_THROW(conf().optSet(key, "v", "Aliases"), ValueError) << key;
    EXPECT_THROW(conf().optSet("k", "line one\nline two"), ValueError);
    EXPECT_THROW(conf().optSet("k", "cr\rhere"), ValueError);
    EXPECT_EQ(userText(), before);
    // The refused changes are not written later along with a good one.
    conf().optSet("b", "2");
    // b is appended after a, with none of the refused entries.
    EXPECT_EQ(userText(), "[Options]\na = 1\nb = 2\n");
}

// The file's leading bytes and its CRLF line ends are kept. New entries also get CRLF and go after
// the last entry, ahead of the trailing comment.
TEST_F(ConfTest, FileEncodingIsKept) {
    initWithUser("[Options]\n", "\xEF\xBB\xBF[Options]\r\nnickLimit = 1\r\n; note\r\n");
    EXPECT_EQ(conf().optGet("nickLimit"), "1");
    conf().optSet("nickLimit", "2");
    conf().optSet("speakEvents", "1");
    EXPECT_EQ(userText(), "\xEF\xBB\xBF[Options]\r\nnickLimit = 2\r\nspeakEvents = 1\r\n; note\r\n");
}

// The merged view holds what load() last read, so the edit stays invisible until load(). optSet
// reads the file from disk before changing it, so the externally added [Boxes] section survives.
TEST_F(ConfTest, ExternalEditsAreSeenAtTheNextLoad) {
    initWithUser("[Options]\n", "[Options]\na = 1\n");
    writeFile(app + "/orvane.ini", "[Options]\na = 2\n[Boxes]\nhome = 192.0.2.1\n");
    EXPECT_EQ(conf().optGet("a"), "1");
    conf().load();
    EXPECT_EQ(conf().optGet("a"), "2");
    EXPECT_EQ(conf().optGet("home", "Boxes"), "192.0.2.1");
    // A set works on what is on disk now, not on an older copy.
    conf().optSet("b", "3");
    EXPECT_EQ(userText(), "[Options]\na = 2\nb = 3\n[Boxes]\nhome = 192.0.2.1\n");
}

// The editor gets the user file's own entries for the section, without the defaults' shipped
// entry, and returns whether it changed anything. true writes the section back, appending a new
// one after a blank line, and the merged section then lists the defaults' entries first.
TEST_F(ConfTest, EditUserSection) {
    initWithUser("[Boxes]\nshipped = 10.0.0.1\n", "[Options]\na = 1\n");
    // A new section is created; the editor sees only the user file's entries.
    conf().editUserSection("Boxes", [](IniSection& s) {
        EXPECT_TRUE(s.empty());
        s.emplace_back("home", "192.0.2.1");
        s.emplace_back("work", "192.0.2.2");
        return true;
    });
    EXPECT_EQ(userText(), "[Options]\na = 1\n\n[Boxes]\nhome = 192.0.2.1\nwork = 192.0.2.2\n");
    EXPECT_EQ(conf().section("Boxes"),
              (IniSection{{"shipped", "10.0.0.1"}, {"home", "192.0.2.1"}, {"work", "192.0.2.2"}}));
    // Nothing is written when the editor reports no change.
    FileId before = fileId(app + "/orvane.ini");
    // Returning false writes nothing, even though the list was cleared.
    conf().editUserSection("Boxes", [](IniSection& s) {
        s.clear();
        return false;
    });
    EXPECT_TRUE(sameFile(before, fileId(app + "/orvane.ini")));
    // Removing and changing entries.
    conf().editUserSection("Boxes", [](IniSection& s) {
        // Erasing home leaves work at index 0, which is then given a new address.
        s.erase(s.begin());
        s[0].second = "192.0.2.9";
        return true;
    });
    EXPECT_EQ(userText(), "[Options]\na = 1\n\n[Boxes]\nwork = 192.0.2.9\n");
    // The editor works on the file as it is on disk.
    writeFile(app + "/orvane.ini", "[Boxes]\nother = 1.2.3.4\n");
    // The file was replaced on disk just before, and the editor sees its current entries, not the
    // earlier ones.
    conf().editUserSection("Boxes", [](IniSection& s) {
        EXPECT_EQ(s, (IniSection{{"other", "1.2.3.4"}}));
        return false;
    });
    // An entry the file cannot hold fails the edit and writes nothing.
    EXPECT_THROW(conf().editUserSection("Boxes",
                                        [](IniSection& s) {
                                            s.emplace_back("[x]", "1");
                                            return true;
                                        }),
                 ValueError);
    EXPECT_EQ(userText(), "[Boxes]\nother = 1.2.3.4\n");
}

}  // namespace
}  // namespace orvane::test
