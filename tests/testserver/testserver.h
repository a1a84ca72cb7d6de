// A scripted TeamTalk server for tests. It listens on 127.0.0.1 (an ephemeral port by default) over
// TCP or TLS, runs its own I/O thread, and serves any number of clients at once, each with its own
// user id. What it says is scripted by the test (Script): the welcome line, the login reply (or an
// error, or silence), canned or computed replies to numbered commands, drops at each step of the
// start, and a byte limit after which the connection closes. A test can push any bytes to a client
// at any time and wait for the lines a client sent.
//
// Behaviour per connection lives in a SessionHandler; a test replaces it through a factory (for
// example to run the file-transfer dialogue on a second connection). DefaultHandler is the
// scripted behaviour described above and can be derived from.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testserver {

using namespace std::chrono_literals;

class Session;

// Where the server ends a connection on its own.
enum class DropPoint {
    Never,
    BeforeWelcome,  // accept, then close at once
    AfterWelcome,   // send the welcome line, then close
    MidLogin,       // answer a login with its first lines only, then close
    AfterLogin,     // answer a login completely, then close
};

enum class LoginMode { Accept, Reject, Stall };

struct LoginScript {
    LoginMode mode = LoginMode::Accept;
    // The reply to a rejected login.
    std::string errorLine = "error number=2002 message=\"Invalid username or password\"";
    // The "accepted" line and the lines between it and "ok". "{userid}", "{nickname}",
    // "{username}" and "{clientname}" are replaced with this client's values.
    std::string accepted = defaultAccepted();
    std::vector<std::string> body = defaultBody();

    static std::string defaultAccepted();
    // Server properties, the root channel and "Lobby", another user "Bob" in Lobby and one file.
    static std::vector<std::string> defaultBody();
};

// Computes the reply lines (without begin/end) for one command line.
using CommandHandler = std::function<std::vector<std::string>(Session&, const std::string& line)>;

struct Script {
    // "{userid}" is replaced with the connection's user id.
    std::string welcome =
        "teamtalk userid={userid} servername=\"Orvane Test Server\" maxusers=1000 maxiplogins=0 "
        "usertimeout=60 protocol=\"5.14\"";
    bool sendWelcome = true;  // false: accept and stay silent
    DropPoint drop = DropPoint::Never;
    std::size_t closeAfterBytes = 0;  // close once this many bytes were sent; 0: no limit
    LoginScript login;
    bool answerPing = true;
    // Replies by command keyword; a numbered command gets them between "begin id=N" and "end id=N".
    // A keyword with neither a handler nor a canned reply is answered with "ok".
    std::map<std::string, std::vector<std::string>> replies;
    std::map<std::string, CommandHandler> handlers;  // take precedence over replies
};

// What one connection does. Runs on the server's I/O thread.
class SessionHandler {
  public:
    virtual ~SessionHandler() = default;
    // The connection is ready (TLS handshake done).
    virtual void onStart(Session& session) = 0;
    // One line from the client, without its line ending.
    virtual void onLine(Session& session, const std::string& line) = 0;
    // Bytes from the client while the session is in raw input mode.
    virtual void onBytes(Session& /*session*/, std::string_view /*bytes*/) {}
};

// The scripted behaviour (see Script).
class DefaultHandler : public SessionHandler {
  public:
    void onStart(Session& session) override;
    void onLine(Session& session, const std::string& line) override;

  protected:
    virtual void onLogin(Session& session, const std::string& line, const std::optional<std::string>& id);
    // Sends `lines`, between "begin id=N" and "end id=N" when `id` is set.
    static void reply(Session& session, const std::vector<std::string>& lines,
                      const std::optional<std::string>& id);
};

// Helpers for handlers: the first word of a line, and a parameter's value (quotes and escapes
// removed), or nothing.
std::string keywordOf(std::string_view line);
std::optional<std::string> paramOf(std::string_view line, std::string_view name);

struct ServerCore;

// One accepted connection. The send and close operations may be called from any thread.
class Session : public std::enable_shared_from_this<Session> {
  public:
    ~Session();
    int userid() const { return userid_; }
    std::size_t index() const { return index_; }
    // A copy of the server's current script.
    Script script() const;

    void sendLine(const std::string& line);  // appends CR LF
    void sendRaw(std::string bytes);
    // Sends what `source` returns, asking for the next piece only once the previous one was
    // written, until it returns an empty text (so a large stream is never queued whole).
    void sendFrom(std::function<std::string()> source);
    void close();  // after everything queued was written
    void abort();  // at once, dropping what is queued

    // I/O thread only (from a handler): hand incoming bytes to onBytes instead of splitting lines.
    void setRawInput(bool raw);

    // Lines this client sent, in order.
    std::vector<std::string> received() const;
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout = 5s) const;
    bool closed() const;
    bool waitClosed(std::chrono::milliseconds timeout = 5s) const;

    struct Io;  // the socket and buffers, used on the I/O thread

  private:
    friend struct ServerCore;
    Session(std::shared_ptr<ServerCore> core, std::size_t index, int userid);
    void start();

    std::shared_ptr<ServerCore> core_;
    std::size_t index_;
    int userid_;
    std::unique_ptr<Io> io_;
};

class TestServer {
  public:
    struct Options {
        bool tls = false;
        std::string certFile;  // PEM; for TLS
        std::string keyFile;
        bool stallHandshake = false;  // TLS: accept but never answer the handshake
        std::uint16_t port = 0;       // 0: ephemeral
    };

    TestServer();
    explicit TestServer(Options options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const;
    // Closes every connection and ends the I/O thread; also done by the destructor.
    void stop();

    Script script() const;
    void setScript(Script script);
    void updateScript(const std::function<void(Script&)>& change);
    // Makes the handler of each new connection (default: DefaultHandler).
    void setHandlerFactory(std::function<std::unique_ptr<SessionHandler>()> factory);

    // The n-th accepted connection (from 0), waiting for it at most `timeout`.
    std::shared_ptr<Session> waitForSession(std::size_t n, std::chrono::milliseconds timeout = 5s) const;
    std::vector<std::shared_ptr<Session>> sessions() const;

    // Lines received from all clients, in order, and a wait for one that matches.
    std::vector<std::string> received() const;
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout = 5s) const;

  private:
    std::shared_ptr<ServerCore> core_;
};

// Predicates for waitForLine.
std::function<bool(const std::string&)> lineStartsWith(std::string prefix);
std::function<bool(const std::string&)> lineEquals(std::string text);

}  // namespace orvane::testserver
