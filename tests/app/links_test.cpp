// Web login set-up (auth) against a local HTTPS service with a certificate made for the test, and
// the .tt files and tt:// links of tt and url against the test server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/chat_info_fixture.h"
#include "testserver/testcerts.h"
#include "testserver/web_server.h"

namespace orvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::WebPage;
using testserver::WebServer;

// Token served by the fake web login; the test expects it stored unchanged under bearwareid.
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Wraps inner elements in the XML document form that the web login page answers with.
std::string answer(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<teamtalk>\n" + inner + "</teamtalk>\n";
}

// Runs auth against a local HTTPS server whose certificate comes from the test CA. Members are
// constructed before SetUp, in declaration order, so SSL_CERT_FILE points at that CA and
// SSL_CERT_DIR is unset before web_ starts.
class AuthTest : public ChatInfoAppTest {
  protected:
    void SetUp() override {
        ChatInfoAppTest::SetUp();
        // Points the web login at the local server's host and port.
        setWebLoginHost(web_.hostPort());
        conf().optSet("bearwareDomain", "bearware.dk", "Web");
        // bearwareRegistration is the page that auth without an account prints and tries to open.
        conf().optSet("bearwareRegistration", "https://register.example/wp-login.php?action=register", "Web");
        // The default reply: a full account with username, nickname, token and email.
        web_.serve(
            "/teamtalk/weblogin.php",
            {200, answer("<bearware>\n<username>alice@bearware.dk</username>\n<nickname>Alice</nickname>\n"
                         "<token>" +
                         kToken + "</token>\n<email>alice@example.org</email>\n</bearware>\n")});
    }

    // Writes webLoginHost into the Web section; the tests switch it between web_ and another
    // server.
    static void setWebLoginHost(const std::string& host) { conf().optSet("webLoginHost", host, "Web"); }
    // The stored options file in the fixture folder, read to show what was and was not saved.
    std::string optionsFile() const { return dir_.read("orvane.ini"); }

    ScopedEnv trust_{"SSL_CERT_FILE", testserver::testCertificates().caCert};
    ScopedEnv noCertDir_{"SSL_CERT_DIR", std::nullopt};
    WebServer web_{WebServer::httpsLocalhost()};
};

TEST_F(AuthTest, ValidatesTheAccountAndKeepsNameAndTokenOnly) {
    // The mail domain is cut off however it is written; the password keeps its inner blank.
    type({"y", "  Alice@BearWare.DK  ", " pa ss&word "});
    app_->onecmd("auth");
    const std::string out = take();
    EXPECT_THAT(
        web_.requests(),
        ElementsAre("/teamtalk/weblogin.php?client=Orvane&version=0.0.0.1574&dllversion=0.0.0.0000&os=linux&"
                    "service=bearware&action=auth&username=Alice&password=pa+ss%26word"));
    EXPECT_EQ(out,
              "Validating ...\n"
              "username alice@bearware.dk\nnickname Alice\nemail alice@example.org\n"
              "Account validated for use in Orvane\n");
    EXPECT_THAT(prompts_,
                ElementsAre("Have you already created a BearWare login account (y/n)? ",
                            "Enter your BearWare username: ",
                            "Enter your BearWare password (this will not be stored anywhere by Orvane): "));
    // Only username and token land under bearwareid; the password text never reaches the file.
    EXPECT_EQ(conf().optGet("username", "bearwareid"), "alice@bearware.dk");
    EXPECT_EQ(conf().optGet("token", "bearwareid"), kToken);
    EXPECT_THAT(optionsFile(), Not(HasSubstr("pa ss")));

    // Set up already: "n" changes nothing and asks the service nothing.
    prompts_.clear();
    const std::string before = optionsFile();
    type({"n"});
    app_->onecmd("auth");
    EXPECT_EQ(take(), "");
    EXPECT_THAT(prompts_,
                ElementsAre("Your BearWare account is already set up. Replace or revalidate (y/n)? "));
    EXPECT_EQ(web_.requests().size(), 1u);
    // Byte-for-byte equality shows that the declined run rewrote nothing.
    EXPECT_EQ(optionsFile(), before);
}

TEST_F(AuthTest, FailedChecksStoreNothing) {
    // A second HTTPS server whose certificate is signed by the trusted CA but issued for another
    // host name.
    WebServer otherHost(
        {testserver::testCertificates().otherHostCert, testserver::testCertificates().otherHostKey});
    struct Case {
        const char* what;
        WebPage page;
        std::string host;  // empty: the service set up above
        const char* error;
        // False where TLS fails before any HTTP request is made, so the request count must not
        // grow.
        bool reachesTheService;
    } cases[] = {
        {"no username",
         {200, answer("<token>" + kToken + "</token>\n")},
         "",
         "ValueError: No username found in BearWare website authentication response",
         true},
        {"no token",
         {200, answer("<username>alice@bearware.dk</username>\n<token></token>\n")},
         "",
         "ValueError: No token found in BearWare website authentication response",
         true},
        {"not XML",
         {200, "Service closed"},
         "",
         "ValueError: No username found in BearWare website authentication response",
         true},
        {"HTTP error",
         {500, answer("<username>a</username>\n<token>t</token>\n")},
         "",
         "OSError: HTTP Error 500",
         true},
        // A certificate for another host name, though signed by the trusted CA.
        {"host name",
         {},
         otherHost.hostPort(),
         "OSError: SSL: no alternative certificate subject name matches",
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        web_.serve("/teamtalk/weblogin.php", c.page);
        // Each case sets the host again, so a case pointing at otherHost does not carry into a
        // later run.
        setWebLoginHost(c.host.empty() ? web_.hostPort() : c.host);
        // Requests seen so far; a case that reaches the service adds exactly one.
        const std::size_t asked = web_.requests().size();
        // Every case gets a full set of answers, so the failure can come only from the service or
        // from TLS.
        type({"y", "alice", "secret"});
        app_->onecmd("auth");
        const std::string out = take();
        EXPECT_THAT(out, HasSubstr(c.error));
        EXPECT_THAT(out, Not(HasSubstr("validated")));
        EXPECT_EQ(web_.requests().size(), asked + (c.reachesTheService ? 1 : 0));
        // No run in this test succeeds, so nothing may have been stored under bearwareid.
        EXPECT_FALSE(conf().optGet("username", "bearwareid").has_value());
        EXPECT_FALSE(conf().optGet("token", "bearwareid").has_value());
    }
    // The handshake failed before any request, so the other server logged none.
    EXPECT_TRUE(otherHost.requests().empty());

    // A CA this program was not told to trust: no request reaches the service.
    ScopedEnv otherCa("SSL_CERT_FILE", testserver::testCertificates().otherCaCert);
    web_.serve("/teamtalk/weblogin.php", {200, answer("<username>a</username>\n<token>t</token>\n")});
    setWebLoginHost(web_.hostPort());
    const std::size_t asked = web_.requests().size();
    type({"y", "alice", "secret"});
    app_->onecmd("auth");
    EXPECT_THAT(take(), HasSubstr("OSError: SSL certificate problem"));
    EXPECT_EQ(web_.requests().size(), asked);
    EXPECT_FALSE(conf().optGet("token", "bearwareid").has_value());
}

TEST_F(AuthTest, WithoutAnAccountPointsToTheRegistrationPage) {
    TempDir bin;
    const std::string launched = bin.file("launched");
    // Puts a wslview script in the temporary bin folder that appends its first argument to the
    // launched file, so opening the page can be observed.
    writeScript(bin.path(), "wslview", "printf '%s\\n' \"$1\" >> '" + launched + "'\n");
    {
        // With PATH holding only bin, this script is the launcher that gets run.
        ScopedEnv path("PATH", bin.path());
        type({"n", "y", ""});
        app_->onecmd("auth");  // the browser opens; then no username
        // Nested inside path's scope; while it lives, no launcher can be found on PATH.
        ScopedEnv noLaunchers("PATH", "/nonexistent");
        type({"n", "y", "alice@bearware.dk", ""});
        app_->onecmd("auth");  // no browser can be started; then no password
        // After trimming and removing the domain, " @BEARWARE.DK" leaves an empty username, so
        // this run is aborted too.
        type({"n", "n", " @BEARWARE.DK"});
        app_->onecmd("auth");  // the domain alone
    }
    const std::string intro =
        "Bearware accounts are created by visiting https://register.example/wp-login.php?action=register\n";
    const std::string then =
        "Once you have an account, enter the login and password at the following prompts.\n"
        "Account setup aborted\n";
    // Each run prints the registration intro and ends with the abort line; only the middle text
    // differs, by how the page was handled.
    EXPECT_EQ(take(), intro + "Web page launching.\n" + then + intro + "Web page launching.\n" +
                          "Not supported on this platform. Visit the above URL manually.\n" + then + intro +
                          "To create an account, visit the above URL and fill out the form.\n" + then);
    // One line only: the first run opened the page, the second found no launcher and the third
    // answered n to opening it.
    EXPECT_EQ(readFile(launched), "https://register.example/wp-login.php?action=register\n");
    // No run got as far as a password, so the service was never asked.
    EXPECT_TRUE(web_.requests().empty());
}

// ---- tt and url ----

class LinksTest : public ChatInfoAppTest {
  protected:
    void SetUp() override {
        ChatInfoAppTest::SetUp();
        ts_.updateScript([](testserver::Script& s) {
            // Three accounts; guest's password holds &, so the .tt text must show &amp; and the
            // URL %261.
            s.replies["listaccounts"] = {
                "useraccount username=\"guest\" password=\"g&1\" usertype=1 userrights=12842503",
                "useraccount username=\"xavier\" password=\"x\" usertype=1 userrights=12842503",
                "useraccount username=\"admin\" password=\"a\" usertype=2 userrights=15990783", "ok"};
        });
        // Logs in to the live test server and keeps its model; take() then drops the login output.
        server_ = loginServer("live", ts_);
        take();
        port_ = std::to_string(ts_.port());
    }

    // The .tt text for the test server (its UDP port is the TCP port, as none is defined).
    std::string ttText(const std::string& version, const std::string& username = "",
                       const std::string& password = "", const std::string& channel = "") const {
        // Fields are inserted as given, so callers pass the password already XML-escaped, as in
        // g&amp;1; the empty defaults leave empty username, password and channel elements.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
               "<teamtalk version=\"" +
               version +
               "\">\n"
               "    <host>\n"
               "        <name>live</name>\n"
               "        <address>127.0.0.1</address>\n"
               "        <tcpport>" +
               port_ +
               "</tcpport>\n"
               "        <udpport>" +
               port_ +
               "</udpport>\n"
               "        <encrypted>false</encrypted>\n"
               "        <auth>\n"
               "            <username>" +
               username + "</username>\n            <password>" + password +
               "</password>\n"
               "        </auth>\n"
               "        <join>\n"
               "            <channel>" +
               channel +
               "</channel>\n"
               "            <password></password>\n"
               "        </join>\n"
               "    </host>\n"
               "</teamtalk>\n";
    }

    testserver::TestServer ts_;
    std::shared_ptr<MyTeamtalkServer> server_;
    std::string port_;
};

// Runs the test in another current folder.
struct ScopedCwd {
    // old is a member initializer, so it records the previous folder before this body changes it;
    // the destructor returns there.
    explicit ScopedCwd(const std::string& folder) { std::filesystem::current_path(folder); }
    ~ScopedCwd() { std::filesystem::current_path(old); }
    std::filesystem::path old = std::filesystem::current_path();
};

TEST_F(LinksTest, TtWritesTheFileNamedWithItsVersionAccountAndChannel) {
    ScopedCwd cwd(dir_.path());  // relative names are in the current folder
    // TT_PLACE is expanded inside the quoted name of the last case.
    ScopedEnv place("TT_PLACE", dir_.path());
    struct Case {
        std::string command;
        std::string file;
        std::string text;
    } cases[] = {
        {"tt 5.14 office", "office.tt", ttText("5.14")},
        {"tt office.TT", "office.TT", ttText("5.23")},
        // Only numbers above zero are versions: "0" is the file name and "x" the account.
        {"tt 0 x", "0.tt", ttText("5.23", "xavier", "x")},
        {"tt '$TT_PLACE/with blank' GUE lobby", "with blank.tt",
         ttText("5.23", "guest", "g&amp;1", "/Lobby/")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        app_->onecmd(c.command);
        EXPECT_EQ(take(), "");
        // Nothing is printed on success; the file's text is compared whole.
        EXPECT_EQ(dir_.read(c.file), c.text);
    }
    // No second ending was added to office.TT.
    EXPECT_FALSE(dir_.exists("office.TT.tt"));

    // An existing file is replaced only after a yes.
    type({"n"});
    app_->onecmd("tt 5.14 office guest");
    // The prompt names the existing file; after n it still holds the 5.14 text without an account.
    EXPECT_EQ(prompts_.back(), "File office.tt already exists. Replace it (y/n)? ");
    EXPECT_EQ(dir_.read("office.tt"), ttText("5.14"));
    type({"y"});
    app_->onecmd("tt 5.14 office guest");
    // After y the file is rewritten, now with guest's account.
    EXPECT_EQ(dir_.read("office.tt"), ttText("5.14", "guest", "g&amp;1"));
    take();

    // Nothing is written when the file name, the account or the accounts themselves are missing.
    ts_.updateScript([](testserver::Script& s) {
        s.replies["listaccounts"] = {"error number=3000 message=\"Command not authorized\""};
    });
    for (const char* command : {"tt", "tt 5.14", "tt none zz", "tt none guest"}) {
        SCOPED_TRACE(command);
        app_->onecmd(command);
        const std::string out = take();
        // A length of 7 or less picks tt and tt 5.14, which leave no file name because 5.14 is
        // taken as the version; tt none zz and tt none guest are longer and fail at the account
        // lookup.
        if (std::string(command).size() <= 7)
            EXPECT_EQ(out, "SyntaxError: Must specify a .tt file name to generate\n");
        else
            EXPECT_THAT(out, HasSubstr("Command not authorized"));
        // none.tt is never created, whether the name was missing or the lookup failed.
        EXPECT_FALSE(dir_.exists("none.tt"));
    }
}

TEST_F(LinksTest, UrlCarriesTheAccountAndChannelAndNeedsALogin) {
    app_->onecmd("url");
    // Without account or channel words the link has only the address and both ports.
    EXPECT_EQ(take(), "tt://127.0.0.1?tcpport=" + port_ + "&udpport=" + port_ + "\n");
    app_->onecmd("url gue lobby");
    EXPECT_EQ(take(), "tt://127.0.0.1?tcpport=" + port_ + "&udpport=" + port_ +
                          "&username=guest&password=g%261&channel=/Lobby/\n");
    type({""});
    app_->onecmd("url a");  // admin and xavier: the choice is cancelled
    // "a" is found in admin and xavier but not in guest, so a numbered menu is offered, and the
    // empty typed answer ends it.
    EXPECT_EQ(take(), "Select an Account\n   1 admin\n   2 xavier\nNo option selected\n");
    app_->onecmd("url zz");
    EXPECT_EQ(take(), "No matches found\n");

    // Connected but not logged in.
    auto idle = std::make_shared<MyTeamtalkServer>(app_.get(), "127.0.0.1", ts_.port(), "idle", AttrDict{});
    app_->addServerForTest(idle);
    servers_.push_back(idle);
    ASSERT_TRUE(idle->connect(false));
    app_->setCurrentShortname("idle");
    take();
    app_->onecmd("url");
    app_->onecmd("tt " + dir_.file("idle"));
    // url and tt each refuse with the same line, and no file is written.
    EXPECT_EQ(take(), "Not logged in\nNot logged in\n");
    EXPECT_FALSE(dir_.exists("idle.tt"));
}

}  // namespace
}  // namespace orvane::test
