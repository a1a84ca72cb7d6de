// The event log: written only when its file exists, two lines per entry, secrets left out.
#include "app/logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "protocol/redact.h"
#include "support_lib/testutil.h"

namespace orvane::test {
namespace {

// Each test gets its own temporary folder, and TearDown closes the shared Logger instance so that
// a log file opened by one test is not still in use by the next.
class LoggerTest : public ::testing::Test {
  protected:
    TempDir tmp;
    void TearDown() override { Logger::instance().close(); }
};

// The log only switches on when open() finds an existing file, so here on() stays false and
// logEvent must neither write nor create orvane.log.
TEST_F(LoggerTest, NothingIsLoggedOrCreatedWithoutTheFile) {
    std::string path = tmp.file("orvane.log");
    Logger::instance().open(path);
    EXPECT_FALSE(Logger::instance().on());
    Logger::instance().logEvent("starting");
    EXPECT_FALSE(tmp.exists("orvane.log"));
}

TEST_F(LoggerTest, EntriesAreATimeLineAndTheSourceWithTheText) {
    // Writing the file first is what turns logging on, and its older line must survive because
    // entries are appended.
    tmp.write("orvane.log", "older entry\n");
    Logger::instance().open(tmp.file("orvane.log"));
    ASSERT_TRUE(Logger::instance().on());
    Logger::instance().logEvent("starting");
    Logger::instance().logEvent("adduser userid=12 nickname=\"bob\" password=\"pw 1\"", "srv1");
    Logger::instance().logEvent("_send_ join chanid=3 password=\"x\" id=5", "srv1");
    // Written at once, appended after what was there.
    std::string text = tmp.read("orvane.log");
    // The time line follows the C ctime layout: weekday, month, a day padded to two characters
    // with a leading space, the clock, a four-digit year, then a newline.
    const std::string time =
        "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n";
    // An entry without a source is tagged "*Orvane*". Every password value, quoted with spaces or
    // not, is written as an empty pair of quotes, while the other fields keep their text.
    std::regex entries("older entry\n" + time + "  \\*Orvane\\*: starting\n" + time +
                       "  srv1: adduser userid=12 nickname=\"bob\" password=\"\"\n" + time +
                       "  srv1: _send_ join chanid=3 password=\"\" id=5\n");
    EXPECT_TRUE(std::regex_match(text, entries)) << text;
    // Offset 12 skips "older entry\n" (eleven characters plus the newline), so first is the first
    // time line without its newline; 3+1+3+1+2+1+8+1+4 gives the expected 24 characters.
    std::string first = text.substr(12, text.find('\n', 12) - 12);
    EXPECT_EQ(first.size(), 24u) << first;
}

// The rows fix which keys are emptied: password in any case and at the end of a longer key, and
// token, but not accesstoken or passwords. A password= inside another quoted value stays, a quoted
// value with escaped quotes is emptied whole, and bare, missing or unterminated values all become
// "". Spacing, empty input and non-ASCII text pass through unchanged.
TEST(RedactSecrets, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"useraccount username=\"bob\" password=\"secret\" usertype=1",
         "useraccount username=\"bob\" password=\"\" usertype=1"},
        {"addchannel chanid=2 password=\"a \\\"q\\\" b\" topic=\"x\"",
         "addchannel chanid=2 password=\"\" topic=\"x\""},
        {"login password=plain nickname=\"n\"", "login password=\"\" nickname=\"n\""},
        {"x PASSWORD=\"Y\" chanpassword=\"z\" opPassword=\"w\"",
         "x PASSWORD=\"\" chanpassword=\"\" opPassword=\"\""},
        {"auth username=\"u\" token=\"abc\"", "auth username=\"u\" token=\"\""},
        {"welcome accesstoken=\"a1\" passwords=1", "welcome accesstoken=\"a1\" passwords=1"},
        {"messagedeliver content=\"my password=secret\" type=1",
         "messagedeliver content=\"my password=secret\" type=1"},
        {"messagedeliver content=\"password=\\\"x\\\"\"", "messagedeliver content=\"password=\\\"x\\\"\""},
        {"login password=", "login password=\"\""},
        {"login password=\"unterminated value", "login password=\"\""},
        {"  spaced   password=\"p\"\t end  ", "  spaced   password=\"\"\t end  "},
        {"a=b=password password", "a=b=password password"},
        {"", ""},
        {"updateuser userid=1 nickname=\"caf\xC3\xA9\"", "updateuser userid=1 nickname=\"caf\xC3\xA9\""},
    };
    // A failing row prints its input.
    for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvane::test
