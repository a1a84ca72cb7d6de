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
// the caller. HTTPS servers must show a certificate that the platform's trust store (or the CA
// file and folder named by SSL_CERT_FILE and SSL_CERT_DIR, as for the TeamTalk connections)
// vouches for, issued to the host name asked for.
std::string httpGet(const std::string& url, long timeoutSeconds = 20, long connectTimeoutSeconds = 10);
// Form-encodes name/value pairs: letters, digits, "-", ".", "_", "~" stay, a space becomes "+",
// every other byte is written as "%" and two upper-case hex digits.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs);

// A request to the BearWare web-login service at `host` (a host name, with ":port" when not the
// standard one): "https://<host>/teamtalk/weblogin.php?" and the form-encoded query, which starts
// with what every request carries (client, version as "0.0.0.<version>", dllversion, os, service)
// and goes on with `action` and `rest` in their order.
struct WebLoginClient {
    std::string programName;
    std::string version;
    std::string platform;  // the platform word; Linux under Windows is sent as "linux"
};
std::string webLoginUrl(const std::string& host, const WebLoginClient& client, const std::string& action,
                        const std::vector<std::pair<std::string, std::string>>& rest);

}  // namespace orvane
