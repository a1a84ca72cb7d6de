/*
 * Makes single web GET requests through libcurl, which is opened with dlopen and bound into
 * function pointers the first time a request or httpGlobalInit needs it. The bound functions live
 * in one function-local static Curl that is built once and shared by every caller. A load failure
 * is stored in that Curl rather than thrown, so each later httpGet reports the same error. httpGet
 * sets up one easy handle per call, gathers the body through a write callback, and turns transfer
 * errors and HTTP statuses of 400 and above into OSError. formEncode and webLoginUrl only build
 * query texts and never touch libcurl.
 */
#include "server/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "support/errors.h"
#include "support/text.h"

namespace orvane {

namespace {

// libcurl and the thirty-odd libraries it pulls in are loaded on first use rather than at start:
// most runs never make a web request, and loading them costs about 20 ms of start-up time.
struct Curl {
    // True only when the library opened and all seven functions below were found; `error` explains
    // a false value.
    bool loaded = false;
    std::string error;
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
};

template <class F>
bool bind(void* lib, const char* name, F& fn) {
    // dlsym returns void*, so the result is cast to the exact function pointer type held in `fn`.
    // A missing symbol leaves `fn` null.
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

const Curl& curl() {
    // A function-local static is initialised once, even when threads race to the first call, so
    // the library is opened and curl_global_init runs a single time. The handle is never closed,
    // so the bound pointers stay valid for the whole run.
    static Curl c = [] {
        Curl k;
        // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps libcurl's symbols out
        // of the global namespace.
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* e = dlerror();
            k.error = e ? e : "libcurl.so.4 not found";
            return k;
        }
        // The && chain stops at the first missing symbol and leaves the later pointers null.
        k.loaded = bind(lib, "curl_global_init", k.global_init) && bind(lib, "curl_easy_init", k.easy_init) &&
                   bind(lib, "curl_easy_setopt", k.easy_setopt) &&
                   bind(lib, "curl_easy_perform", k.easy_perform) &&
                   bind(lib, "curl_easy_getinfo", k.easy_getinfo) &&
                   bind(lib, "curl_easy_cleanup", k.easy_cleanup) &&
                   bind(lib, "curl_easy_strerror", k.easy_strerror);
        if (!k.loaded)
            k.error = "libcurl.so.4 lacks a required function";
        else
            k.global_init(CURL_GLOBAL_DEFAULT);
        return k;
    }();
    return c;
}

}  // namespace

void httpGlobalInit() {
    (void)curl();
}

namespace {
// This is libcurl's write callback. It appends each block to the std::string given as WRITEDATA.
// Returning anything other than size * n would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}
}  // namespace

std::string httpGet(const std::string& url, long timeoutSeconds, long connectTimeoutSeconds) {
    const Curl& k = curl();
    if (!k.loaded) throw OSError("The web client library is not available: " + k.error);
    CURL* c = k.easy_init();
    if (!c) throw OSError("Unable to start a web request");
    std::string body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    k.easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which a multithreaded program needs.
    k.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    k.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    k.easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    k.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    k.easy_setopt(c, CURLOPT_TIMEOUT, timeoutSeconds);
    // The callback passes through the variadic setopt, so its signature must match libcurl's write
    // callback exactly.
    k.easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    k.easy_setopt(c, CURLOPT_WRITEDATA, &body);
    k.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    k.easy_setopt(c, CURLOPT_USERAGENT, "Orvane");
    // Certificates and host names are checked (libcurl's defaults, stated so they stay that way).
    k.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    k.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl uses its built-in CA bundle and ignores OpenSSL's variables; honour them the way
    // OpenSSL (and so the TeamTalk connections) does.
    const char* caFile = std::getenv("SSL_CERT_FILE");
    if (caFile && *caFile) k.easy_setopt(c, CURLOPT_CAINFO, caFile);
    const char* caDir = std::getenv("SSL_CERT_DIR");
    if (caDir && *caDir) k.easy_setopt(c, CURLOPT_CAPATH, caDir);
    CURLcode rc = k.easy_perform(c);
    long status = 0;
    // The status is read before cleanup frees the handle, and it stays 0 when no response arrived.
    // Cleanup runs before either throw, so no handle is left behind.
    k.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    k.easy_cleanup(c);
    if (rc != CURLE_OK) throw OSError(errbuf[0] ? errbuf : k.easy_strerror(rc));
    // Redirects have already been followed, so this is the status of the final response.
    if (status >= 400) throw OSError("HTTP Error " + std::to_string(status));
    return body;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        out += percentEncode(k, "", true) + "=" + percentEncode(v, "", true);
    }
    return out;
}

std::string webLoginUrl(const std::string& host, const WebLoginClient& client, const std::string& action,
                        const std::vector<std::pair<std::string, std::string>>& rest) {
    // The fixed fields come first in this order, and `rest` is then appended unchanged.
    std::vector<std::pair<std::string, std::string>> query = {
        {"client", client.programName},
        {"version", "0.0.0." + client.version},
        {"dllversion", "0.0.0.0000"},
        {"os", client.platform == "wsl" ? std::string("linux") : client.platform},
        {"service", "bearware"},
        {"action", action}};
    query.insert(query.end(), rest.begin(), rest.end());
    return "https://" + host + "/teamtalk/weblogin.php?" + formEncode(query);
}

}  // namespace orvane
