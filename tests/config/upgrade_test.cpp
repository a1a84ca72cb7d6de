// Upgrade of an older single "orvane.conf": the split into "orvane.ini" and "orvane.conf", the cases
// where nothing happens, and each failure with its message.
#include "config/upgrade.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <vector>

#include "temp_folder.h"

using namespace orvane;
using orvane_test::TempFolder;

namespace {

struct UpgradeRun {
    UpgradeOutcome outcome;
    std::string output;
    std::vector<std::chrono::milliseconds> sleeps;
};

// Runs the upgrade on `folder` with its printed text captured in a string stream. The sleep
// callback records each requested pause instead of waiting, so a test that expects a pause
// finishes at once and can check its length.
UpgradeRun upgrade(const std::string& folder) {
    UpgradeRun r;
    std::ostringstream out;
    r.outcome =
        upgradeConfiguration(folder, out, [&](std::chrono::milliseconds d) { r.sleeps.push_back(d); });
    r.output = out.str();
    return r;
}

// The first line printed whenever an upgrade is attempted, even one that then fails. The
// NothingToDo cases print nothing at all.
const std::string kUpgrading = "Upgrading configuration ...\n";

// ---- Splitting ----

struct SplitCase {
    const char* name;
    std::string conf;     // the old file
    std::string newConf;  // server definitions left behind
    std::string ini;      // the moved option sections
};

// Each case shows how headers sort lines. A bracketed header whose first word is "server" or
// "include" (any case, leading blanks allowed) followed by a name keeps its section in
// orvane.conf. Any other header, including a bare "[server]" or "[]", moves its section to
// orvane.ini. Unindented "#" or ";" comments stay in orvane.conf even inside moved sections. Lines
// before the first header stay.
const SplitCase kSplitCases[] = {
    {"options between two server blocks",
     "[server a]\nhost = a\n\n[Options]\nspeakEvents = 1\n[server b]\nhost = b\n",
     "[server a]\nhost = a\n\n[server b]\nhost = b\n", "[Options]\nspeakEvents = 1\n"},
    {"comments stay, even inside moved sections; indented ones move with their section",
     "# top\n[Aliases]\n# about aliases\nw = who\n; more\n  # indented\nx = y\n[server a]\n",
     "# top\n# about aliases\n; more\n[server a]\n", "[Aliases]\nw = who\n  # indented\nx = y\n"},
    {"blank lines go with the section they stand in",
     "[Options]\na = 1\n\n[Aliases]\nb = 2\n\n[server s]\nhost = h\n\n[include i]\nport = 1\n",
     "[server s]\nhost = h\n\n[include i]\nport = 1\n", "[Options]\na = 1\n\n[Aliases]\nb = 2\n\n"},
    {"only server blocks: empty options file, server file unchanged",
     "; servers\n[server a]\nhost = h\n[include c]\nnickname = n\n",
     "; servers\n[server a]\nhost = h\n[include c]\nnickname = n\n", ""},
    {"header forms: one word, other kinds, case and blanks",
     "[server]\nx = 1\n  [Server Home] junk\nhost = h\n[foo bar]\ny = 2\n\t[INCLUDE c]\nz = "
     "3\n[]\n[Server]\n",
     "  [Server Home] junk\nhost = h\n\t[INCLUDE c]\nz = 3\n",
     "[server]\nx = 1\n[foo bar]\ny = 2\n[]\n[Server]\n"},
    {"server header with three words ends an options section", "[Options]\n[server a b]\nk = v\n",
     "[server a b]\nk = v\n", "[Options]\n"},
    {"line ends are kept as they are, also without a final line end",
     "[server a]\r\nhost = h\r\n[Options]\rspeakEvents = 1\r\n[bearwareid]\ntoken = abc",
     "[server a]\r\nhost = h\r\n", "[Options]\rspeakEvents = 1\r\n[bearwareid]\ntoken = abc"},
    {"lines before any header stay", "stray = 1\n\n[Options]\na = 1\n", "stray = 1\n\n",
     "[Options]\na = 1\n"},
    {"bytes are copied unchanged", "[server caf\xC3\xA9]\nnick = \xFF\n[Options]\nv = \xFE\n",
     "[server caf\xC3\xA9]\nnick = \xFF\n", "[Options]\nv = \xFE\n"},
};

// Each case runs twice. The second run finds orvane.ini present, returns NothingToDo, and leaves
// the freshly rewritten orvane.conf as it was.
TEST(Upgrade, SplitsOptionSectionsIntoTheOptionsFile) {
    for (const auto& c : kSplitCases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        tmp.write("orvane.conf", c.conf);
        auto r = upgrade(tmp.path());
        EXPECT_EQ(r.outcome.status, UpgradeStatus::Upgraded);
        EXPECT_EQ(r.outcome.exitStatus, 0);
        EXPECT_EQ(r.output, kUpgrading);
        EXPECT_EQ(tmp.read("orvane.conf"), c.newConf);
        EXPECT_EQ(tmp.read("orvane.ini"), c.ini);
        // A split where both files are written requests no pause.
        EXPECT_TRUE(r.sleeps.empty());

        // From now on the folder holds an options file, so the upgrade never runs again.
        tmp.write("orvane.conf", c.conf);
        auto again = upgrade(tmp.path());
        EXPECT_EQ(again.outcome.status, UpgradeStatus::NothingToDo);
        EXPECT_EQ(again.output, "");
        EXPECT_EQ(tmp.read("orvane.conf"), c.conf);
    }
}

TEST(Upgrade, OptionsFileIsPrivateToItsOwner) {
    TempFolder tmp;
    tmp.write("orvane.conf", "[bearwareid]\ntoken = secret\n");
    // With umask 0, a mode such as 0666 would keep its group and other bits. So the 0600 checked
    // below can only come from the upgrade setting the mode itself. The umask is restored before
    // any assertion can end the test.
    mode_t old = ::umask(0);  // even with a permissive umask
    auto r = upgrade(tmp.path());
    ::umask(old);
    ASSERT_EQ(r.outcome.status, UpgradeStatus::Upgraded);
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file("orvane.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Upgrade, NothingToDo) {
    {
        SCOPED_TRACE("options file already present");
        TempFolder tmp;
        const std::string conf = "[server a]\n[Options]\nspeakEvents = 1\n";
        tmp.write("orvane.conf", conf);
        tmp.write("orvane.ini", "[Options]\n");
        auto r = upgrade(tmp.path());
        EXPECT_EQ(r.outcome.status, UpgradeStatus::NothingToDo);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(tmp.read("orvane.conf"), conf);
        EXPECT_EQ(tmp.read("orvane.ini"), "[Options]\n");
    }
    {
        SCOPED_TRACE("no server definition file");
        TempFolder tmp;
        auto r = upgrade(tmp.path());
        EXPECT_EQ(r.outcome.status, UpgradeStatus::NothingToDo);
        EXPECT_EQ(r.output, "");
        EXPECT_FALSE(tmp.exists("orvane.ini"));
    }
}

TEST(Upgrade, WorksInTheCurrentFolderByDefault) {
    TempFolder tmp;
    tmp.write("orvane.conf", "[server a]\n[Options]\nx = 1\n");
    orvane_test::CurrentFolderGuard cd(tmp.path());
    std::ostringstream out;
    // A relative "." resolves against the current folder the guard set. Called with two arguments,
    // the sleep callback takes its default.
    auto outcome = upgradeConfiguration(".", out);
    EXPECT_EQ(outcome.status, UpgradeStatus::Upgraded);
    EXPECT_EQ(tmp.read("orvane.conf"), "[server a]\n");
    EXPECT_EQ(tmp.read("orvane.ini"), "[Options]\nx = 1\n");
}

TEST(Upgrade, OptionsSectionHeaders) {
    // A trailing CR LF and surrounding blanks are accepted. Any text after "]", a missing bracket,
    // or an empty line is not an options header.
    const std::pair<const char*, bool> cases[] = {
        {"[Options]", true},
        {"[Aliases]\r\n", true},
        {"  [foo bar]  ", true},
        {"[server]", true},
        {"[]", true},
        {"[ ]", true},
        {"[server home]", false},
        {"[Include common]", false},
        {"[SERVER\ta b]", false},
        {"[server home] x", false},
        {"key = [x]", false},
        {"[Options", false},
        {"", false},
        {"servers]", false},
    };
    // Streaming `line` names the failing case in the report.
    for (const auto& [line, want] : cases) EXPECT_EQ(isOptionsSectionHeader(line), want) << line;
}

// ---- Failures ----

TEST(Upgrade, UnreadableServerFileIsReportedAndStartUpGoesOn) {
    TempFolder tmp;
    // A directory named orvane.conf makes reading fail.
    std::filesystem::create_directory(tmp.file("orvane.conf"));
    auto r = upgrade(tmp.path());
    EXPECT_EQ(r.outcome.status, UpgradeStatus::NotRead);
    EXPECT_EQ(r.outcome.exitStatus, 0);
    // Only this case gives a warning with a zero exit status and names the file without its
    // folder. The write failures below report the full path of orvane.ini.
    EXPECT_EQ(r.output, kUpgrading + "Warning: Unable to read orvane.conf for upgrade: Is a directory\n");
    EXPECT_FALSE(tmp.exists("orvane.ini"));
}

TEST(Upgrade, OptionsFileNotWritableFails) {
    // The options file name is a dangling link into a "folder" that is a regular file, so creating
    // it fails even for root.
    TempFolder tmp;
    const std::string conf = "[server a]\n[Options]\nx = 1\n";
    tmp.write("orvane.conf", conf);
    tmp.write("plain", "not a folder");
    // The link target lies under a regular file, so opening through the link fails with "Not a
    // directory". `exists` uses symlink_status, so the dangling link still counts as present.
    ASSERT_EQ(::symlink(tmp.file("plain/orvane.ini").c_str(), tmp.file("orvane.ini").c_str()), 0);
    auto r = upgrade(tmp.path());
    EXPECT_EQ(r.outcome.status, UpgradeStatus::Failed);
    EXPECT_EQ(r.outcome.exitStatus, 1);
    // The same text is returned in the outcome and printed with a line end.
    const std::string failed = "Upgrade failed; " + tmp.file("orvane.ini") + ": Not a directory";
    EXPECT_EQ(r.outcome.message, failed);
    EXPECT_EQ(r.output, kUpgrading + failed + "\n");
    EXPECT_EQ(tmp.read("orvane.conf"), conf);
    EXPECT_TRUE(tmp.exists("orvane.ini"));  // the link is left alone
    EXPECT_TRUE(r.sleeps.empty());
}

TEST(Upgrade, ReadOnlyFolderFails) {
    TempFolder tmp;
    const std::string conf = "[server a]\n[Options]\nx = 1\n";
    tmp.write("orvane.conf", conf);
    // Mode 0500 takes away write permission on the folder. If `access` still grants it, this user
    // ignores permissions, so the mode is restored and the test is skipped.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0500), 0);
    if (::access(tmp.path().c_str(), W_OK) == 0) {
        ::chmod(tmp.path().c_str(), 0700);
        GTEST_SKIP() << "folder permissions do not stop this user (root)";
    }
    auto r = upgrade(tmp.path());
    ::chmod(tmp.path().c_str(), 0700);
    EXPECT_EQ(r.outcome.status, UpgradeStatus::Failed);
    EXPECT_EQ(r.outcome.exitStatus, 1);
    EXPECT_EQ(r.output, kUpgrading + "Upgrade failed; " + tmp.file("orvane.ini") + ": Permission denied\n");
    EXPECT_EQ(tmp.read("orvane.conf"), conf);
    EXPECT_FALSE(tmp.exists("orvane.ini"));
}

// Limits the size of files this process may write (works for root as well), so that a long
// server file cannot be rewritten while a short options file can.
class FileSizeLimit {
  public:
    // Only the soft limit is lowered, so the destructor can raise it back under the unchanged hard
    // limit. SIGXFSZ is ignored so that an oversized write fails with an error instead of ending
    // the test process. `ok_` records whether the limit took effect.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    // Restores the limit and the previous SIGXFSZ handler.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};

TEST(Upgrade, ServerFileNotRewrittenWarnsAndPauses) {
    TempFolder tmp;
    // The server part is over 200 bytes, above the 64-byte limit. The options file, "[Options]\nx
    // = 1\n", is 16 bytes and fits. Only rewriting orvane.conf fails.
    const std::string servers = "[server a]\nhost = " + std::string(200, 'h') + "\n";
    tmp.write("orvane.conf", servers + "[Options]\nx = 1\n");
    UpgradeRun r;
    {
        // The block ends the limit before the expectations read files back.
        FileSizeLimit limit(64);
        ASSERT_TRUE(limit.ok());
        r = upgrade(tmp.path());
    }
    EXPECT_EQ(r.outcome.status, UpgradeStatus::UpgradedWithWarning);
    EXPECT_EQ(r.outcome.exitStatus, 0);
    EXPECT_EQ(r.output,
              kUpgrading +
                  "Warning: Original configuration update failed; some material may remain but will be "
                  "ignored\n");
    // One pause of three seconds, compared as 3000 milliseconds, follows the warning.
    EXPECT_EQ(r.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(3)}));
    EXPECT_EQ(tmp.read("orvane.ini"), "[Options]\nx = 1\n");
}

}  // namespace
