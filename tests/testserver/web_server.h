// A small web server for tests on 127.0.0.1: plain HTTP, or HTTPS with one of the certificates
// made at test time (testcerts.h). It answers GET requests by path with the page set for that path
// (404 for others), one connection at a time, and keeps every request target it was asked for.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testserver {

struct WebPage {
    int status = 200;
    std::string body;
    std::string contentType = "text/html; charset=utf-8";
};

class WebServer {
  public:
    struct Tls {
        std::string certFile;  // empty: plain HTTP
        std::string keyFile;
    };
    // Plain HTTP.
    WebServer();
    // HTTPS with the given certificate; WebServer(httpsLocalhost()) serves as "localhost" and as
    // 127.0.0.1.
    explicit WebServer(Tls tls);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // The test CA's certificate for "localhost" (trusted when SSL_CERT_FILE names the test CA).
    static Tls httpsLocalhost();

    void serve(const std::string& path, WebPage page);
    int port() const { return port_; }
    // "127.0.0.1:<port>", and "http(s)://127.0.0.1:<port>" followed by `path`.
    std::string hostPort() const;
    std::string url(const std::string& path) const;
    // The targets asked for ("/path?query"), in order; TLS handshakes that failed are not requests.
    std::vector<std::string> requests() const;

  private:
    void run();
    void handle(int fd);

    Tls tls_;
    void* ctx_ = nullptr;  // SSL_CTX when serving HTTPS
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;  // guards pages_ and requests_
    std::map<std::string, WebPage> pages_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace orvane::testserver
