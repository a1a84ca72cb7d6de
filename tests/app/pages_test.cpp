// The option command, the program's pages opened through a browser launcher on the search path
// that records the address it was given, and the release notes read from a local web page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/chat_info_fixture.h"
#include "testserver/web_server.h"

namespace orvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testserver::WebServer;

// The defaults file lacks the three options, so option reports them as None. Its release-note
// addresses point at the local web server, and Conf is then started in the fixture's folder under
// the name orvane.
class PagesTest : public ChatInfoAppTest {
  protected:
    void SetUp() override {
        ChatInfoAppTest::SetUp();
        // Defaults without the three options, and the addresses in [Web].
        dir_.write("orvane_defaults.ini",
                   "[Web]\nhome = https://orvane.example.org/orvane/\nteamtalk = https://teamtalk.example/\n"
                   "releaseNotes = " +
                       web_.url("/notes.htm") + "\nbetaReleaseNotes = " + web_.url("/beta/notes.htm") + "\n");
        Conf::instance().initIn(dir_.path(), "orvane");
    }

    // Answers requests for the paths registered with serve and records each request it receives.
    WebServer web_;
};

// Each step queues the prompt answers, runs one command and compares its whole output. An option
// name is matched by part without case. q and NICK each fit one option and set it at once, while s
// and E fit both queueMessages and speakEvents and so ask. The rest of the line, trimmed, becomes
// the value; an empty answer cancels, and zz fits nothing.
TEST_F(PagesTest, OptionListsChoosesAndSets) {
    struct Step {
        std::vector<std::optional<std::string>> answers;
        std::string command;
        std::string out;
    } steps[] = {
        {{}, "option", "queueMessages = None\nspeakEvents = None\nnickLimit = None\n"},
        {{}, "option q 1", "queueMessages = 1\n"},
        {{}, "option NICK 20", "nickLimit = 20\n"},
        {{"2"},
         "option s",
         "Select an Option:\n"
         "   1 queueMessages: Queue messages on arrival and print on Enter.\n"
         "   2 speakEvents: Speak events through MacOS or Windows Voxlet on arrival\n"
         "speakEvents = None\n"},
        {{"1"},
         "option E  a b ",
         "Select an Option:\n"
         "   1 queueMessages: Queue messages on arrival and print on Enter.\n"
         "   2 speakEvents: Speak events through MacOS or Windows Voxlet on arrival\n"
         "queueMessages = a b\n"},
        {{""},
         "option s 1",
         "Select an Option:\n"
         "   1 queueMessages: Queue messages on arrival and print on Enter.\n"
         "   2 speakEvents: Speak events through MacOS or Windows Voxlet on arrival\n"
         "No option selected\n"},
        {{}, "option zz 1", "No matches found\n"},
        {{}, "option", "queueMessages = a b\nspeakEvents = None\nnickLimit = 20\n"},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.command);
        type(s.answers);
        app_->onecmd(s.command);
        EXPECT_EQ(take(), s.out);
    }
    // Only the two options actually set reach the user file, under [Options], in the order they
    // were first set.
    EXPECT_EQ(dir_.read("orvane.ini"), "[Options]\nqueueMessages = a b\nnickLimit = 20\n");
}

// The about text starts with the banner and ends with a version line.
TEST_F(PagesTest, AboutShowsBannerAndVersion) {
    app_->onecmd("about");
    const std::string out = take();
    EXPECT_THAT(out, StartsWith("Orvane: "));
    EXPECT_THAT(out, HasSubstr("\n\nOrvane version 1574\n"));
}

// The browser launcher that the system offers first, recording each address it is given.
class WwwTest : public PagesTest {
  protected:
    // The script, placed in bin_ under the launcher's name, appends its first argument as one line
    // to bin_/launched, so each opened address can be read back.
    void SetUp() override {
        PagesTest::SetUp();
        writeScript(bin_.path(), "wslview", "printf '%s\\n' \"$1\" >> '" + bin_.file("launched") + "'\n");
    }
    // Lines are split on newlines; a file that was never written gives an empty list.
    std::vector<std::string> launched() const {
        std::vector<std::string> out;
        if (!bin_.exists("launched")) return out;
        std::string all = bin_.read("launched");
        for (std::size_t start = 0, nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(all.substr(start, nl - start));
        return out;
    }

    TempDir bin_;
    TempDir tmp_;
    // bin_ and tmp_ are declared before the two ScopedEnv members, so their folders exist when
    // PATH is set to bin_ alone and TMPDIR to tmp_.
    ScopedEnv path_{"PATH", bin_.path()};
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
};

TEST_F(WwwTest, NamedPagesOpenTheirAddresses) {
    // Names compare without case: no argument, Home and man all open the home address, tt opens
    // the teamtalk one, and foo opens nothing and prints a notice.
    for (const char* command : {"www", "www Home", "man", "www tt"}) app_->onecmd(command);
    app_->onecmd("www foo");
    EXPECT_THAT(launched(),
                ElementsAre("https://orvane.example.org/orvane/", "https://orvane.example.org/orvane/",
                            "https://orvane.example.org/orvane/", "https://teamtalk.example/"));
    EXPECT_THAT(take(),
                testing::EndsWith("Web page launching.\nfoo is not a recognized web page identifier.\n"));
    // The user's options file overrides a shipped address.
    conf().optSet("teamtalk", "https://mirror.example/tt", "Web");
    // The value set in the user's [Web] section wins over the shipped one the next time www runs.
    app_->onecmd("www TT");
    EXPECT_EQ(launched().back(), "https://mirror.example/tt");
}

// The HTML goes into a folder of this run that only this user can enter: a link planted under the
// page file's name in the shared temporary folder leads nowhere.
TEST_F(WwwTest, HtmlIsWrittenWhereNoOneElseCanPlaceALink) {
    // A link under the page file's name in TMPDIR points at victim; a page written through that
    // link would replace victim's text.
    tmp_.write("victim", "keep me");
    ASSERT_EQ(::symlink(tmp_.file("victim").c_str(), tmp_.file("orvane_temp.htm").c_str()), 0);

    // Both commands write the same page file inside a folder under TMPDIR whose name starts with
    // orvane-. The second overwrites the first, so the file holds only the later HTML.
    app_->onecmd("www <b>hi</b>");
    app_->onecmd("www <i>again</i>");
    EXPECT_EQ(take(), "Web page launching.\nWeb page launching.\n");
    auto urls = launched();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], urls[1]);
    const std::string prefix = "file://" + tmp_.path() + "/orvane-";
    ASSERT_THAT(urls[0], StartsWith(prefix));
    const std::string page = urls[0].substr(std::string("file://").size());
    EXPECT_EQ(page.substr(page.rfind('/')), "/orvane_temp.htm");
    EXPECT_EQ(readFile(page), "<i>again</i>");
    EXPECT_EQ(tmp_.read("victim"), "keep me");

    // lstat examines the folder entry itself instead of following a link, so the checks prove it
    // is a real folder, with mode 0700, owned by the effective user.
    struct stat folder {};
    ASSERT_EQ(::lstat(page.substr(0, page.rfind('/')).c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
}

// ---- rel ----

const char* const kNotes = R"(<html><head><title>Orvane release notes</title></head>
<body><h1>Orvane</h1><h2>Older notes</h2><p>not shown</p>
<h2>Release notes</h2>
<p>Intro before the first revision.</p>
<h3 id="r1575">Revision 1,575, June 2026</h3>
<p>New commands:</p>
<ul><li>auth and
tt</li><li>rel<ul><LI>with -b</LI></ul></li></ul>
<h3>Revision 1574</h3><P>Fixes.<br/>More fixes.</P>
<h3>Revision 1573</h3><p/>Speed.
<h3>Revision 1572</h3><p>Not new.</p>
</body></html>)";

// rel fetches the notes page on every call and reads from the "Release notes" h2 on. Each h3
// starting with Revision gives a number with its commas removed, so 1,575 reads as 1575. Revisions
// above the cut are shown: by default only 1575 appears, "-2" lowers the cut by two so that 1575
// to 1573 appear, and a plain number replaces the cut. -b reads the beta page.
TEST_F(PagesTest, RelShowsTheRevisionsAboveTheCut) {
    web_.serve("/notes.htm", {200, kNotes});
    web_.serve("/beta/notes.htm", {200, "<h2>Beta</h2><h3>Revision 1580 beta</h3><ul><li>Try it</li></ul>"});
    // Headings become "***** " lines and list items "* ", with nested items as "    - ". A line
    // break inside an item becomes a space, and a br element adds nothing.
    const std::string r1575 =
        "***** Revision 1,575, June 2026\n\nNew commands:\n* auth and tt\n* rel\n    - with -b\n";
    const std::string r1574 = "\n***** Revision 1574\n\nFixes.More fixes.\n";
    const std::string r1573 = "\n***** Revision 1573\n\nSpeed.\n";
    struct Case {
        const char* command;
        std::string out;
    } cases[] = {
        {"rel", r1575},
        {"rel -2", r1575 + r1574 + r1573},
        {"rel 1572", r1575 + r1574 + r1573},
        {"rel 9999", "No new revisions available according to the online release notes.\n"},
        {"rel -b", "***** Revision 1580 beta\n* Try it\n"},
        {"rel -b 1580", "No new revisions available according to the online release notes.\n"},
        // Other words are ignored; a cut lowered past the smallest number shows every revision.
        {"rel x -9223372036854775807 -9223372036854775807",
         r1575 + r1574 + r1573 + "\n***** Revision 1572\n\nNot new.\n"},
    };
    // "rel 1572" and "rel -b 1580" show that only revisions strictly above the cut are listed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        app_->onecmd(c.command);
        EXPECT_EQ(take(), c.out);
    }
    // Seven commands make seven requests, so no page is kept between calls.
    EXPECT_EQ(web_.requests().size(), 7u);

    // A page with a heading that is not a revision stops there; a missing page fails the command.
    web_.serve("/notes.htm", {200, "<h3>Revision 1600</h3><p>a</p><h3>Upcoming</h3><p>b</p>"});
    app_->onecmd("rel");
    // The list ends at the Upcoming heading, so b is never printed.
    EXPECT_EQ(take(), "***** Revision 1600\n\na\n");
    web_.serve("/notes.htm", {404, "gone"});
    app_->onecmd("rel");
    // A failed fetch prints only the error line.
    EXPECT_EQ(take(), "OSError: HTTP Error 404\n");
}

}  // namespace
}  // namespace orvane::test
