// A small HTTP server on loopback for tests of web lookups: each connection gets the next
// scripted answer (raw HTTP), and the request lines are kept.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

// Serves each connection the next scripted answer (raw HTTP); the answer "" means: read the
// request and never answer. Keeps the request lines it got.
class LocalHttp {
  public:
    explicit LocalHttp(std::vector<std::string> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalHttp() {
        stop_ = true;
        thread_.join();
        for (int c : stalled_) ::close(c);
        ::close(fd_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url() const { return base() + "/json"; }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    static std::string ok(const std::string& body) {
        return "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

  private:
    void serve() {
        for (const auto& answer : answers_) {
            int c = -1;
            while (!stop_ && c < 0) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) c = ::accept(fd_, nullptr, nullptr);
            }
            if (c < 0) return;
            char buf[4096];
            ssize_t n = ::read(c, buf, sizeof buf);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                std::string req(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
                requests_.push_back(req.substr(0, req.find("\r\n")));
            }
            if (answer.empty()) {
                stalled_.push_back(c);
                continue;
            }
            (void)!::write(c, answer.data(), answer.size());
            ::close(c);
        }
    }

    std::vector<std::string> answers_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> stalled_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace orvane::test
