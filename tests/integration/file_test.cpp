// The file commands of the real orvane program, driven through pipes against the test server's
// file side (regrecvfile / regsendfile on the main connection, the transfer dialogue on a second
// one). Each test checks what the program printed, the lines the server received and the files
// that ended up on either side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support_lib/testutil.h"
#include "testserver/testserver.h"
#include "testserver/transfer_server.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::LoginScript;
using testserver::Script;
using testserver::TestServer;
using testserver::TransferFault;
using testserver::TransferServer;
using Texts = std::vector<std::string>;

class FileCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(home_.file(".config").c_str(), 0700);
        ::mkdir(home_.file("dl").c_str(), 0700);
    }

    // The login shows `files` offered; the own user (username ann) is in Lobby unless
    // `inChannel` is false, and an admin unless `admin` is false.
    void serve(const Texts& files, bool admin = true, bool inChannel = true) {
        auto body = LoginScript::defaultBody();
        body.erase(std::remove_if(body.begin(), body.end(),
                                  [](const std::string& l) { return l.rfind("addfile ", 0) == 0; }),
                   body.end());
        if (inChannel)
            body.push_back(
                "adduser userid={userid} nickname=\"{nickname}\" username=\"{username}\" chanid=2 "
                "usertype=" +
                std::string(admin ? "2" : "1"));
        for (const auto& f : files) body.push_back(f);
        ts_.updateScript([&](Script& s) {
            s.login.body = body;
            if (!admin) {
                auto pos = s.login.accepted.find("usertype=2");
                s.login.accepted.replace(pos, 10, "usertype=1");
                for (auto& l : s.login.body) {
                    pos = l.find("{username}\" ipaddr");
                    if (pos != std::string::npos) l.replace(l.find("usertype=2"), 10, "usertype=1");
                }
            }
        });
    }

    // Runs orvane with the typed lines; returns what it printed.
    std::string run(const std::string& input, std::chrono::seconds timeout = 40s) {
        home_.write("orvane.conf",
                    "[server test]\nhost = 127.0.0.1\ntcpport = " + std::to_string(ts_.port()) +
                        "\nnickname = Ann\nusername = ann\nautologin = 1\n");
        ProcessOptions o;
        o.cwd = home_.path();
        o.env = {{"HOME", home_.path()}, {"COLUMNS", "250"}, {"DLDIR", home_.file("dl")}};
        o.input = input;
        o.timeout = timeout;
        ProcessResult r = runProcess(orvaneArgv({}), o);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // Lines the server received on connection n (0: the main one).
    Texts received(std::size_t n) const {
        auto s = ts_.waitForSession(n, 1s);
        return s ? s->received() : Texts{};
    }
    // Lines of the main connection that start with the keyword.
    Texts sent(const std::string& keyword) const {
        Texts out;
        for (const auto& l : received(0))
            if (l.rfind(keyword + " ", 0) == 0) out.push_back(l);
        return out;
    }
    Texts entries(const std::string& folder) const {
        Texts out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir home_;
    TestServer ts_;
    TransferServer files_{ts_};
};

TEST_F(FileCommandTest, GetChoosesFreeSafeNamesInTheFolder) {
    serve({files_.addFile("2", "rules.txt", "bob", "the rules"), files_.addFile("2", "empty.txt", "bob", ""),
           files_.addFile("2", "../../x", "bob", "one"), files_.addFile("2", "/etc/x", "bob", "two"),
           files_.addFile("2", "a\\b", "bob", "three"), files_.addFile("1", "root.txt", "bob", "root")});
    home_.write("dl/rules.txt", "old");
    home_.write("dl/rules_1.txt", "old");

    const std::string out = run(
        // A folder that does not exist fails before anything is matched or asked.
        "file get rules nowhere\n"
        "file get rules ~/nowhere\n"
        "file get rules dl/rules.txt\n"
        // "~" and environment variables are expanded; the list is shown even for one file.
        "file get rules ~/dl\n1\n"
        "file get \"*\" $DLDIR\nall\n");

    EXPECT_THAT(out, HasSubstr("nowhere does not exist\n"));
    EXPECT_THAT(out, HasSubstr(home_.path() + "/nowhere does not exist\n"));
    EXPECT_THAT(out, HasSubstr("dl/rules.txt is not a folder\n"));
    EXPECT_THAT(out,
                HasSubstr("Select Files\n   1 rules.txt from username bob in /Lobby/, size 9, uploaded "));
    EXPECT_THAT(out, HasSubstr("test - Remote file rules.txt will be called rules_2.txt here.\n"));
    EXPECT_THAT(out, HasSubstr("rules.txt ... done\n"));
    EXPECT_THAT(out, HasSubstr("test - Remote file ../../x will be called x here.\n"));
    EXPECT_THAT(out, HasSubstr("test - Remote file /etc/x will be called x_1 here.\n"));
    EXPECT_THAT(out, HasSubstr("test - Remote file a\\b will be called b here.\n"));
    EXPECT_THAT(out, Not(HasSubstr("root.txt"))) << "only the current channel's files";

    // Every remote name landed inside the folder; the second "*" download of rules.txt got rules_3.txt.
    EXPECT_EQ(entries(home_.file("dl")), (Texts{"b", "empty.txt", "rules.txt", "rules_1.txt", "rules_2.txt",
                                                "rules_3.txt", "x", "x_1"}));
    EXPECT_EQ(home_.read("dl/rules_2.txt"), "the rules");
    EXPECT_EQ(home_.read("dl/rules.txt"), "old");
    EXPECT_EQ(home_.read("dl/empty.txt"), "");
    EXPECT_EQ(home_.read("dl/x"), "one");
    EXPECT_EQ(home_.read("dl/x_1"), "two");
    EXPECT_EQ(home_.read("dl/b"), "three");
    EXPECT_FALSE(std::filesystem::exists("/etc/x") && readFile("/etc/x") == "two");

    // The registration and the dialogue of the first download, and the client closed the second
    // connection itself.
    Texts reg = sent("regrecvfile");
    ASSERT_FALSE(reg.empty());
    EXPECT_THAT(reg[0], ::testing::MatchesRegex("regrecvfile filename=\"rules.txt\" chanid=2 id=[0-9]+"));
    EXPECT_EQ(received(1), (Texts{"recvfile transferid=1", "filedeliver", "quit"}));
    EXPECT_TRUE(ts_.waitForSession(1)->waitClosed(1s));
}

TEST_F(FileCommandTest, SendAFolderOrAPatternWithFreeNames) {
    serve({files_.addFile("2", "NOTES.TXT", "bob", "theirs"), files_.addFile("2", "README", "bob", "theirs"),
           files_.addFile("1", "other.txt", "bob", "root")});
    ::mkdir(home_.file("up").c_str(), 0700);
    ::mkdir(home_.file("up/sub").c_str(), 0700);
    home_.write("up/notes.txt", "my notes");
    home_.write("up/README", "read me");
    home_.write("up/empty.dat", "");
    home_.write("up/.hidden", "secret");
    home_.write("up/sub/deep.txt", "deep");

    const std::string out =
        run("file send ~/up\nall\ny\n"
            // A pattern: names beginning with a dot are not matched by wildcards.
            "file send ~/up/*.txt /\n1\nn\n"
            "file send ~/up/[n]*e?.txt\n1\ny\n"
            "file send ~/up/*.none\n"
            "file send \"\"\n");

    EXPECT_THAT(out, HasSubstr("Select Files\n   1 " + home_.path() + "/up/README\n   2 " + home_.path() +
                               "/up/empty.dat\n   3 " + home_.path() + "/up/notes.txt\n"));
    EXPECT_THAT(out, HasSubstr("Send 3 files totaling 15 bytes to /Lobby/ (y/n)?"));
    EXPECT_THAT(out, HasSubstr("test - Local file README will be uploaded as README_1\n"));
    EXPECT_THAT(out, HasSubstr("test - Local file notes.txt will be uploaded as notes_1.txt\n"));
    EXPECT_THAT(out, HasSubstr("README_1 ... "));
    // An admin may name another channel; the answer "n" sends nothing.
    EXPECT_THAT(out, HasSubstr("Send 1 files totaling 8 bytes to the root channel (y/n)?"));
    // The uploaded notes_1.txt (now in the model) makes the third upload notes_2.txt.
    EXPECT_THAT(out, HasSubstr("test - Local file notes.txt will be uploaded as notes_2.txt\n"));
    EXPECT_THAT(out, HasSubstr("No files matched\n"));
    EXPECT_THAT(out, HasSubstr("ValueError: Empty local path\n"));
    EXPECT_THAT(out, Not(HasSubstr(".hidden")));
    EXPECT_THAT(out, Not(HasSubstr("deep.txt")));

    EXPECT_EQ(files_.file("2", "README_1")->content, "read me");
    EXPECT_EQ(files_.file("2", "notes_1.txt")->content, "my notes");
    EXPECT_EQ(files_.file("2", "notes_2.txt")->content, "my notes");
    ASSERT_TRUE(files_.file("2", "empty.dat"));
    EXPECT_EQ(files_.file("2", "empty.dat")->size, 0u);
    EXPECT_FALSE(files_.file("1", "notes.txt"));

    Texts reg = sent("regsendfile");
    ASSERT_EQ(reg.size(), 4u);
    EXPECT_THAT(reg[0],
                ::testing::MatchesRegex("regsendfile filename=\"README_1\" chanid=2 filesize=7 id=[0-9]+"));
    EXPECT_THAT(reg[1],
                ::testing::MatchesRegex("regsendfile filename=\"empty.dat\" chanid=2 filesize=0 id=[0-9]+"));
    // The zero-byte upload: the line dialogue only, and the client closed the connection.
    EXPECT_EQ(received(2), (Texts{"sendfile transferid=2", "quit"}));
    EXPECT_TRUE(ts_.waitForSession(2)->waitClosed(1s));
}

TEST_F(FileCommandTest, SendRulesForUsersAndDestinations) {
    serve({}, false);
    home_.write("a.txt", "a");
    std::string out = run("file send ~/a.txt lobby\nfile send ~/a.txt .\n1\nn\n");
    EXPECT_THAT(
        out,
        HasSubstr("You must be an admin in order to reference non-current channels with this command\n"));
    EXPECT_THAT(out, HasSubstr("Send 1 files totaling 1 bytes to /Lobby/ (y/n)?"));

    serve({}, true, false);
    out = run("file send ~/a.txt\n");
    EXPECT_THAT(out, HasSubstr("Need a destination channel to send files\n"));
    EXPECT_TRUE(sent("regsendfile").empty());
}

TEST_F(FileCommandTest, RetriesWhileTheServerCannotStartTheTransfer) {
    serve({files_.addFile("2", "a.txt", "bob", "hello")});
    const std::string err = "error number=3009 message=\"Server failed to create file\"";
    files_.queueRegistrationReplies({{err}, {err}, {err}, {err}});
    const std::string out = run("file get a dl\n1\n");
    std::size_t count = 0;
    for (std::size_t p = out.find("test - File get failed to start, retrying\n"); p != std::string::npos;
         p = out.find("test - File get failed to start, retrying\n", p + 1))
        ++count;
    EXPECT_EQ(count, 4u);
    EXPECT_THAT(out, HasSubstr("\n" + err + "\n"));
    EXPECT_EQ(sent("regrecvfile").size(), 4u);
    EXPECT_EQ(ts_.sessions().size(), 1u);
    EXPECT_TRUE(entries(home_.file("dl")).empty());
}

TEST_F(FileCommandTest, CheckFindsMissingFilesAndDropsTheirRecords) {
    serve({files_.addFile("2", "a.txt", "ann", "hello"), files_.addFile("2", "gone.txt", "ann", "lost"),
           files_.addFile("2", "b.txt", "bob", "bob's")});
    files_.loseData("2", "gone.txt");
    const std::string out = run("file check \"*\"\nall\ny\nfile counts\nfile check -o bob b\n1\n");

    EXPECT_THAT(out, HasSubstr("Checking 3 files ... done\n"));
    EXPECT_THAT(out, HasSubstr("3 files, 2 available for download, 1 missing.\n"));
    EXPECT_THAT(out, HasSubstr("Delete the TeamTalk records for the 1 missing files (y/n)?"));
    EXPECT_THAT(out, HasSubstr("test - File gone.txt removed from /Lobby/\n"));
    EXPECT_THAT(out, HasSubstr("/Lobby/: total 2, ann 1, bob 1\n"));
    Texts del = sent("deletefile");
    ASSERT_EQ(del.size(), 1u);
    EXPECT_THAT(del[0], ::testing::MatchesRegex("deletefile chanid=2 filename=\"gone.txt\" id=[0-9]+"));
    // The missing file opened no second connection; the available ones (and bob's once more at
    // the end) were only checked.
    EXPECT_EQ(ts_.sessions().size(), 4u);
    for (std::size_t n : {1u, 2u, 3u}) {
        Texts lines = received(n);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "quit");
    }
    EXPECT_FALSE(files_.file("2", "gone.txt"));
    // An admin may check other owners' files; the owner spec picks bob's.
    EXPECT_THAT(out, HasSubstr("1 files, 1 available for download, 0 missing.\n"));
}

TEST_F(FileCommandTest, UsersOnlyCheckAndDeleteTheirOwnFiles) {
    serve({files_.addFile("2", "mine.txt", "ann", "m"), files_.addFile("2", "theirs.txt", "bob", "t")},
          false);
    const std::string out = run("file check -o bob \"*\"\nfile delete /theirs\nfile check \"*\"\n1\n");
    EXPECT_THAT(out, HasSubstr("You can only access your own files with this command\n"));
    EXPECT_THAT(
        out,
        HasSubstr("You must be an admin in order to reference non-current channels with this command\n"));
    EXPECT_THAT(out, HasSubstr("Select Files\n   1 mine.txt from username ann in /Lobby/"));
    EXPECT_THAT(out, HasSubstr("1 files, 1 available for download, 0 missing.\n"));
    EXPECT_THAT(out, Not(HasSubstr("(y/n)?")));
}

TEST_F(FileCommandTest, DeleteAcrossChannelsAndCounts) {
    serve({files_.addFile("2", "a.txt", "ann", "1"), files_.addFile("2", "b.txt", "bob", "22"),
           files_.addFile("1", "c.txt", "bob", "333")});
    const std::string out =
        run("file sizes\n"
            "file delete a\n1\nn\n"
            "file delete \"*/\"\nall\ny\n"
            "file counts\n"
            "file delete \"*/\"\n");
    EXPECT_THAT(out, HasSubstr("Files by increasing size:\n"
                               "   1 bytes   a.txt from ann in /Lobby/\n"
                               "   2 bytes   b.txt from bob in /Lobby/\n"
                               "   3 bytes   c.txt from bob in the root channel\n"
                               "3 files totaling    6 bytes\n"));
    EXPECT_THAT(out, HasSubstr("Delete 1 files (y/n)?"));
    EXPECT_THAT(out, HasSubstr("Delete 3 files from 2 channels (y/n)?"));
    for (const char* report :
         {"test - File a.txt removed from /Lobby/\n", "test - File b.txt removed from /Lobby/\n",
          "test - File c.txt removed from the root channel\n"})
        EXPECT_THAT(out, HasSubstr(report));
    EXPECT_EQ(sent("deletefile").size(), 3u);
    // Counts on a server without files.
    EXPECT_THAT(out, HasSubstr("File counts by channel, fewest files first:\nTotals by user:\n"
                               "0 files from 0 users in 0 channels\n"));
    EXPECT_THAT(out, HasSubstr("No matches found\n"));
}

TEST_F(FileCommandTest, SubcommandsAndUsage) {
    serve({});
    const std::string out = run("file\nfile x\nfile send -h\n");
    EXPECT_THAT(out, HasSubstr("Subcommand must be one of: check, counts, delete, get, Send, sizes\n"));
    EXPECT_THAT(out, HasSubstr("Usage: file send [OPTIONS] fileSpec [channel]"));
}

// A server that stops sending in the middle of a download: the command ends once 30 seconds
// passed without a byte, and what arrived is kept under a name that says it is partial.
TEST_F(FileCommandTest, StalledDownloadEndsWithinTheTimeLimit) {
    serve({files_.addFile("2", "big.bin", "bob", std::string(200000, 'z'))});
    files_.setFault(TransferFault::StallMidData);
    const auto start = std::chrono::steady_clock::now();
    const std::string out = run("file get big ~/dl\n1\n", 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 45s);
    EXPECT_THAT(out, HasSubstr("No answer from the server for 30 seconds; the partial file remains as " +
                               home_.path() + "/dl/big.bin.part\n"));
    EXPECT_EQ(entries(home_.file("dl")), Texts{"big.bin.part"});
    EXPECT_EQ(home_.read("dl/big.bin.part").size(), 100000u);
}

}  // namespace
}  // namespace orvane::test
