// The real orvane program against servers that misbehave: a line of 100,000 parameters, control
// characters meant for the terminal, servers that refuse, are not trusted, carry another name or
// do not speak TeamTalk (each failure says why, once), definitions the program cannot use, and an
// options file that goes bad while the program runs.
#include <sys/stat.h>

#include "integration/program_fixture.h"
#include "testserver/testcerts.h"

namespace orvane::test {
namespace {

using ReliabilityTest = ProgramFixture;

TEST_F(ReliabilityTest, HostileLinesReachTheTerminalHarmlessly) {
    auto srv = makePeer();
    home.write("orvane.log", "");
    auto p = start(block("srv", *srv, "autologin = 1"));
    ASSERT_TRUE(waitLogin(*srv, 0));
    auto session = srv->waitForSession(0);

    // 100,000 parameters in one line (1.5 MB): refused at once, shown by its start.
    std::string huge = "updateuser userid=100";
    for (int i = 0; i < 100000; ++i) huge += " p" + std::to_string(i) + "=\"v\"";
    session->sendLine(huge);
    // Escape sequences and bells in a nickname and a message.
    session->sendLine("updateuser userid=100 nickname=\"Bob\x1b]0;owned\x07\"");
    session->sendLine("messagedeliver type=1 srcuserid=100 destuserid=" + std::to_string(session->userid()) +
                      " content=\"hi\x1b[2J\x1b[H\x08\x08there\"");
    ASSERT_TRUE(waitContains(*p, "there")) << p->output();
    // The program still answers at once, and ends when asked.
    EXPECT_THAT(outputOf(*p, "print alive"), HasSubstr("alive\n"));
    finish(*p);

    const std::string out = p->output();
    EXPECT_THAT(out, HasSubstr("srv - Invalid line: updateuser userid=100 p0=\"v\" p1=\"v\""));
    EXPECT_THAT(out, HasSubstr("... (more than 1000 parameters)\n"));
    EXPECT_THAT(out, HasSubstr("nickname changed to \"Bob^[]0;owned^G\""));
    EXPECT_THAT(out, HasSubstr("hi^[[2J^[[H^H^Hthere"));
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape character reaches the terminal";
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    // The event log keeps the lines as they came.
    EXPECT_THAT(home.read("orvane.log"), HasSubstr("nickname=\"Bob\x1b]0;owned\x07\""));
}

// Every failure to reach or log into a server says why, once, with the server's name; the reason
// is its own line before the texts the program always printed.
TEST_F(ReliabilityTest, FailuresSayWhyOnce) {
    const auto& certs = testserver::testCertificates();
    TestServer::Options tls;
    tls.tls = true;
    tls.certFile = certs.serverCert;
    tls.keyFile = certs.serverKey;
    TestServer::Options otherName = tls;
    otherName.certFile = certs.otherHostCert;
    otherName.keyFile = certs.otherHostKey;
    ClosedPort refusing;
    TestServer untrusted(tls), misnamed(otherName), plain;
    TestServer web;  // speaks something else first
    web.updateScript([](Script& s) { s.welcome = "HTTP/1.1 400 Bad Request"; });
    // The test CA signed the server certificates; "untrusted" is checked against another CA.
    extraEnv["SSL_CERT_FILE"] = certs.otherCaCert;
    auto p = start(block("refusing", refusing.port(), "autologin = 1") +
                   block("untrusted", untrusted, "autologin = 1\nencrypted = 1") +
                   block("misnamed", misnamed, "autologin = 1\nencrypted = 1") +
                   block("tlsToPlain", plain, "autologin = 1\nencrypted = 1") +
                   block("web", web, "autologin = 1"));
    ASSERT_TRUE(p->expect("Servers that did not connect: ", 20s)) << p->output();
    // Retries every half second: several attempts have failed by now.
    std::this_thread::sleep_for(1500ms);
    p->drain(100ms);
    const std::string out = p->output();
    const std::pair<std::string, std::string> reasons[] = {
        {"refusing", "refusing - Cannot connect to 127.0.0.1:" + std::to_string(refusing.port()) +
                         ": Connection refused\n"},
        {"untrusted", "untrusted - TLS handshake with 127.0.0.1:" + std::to_string(untrusted.port()) +
                          " failed: certificate verify failed: "},
        {"misnamed", "misnamed - TLS handshake with 127.0.0.1:" + std::to_string(misnamed.port()) +
                         " failed: certificate verify failed: "},
        {"tlsToPlain",
         "tlsToPlain - TLS handshake with 127.0.0.1:" + std::to_string(plain.port()) + " failed: "},
        {"web", "web - Teamtalk systemId line expected, got 'HTTP/1.1 400 Bad Request\n' instead\n"},
    };
    for (const auto& [name, reason] : reasons) {
        SCOPED_TRACE(name);
        EXPECT_EQ(countOf(out, reason), 1u) << out;
    }
    EXPECT_THAT(out, HasSubstr("Servers that did not connect: "));
    // The reason is also what errTrace and the event log are about.
    EXPECT_THAT(outputOf(*p, "errTrace"), Not(HasSubstr("No error has been recorded yet.")));
    finish(*p);
}

// A typed login tries once and gives the prompt back; the background goes on trying.
TEST_F(ReliabilityTest, ATypedLoginComesBack) {
    ClosedPort down;
    auto p = start(block("down", down.port(), "autologin = 1"), {"-n"});
    const auto started = std::chrono::steady_clock::now();
    std::string out = outputOf(*p, "switch down login");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(inOrder(
        out, {"down - Cannot connect to 127.0.0.1:" + std::to_string(down.port()) + ": Connection refused\n",
              "down - Connect failed, login aborted\n"}));
    finish(*p);
}

TEST_F(ReliabilityTest, DefinitionsThatCannotBeUsedAreLeftOut) {
    auto good = makePeer();
    auto p = start("[server nohost]\ntcpport = 10333\nusername = u\npassword = secret\n\n" +
                   block("bigport", 70000) + block("zeroport", 0) + block("good", *good, "autologin = 1"));
    ASSERT_TRUE(waitLogin(*good, 0));
    command(*p, "print settled");
    const std::string out = p->output();
    EXPECT_THAT(out, HasSubstr("Server nohost: the key host is missing; this server is left out\n"));
    EXPECT_THAT(out, HasSubstr("Server bigport: the value of tcpport must be from 1 to 65535, not \"70000\"; "
                               "this server is left out\n"));
    EXPECT_THAT(out, HasSubstr("Server zeroport: the value of tcpport must be from 1 to 65535, not \"0\"; "
                               "this server is left out\n"));
    EXPECT_THAT(outputOf(*p, "switch nohost"), HasSubstr("No matches found"));
    finish(*p);
}

// A mistake in orvane.ini made while the program runs is reported; the options in force stay.
TEST_F(ReliabilityTest, ABrokenOptionsFileDoesNotEndTheProgram) {
    auto p = start("", {"-n"});
    command(*p, "alias hi print hello");
    const std::string options = home.file(".config/orvane/orvane.ini");
    writeFile(options, readFile(options) + "\nkey line outside any section\n[Broken\n");
    const std::string refused = "Unable to read " + options + ": ";
    std::string out = outputOf(*p, "alias other print x");
    EXPECT_THAT(out, HasSubstr(refused)) << out;
    EXPECT_THAT(out, HasSubstr("; the options in force stay as they were\n"));
    EXPECT_THAT(outputOf(*p, "refresh"), HasSubstr(refused));
    EXPECT_THAT(outputOf(*p, "hi"), HasSubstr("hello\n"));
    EXPECT_THAT(readFile(options), HasSubstr("[Broken")) << "nothing was written over the file";
    finish(*p);
}

}  // namespace
}  // namespace orvane::test
