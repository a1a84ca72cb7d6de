// File transfers of the server object against the test server's transfer dialogue over loopback
// TCP and TLS: uploads and downloads of several sizes, registrations that fail or retry, checks,
// a failure at each step of the second connection (drops and stalls, which must end within the
// time limit), names the server chooses, and the naming rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/conf.h"
#include "output_sink.h"
#include "server/file_transfer.h"
#include "server/teamtalk_server.h"
#include "support/errors.h"
#include "support_lib/testutil.h"
#include "testserver/testcerts.h"
#include "testserver/testserver.h"
#include "testserver/transfer_server.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testserver::LoginScript;
using testserver::Script;
using testserver::TestServer;
using testserver::TransferFault;
using testserver::TransferServer;
using Clock = std::chrono::steady_clock;
using Texts = std::vector<std::string>;
using test::Sink;

// ---- naming rules ----

TEST(TransferNames, FreeNamesAndExtensions) {
    struct Case {
        std::string wanted;
        std::set<std::string> taken;
        std::string expected;
    } cases[] = {
        {"rules.txt", {}, "rules.txt"},           {"rules.txt", {"rules.txt", "rules_1.txt"}, "rules_2.txt"},
        {"README", {"README"}, "README_1"},       {"a.b.txt", {"a.b.txt"}, "a.b_1.txt"},
        {".profile", {".profile"}, ".profile_1"}, {"..x.tar", {"..x.tar"}, "..x_1.tar"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(freeName(c.wanted, [&](const std::string& n) { return c.taken.count(n) > 0; }), c.expected)
            << c.wanted;
    }
}

TEST(TransferNames, RemoteNamesBecomePlainLocalNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"rules.txt", "rules.txt"},
        {"../../x", "x"},
        {"/etc/x", "x"},
        {"a\\b", "b"},
        {"x/..", "x"},
        {"..", "download"},
        {"", "download"},
        {"/", "download"},
        {".hidden", "hidden"},
        {"...", "download"},
        {std::string("ev\0il\n\x7f.txt", 11), "evil.txt"},
        {"bad\xc2\x85name", "badname"},    // a C1 control character
        {"\xd0\xaf.txt", "\xd0\xaf.txt"},  // other characters stay
        {"a\x01/b", "b"},
    };
    for (const auto& [remote, local] : cases) EXPECT_EQ(safeLocalName(remote), local) << remote;
}

// ---- transfers ----

class FileTransfer : public ::testing::Test {
  protected:
    void SetUp() override {
        test::useTestOptions();
        setenv("SSL_CERT_FILE", testserver::testCertificates().caCert.c_str(), 1);
        progressFd_ = ::open(dir_.file("progress.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::mkdir(dir_.file("in").c_str(), 0700);
    }
    void TearDown() override {
        if (server_) server_->terminate();
        ::close(progressFd_);
    }

    static TestServer::Options tlsOptions() {
        TestServer::Options o;
        o.tls = true;
        o.certFile = testserver::testCertificates().serverCert;
        o.keyFile = testserver::testCertificates().serverKey;
        return o;
    }

    // Logs into `ts` (already given its transfer side), with the own user in Lobby (chanid 2) and
    // `files` offered; transfers give up after `timeout` seconds without an answer.
    std::shared_ptr<TeamtalkServer> login(TestServer& ts, const Texts& files = {}, double timeout = 1.0,
                                          bool tls = false) {
        auto body = LoginScript::defaultBody();
        body.push_back("adduser userid={userid} nickname=\"{nickname}\" username=\"{username}\" chanid=2");
        for (const auto& f : files) body.push_back(f);
        ts.updateScript([&](Script& s) { s.login.body = body; });
        auto svc = std::make_shared<ServerServices>();
        svc->write = [s = sink_](const std::string& t) { s->add("[cmd] " + t); };
        svc->writeEvent = [s = sink_](const std::string& t) { s->add("[evt] " + t); };
        svc->transferTimeout = timeout;
        svc->progressFd = progressFd_;
        server_ = std::make_shared<TeamtalkServer>(
            "127.0.0.1", ts.port(), "main", AttrDict{{"nickname", "Tester"}, {"username", "tester"}}, svc);
        server_->encrypted = tls;
        EXPECT_TRUE(server_->login());
        sink_->clear();
        return server_;
    }

    AttrDict fileRecord(const std::string& name, const std::string& chanid = "2") {
        auto lock = server_->lockModel();
        auto it = server_->files.find(chanid + ":" + name);
        return it == server_->files.end() ? AttrDict{{"filename", name}, {"chanid", chanid}} : it->second;
    }

    // The failure text of `f`, or "" when it succeeded.
    template <class F>
    static std::string failure(F&& f) {
        try {
            f();
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }

    std::vector<std::string> folderEntries(const std::string& folder) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    test::TempDir dir_;
    std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
    std::shared_ptr<TeamtalkServer> server_;
    int progressFd_ = -1;
};

std::string bytesOf(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

TEST_F(FileTransfer, UploadsAndDownloadsEverySizeOverTcpAndTls) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        TestServer ts(tls ? tlsOptions() : TestServer::Options{});
        TransferServer files(ts);
        login(ts, {}, 5.0, tls);
        // Empty, smaller than a chunk, exactly a chunk, and several chunks with a rest.
        for (std::size_t size : {std::size_t{0}, std::size_t{5}, kTransferChunk, 3 * kTransferChunk + 17}) {
            SCOPED_TRACE(size);
            const std::string name = "f" + std::to_string(size) + (tls ? "s" : "") + ".bin";
            const std::string content = bytesOf(size);
            test::writeFile(dir_.file("in/" + name), content);
            const std::size_t sessionsBefore = ts.sessions().size();

            server_->sendFile(dir_.file("in/" + name));
            auto stored = files.file("2", name);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->content, content);
            auto upload = ts.waitForSession(sessionsBefore);
            ASSERT_TRUE(upload);
            // The client says goodbye and closes the second connection itself.
            EXPECT_TRUE(upload->waitClosed(2s));
            EXPECT_EQ(upload->received(),
                      (Texts{"sendfile transferid=" + std::to_string(sessionsBefore), "quit"}));
            // The server's addfile put the file into the model.
            std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(fileRecord(name).get("fileid")) << name;

            const std::string folder = dir_.file(tls ? "tls" : "tcp");
            std::filesystem::create_directories(folder);
            EXPECT_TRUE(server_->getFile(fileRecord(name), folder));
            EXPECT_EQ(test::readFile(folder + "/" + name), content);
            auto download = ts.waitForSession(sessionsBefore + 1);
            ASSERT_TRUE(download);
            EXPECT_TRUE(download->waitClosed(2s));
            Texts dialogue = download->received();
            ASSERT_EQ(dialogue.size(), 3u);
            EXPECT_EQ(dialogue[1], "filedeliver");
            EXPECT_EQ(dialogue[2], "quit");
        }
        const Texts sent = ts.sessions().front()->received();
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& l) {
            return l.rfind("regsendfile filename=\"f5", 0) == 0 &&
                   l.find(" chanid=2 filesize=5 id=") != std::string::npos;
        }));
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& l) {
            return l.rfind("regrecvfile filename=\"f5", 0) == 0 &&
                   l.find(" chanid=2 id=") != std::string::npos;
        }));
        server_->terminate();
        server_.reset();
    }
    // Each transfer showed its progress line under the remote name.
    EXPECT_NE(test::readFile(dir_.file("progress.txt")).find("f5.bin ... done\n"), std::string::npos);
}

TEST_F(FileTransfer, RegistrationRetriesAndRefusals) {
    TestServer ts;
    TransferServer files(ts);
    login(ts, {files.addFile("2", "a.txt", "bob", "hello")});
    const std::string err3009 = "error number=3009 message=\"Server failed to create file\"";
    const std::string folder = dir_.file("in");

    // Four 3009 answers: four reports, then the failure with the last reply's lines.
    files.queueRegistrationReplies({{err3009}, {err3009}, {err3009}, {err3009}});
    const auto start = Clock::now();
    EXPECT_EQ(failure([&] { server_->getFile(fileRecord("a.txt"), folder); }),
              "error number=3009 message=\"Server failed to create file\"");
    EXPECT_GE(Clock::now() - start, 2900ms) << "a second between the requests";
    Texts texts = sink_->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "main - File get failed to start, retrying"), 4);
    EXPECT_EQ(files.registrations(), 4);
    EXPECT_EQ(ts.sessions().size(), 1u) << "no second connection";

    // A 3009 and then an acceptance: the transfer goes on.
    sink_->clear();
    files.queueRegistrationReplies({{err3009}});
    test::writeFile(dir_.file("up.txt"), "data");
    server_->sendFile(dir_.file("up.txt"));
    texts = sink_->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "main - File send failed to start, retrying"), 1);
    EXPECT_TRUE(files.file("2", "up.txt"));

    // Other refusals are tried again at once; the last reply is the failure.
    files.queueRegistrationReplies({{"error number=2006 message=\"Command not authorized\""},
                                    {"error number=2006 message=\"Command not authorized\""},
                                    {"error number=2006 message=\"Command not authorized\""},
                                    {"error number=2008 message=\"Maximum disk usage exceeded\""}});
    EXPECT_EQ(failure([&] { server_->sendFile(dir_.file("up.txt"), "other.txt"); }),
              "error number=2008 message=\"Maximum disk usage exceeded\"");

    // An acceptance without a usable transfer id.
    for (const char* accepted : {"fileaccepted", "fileaccepted transferid=\"1\\r\\nquit\""}) {
        files.queueRegistrationReplies({{accepted, "ok"}});
        EXPECT_EQ(failure([&] { server_->getFile(fileRecord("a.txt"), folder); }),
                  "Missing or invalid transfer id");
    }

    // Checks: 3011 answers false without a second connection; an available file answers true
    // without any of its bytes.
    const std::size_t sessions = ts.sessions().size();
    EXPECT_FALSE(server_->getFile(AttrDict{{"filename", "gone.txt"}, {"chanid", "2"}}));
    EXPECT_EQ(ts.sessions().size(), sessions);
    EXPECT_TRUE(server_->getFile(fileRecord("a.txt")));
    auto check = ts.waitForSession(sessions);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->waitClosed(2s));
    EXPECT_EQ(
        check->received(),
        (Texts{"recvfile transferid=" + *testserver::paramOf(check->received()[0], "transferid"), "quit"}));
    // 3011 while downloading is a failure like any other.
    EXPECT_EQ(failure([&] {
                  server_->getFile(AttrDict{{"filename", "gone.txt"}, {"chanid", "2"}}, folder);
              }),
              "error number=3011 message=\"File not found\"");
}

// A failure at each step of the second connection ends the transfer with a clear text within
// the time limit, and a download never leaves a file that looks complete.
TEST_F(FileTransfer, FailuresOnTheSecondConnection) {
    TestServer ts;
    TransferServer files(ts);
    const std::string big = bytesOf(4 * kTransferChunk);
    login(ts, {files.addFile("2", "big.bin", "bob", big)}, 1.0);
    test::writeFile(dir_.file("big.bin"), big);

    struct Case {
        TransferFault fault;
        bool upload;
        std::string text;  // the failure's start
    } cases[] = {
        {TransferFault::DropAfterRequest, false, "The server closed the transfer connection"},
        {TransferFault::StallAfterRequest, false, "No answer from the server for 1 seconds"},
        {TransferFault::DropMidData, false, "Wrong file size; the partial file remains as "},
        {TransferFault::StallMidData, false,
         "No answer from the server for 1 seconds; the partial file remains as "},
        {TransferFault::DropAfterRequest, true, "The server closed the transfer connection"},
        {TransferFault::StallAfterRequest, true, "No answer from the server for 1 seconds"},
        {TransferFault::StallMidData, true, "No answer from the server for 1 seconds"},
        {TransferFault::DropAfterData, true, "The server closed the transfer connection"},
        {TransferFault::StallAfterData, true, "No answer from the server for 1 seconds"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(n) + (c.upload ? " upload" : " download"));
        files.setFault(c.fault);
        const std::string folder = dir_.file("out" + std::to_string(n++));
        std::filesystem::create_directory(folder);
        const auto start = Clock::now();
        std::string text = failure([&] {
            if (c.upload)
                server_->sendFile(dir_.file("big.bin"), "up" + std::to_string(n) + ".bin");
            else
                server_->getFile(fileRecord("big.bin"), folder);
        });
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        EXPECT_LT(Clock::now() - start, 3s);
        if (!c.upload) {
            // Nothing under the file's own name; what arrived is kept under a partial name.
            EXPECT_FALSE(std::filesystem::exists(folder + "/big.bin"));
            if (text.find("partial file remains as") != std::string::npos) {
                EXPECT_EQ(text.substr(text.size() - 13), "/big.bin.part");
                EXPECT_EQ(folderEntries(folder), Texts{"big.bin.part"});
                EXPECT_EQ(test::readFile(folder + "/big.bin.part"), big.substr(0, big.size() / 2));
            }
        }
        // The server object is still usable.
        EXPECT_TRUE(server_->loggedIn());
    }

    // An unexpected answer to recvfile fails with its text form; so does an upload whose name
    // the server changed.
    files.setFault(TransferFault::None);
    files.setReadyLine("error number=3009 message=\"Server failed to create file\"");
    EXPECT_EQ(failure([&] { server_->getFile(fileRecord("big.bin"), dir_.file("out0")); }),
              "error number=3009 message=\"Server failed to create file\"");
    files.setReadyLine("fileready transferid=999 filesize=5");
    EXPECT_EQ(failure([&] { server_->getFile(fileRecord("big.bin")); }),
              "fileready transferid=999 filesize=5");

    // A leftover partial file keeps its name taken: the next download gets a new name.
    files.setReadyLine("");
    EXPECT_TRUE(server_->getFile(fileRecord("big.bin"), dir_.file("out2")));
    EXPECT_EQ(folderEntries(dir_.file("out2")), (Texts{"big.bin.part", "big_1.bin"}));
    EXPECT_EQ(test::readFile(dir_.file("out2/big_1.bin")), big);
}

TEST_F(FileTransfer, NamesChosenHereAndThere) {
    TestServer ts;
    TransferServer files(ts);
    login(ts, {files.addFile("2", "rules.txt", "bob", "r"), files.addFile("2", "NOTES.TXT", "bob", "n"),
               files.addFile("2", "../../x", "bob", "1"), files.addFile("2", "/etc/x", "bob", "2"),
               files.addFile("2", "a\\b", "bob", "3"), files.addFile("1", "notes.txt", "bob", "root")});
    const std::string folder = dir_.file("dl");
    std::filesystem::create_directory(folder);
    test::writeFile(folder + "/rules.txt", "old");
    test::writeFile(folder + "/rules_1.txt", "old");

    server_->getFile(fileRecord("rules.txt"), folder);
    EXPECT_EQ(test::readFile(folder + "/rules_2.txt"), "r");
    EXPECT_EQ(test::readFile(folder + "/rules.txt"), "old");
    for (const char* hostile : {"../../x", "/etc/x", "a\\b"}) server_->getFile(fileRecord(hostile), folder);
    EXPECT_EQ(folderEntries(folder), (Texts{"b", "rules.txt", "rules_1.txt", "rules_2.txt", "x", "x_1"}));
    EXPECT_EQ(test::readFile(folder + "/x"), "1");
    EXPECT_EQ(test::readFile(folder + "/x_1"), "2");

    // Uploads avoid names in the target channel, ignoring case; another channel does not count.
    test::writeFile(dir_.file("notes.txt"), "mine");
    server_->sendFile(dir_.file("notes.txt"));
    EXPECT_EQ(files.file("2", "notes_1.txt")->content, "mine");
    // The server's addfile travels on the main connection.
    for (int i = 0; i < 200 && sink_->texts().size() < 6; ++i) std::this_thread::sleep_for(10ms);

    EXPECT_EQ(sink_->texts(), (Texts{"main - Remote file rules.txt will be called rules_2.txt here.",
                                     "main - Remote file ../../x will be called x here.",
                                     "main - Remote file /etc/x will be called x_1 here.",
                                     "main - Remote file a\\b will be called b here.",
                                     "main - Local file notes.txt will be uploaded as notes_1.txt",
                                     "main - tester sent to /Lobby/ file notes_1.txt (id 7)"}));

    // Local failures come before anything is sent.
    const int before = files.registrations();
    EXPECT_EQ(failure([&] { server_->getFile(fileRecord("rules.txt"), folder + "/nope"); }),
              folder + "/nope does not exist");
    EXPECT_EQ(failure([&] { server_->getFile(fileRecord("rules.txt"), folder + "/x"); }),
              folder + "/x is not a folder");
    EXPECT_EQ(failure([&] { server_->sendFile(folder + "/nope"); }), folder + "/nope does not exist");
    EXPECT_EQ(failure([&] { server_->sendFile(folder); }), folder + " is not a file");
    {
        auto lock = server_->lockModel();
        server_->me->erase("chanid");
    }
    EXPECT_EQ(failure([&] { server_->sendFile(dir_.file("notes.txt")); }), "Need a destination channel");
    EXPECT_EQ(files.registrations(), before);
}

}  // namespace
}  // namespace orvane
