/*
 * Checks whether a text looks like an IPv4 or IPv6 address, and asks a web service where an
 * address is. get_general_geolocation removes any "::ffff:" prefix, validates the address and runs
 * one Geolocator::geolocate. geolocate sends the GET, repairs and parses the JSON body, and stores
 * the body, the fields as ordered name/value text pairs, and the success flag. The summary and
 * get_all then render those stored fields. Failures inside the Geolocator become
 * GeolocatorException or ValueError; the two free functions turn every exception into a
 * "Geolocation error: " text.
 */
#include "app/geolocation.h"

#include <netdb.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "config/conf.h"
#include "server/http.h"
#include "support/errors.h"
#include "support/text.h"
#include "support/utils.h"

namespace orvane {

namespace {

// Used when the options name no endpoint.
constexpr const char* kDefaultGeolocationUrl = "http://ip-api.com/json";

bool isHex(char c) {
    // The cast to unsigned char matters because std::isxdigit is undefined for negative char
    // values, such as bytes of UTF-8 text.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool hasMappedPrefix(std::string_view addr) {
    // The prefix is compared in lower case, so "::FFFF:" matches as well; a text shorter than
    // seven characters never matches.
    return addr.size() >= 7 && lower(addr.substr(0, 7)) == "::ffff:";
}

// The text of a JSON value as the listing shows it: strings as they are, numbers in their plain
// decimal form, anything else in its JSON form.
std::string valueText(const nlohmann::ordered_json& v) {
    // Strings are returned unquoted. Everything else is dumped compactly with ensure_ascii off, so
    // 3.5 gives "3.5" and an array gives its JSON text.
    if (v.is_string()) return v.get<std::string>();
    // The replace handler substitutes invalid UTF-8 inside a dumped value instead of throwing.
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A JSON library failure without its "[json.exception.parse_error.101] " tag.
std::string jsonErrorText(const std::exception& e) {
    std::string text = e.what();
    // The rfind at position 0 tests for the prefix: "[json.exception.parse_error.101] parse error
    // at..." becomes "parse error at...". A text without "] " is kept whole.
    if (text.rfind("[json.exception.", 0) == 0) {
        auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

bool resolvesToIPv4(const std::string& name) {
    addrinfo hints{};
    // Restricting hints to AF_INET means a name with only IPv6 addresses counts as not resolving.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return false;
    freeaddrinfo(res);
    return res != nullptr;
}

}  // namespace

std::string withoutMappedPrefix(std::string_view addr) {
    return std::string(hasMappedPrefix(addr) ? addr.substr(7) : addr);
}

bool is_IPv4_format(std::string_view addr) {
    if (hasMappedPrefix(addr)) addr.remove_prefix(7);
    int groups = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        while (i < addr.size() && std::isdigit(static_cast<unsigned char>(addr[i]))) ++i;
        std::size_t digits = i - start;
        if (digits < 1 || digits > 3) return false;
        ++groups;
        // Reaching the end is valid only after exactly four groups; a dot after the fourth group
        // fails on the next line.
        if (i == addr.size()) return groups == 4;
        if (addr[i] != '.' || groups == 4) return false;
        ++i;
    }
}

bool is_IPv6_format(std::string_view addr) {
    // "::1" passes: its last character is hex, every character is allowed and a colon sits at
    // index 1. "abc" fails because it has no colon, and ":a" fails because its only colon is at
    // index 0.
    if (addr.size() < 2 || !isHex(addr.back())) return false;
    if (!std::all_of(addr.begin(), addr.end(), [](char c) { return c == ':' || isHex(c); })) return false;
    // The colon that the pattern requires comes after at least one character.
    return addr.find(':', 1) != std::string_view::npos;
}

bool is_valid_address(const std::string& addr, bool formatOnly) {
    if (addr.empty()) return false;
    // The format tests use the text without the prefix, while the name resolution below gets the
    // text as given.
    const std::string rest = withoutMappedPrefix(addr);
    // A text of either form is valid whatever a resolution says, so those never wait for one.
    if (is_IPv4_format(rest) || is_IPv6_format(rest)) return true;
    return !formatOnly && resolvesToIPv4(addr);
}

std::string geolocationUrl() {
    // Surrounding white space is stripped, so a blank option value behaves like a missing one.
    std::string url = strip(conf().optGet("geolocationUrl", "Web").value_or(""));
    return url.empty() ? kDefaultGeolocationUrl : url;
}

const std::vector<Geolocator::SummaryRow>& Geolocator::summary_fmt() {
    // Built once on the first call. A row with an extra field shows it in parentheses, for example
    // Country with countryCode.
    static const std::vector<SummaryRow> rows = {
        {"City", "city", ""},         {"Region", "regionName", "region"},
        {"Zipcode", "zip", ""},       {"Country", "country", "countryCode"},
        {"Timezone", "timezone", ""}, {"ISP", "isp", ""},
    };
    return rows;
}

Geolocator::Geolocator(std::string webUrl) : webUrl_(std::move(webUrl)) {}

bool Geolocator::geolocate(const std::string& addr) {
    try {
        std::string body;
        try {
            // The request uses the public time-limit members, so a caller can shorten them before
            // calling. Any exception from the request becomes a GeolocatorException with the cause
            // appended.
            body = httpGet(webUrl_ + "/" + percentEncode(addr, ":"), requestTimeout, connectTimeout);
        } catch (const std::exception& e) {
            throw GeolocatorException(std::string("An error occurred during the HTTP request: ") + e.what());
        }
        // An empty body returns before rawData_ and inf_ are touched, so both keep the previous
        // lookup's content.
        if (body.empty()) return false;
        rawData_ = utf8Repair(body);
        nlohmann::ordered_json answer;
        try {
            answer = nlohmann::ordered_json::parse(rawData_);
        } catch (const nlohmann::ordered_json::exception& e) {
            throw ValueError(jsonErrorText(e));
        }
        // The check comes before inf_.clear(), so a parseable non-object answer also leaves the
        // previous fields in place.
        if (!answer.is_object()) throw ValueError("The answer is not a JSON object");
        inf_.clear();
        // Fields are stored before the status is checked, so a non-success answer is still
        // readable through get_all.
        for (const auto& [name, value] : answer.items()) inf_.emplace_back(name, valueText(value));
        auto status = answer.find("status");
        if (status == answer.end() || !status->is_string() || status->get<std::string>() != "success")
            return false;
        requestedData_ = true;
        return true;
    } catch (const std::exception& e) {
        throw GeolocatorException(std::string("An error occurred during geolocation: ") + e.what());
    }
}

std::string Geolocator::field(std::string_view name) const {
    // A linear scan that returns the first field with this name; a missing field gives "".
    for (const auto& [k, v] : inf_)
        if (k == name) return v;
    return {};
}

std::string Geolocator::get_geolocation_summary(const std::vector<std::string>& excludeAny,
                                                bool includeHeader) const {
    if (!requestedData_) return {};
    std::vector<std::string> lines;
    if (includeHeader) lines.push_back("Information for IP address: " + field("query"));
    auto excluded = [&](const char* name) {
        // An empty name, as in a row with no extra field, never counts as excluded.
        return *name && std::find(excludeAny.begin(), excludeAny.end(), name) != excludeAny.end();
    };
    for (const auto& row : summary_fmt()) {
        if (excluded(row.field) || excluded(row.extra)) continue;
        std::string value = field(row.field);
        std::string extra = *row.extra ? field(row.extra) : std::string();
        // When the main field is empty, the extra takes its place. A regionName of "" with a
        // region of "CA" gives "Region: CA"; when both are empty the row is skipped.
        if (value.empty()) std::swap(value, extra);
        if (value.empty()) continue;
        std::string line = std::string(row.label) + ": " + value;
        // For example "Country: Canada (CA)".
        if (!extra.empty()) line += " (" + extra + ")";
        lines.push_back(std::move(line));
    }
    return join(lines, "\n");
}

std::string Geolocator::get_all() const {
    std::vector<std::string> lines;
    for (const auto& [name, value] : inf_) lines.push_back(name + ": " + value);
    return join(lines, "\n");
}

std::string get_general_geolocation(const std::string& address, bool verbose) {
    try {
        // Constructing the Geolocator inside the try means a failure while reading the endpoint
        // option also comes back as text.
        Geolocator geolocator;
        return get_general_geolocation(address, verbose, geolocator);
    } catch (const std::exception& e) {
        return std::string("Geolocation error: ") + e.what();
    }
}

std::string get_general_geolocation(const std::string& addressIn, bool verbose, Geolocator& geolocator) {
    try {
        // The prefix is removed before validation, so both the service and the error message see
        // the bare address.
        const std::string address = withoutMappedPrefix(addressIn);
        if (!is_valid_address(address)) return "Geolocation error: Invalid address format: " + address;
        if (geolocator.geolocate(address))
            return verbose ? geolocator.get_all() : geolocator.get_geolocation_summary();
        // A verbose call still lists the fields of a non-success answer, provided some body was
        // received in this or an earlier lookup.
        if (verbose && !geolocator.raw_data().empty()) return geolocator.get_all();
        return "Geolocation failed.";
    } catch (const std::exception& e) {
        return std::string("Geolocation error: ") + e.what();
    }
}

}  // namespace orvane
