// Address forms, and lookups against a small HTTP server on loopback that the test scripts: good
// answers, the service's own failure, answers that are not JSON or empty, error statuses, a refused
// connection and a server that never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/geolocation.h"
#include "support_lib/local_http.h"
#include "config/conf.h"
#include "support_lib/testutil.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A complete success answer, served as is; its fields come back in this order in the verbose
// listing, and its query field is the address the summary header names.
const std::string kOslo =
    R"({"status":"success","country":"Norway","countryCode":"NO","region":"03","regionName":"Oslo County",)"
    R"("city":"Oslo","zip":"0001","lat":59.9133,"lon":10.7389,"timezone":"Europe/Oslo","isp":"Example ISP",)"
    R"("org":"","as":"AS64500 Example","mobile":false,"query":"10.1.2.3"})";

// Builds a fresh Geolocator for the given endpoint, with both time limits set to `timeout`, and
// returns the text of get_general_geolocation for that address.
std::string lookup(const std::string& url, const std::string& address, bool verbose, long timeout = 5) {
    Geolocator g(url);
    g.requestTimeout = timeout;
    g.connectTimeout = timeout;
    return get_general_geolocation(address, verbose, g);
}

TEST(AddressForms, Ipv4Ipv6AndValidity) {
    struct Case {
        const char* text;
        bool v4, v6, validByForm;
    } cases[] = {
        {"10.1.2.3", true, false, true},    {"::FFFF:10.1.2.3", true, false, true},
        {"999.1.1.1", true, false, true},   {"1.2.3", false, false, false},
        {"1.2.3.4.5", false, false, false}, {"1234.1.1.1", false, false, false},
        {"1.2.3.4 ", false, false, false},  {"fe80::1", false, true, true},
        {"::1", false, true, true},         {"a:b", false, true, true},
        {"::", false, false, false},        {":1", false, false, false},
        {"fe80::g", false, false, false},   {"fe80::1:", false, false, false},
        {"", false, false, false},          {"localhost", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_IPv4_format(c.text), c.v4) << c.text;
        EXPECT_EQ(is_IPv6_format(c.text), c.v6) << c.text;
        // Passing true asks for the form only, so "localhost" fails here but passes below, where
        // resolving a name is allowed.
        EXPECT_EQ(is_valid_address(c.text, true), c.validByForm) << c.text;
    }
    // A name that resolves counts unless only the form is asked for.
    EXPECT_TRUE(is_valid_address("localhost"));
    EXPECT_FALSE(is_valid_address(""));
}

TEST(Geolocation, SummaryFullListingAndTheServicesOwnFailure) {
    const std::string fail = R"({"status":"fail","message":"private range","query":"10.1.2.3"})";
    const std::string noRegionName =
        R"({"status":"success","regionName":"","region":"03","query":"1.2.3.4"})";
    // LocalHttp serves these answers in order, one per request; the six answers match the six
    // lookups whose request lines are checked at the end.
    LocalHttp http({LocalHttp::ok(kOslo), LocalHttp::ok(kOslo), LocalHttp::ok(fail), LocalHttp::ok(fail),
                    LocalHttp::ok(noRegionName), LocalHttp::ok("")});
    EXPECT_EQ(lookup(http.url(), "::ffff:10.1.2.3", false),
              "Information for IP address: 10.1.2.3\n"
              "City: Oslo\n"
              "Region: Oslo County (03)\n"
              "Zipcode: 0001\n"
              "Country: Norway (NO)\n"
              "Timezone: Europe/Oslo\n"
              "ISP: Example ISP");
    // Every field in the service's order, numbers in plain decimal form.
    EXPECT_EQ(lookup(http.url(), "10.1.2.3", true),
              "status: success\ncountry: Norway\ncountryCode: NO\nregion: 03\nregionName: Oslo County\n"
              "city: Oslo\nzip: 0001\nlat: 59.9133\nlon: 10.7389\ntimezone: Europe/Oslo\nisp: Example ISP\n"
              "org: \nas: AS64500 Example\nmobile: false\nquery: 10.1.2.3");
    // A "fail" status reads as one line in summary mode, while the verbose form still lists every
    // field of the answer.
    EXPECT_EQ(lookup(http.url(), "10.1.2.3", false), "Geolocation failed.");
    EXPECT_EQ(lookup(http.url(), "10.1.2.3", true), "status: fail\nmessage: private range\nquery: 10.1.2.3");

    Geolocator g(http.url());
    ASSERT_TRUE(g.geolocate("1.2.3.4"));
    // With an empty region name the summary falls back to the bare region code, and fields the
    // answer lacks, such as the city, are left out.
    EXPECT_EQ(g.get_geolocation_summary(), "Information for IP address: 1.2.3.4\nRegion: 03");
    EXPECT_EQ(g.get_geolocation_summary({"region"}, false), "");
    // An empty answer is a failed lookup, not an error.
    EXPECT_EQ(lookup(http.url(), "fe80::1", true), "Geolocation failed.");

    // Each lookup made exactly one GET on /json/ followed by the address, the mapped form reduced
    // to its IPv4 part and the IPv6 address sent unchanged.
    EXPECT_EQ(http.requests(),
              (std::vector<std::string>{"GET /json/10.1.2.3 HTTP/1.1", "GET /json/10.1.2.3 HTTP/1.1",
                                        "GET /json/10.1.2.3 HTTP/1.1", "GET /json/10.1.2.3 HTTP/1.1",
                                        "GET /json/1.2.3.4 HTTP/1.1", "GET /json/fe80::1 HTTP/1.1"}));
}

TEST(Geolocation, BadAnswersAndUnreachableServicesGiveOneLine) {
    // Errors nest: the lookup's prefix wraps the HTTP layer's prefix, which wraps the cause.
    const std::string prefix = "Geolocation error: An error occurred during geolocation: ";
    const std::string http = prefix + "An error occurred during the HTTP request: ";
    std::vector<std::string> texts;
    {
        // The first two bodies are served with an OK status; the third entry is a raw response
        // carrying a 503 status.
        LocalHttp server({LocalHttp::ok("<html>busy</html>"), LocalHttp::ok("[1,2]"),
                          "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy"});
        texts.push_back(lookup(server.url(), "10.1.2.3", false));
        // An HTML body fails to parse at all, while "[1,2]" parses but is rejected for not being
        // an object.
        EXPECT_THAT(texts.back(), StartsWith(prefix + "parse error"));
        texts.push_back(lookup(server.url(), "10.1.2.3", true));
        EXPECT_EQ(texts.back(), prefix + "The answer is not a JSON object");
        texts.push_back(lookup(server.url(), "10.1.2.3", false));
        EXPECT_EQ(texts.back(), http + "HTTP Error 503");
    }
    // ClosedPort gives a port nothing listens on, so the connection is refused.
    ClosedPort nowhere;
    texts.push_back(
        lookup("http://127.0.0.1:" + std::to_string(nowhere.port()) + "/json", "10.1.2.3", false));
    EXPECT_THAT(texts.back(), StartsWith(http));
    {
        // A service that takes the request and never answers: the time limit ends the lookup.
        LocalHttp silent({""});
        // An empty scripted answer sends nothing back, and the one-unit time limit ends the wait.
        texts.push_back(lookup(silent.url(), "10.1.2.3", false, 1));
        EXPECT_THAT(texts.back(), StartsWith(http));
        EXPECT_THAT(texts.back(), HasSubstr("timed out"));
    }
    // Whatever the failure, the error text stays on a single line.
    for (const auto& text : texts) EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    // An empty address is rejected by its form, so the message ends with the empty address after
    // the colon.
    EXPECT_EQ(get_general_geolocation("", false), "Geolocation error: Invalid address format: ");
}

// The endpoint is a setting: the shipped defaults name one, the user's options file wins.
TEST(Geolocation, TheEndpointComesFromTheOptions) {
    EXPECT_THAT(readFile(ORVANE_SOURCE_DIR "/data/orvane_defaults.ini"),
                HasSubstr("\ngeolocationUrl = http"));
    TempDir dir;
    ClosedPort nowhere;
    LocalHttp server({LocalHttp::ok(kOslo)});
    // The defaults point at a closed port, so the lookup below succeeds only if the user's file
    // overrides them.
    dir.write("orvane_defaults.ini",
              "[Web]\ngeolocationUrl = http://127.0.0.1:" + std::to_string(nowhere.port()) + "/json\n");
    dir.write("orvane.ini", "[Web]\ngeolocationUrl = " + server.url() + "\n");
    Conf::instance().initIn(dir.path(), "orvane");
    EXPECT_EQ(geolocationUrl(), server.url());
    // Without an explicit Geolocator, the lookup uses the endpoint that geolocationUrl reads from
    // the options.
    EXPECT_THAT(get_general_geolocation("10.1.2.3"),
                StartsWith("Information for IP address: 10.1.2.3\nCity: Oslo"));
}

}  // namespace
}  // namespace orvane::test
