// Where an address roughly is: address form checks (also used to build ban patterns), and a client
// for an IP-geolocation web service that answers a JSON object per address.
//
// The service's endpoint is the option geolocationUrl in section Web (the shipped defaults name
// one; the user's options file may name another). A lookup sends one GET to the endpoint, "/" and
// the address, within fixed time limits, so a service that never answers cannot hold a command.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// Four dot-separated groups of one to three digits (group values are not checked), after a
// leading "::ffff:" in any letter case is removed.
bool is_IPv4_format(std::string_view addr);
// Hex digits and colons with at least one colon after the first character, ending in a hex digit.
// No prefix removal: an IPv4-mapped address (it holds ".") does not fit.
bool is_IPv6_format(std::string_view addr);
// False for an empty text. Unless formatOnly, a name that resolves to an IPv4 address is valid;
// otherwise (or when it does not resolve) the text without a leading "::ffff:" must fit one of the
// two formats.
bool is_valid_address(const std::string& addr, bool formatOnly = false);
// The text without a leading "::ffff:" (any letter case).
std::string withoutMappedPrefix(std::string_view addr);

// The endpoint from the options (the built-in one when the options name none).
std::string geolocationUrl();

// One lookup. Failures of the lookup are GeolocatorException (support/errors.h) whose text is
// meant for the user.
class Geolocator {
  public:
    // Time limits of the request, in seconds.
    static constexpr long kConnectTimeout = 10;
    static constexpr long kRequestTimeout = 20;

    // Label, main field and extra field of each summary line, in order.
    struct SummaryRow {
        const char* label;
        const char* field;
        const char* extra;  // "" when none
    };
    static const std::vector<SummaryRow>& summary_fmt();

    explicit Geolocator(std::string webUrl = geolocationUrl());

    // Asks the service about the address. True on an answer whose status is "success"; false on
    // an empty body or another status (that answer stays readable through get_all). Throws
    // GeolocatorException for a failed request or an answer that is not a JSON object.
    bool geolocate(const std::string& addr);

    // The summary lines of the last successful lookup ("" when there was none): an optional
    // header "Information for IP address: <query>", then one line per summary row whose value
    // is not empty, leaving out rows whose main or extra field is in excludeAny.
    std::string get_geolocation_summary(const std::vector<std::string>& excludeAny = {},
                                        bool includeHeader = true) const;
    // Every field of the last decoded answer as "name: value", one per line, in answer order.
    std::string get_all() const;

    // The decoded answer: field names and their values as text, in the order the service sent them.
    const std::vector<std::pair<std::string, std::string>>& inf() const { return inf_; }
    const std::string& raw_data() const { return rawData_; }
    bool requested_data() const { return requestedData_; }
    const std::string& web_url() const { return webUrl_; }

    // Tests shorten these.
    long connectTimeout = kConnectTimeout;
    long requestTimeout = kRequestTimeout;

  private:
    std::string field(std::string_view name) const;

    std::string webUrl_;
    std::vector<std::pair<std::string, std::string>> inf_;
    std::string rawData_;
    bool requestedData_ = false;
};

// The whole lookup of one address as the text to show: the summary (or with verbose every field),
// "Geolocation failed." or "Geolocation error: ..." . Never throws.
std::string get_general_geolocation(const std::string& address, bool verbose = false);
// The same with a Geolocator of the caller's (its endpoint and time limits); it is used once.
std::string get_general_geolocation(const std::string& address, bool verbose, Geolocator& geolocator);

}  // namespace orvane
