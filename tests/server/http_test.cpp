// The web client: loaded on first use; failures become OSError with the transfer's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http.h"
#include "support/errors.h"
#include "support_lib/local_http.h"
#include "support_lib/testutil.h"

namespace orvane {
namespace {

using test::ClosedPort;

// ClosedPort gives a port with no listener. The refusal must surface as OSError whose text names
// the host, and reaching FAIL means the call returned instead.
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
    // These are canned replies for the two requests below. The body must come back byte for byte,
    // the 404 must throw OSError, and both requests go out as HTTP/1.1.
    test::LocalHttp server({"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n<token>x\xc3\xa6</token>\n",
                            "HTTP/1.0 404 Not Found\r\n\r\nmissing"});
    EXPECT_EQ(httpGet(server.base() + "/ok", 5), "<token>x\xc3\xa6</token>\n");
    EXPECT_THROW(httpGet(server.base() + "/missing", 5), OSError);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /ok HTTP/1.1", "GET /missing HTTP/1.1"}));
}

TEST(FormEncode, KeepsUnreservedCharactersAndEncodesTheRest) {
    // Unreserved characters pass through, a space becomes +, and &, / and each UTF-8 byte become
    // uppercase %XX.
    EXPECT_EQ(formEncode({{"client", "Orvane"}, {"version", "0.0.0.1574"}, {"q", "a b&c/\xc3\xa6~_-."}}),
              "client=Orvane&version=0.0.0.1574&q=a+b%26c%2F%C3%A6~_-.");
}

}  // namespace
}  // namespace orvane
