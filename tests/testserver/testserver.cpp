#include "testserver/testserver.h"

// Asio's handler fences are plain std::atomic_thread_fence calls, which GCC flags under
// -fsanitize=thread; the synchronisation that matters here is by mutexes TSan understands.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace orvane::testserver {

using asio::ip::tcp;

// ---------------------------------------------------------------------- line helpers

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string escapeQuoted(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Replaces every "{name}" with its value; the next search starts after the inserted text, so a
// value containing its own placeholder cannot loop. Example: "id={userid}" with userid 7 becomes
// "id=7".
std::string render(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        for (std::size_t at = text.find(key); at != std::string::npos;
             at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

}  // namespace

// Blanks are not skipped first, so a line that starts with a blank has an empty keyword; "login
// nickname=x" gives "login".
std::string keywordOf(std::string_view line) {
    std::size_t e = 0;
    while (e < line.size() && !isSpace(line[e])) ++e;
    return std::string(line.substr(0, e));
}

// Walks key=value words after the keyword; quoted values undo backslash escapes, turning \n into a
// newline. Example: for `login nickname="A \"B\"" id=3`, name "nickname" gives A "B" and name "id"
// gives 3.
std::optional<std::string> paramOf(std::string_view line, std::string_view name) {
    std::optional<std::string> result;
    std::size_t i = keywordOf(line).size();
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && isSpace(line[i])) ++i;
        const std::size_t keyStart = i;
        while (i < n && !isSpace(line[i]) && line[i] != '=') ++i;
        const std::string_view key = line.substr(keyStart, i - keyStart);
        // A word without '=' is skipped; i already stands on a blank or the end, so the loop still
        // advances.
        if (i >= n || line[i] != '=') continue;
        ++i;
        std::string value;
        if (i < n && line[i] == '"') {
            for (++i; i < n && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < n) {
                    ++i;
                    value += line[i] == 'n' ? '\n' : line[i];
                } else {
                    value += line[i];
                }
            }
            // Steps past the closing quote; an unterminated quote just ends the scan.
            ++i;
        } else {
            while (i < n && !isSpace(line[i])) value += line[i++];
        }
        // A key given more than once yields its last value.
        if (key == name) result = std::move(value);
    }
    return result;
}

std::string LoginScript::defaultAccepted() {
    return "accepted userid={userid} nickname=\"{nickname}\" ipaddr=\"127.0.0.1\" username=\"{username}\" "
           "usertype=2 userrights=15990783 userdata=0 note=\"\" audiocodeclimit=0 cmdflood=[0,0] "
           "modifiedtime=0 "
           "lastlogin=0";
}

std::vector<std::string> LoginScript::defaultBody() {
    return {
        "serverupdate servername=\"Orvane Test Server\" maxusers=1000 maxiplogins=0 logindelay=0 "
        "usertimeout=60 "
        "motd=\"Welcome to the test server.\" motdraw=\"Welcome to the test server.\" maxloginattempts=0 "
        "autosave=0 tcpport=10333 udpport=10333 voicetxlimit=0 videotxlimit=0 mediafiletxlimit=0 "
        "desktoptxlimit=0 totaltxlimit=0 logevents=134217727 version=\"5.23.0.5202\"",
        "addchannel channel=\"/\" chanid=1 parentid=0 protected=0 diskquota=100000000 maxusers=1000 type=1 "
        "userdata=0 audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,0] voicetot=0 "
        "mediafiletot=0",
        "addchannel channel=\"/Lobby/\" chanid=2 parentid=1 name=\"Lobby\" protected=0 topic=\"test lobby\" "
        "diskquota=10000000 maxusers=100 type=1 userdata=0 "
        "audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] "
        "audiocfg=[0,0] voicetot=0 mediafiletot=0",
        "loggedin userid=100 nickname=\"Bob\" username=\"bob\" statusmode=0 version=\"1\" packetprotocol=0 "
        "usertype=1 sublocal=383 subpeer=383 userdata=0 clientname=\"probe\"",
        "loggedin userid={userid} nickname=\"{nickname}\" username=\"{username}\" ipaddr=\"127.0.0.1\" "
        "statusmode=0 version=\"1\" packetprotocol=0 usertype=2 sublocal=271 subpeer=271 userdata=0 "
        "clientname=\"{clientname}\"",
        "adduser userid=100 nickname=\"Bob\" username=\"bob\" chanid=2 statusmode=0 version=\"1\" "
        "packetprotocol=0 usertype=1 sublocal=383 subpeer=383 userdata=0 clientname=\"probe\"",
        "addfile filename=\"rules.txt\" filesize=5 fileid=1 owner=\"admin\" chanid=2 uploadtime=1797308641",
    };
}

std::function<bool(const std::string&)> lineStartsWith(std::string prefix) {
    return [prefix = std::move(prefix)](const std::string& line) { return line.rfind(prefix, 0) == 0; };
}

std::function<bool(const std::string&)> lineEquals(std::string text) {
    return [text = std::move(text)](const std::string& line) { return line == text; };
}

// ---------------------------------------------------------------------- server core

struct ServerCore : std::enable_shared_from_this<ServerCore> {
    // The concurrency hint of 1 matches the single thread that runs io.
    ServerCore() : io(1), acceptor(io) {}

    TestServer::Options options;
    asio::io_context io;
    std::unique_ptr<asio::ssl::context> ssl;
    tcp::acceptor acceptor;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
    std::uint16_t port = 0;

    // Guards everything below; `cv` announces new sessions, lines and closes.
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool running = false;
    Script script;
    std::function<std::unique_ptr<SessionHandler>()> factory;
    std::vector<std::shared_ptr<Session>> sessions;
    // One log for all sessions, in arrival order, each line tagged with its session's index in
    // `sessions`.
    std::vector<std::pair<std::size_t, std::string>> lines;  // (session index, line)
    // Indexed like `sessions`; set once our side of that connection is shut.
    std::vector<bool> closedFlags;
    // User ids are handed out in accept order from 2 upward.
    int nextUserid = 2;

    bool onIoThread() { return io.get_executor().running_in_this_thread(); }

    // Runs `fn` on the I/O thread: at once when already there, dropped once the server stopped.
    template <class F>
    void run(F&& fn) {
        // Handlers already on the I/O thread act at once, so a handler's sendLine followed by
        // close takes effect before it returns, in call order.
        if (onIoThread()) {
            fn();
            return;
        }
        std::lock_guard lk(mu);
        // Checked under mu, which stop() also holds while clearing running, so nothing is posted
        // once shutdown has begun.
        if (running) asio::post(io, std::forward<F>(fn));
    }

    void accept();
    void closeAll();
    void markClosed(std::size_t index) {
        {
            std::lock_guard lk(mu);
            closedFlags[index] = true;
        }
        cv.notify_all();
    }
    void record(std::size_t index, std::string line) {
        {
            std::lock_guard lk(mu);
            lines.emplace_back(index, std::move(line));
        }
        cv.notify_all();
    }

    // `seen` survives across wakeups, so each logged line is tested once; the scan starts at the
    // oldest entry, so a line received before the call also counts. Returns the first match, or
    // nothing after the timeout; `index` limits the search to one session.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout,
                                           std::optional<std::size_t> index) {
        std::unique_lock lk(mu);
        std::optional<std::string> found;
        std::size_t seen = 0;
        cv.wait_for(lk, timeout, [&] {
            for (; seen < lines.size(); ++seen) {
                if (index && lines[seen].first != *index) continue;
                if (match(lines[seen].second)) {
                    found = lines[seen].second;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
};

// ---------------------------------------------------------------------- session I/O

struct Session::Io {
    Io(Session& owner_, asio::io_context& io, asio::ssl::context& ctx) : owner(owner_), stream(io, ctx) {}

    Session& owner;
    asio::ssl::stream<tcp::socket> stream;
    bool tls = false;
    std::unique_ptr<SessionHandler> handler;
    // A 64 KiB read buffer, released once the connection is closed.
    std::vector<char> buf = std::vector<char>(64 * 1024);
    std::string pending;  // a partial line
    bool rawInput = false;
    std::deque<std::string> outbox;
    std::function<std::string()> source;  // more bytes once the outbox is written (sendFrom)
    bool writing = false;
    // When set, output beyond this many bytes in total is cut off and the connection closed.
    std::size_t limit = 0;  // bytes to send before closing; 0: none
    std::size_t queued = 0;
    bool closing = false;  // close once the outbox is written
    // Our sending side is shut but reading goes on; `closed` means the socket itself is closed.
    bool halfClosed = false;
    bool closed = false;

    tcp::socket& socket() { return stream.next_layer(); }

    // Both branches instantiate the same lambda, so callers write one body for the TLS stream and
    // the plain socket.
    template <class F>
    void withStream(F&& f) {
        if (tls) {
            f(stream);
        } else {
            f(stream.next_layer());
        }
    }

    // Example with limit 10 and queued 6: an 8-byte piece is cut to 4, queued becomes 10 and
    // closing is set, so the half-close follows once the outbox drains; a piece that exactly
    // reaches the limit also closes.
    void enqueue(std::string data) {
        if (closing || halfClosed || closed) return;
        if (limit) {
            if (queued + data.size() >= limit) {
                data.resize(limit - queued);
                closing = true;
            }
            queued += data.size();
        }
        // A piece cut to nothing is not queued, but the half-close below still runs when no write
        // is active.
        if (!data.empty()) outbox.push_back(std::move(data));
        if (!writing) {
            if (!outbox.empty()) {
                startWrite();
            } else if (closing) {
                halfClose();
            }
        }
    }

    // Takes the next piece from the source; an empty one ends it.
    void refill() {
        // Pieces are pulled only when the outbox is empty, so a source produces output as the
        // socket accepts it.
        if (!source || closing || halfClosed || closed) return;
        std::string piece = source();
        if (piece.empty()) {
            source = nullptr;
            return;
        }
        enqueue(std::move(piece));
    }

    // Only one write is ever outstanding; the front string stays in the outbox until its write
    // completes because asio::buffer does not own the bytes, and `self` keeps the Session alive
    // meanwhile.
    void startWrite() {
        writing = true;
        auto self = owner.shared_from_this();
        withStream([&](auto& s) {
            asio::async_write(s, asio::buffer(outbox.front()), [this, self](std::error_code ec, std::size_t) {
                // A failed write, or one finishing after closeNow, drops everything queued and
                // closes the connection.
                if (ec || closed) {
                    writing = false;
                    outbox.clear();
                    closeNow();
                    return;
                }
                outbox.pop_front();
                if (outbox.empty()) refill();
                if (!outbox.empty()) {
                    startWrite();
                    return;
                }
                writing = false;
                if (closing) halfClose();
            });
        });
    }

    // While a write is in progress, its completion handler performs the half-close instead.
    void requestClose() {
        closing = true;
        if (!writing) halfClose();
    }

    // Ends our side (FIN) but keeps reading, so nothing the client sent turns the close into a reset.
    void halfClose() {
        if (halfClosed || closed) return;
        halfClosed = true;
        dropQueued();
        std::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_send, ignored);
        // A half-close already counts as closed for closed() and waitClosed(), though reading
        // continues.
        owner.core_->markClosed(owner.index_);
    }

    // Drops what is queued, except the buffer a write in progress still uses.
    void dropQueued() {
        if (writing) {
            // The front element is the buffer a running async_write reads from; erasing it would
            // leave the write pointing at freed memory.
            outbox.erase(outbox.begin() + 1, outbox.end());
        } else {
            outbox.clear();
        }
    }

    void closeNow() {
        if (closed) return;
        closed = true;
        dropQueued();
        std::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
        owner.core_->markClosed(owner.index_);
    }

    // onStart may already close the session, for instance when the script drops before the
    // welcome; then no read is started.
    void begin() {
        handler->onStart(owner);
        if (!closed) startRead();
    }

    void startRead() {
        auto self = owner.shared_from_this();
        withStream([&](auto& s) {
            s.async_read_some(asio::buffer(buf), [this, self](std::error_code ec, std::size_t n) {
                if (ec) {
                    closeNow();
                    // Nothing reads into the buffer any more: a test that makes thousands of
                    // connections keeps only what it inspects (the lines received).
                    std::vector<char>().swap(buf);
                    std::string().swap(pending);
                    return;
                }
                // After a half-close incoming bytes are still read, keeping the socket drained,
                // but not delivered.
                if (!halfClosed) deliver(std::string_view(buf.data(), n));
                if (!closed) startRead();
                else {
                    std::vector<char>().swap(buf);
                    std::string().swap(pending);
                }
            });
        });
    }

    // Example: the chunk "a\r\nb" records and hands on "a", keeping "b" pending until its newline
    // arrives. Each line is recorded before the handler sees it, so waiters find it even when the
    // handler closes the session.
    void deliver(std::string_view data) {
        if (rawInput) {
            handler->onBytes(owner, data);
            return;
        }
        pending.append(data);
        std::size_t start = 0;
        for (std::size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
            std::string line = pending.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            start = nl + 1;
            owner.core_->record(owner.index_, line);
            handler->onLine(owner, line);
            // Once closed, the rest of the chunk is dropped unprocessed.
            if (closed || halfClosed) return;
            if (rawInput) {
                // The handler switched to bytes: the rest of this chunk is data.
                std::string rest = pending.substr(start);
                pending.clear();
                if (!rest.empty()) handler->onBytes(owner, rest);
                return;
            }
        }
        // Only the consumed prefix goes; a partial last line waits for the next read.
        pending.erase(0, start);
    }
};

// The TLS stream is always built on the core's SSL context, which is why TestServer creates that
// context even for plain TCP.
Session::Session(std::shared_ptr<ServerCore> core, std::size_t index, int userid)
    : core_(std::move(core)), index_(index), userid_(userid) {
    io_ = std::make_unique<Io>(*this, core_->io, *core_->ssl);
}

Session::~Session() = default;

Script Session::script() const {
    std::lock_guard lk(core_->mu);
    return core_->script;
}

void Session::start() {
    // TLS and the byte limit are fixed when the connection starts; later script changes leave them
    // alone.
    io_->tls = core_->options.tls;
    io_->limit = script().closeAfterBytes;
    {
        std::lock_guard lk(core_->mu);
        // The factory is called under mu, so it must not call TestServer methods that lock it.
        io_->handler = core_->factory ? core_->factory() : nullptr;
    }
    if (!io_->handler) io_->handler = std::make_unique<DefaultHandler>();
    if (!io_->tls) {
        io_->begin();
        return;
    }
    // With stallHandshake the connection stays open but neither the handshake nor any handler
    // runs.
    if (core_->options.stallHandshake) return;  // hold the socket, never answer
    auto self = shared_from_this();
    io_->stream.async_handshake(asio::ssl::stream_base::server, [this, self](std::error_code ec) {
        if (ec) {
            io_->closeNow();
            return;
        }
        io_->begin();
    });
}

void Session::sendLine(const std::string& line) {
    sendRaw(line + "\r\n");
}

// The bytes move into the posted task; `self` keeps the Session alive until that task runs.
void Session::sendRaw(std::string bytes) {
    auto self = shared_from_this();
    core_->run([self, bytes = std::move(bytes)]() mutable { self->io_->enqueue(std::move(bytes)); });
}

void Session::sendFrom(std::function<std::string()> source) {
    auto self = shared_from_this();
    core_->run([self, source = std::move(source)]() mutable {
        self->io_->source = std::move(source);
        if (!self->io_->writing) self->io_->refill();
    });
}

void Session::close() {
    auto self = shared_from_this();
    core_->run([self] { self->io_->requestClose(); });
}

void Session::abort() {
    auto self = shared_from_this();
    core_->run([self] { self->io_->closeNow(); });
}

// Set directly rather than posted; deliver checks the flag after each onLine, so a handler
// switching mid-chunk gets the rest of that chunk as bytes.
void Session::setRawInput(bool raw) {
    io_->rawInput = raw;
}

// This session's lines from the shared log, oldest first.
std::vector<std::string> Session::received() const {
    std::lock_guard lk(core_->mu);
    std::vector<std::string> out;
    for (const auto& [index, line] : core_->lines) {
        if (index == index_) out.push_back(line);
    }
    return out;
}

std::optional<std::string> Session::waitForLine(const std::function<bool(const std::string&)>& match,
                                                std::chrono::milliseconds timeout) const {
    return core_->waitForLine(match, timeout, index_);
}

bool Session::closed() const {
    std::lock_guard lk(core_->mu);
    return core_->closedFlags[index_];
}

// Returns false if the timeout passes before this session's flag is set.
bool Session::waitClosed(std::chrono::milliseconds timeout) const {
    std::unique_lock lk(core_->mu);
    return core_->cv.wait_for(lk, timeout, [&] { return bool(core_->closedFlags[index_]); });
}

void ServerCore::accept() {
    // An error means the acceptor was closed; accepting then stops for good.
    acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
        if (ec) return;  // the acceptor was closed
        std::shared_ptr<Session> session;
        {
            std::lock_guard lk(mu);
            // The session's index is its position in `sessions`, which `lines` and `closedFlags`
            // are keyed by.
            session.reset(new Session(shared_from_this(), sessions.size(), nextUserid++));
            sessions.push_back(session);
            closedFlags.push_back(false);
        }
        // Wakes waitForSession callers.
        cv.notify_all();
        std::error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        // The accepted socket becomes the lower layer of the session's stream before start()
        // chooses TLS or plain.
        session->io_->socket() = std::move(socket);
        session->start();
        // Re-arms for the next connection.
        accept();
    });
}

// Called on the I/O thread. Sessions are copied under mu and closed outside it, because closeNow
// calls markClosed, which locks the same non-recursive mutex.
void ServerCore::closeAll() {
    std::error_code ignored;
    acceptor.close(ignored);
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard lk(mu);
        all = sessions;
    }
    for (auto& s : all) s->io_->closeNow();
}

// ---------------------------------------------------------------------- scripted behaviour

void DefaultHandler::reply(Session& session, const std::vector<std::string>& lines,
                           const std::optional<std::string>& id) {
    // Everything goes out in one sendRaw, so the framed block reaches the outbox as one contiguous
    // piece; without an id the lines are sent unframed.
    std::string out;
    if (id) out += "begin id=" + *id + "\r\n";
    for (const auto& line : lines) out += line + "\r\n";
    if (id) out += "end id=" + *id + "\r\n";
    session.sendRaw(std::move(out));
}

void DefaultHandler::onStart(Session& session) {
    const Script script = session.script();
    if (!script.sendWelcome) return;
    if (script.drop == DropPoint::BeforeWelcome) {
        session.close();
        return;
    }
    // The welcome template may contain {userid}, filled with this session's id.
    session.sendLine(render(script.welcome, {{"userid", std::to_string(session.userid())}}));
    if (script.drop == DropPoint::AfterWelcome) session.close();
}

void DefaultHandler::onLine(Session& session, const std::string& line) {
    const Script script = session.script();
    const std::string keyword = keywordOf(line);
    std::optional<std::string> id = paramOf(line, "id");
    if (id && !allDigits(*id)) id.reset();  // the server ignores ids that are not numbers
    // Built-in keywords come first, then the script's handlers, then its canned replies; any other
    // command just gets "ok".
    if (keyword == "login") {
        onLogin(session, line, id);
    } else if (keyword == "ping") {
        if (script.answerPing) reply(session, {"pong"}, id);
    } else if (keyword == "quit") {
        session.close();
    } else if (auto h = script.handlers.find(keyword); h != script.handlers.end()) {
        reply(session, h->second(session, line), id);
    } else if (auto r = script.replies.find(keyword); r != script.replies.end()) {
        reply(session, r->second, id);
    } else {
        reply(session, {"ok"}, id);
    }
}

// Stall sends nothing, Reject sends the error line. Otherwise the accepted line, the body lines
// and a closing "ok" are rendered with values taken from the login line, quotes escaped so they
// stay valid inside quoted fields.
void DefaultHandler::onLogin(Session& session, const std::string& line,
                             const std::optional<std::string>& id) {
    const Script script = session.script();
    const LoginScript& login = script.login;
    if (login.mode == LoginMode::Stall) return;
    if (login.mode == LoginMode::Reject) {
        reply(session, {login.errorLine}, id);
        return;
    }
    const std::map<std::string, std::string> values = {
        {"userid", std::to_string(session.userid())},
        {"nickname", escapeQuoted(paramOf(line, "nickname").value_or(""))},
        {"username", escapeQuoted(paramOf(line, "username").value_or(""))},
        {"clientname", escapeQuoted(paramOf(line, "clientname").value_or(""))},
    };
    std::vector<std::string> lines{render(login.accepted, values)};
    for (const auto& l : login.body) lines.push_back(render(l, values));
    lines.push_back("ok");
    if (script.drop == DropPoint::MidLogin) {
        // A mid-login drop keeps at most the accepted line and the first body line and sends
        // "begin" without "end", so the client sees a cut-off reply before the close.
        lines.resize(std::min<std::size_t>(lines.size(), 2));
        std::string out = id ? "begin id=" + *id + "\r\n" : "";
        for (const auto& l : lines) out += l + "\r\n";
        session.sendRaw(std::move(out));
        session.close();
        return;
    }
    reply(session, lines, id);
    if (script.drop == DropPoint::AfterLogin) session.close();
}

// ---------------------------------------------------------------------- server

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options) : core_(std::make_shared<ServerCore>()) {
    core_->options = options;
    core_->ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    if (options.tls) {
        core_->ssl->use_certificate_chain_file(options.certFile);
        core_->ssl->use_private_key_file(options.keyFile, asio::ssl::context::pem);
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
    core_->acceptor.open(endpoint.protocol());
    // reuse_address lets a fixed port be bound again right after an earlier server on it closed.
    core_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    core_->acceptor.bind(endpoint);
    core_->acceptor.listen();
    core_->port = core_->acceptor.local_endpoint().port();
    core_->running = true;
    // The work guard keeps io.run() from returning while nothing is pending; stop() releases it.
    core_->work.emplace(core_->io.get_executor());
    core_->accept();
    ServerCore* core = core_.get();
    // The raw pointer is enough: the destructor joins this thread through stop() before core_ can
    // go away.
    core_->thread = std::thread([core] { core->io.run(); });
}

// Sessions hold the core and the core's list holds the sessions; clearing the list breaks that
// cycle.
TestServer::~TestServer() {
    stop();
    // Sessions hold the core; the core's list holds them.
    std::lock_guard lk(core_->mu);
    core_->sessions.clear();
}

std::uint16_t TestServer::port() const {
    return core_->port;
}

// closeAll is posted and running cleared under one lock, so no later run() can post behind it;
// releasing the guard then lets io.run() finish the remaining handlers before join. A second call
// returns at once.
void TestServer::stop() {
    {
        std::lock_guard lk(core_->mu);
        if (!core_->running) return;
        ServerCore* core = core_.get();
        asio::post(core_->io, [core] { core->closeAll(); });
        core_->running = false;
    }
    core_->work.reset();
    core_->thread.join();
}

Script TestServer::script() const {
    std::lock_guard lk(core_->mu);
    return core_->script;
}

void TestServer::setScript(Script script) {
    std::lock_guard lk(core_->mu);
    core_->script = std::move(script);
}

// `change` runs under mu, so it must not call back into methods that lock it.
void TestServer::updateScript(const std::function<void(Script&)>& change) {
    std::lock_guard lk(core_->mu);
    change(core_->script);
}

// Applies to sessions accepted after this call; earlier ones keep their handler.
void TestServer::setHandlerFactory(std::function<std::unique_ptr<SessionHandler>()> factory) {
    std::lock_guard lk(core_->mu);
    core_->factory = std::move(factory);
}

// `n` is zero-based in accept order: 0 waits for the first connection. Returns null on timeout.
std::shared_ptr<Session> TestServer::waitForSession(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(core_->mu);
    if (!core_->cv.wait_for(lk, timeout, [&] { return core_->sessions.size() > n; })) return nullptr;
    return core_->sessions[n];
}

std::vector<std::shared_ptr<Session>> TestServer::sessions() const {
    std::lock_guard lk(core_->mu);
    return core_->sessions;
}

// Lines of every session, in arrival order, without their session index.
std::vector<std::string> TestServer::received() const {
    std::lock_guard lk(core_->mu);
    std::vector<std::string> out;
    for (const auto& entry : core_->lines) out.push_back(entry.second);
    return out;
}

std::optional<std::string> TestServer::waitForLine(const std::function<bool(const std::string&)>& match,
                                                   std::chrono::milliseconds timeout) const {
    return core_->waitForLine(match, timeout, std::nullopt);
}

}  // namespace orvane::testserver
