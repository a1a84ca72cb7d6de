// The web client: loaded on first use; failures become OSError with the transfer's text.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "server/http.h"
#include "support/errors.h"
#include "support_lib/testutil.h"

namespace orvane {
namespace {

using test::ClosedPort;

TEST(HttpGet, RefusedConnectionIsAnOSError) {
    ClosedPort nowhere;
    std::string url = "http://127.0.0.1:" + std::to_string(nowhere.port()) + "/x";
    try {
        httpGet(url, 5);
        FAIL() << "no error";
    } catch (const OSError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
    }
}

TEST(HttpGet, ReadsTheBodyAndRefusesErrorStatuses) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    std::thread server([fd] {
        const char* answers[] = {
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n<token>x\xc3\xa6</token>\n",
            "HTTP/1.0 404 Not Found\r\n\r\nmissing"};
        for (const char* answer : answers) {
            int c = ::accept(fd, nullptr, nullptr);
            char buf[4096];
            (void)!::read(c, buf, sizeof buf);
            (void)!::write(c, answer, std::strlen(answer));
            ::close(c);
        }
    });
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(httpGet(base + "/ok", 5), "<token>x\xc3\xa6</token>\n");
    EXPECT_THROW(httpGet(base + "/missing", 5), OSError);
    server.join();
    ::close(fd);
}

TEST(FormEncode, KeepsUnreservedCharactersAndEncodesTheRest) {
    EXPECT_EQ(formEncode({{"client", "Orvane"}, {"version", "0.0.0.1574"}, {"q", "a b&c/\xc3\xa6~_-."}}),
              "client=Orvane&version=0.0.0.1574&q=a+b%26c%2F%C3%A6~_-.");
}

}  // namespace
}  // namespace orvane
