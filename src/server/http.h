// Single HTTP(S) GET requests with UTF-8 bodies (web login, release notes, geolocation).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvane {

// Loads and initialises the web client library (done on first use; may be called early).
void httpGlobalInit();
// Returns the body; fails with OSError carrying the transfer's error text, or for an HTTP status
// of 400 and above. Every request has two time limits: for making the connection and for the
// whole request (connection, redirects and body), so a server that never answers cannot hold
// the caller.
std::string httpGet(const std::string& url, long timeoutSeconds = 20, long connectTimeoutSeconds = 10);
// Form-encodes name/value pairs: letters, digits, "-", ".", "_", "~" stay, a space becomes "+",
// every other byte is written as "%" and two upper-case hex digits.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace orvane
