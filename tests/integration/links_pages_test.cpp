// Web login set-up, connection links and the program's pages in the real orvane program: auth on a
// pseudo-terminal against a local HTTPS service (the password is read without echo and kept
// nowhere), and tt, url, option and www through pipes against the test server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "support_lib/testutil.h"
#include "testserver/testcerts.h"
#include "testserver/testserver.h"
#include "testserver/web_server.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::WebServer;

// Each test gets its own temporary home, so the program reads and writes its options under it and
// never touches the caller's files.
class LinksPagesTest : public ::testing::Test {
  protected:
    // mkdir does not create parent directories, so .config must exist before .config/orvane; both
    // are made owner-only with mode 0700.
    void SetUp() override {
        ::mkdir(home_.file(".config").c_str(), 0700);
        ::mkdir(home_.file(".config/orvane").c_str(), 0700);
    }
    // The user's options file: addresses of the [Web] section overridden for the test.
    void writeOptions(const std::string& text) { writeFile(home_.file(".config/orvane/orvane.ini"), text); }
    // Read after the program has exited, this shows what the program kept on disk rather than what
    // the test wrote.
    std::string options() const { return readFile(home_.file(".config/orvane/orvane.ini")); }
    ProcessOptions processOptions() const {
        ProcessOptions o;
        o.cwd = home_.path();
        // HOME sends the program to the temporary home, and COLUMNS fixes the width so the output
        // does not depend on the caller's terminal.
        o.env = {{"HOME", home_.path()}, {"COLUMNS", "250"}};
        return o;
    }

    TempDir home_;
};

TEST_F(LinksPagesTest, AuthReadsThePasswordWithoutEchoAndKeepsOnlyNameAndToken) {
    // Sixty-four 'c' characters: long and distinct, so a search of the screen or the options file
    // finds it only where the token itself was written.
    const std::string token(64, 'c');
    WebServer web(WebServer::httpsLocalhost());
    web.serve("/teamtalk/weblogin.php",
              {200,
               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<teamtalk>\n<bearware>\n"
               "<username>alice@bearware.dk</username>\n<nickname>Alice</nickname>\n<token>" +
                   token + "</token>\n</bearware>\n</teamtalk>\n"});
    writeOptions("[Web]\nwebLoginHost = " + web.hostPort() + "\n");
    ProcessOptions o = processOptions();
    // Names the test CA certificate file through SSL_CERT_FILE, so the local service's certificate
    // can be verified.
    o.env["SSL_CERT_FILE"] = testserver::testCertificates().caCert;
    PtySession pty(orvaneArgv({"-n"}), o);
    ASSERT_TRUE(pty.expect("Orvane>"));
    pty.send("auth\r");
    ASSERT_TRUE(pty.expect("Have you already created a BearWare login account (y/n)? "));
    pty.send("y\r");
    ASSERT_TRUE(pty.expect("Enter your BearWare username: "));
    pty.send("Alice@BEARWARE.DK\r");
    ASSERT_TRUE(pty.expect("Enter your BearWare password (this will not be stored anywhere by Orvane): "));
    // Echo may switch off just after the prompt appears, so this polls up to 150 times at 20 ms,
    // three seconds in all, and stops as soon as echo is off.
    for (int i = 0; i < 150 && pty.echoOn(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(pty.echoOn());
    // The password holds a space, which the request carries form-encoded as '+'.
    pty.send("s3cret pw\r");
    ASSERT_TRUE(pty.expect("Account validated for use in Orvane")) << stripAnsi(pty.output());
    pty.send("quit\r");
    EXPECT_TRUE(pty.wait(10s).has_value());

    const std::string screen = stripAnsi(pty.output());
    EXPECT_THAT(screen, HasSubstr("Validating ...\nusername alice@bearware.dk\nnickname Alice\n"));
    EXPECT_THAT(screen, Not(HasSubstr("s3cret")));
    EXPECT_THAT(screen, Not(HasSubstr(token)));
    // ElementsAre demands exactly one request, so the login was posted once.
    EXPECT_THAT(web.requests(), ElementsAre(HasSubstr("&action=auth&username=Alice&password=s3cret+pw")));
    const std::string kept = options();
    // The kept username is the lowercase one the service returned, not the mixed case that was
    // typed.
    EXPECT_THAT(kept, HasSubstr("[bearwareid]\nusername = alice@bearware.dk\ntoken = " + token + "\n"));
    EXPECT_THAT(kept, Not(HasSubstr("s3cret")));
    struct stat st {};
    ASSERT_EQ(::stat(home_.file(".config/orvane/orvane.ini").c_str(), &st), 0);
    // Masking with 0077 leaves only the group and other permission bits, and these must all be
    // clear.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the token is readable by its owner only";
}

TEST_F(LinksPagesTest, LinksOptionsAndPagesThroughPipes) {
    testserver::TestServer ts;
    TempDir bin;
    // The fake wslview appends its first argument to "launched". Because PATH holds only this
    // directory, any page the program opens lands in that file.
    writeScript(bin.path(), "wslview", "printf '%s\\n' \"$1\" >> '" + bin.file("launched") + "'\n");
    writeOptions("[Web]\nhome = https://guide.example/orvane/\n");
    writeFile(home_.file("orvane.conf"),
              "[server test]\nhost = 127.0.0.1\ntcpport = " + std::to_string(ts.port()) +
                  "\nnickname = Tester\nautologin = 1\n");
    ProcessOptions o = processOptions();
    o.env["PATH"] = bin.path();
    // One command per line. "www bogus" is the case that must print an error and launch nothing.
    o.input = "tt 5.14 office\nurl\noption nick 20\noption\nwww\nwww bogus\n";
    o.timeout = 40s;
    ProcessResult r = runProcess(orvaneArgv({}), o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;

    const std::string port = std::to_string(ts.port());
    // tt writes office.tt into the working directory, which is the home here, with the requested
    // version 5.14.
    EXPECT_THAT(readFile(home_.file("office.tt")),
                HasSubstr("<teamtalk version=\"5.14\">\n    <host>\n        <name>test</name>\n"
                          "        <address>127.0.0.1</address>\n        <tcpport>" +
                          port + "</tcpport>\n"));
    // Both ports in the link come from the test server's single port.
    EXPECT_THAT(r.out, HasSubstr("tt://127.0.0.1?tcpport=" + port + "&udpport=" + port + "\n"));
    EXPECT_THAT(r.out, HasSubstr("queueMessages = 0\nspeakEvents = 0\nnickLimit = 20\n"));
    EXPECT_THAT(r.out, HasSubstr("bogus is not a recognized web page identifier."));
    // Exactly one line: the plain www opened the configured home page, and www bogus opened
    // nothing.
    EXPECT_EQ(readFile(bin.file("launched")), "https://guide.example/orvane/\n");
    // The limit set with "option nick 20" is kept under [Options] as nickLimit.
    EXPECT_THAT(options(), HasSubstr("[Options]\nnickLimit = 20\n"));
}

}  // namespace
}  // namespace orvane::test
