// The orders of file counts and file sizes, with ties, from a model filled by hand.
#include <gtest/gtest.h>

#include <string>

#include "app/chat_info_fixture.h"

namespace orvane::test {
namespace {

class FileListsTest : public ChatInfoAppTest {
  protected:
    void SetUp() override {
        ChatInfoAppTest::SetUp();
        s_ = addServer("home");
        addChannel(*s_, "1", "/");
        addChannel(*s_, "2", "/Lobby/");
        addChannel(*s_, "3", "/Games/");
        addUser(*s_, "7", {{"username", "ann"}, {"usertype", "2"}, {"chanid", "2"}});
        setMe(*s_, "7");
    }
    void file(const std::string& cid, const std::string& name, const std::string& owner,
              const std::string& size) {
        auto lock = s_->lockModel();
        s_->files[cid + ":" + name] =
            AttrDict{{"filename", name}, {"owner", owner}, {"chanid", cid}, {"filesize", size}};
    }
    std::shared_ptr<MyTeamtalkServer> s_;
};

TEST_F(FileListsTest, CountsAndSizesKeepTheirTieOrders) {
    // Games and the root channel both hold two files: the one the map shows later comes first.
    file("3", "g1", "bob", "300");
    file("2", "l1", "cat", "20");
    file("1", "r1", "bob", "300");
    file("2", "l2", "ann", "1");
    file("2", "l3", "ann", "5000");
    file("3", "g2", "", "20");
    file("1", "r2", "cat", "x");  // a size that is not a number counts as 0
    file("2", "l4", "cat", "4");
    take();
    app_->onecmd("file counts");
    EXPECT_EQ(take(),
              "File counts by channel, fewest files first:\n"
              "the root channel: total 2, bob 1, cat 1\n"
              "/Games/: total 2, bob 1,  1\n"
              "/Lobby/: total 4, cat 2, ann 2\n"
              "Totals by user: cat 3, bob 2, ann 2,  1\n"
              "8 files from 4 users in 3 channels\n");
    app_->onecmd("file sizes");
    EXPECT_EQ(take(),
              "Files by increasing size:\n"
              "   0 bytes   r2 from cat in the root channel\n"
              "   1 bytes   l2 from ann in /Lobby/\n"
              "   4 bytes   l4 from cat in /Lobby/\n"
              "  20 bytes   l1 from cat in /Lobby/\n"
              "  20 bytes   g2 from  in /Games/\n"
              " 300 bytes   g1 from bob in /Games/\n"
              " 300 bytes   r1 from bob in the root channel\n"
              "   4.88 kb   l3 from ann in /Lobby/\n"
              "8 files totaling    5.51 kb\n");
}

}  // namespace
}  // namespace orvane::test
