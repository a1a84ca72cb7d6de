#include "testserver/web_server.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "testserver/testcerts.h"

namespace orvane::testserver {

namespace {

// Text for the status line; other codes get the word "Status".
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

WebServer::WebServer() : WebServer(Tls{}) {}

WebServer::WebServer(Tls tls) : tls_(std::move(tls)) {
    // TLS is on only when a certificate file is given; url() then uses "https".
    if (!tls_.certFile.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls_.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tls_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("WebServer: cannot load the certificate");
        ctx_ = ctx;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays zero, so bind() picks a free port, which getsockname() reads back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0)
        throw std::runtime_error("WebServer: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, so the thread sees the socket and the port already set.
    thread_ = std::thread([this] { run(); });
}

WebServer::~WebServer() {
    // The thread sees stop_ within one 50 ms poll, unless it is in the middle of a connection,
    // which its socket timeouts limit to a few seconds.
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

WebServer::Tls WebServer::httpsLocalhost() {
    const CertFiles& certs = testCertificates();
    return {certs.serverCert, certs.serverKey};
}

void WebServer::serve(const std::string& path, WebPage page) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = std::move(page);
}

std::string WebServer::hostPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string WebServer::url(const std::string& path) const {
    return std::string(ctx_ ? "https://" : "http://") + hostPort() + path;
}

std::vector<std::string> WebServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void WebServer::run() {
    // A client that hangs up early makes a write fail here instead of ending the test program
    // (the signal is meant for this thread alone and is dropped with it).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // A short poll keeps the loop checking stop_ while no client connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A client that stops talking cannot hold the server.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Connections are handled one after another, so a second client waits until the first is
        // answered and closed.
        handle(fd);
        ::close(fd);
    }
}

void WebServer::handle(int fd) {
    SSL* ssl = nullptr;
    if (ctx_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, fd);
        // A failed handshake drops the connection without a reply; clearing the error queue keeps
        // its errors out of later TLS calls on this thread.
        if (SSL_accept(ssl) != 1) {
            ERR_clear_error();
            SSL_free(ssl);
            return;
        }
    }
    auto readSome = [&](char* buf, int size) {
        return ssl ? SSL_read(ssl, buf, size) : ::read(fd, buf, size);
    };
    auto writeAll = [&](const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            int n = ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                        : static_cast<int>(::write(fd, data.data() + done, data.size() - done));
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    };
    std::string head;
    char buf[4096];
    // Reads only the request head, up to the blank line or 64 KiB; a request body is never read.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        int n = static_cast<int>(readSome(buf, sizeof buf));
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    // "GET <target> HTTP/1.1"
    const std::size_t sp1 = head.find(' ');
    // The target is the text between the first two spaces; a head with fewer than two spaces gets
    // no reply at all.
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) {
        const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        WebPage page{404, "not here", "text/plain"};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(target);
            // The query is dropped for the lookup: "/feed?x=1" finds the page stored as "/feed".
            auto it = pages_.find(target.substr(0, target.find('?')));
            if (it != pages_.end()) page = it->second;
        }
        // "Connection: close" tells the client that this connection carries no further request;
        // run() closes the socket after this function returns.
        writeAll("HTTP/1.1 " + std::to_string(page.status) + " " + reason(page.status) +
                 "\r\nContent-Type: " + page.contentType + "\r\nContent-Length: " +
                 std::to_string(page.body.size()) + "\r\nConnection: close\r\n\r\n" + page.body);
    }
    // The TLS session is shut down and freed here; the socket itself is closed in run().
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

}  // namespace orvane::testserver
