#include "protocol/connection.h"

// Asio's handler fences are plain std::atomic_thread_fence calls, which GCC flags under
// -fsanitize=thread; the synchronisation that matters here is by mutexes TSan understands.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <algorithm>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/linereader.h"
#include "protocol/parmline.h"
#include "support/errors.h"
#include "support/interrupt.h"
#include "support/text.h"

namespace orvane {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::atomic<unsigned> nextThreadSuffix{1};

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Whether `s` begins with `lowerPrefix`, ignoring the case of ASCII letters.
bool startsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
    if (s.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

bool isEof(const std::error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

void setOsThreadName(const std::string& name) {
    // The kernel keeps at most 15 bytes; cut at a character boundary.
    std::size_t n = std::min<std::size_t>(name.size(), 15);
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    pthread_setname_np(pthread_self(), name.substr(0, n).c_str());
}

std::string endpointText(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

}  // namespace

struct TeamTalkServerConnection::Impl : std::enable_shared_from_this<TeamTalkServerConnection::Impl> {
    using SslStream = asio::ssl::stream<tcp::socket>;

    Impl(void* parent_, std::string shortname_, std::string host_, int port_, bool encrypted_, Callback cb,
         bool raw_)
        : parent(parent_),
          shortname(std::move(shortname_)),
          host(std::move(host_)),
          port(port_ == 0 ? kDefaultPort : port_),
          encrypted(encrypted_),
          raw(raw_),
          suffix(nextThreadSuffix.fetch_add(1)),
          io(1) {
        if (cb) callback = std::make_shared<const Callback>(std::move(cb));
    }

    ~Impl() {
        // Threads are joined or detached by the owning object; a thread left joinable here has
        // already released this object and is about to end.
        if (watcher.joinable()) {
            if (watcher.get_id() == std::this_thread::get_id()) {
                watcher.detach();
            } else {
                watcher.join();
            }
        }
    }

    // ---- identity (fixed after construction)
    void* const parent;
    const std::string shortname;
    const std::string host;
    const int port;
    const bool encrypted;
    const bool raw;
    const unsigned suffix;
    Timeouts timeouts;
    OversizedCallback onOversized;

    // ---- guarded by mu
    mutable std::mutex mu;
    std::string state = "starting";
    std::string disconnectReason;
    bool disconnectCalled = false;
    std::shared_ptr<const Callback> callback;
    AttrDict welcomeParms;
    std::string systemId;
    std::string userid;
    std::string protocol;
    std::string remoteAddress;

    std::atomic<bool> shuttingDown{false};
    std::atomic<int> usertimeout{0};

    // Bytes handed to send() and not yet written (or dropped). A leaf lock and its condition wake
    // the threads that wait for the backlog to shrink (waitUntilWritten).
    std::atomic<std::size_t> unwritten{0};
    std::atomic<int> drainWaiters{0};
    std::mutex drainMu;
    std::condition_variable drainCv;

    // ---- I/O: used only by the thread that owns the stream (the connecting thread, then the
    // watcher; in raw mode the caller)
    asio::io_context io;
    std::unique_ptr<asio::ssl::context> sslContext;
    std::unique_ptr<SslStream> stream;
    LineSplitter splitter;
    std::vector<char> readBuf = std::vector<char>(kReadChunk);
    std::string rawPending;  // raw mode: bytes taken from the splitter, not yet handed out
    bool rawSkipLF = false;  // raw mode: an LF arriving next ends the previous line
    bool rawEof = false;

    // The thread that may use the stream directly; none while it is being handed over.
    std::atomic<std::thread::id> ownerThread{};
    // Socket descriptor for shutting the stream down from other threads (-1 when closed).
    std::mutex fdMu;
    int fd = -1;
    // Whether work posted to the I/O loop will still run.
    std::mutex ioMu;
    bool ioAccepting = false;

    std::mutex threadsMu;  // guards watcher (the thread object)
    std::thread watcher;
    std::atomic<std::thread::id> watcherId{};
    // Set by the I/O thread when its loop starts: from then on writes are queued, not direct.
    std::atomic<bool> loopRunning{false};

    // ---- I/O thread only: the write queue (each entry written whole, in order, one write in
    // flight at a time) and the ping timer.
    struct Outgoing {
        std::string data;
        bool ping = false;
        bool counted = false;  // its size is in `unwritten`
    };
    std::deque<Outgoing> writeQueue;
    std::unique_ptr<asio::steady_timer> pingTimer;
    unsigned pingGeneration = 0;  // a timer wait that was replaced must not ping
    bool firstPing = true;
    Clock::time_point lastRead = Clock::now();  // when bytes last arrived
    std::atomic<bool> watchSilence{false};      // set by any thread, read on the I/O thread

    // ------------------------------------------------------------------ small helpers
    void setState(const char* s) {
        std::lock_guard lk(mu);
        state = s;
    }

    std::shared_ptr<const Callback> currentCallback() {
        std::lock_guard lk(mu);
        return callback;
    }

    void invokeCallback(const std::string& text) {
        if (auto cb = currentCallback(); cb && *cb) (*cb)(text);
    }

    bool onOwnerThread() const { return ownerThread.load() == std::this_thread::get_id(); }
    bool onOwnThread() const { return std::this_thread::get_id() == watcherId.load(); }

    template <class F>
    decltype(auto) withStream(F&& f) {
        if (encrypted) return f(*stream);
        return f(stream->next_layer());
    }

    std::string threadName(const std::string& role) const {
        return shortname + "_" + role + "_" + std::to_string(suffix);
    }

    // Runs `fn` on the I/O thread; false when its loop has ended.
    template <class F>
    bool runOnIo(F&& fn) {
        std::lock_guard lk(ioMu);
        if (!ioAccepting) return false;
        asio::post(io, std::forward<F>(fn));
        return true;
    }

    // ------------------------------------------------------------------ stream closing
    void registerFd() {
        std::lock_guard lk(fdMu);
        fd = stream->lowest_layer().native_handle();
        // A disconnect that came while the connection was being made still ends it.
        if (shuttingDown) ::shutdown(fd, SHUT_RDWR);
    }

    // Any thread: makes blocked reads and writes on the stream end.
    void shutdownFd() {
        std::lock_guard lk(fdMu);
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }

    // Owner thread only.
    void closeStream() {
        if (!stream) return;
        {
            std::lock_guard lk(fdMu);
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
            fd = -1;
        }
        std::error_code ignored;
        stream->lowest_layer().close(ignored);
    }

    // ------------------------------------------------------------------ connecting
    void makeStream() {
        sslContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        if (encrypted) {
            // OpenSSL's default paths honour SSL_CERT_FILE and SSL_CERT_DIR.
            sslContext->set_default_verify_paths();
            sslContext->set_verify_mode(asio::ssl::verify_peer);
            SSL_CTX_set_options(sslContext->native_handle(), SSL_OP_NO_RENEGOTIATION);
        }
        stream = std::make_unique<SslStream>(io, *sslContext);
        if (encrypted) {
            SSL* ssl = stream->native_handle();
            std::error_code ec;
            const bool isAddress = (asio::ip::make_address(host, ec), !ec);
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            if (isAddress) {
                X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
            } else {
                // SNI names a host; addresses are not sent.
                SSL_set_tlsext_host_name(ssl, host.c_str());
                X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
            }
            // The verification parameters above give OpenSSL's precise reason on a mismatch;
            // the callback checks the name once more on the leaf certificate.
            stream->set_verify_callback(asio::ssl::host_name_verification(host));
        }
    }

    void openStream() {
        makeStream();
        const std::string where = endpointText(host, port);
        tcp::resolver resolver(io);
        std::error_code ec;
        auto endpoints = resolver.resolve(host, std::to_string(port), ec);
        if (ec) throw OSError("Cannot resolve " + host + ": " + ec.message());

        const auto deadline = Clock::now() + timeouts.connect;
        asio::steady_timer timer(io);
        bool timedOut = false;
        std::error_code result;
        auto armTimer = [&] {
            timer.expires_at(deadline);
            timer.async_wait([&](std::error_code e) {
                if (e) return;
                timedOut = true;
                closeStream();
            });
        };

        io.restart();
        armTimer();
        asio::async_connect(stream->lowest_layer(), endpoints, [&](std::error_code e, const tcp::endpoint&) {
            result = e;
            timer.cancel();
        });
        io.run();
        if (timedOut) throw OSError("Connection to " + where + " timed out");
        if (result) throw OSError("Cannot connect to " + where + ": " + result.message());
        registerFd();
        // Lines are small and each is a whole request: send them at once rather than waiting to
        // fill a segment (the wait meets the peer's delayed acknowledgement: 40 ms a command).
        std::error_code nodelay;
        stream->lowest_layer().set_option(tcp::no_delay(true), nodelay);

        if (!encrypted) return;
        io.restart();
        armTimer();
        stream->async_handshake(asio::ssl::stream_base::client, [&](std::error_code e) {
            result = e;
            timer.cancel();
        });
        io.run();
        if (timedOut) throw OSError("TLS handshake with " + where + " timed out");
        if (result) {
            std::string reason = result.message();
            const long verify = SSL_get_verify_result(stream->native_handle());
            if (verify != X509_V_OK) {
                reason = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
            }
            throw OSError("TLS handshake with " + where + " failed: " + reason);
        }
    }

    // Reads some bytes on the owner thread with a deadline. Returns 0 at the end of the stream;
    // sets `timedOut` (and returns 0) when the deadline passed; raises nothing.
    std::size_t readSome(char* buf, std::size_t max, Clock::time_point deadline, bool& timedOut,
                         std::error_code& ec) {
        timedOut = false;
        ec.clear();
        std::size_t n = 0;
        bool done = false;
        asio::steady_timer timer(io);
        io.restart();
        timer.expires_at(deadline);
        timer.async_wait([&](std::error_code e) {
            if (e || done) return;
            timedOut = true;
            std::error_code ignored;
            stream->lowest_layer().cancel(ignored);
        });
        withStream([&](auto& s) {
            s.async_read_some(asio::buffer(buf, max), [&](std::error_code e, std::size_t k) {
                done = true;
                ec = e;
                n = k;
                timer.cancel();
            });
        });
        io.run();
        // Bytes that arrived right at the deadline still count.
        if (!ec && n > 0) {
            timedOut = false;
            return n;
        }
        if (timedOut) return 0;
        if (isEof(ec)) {
            ec.clear();
            return 0;
        }
        return ec ? 0 : n;
    }

    std::string readWelcomeLine() {
        const auto deadline = Clock::now() + timeouts.welcome;
        for (;;) {
            if (auto line = splitter.next()) return line->text;
            if (rawEof) return "";
            bool timedOut = false;
            std::error_code ec;
            const std::size_t n = readSome(readBuf.data(), readBuf.size(), deadline, timedOut, ec);
            if (timedOut) {
                throw OSError(fmt::format("No first line from {} within {:g} seconds",
                                          endpointText(host, port), timeouts.welcome.count() / 1000.0));
            }
            if (ec) throw OSError("Error during read: " + ec.message());
            if (n == 0) {
                rawEof = true;
                splitter.finish();
                continue;
            }
            splitter.feed(std::string_view(readBuf.data(), n));
        }
    }

    void connect() {
        {
            std::lock_guard lk(mu);
            if (state != "starting") throw OSError("A connection object connects only once");
            state = "connecting";
        }
        ownerThread = std::this_thread::get_id();
        try {
            openStream();
        } catch (...) {
            closeStream();
            throw;
        }
        try {
            setState("notifyConnect");
            std::error_code ec;
            const auto peer = stream->lowest_layer().remote_endpoint(ec);
            if (!ec) {
                std::lock_guard lk(mu);
                remoteAddress = peer.address().to_string();
            }
            invokeCallback("_connected_ ipaddr=\"" + (ec ? host : peer.address().to_string()) +
                           "\" tcpport=" + std::to_string(ec ? port : peer.port()));

            setState("welcomeWait");
            const std::string first = readWelcomeLine();

            setState("notifyWelcome");
            if (first.find("userid=") == std::string::npos ||
                first.find("usertimeout=") == std::string::npos) {
                throw OSError("Teamtalk systemId line expected, got '" + first + "' instead");
            }
            // The first word names the server's system; the rest follows "welcome".
            std::size_t b = 0;
            while (b < first.size() && isWhiteSpace(first[b])) ++b;
            std::size_t e = b;
            while (e < first.size() && !isWhiteSpace(first[e])) ++e;
            std::size_t r = e;
            while (r < first.size() && isWhiteSpace(first[r])) ++r;
            const std::string rewritten = "welcome " + first.substr(r);
            {
                std::lock_guard lk(mu);
                systemId = first.substr(b, e - b);
            }
            invokeCallback(rewritten);

            ParmLine parmLine{rstripView(rewritten)};
            const std::string timeoutText = parmLine.parms.str("usertimeout");
            int seconds = 0;
            const auto [ptr, errc] =
                std::from_chars(timeoutText.data(), timeoutText.data() + timeoutText.size(), seconds);
            if (errc != std::errc() || ptr != timeoutText.data() + timeoutText.size()) {
                throw ValueError("Invalid usertimeout in the first line: '" + timeoutText + "'");
            }
            {
                std::lock_guard lk(mu);
                welcomeParms = parmLine.parms;
                userid = parmLine.parms.str("userid");
                protocol = parmLine.parms.str("protocol");
            }
            usertimeout = seconds;

            if (!raw) {
                setState("makeThreads");
                startThreads();
            }
            setState("connected");
        } catch (...) {
            setState("disconnecting");
            disconnect("", false);
            setState("disconnected");
            throw;
        }
    }

    // ------------------------------------------------------------------ the I/O thread
    void startThreads() {
        io.restart();
        // From here on the I/O thread owns the stream; writes are posted to its loop.
        ownerThread = std::thread::id();
        {
            std::lock_guard lk(ioMu);
            ioAccepting = true;
        }
        // The thread keeps this object alive: the owner may drop it from inside its callback.
        auto self = shared_from_this();
        std::lock_guard lk(threadsMu);
        watcher = std::thread([self] { self->watcherMain(); });
        watcherId = watcher.get_id();
    }

    void watcherMain() {
        ownerThread = std::this_thread::get_id();
        loopRunning = true;
        setOsThreadName(threadName("watcher"));
        pingTimer = std::make_unique<asio::steady_timer>(io);
        firstPing = true;
        schedulePing();
        if (processLines()) startRead();
        for (;;) {
            try {
                io.run();
                break;
            } catch (const std::exception& e) {
                // A failure escaping the owner's callback ends the connection.
                disconnect(std::string("Error during read: ") + e.what());
            }
        }
        {
            std::lock_guard lk(ioMu);
            ioAccepting = false;
        }
        // Run what was posted just before the loop ended (queued lines are dropped).
        io.restart();
        try {
            io.poll();
        } catch (const std::exception&) {
        }
        closeStream();
        pingTimer.reset();
        ownerThread = std::thread::id();
    }

    void startRead() {
        withStream([this](auto& s) {
            s.async_read_some(asio::buffer(readBuf.data(), readBuf.size()),
                              [this](std::error_code ec, std::size_t n) { onRead(ec, n); });
        });
    }

    void onRead(std::error_code ec, std::size_t n) {
        if (ec) {
            if (isEof(ec)) {
                splitter.finish();
                if (processLines()) disconnect("EOF during read");
            } else {
                disconnect("Error during read: " + ec.message());
            }
            return;
        }
        lastRead = Clock::now();
        splitter.feed(std::string_view(readBuf.data(), n));
        if (processLines()) startRead();
    }

    // Hands every complete line on; false when the reader must stop.
    bool processLines() {
        while (auto line = splitter.next()) {
            if (!handleLine(*line)) return false;
        }
        return true;
    }

    bool handleLine(SplitLine& line) {
        if (shuttingDown) {
            disconnect("Shutting down");
            return false;
        }
        if (line.oversized) {
            if (onOversized) onOversized(line.text, line.length);
            return true;
        }
        std::string& text = line.text;
        if (startsWith(text, "teamtalk ")) text.replace(0, 8, "welcome");
        const std::string_view stripped = rstripView(text);
        if (startsWithNoCase(stripped, "begin id=")) {
            std::string id = toLowerAscii(stripped.substr(9));
            currentBlock = id.substr(0, id.find('='));
        } else if (startsWithNoCase(stripped, "end id=")) {
            currentBlock.reset();
        } else if (!currentBlock && stripped.size() == 4 && startsWithNoCase(stripped, "pong")) {
            return true;  // the answer to our own ping
        }
        invokeCallback(text);
        return true;
    }

    std::optional<std::string> currentBlock;  // I/O thread only

    // ---- pings: a timer on the I/O loop; the ping goes through the write queue like any line.
    void schedulePing() {
        if (shuttingDown || !pingTimer) return;
        const double interval = pingInterval(usertimeout.load(), firstPing);
        const unsigned generation = ++pingGeneration;
        pingTimer->expires_after(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval)));
        pingTimer->async_wait([this, generation](std::error_code ec) {
            if (ec || generation != pingGeneration || shuttingDown) return;
            if (silenceEnds()) return;
            pingNow();
        });
    }

    // A server that answers pings says something at least once per ping interval; one that has
    // said nothing for three intervals is gone (stopped, or a network path that dropped without a
    // word). Watched only when the owner asks for it (once logged in). True when it ended.
    bool silenceEnds() {
        if (!watchSilence) return false;
        const double limit = 3 * pingInterval(usertimeout.load(), false);
        const double silent = std::chrono::duration<double>(Clock::now() - lastRead).count();
        if (silent < limit) return false;
        disconnect(fmt::format("No answer from the server for {} s", static_cast<long long>(silent)));
        return true;
    }

    void pingNow() {
        enqueue("ping\r\n", true);
        firstPing = false;
        schedulePing();
    }

    void stopPing() {
        ++pingGeneration;
        if (pingTimer) pingTimer->cancel();
    }

    // ------------------------------------------------------------------ writing
    std::error_code writeDirect(const char* data, std::size_t size) {
        std::error_code ec;
        if (!stream || !stream->lowest_layer().is_open()) return asio::error::not_connected;
        withStream([&](auto& s) { asio::write(s, asio::buffer(data, size), ec); });
        return ec;
    }

    // I/O thread: adds a line to the queue and starts writing when no write is in flight.
    void enqueue(std::string data, bool ping, bool counted = false) {
        if (shuttingDown || !stream || !stream->lowest_layer().is_open()) {
            if (counted) written(data.size());
            return;
        }
        const bool idle = writeQueue.empty();
        writeQueue.push_back(Outgoing{std::move(data), ping, counted});
        if (idle) writeNext();
    }

    // Any thread: `size` bytes of counted lines were written or dropped.
    void written(std::size_t size) {
        unwritten -= size;
        if (drainWaiters.load() > 0) wakeDrainWaiters();
    }

    void wakeDrainWaiters() {
        { std::lock_guard lk(drainMu); }
        drainCv.notify_all();
    }

    void writeNext() {
        // A deque keeps its elements in place while others are added, so the buffer stays valid
        // until the write completes.
        withStream([this](auto& s) {
            asio::async_write(s, asio::buffer(writeQueue.front().data),
                              [this](std::error_code ec, std::size_t) { onWritten(ec); });
        });
    }

    void onWritten(std::error_code ec) {
        if (ec) {
            const bool ping = writeQueue.front().ping;
            std::size_t dropped = 0;
            for (const auto& o : writeQueue)
                if (o.counted) dropped += o.data.size();
            writeQueue.clear();
            if (dropped > 0) written(dropped);
            disconnect(ping ? "Error during ping: " + ec.message() : std::string("Error during send"));
            return;
        }
        if (writeQueue.front().counted) written(writeQueue.front().data.size());
        writeQueue.pop_front();
        if (!writeQueue.empty()) writeNext();
    }

    // Any thread: hands a line to the I/O thread and returns at once. Before the I/O loop runs,
    // the connecting thread (the stream's owner then) writes it directly. False when the
    // connection has ended.
    bool send(std::string data) {
        if (onOwnerThread()) {
            if (!loopRunning) return !writeDirect(data.data(), data.size());
            if (shuttingDown) return false;
            unwritten += data.size();
            enqueue(std::move(data), false, true);
            return true;
        }
        if (shuttingDown) return false;
        const std::size_t size = data.size();
        unwritten += size;
        if (runOnIo([this, d = std::move(data)]() mutable { enqueue(std::move(d), false, true); }))
            return true;
        written(size);
        return false;
    }

    bool waitUntilWritten(std::size_t limit, std::chrono::milliseconds timeout) {
        std::unique_lock lk(drainMu);
        ++drainWaiters;
        try {
            interruptibleWait(drainCv, lk, timeout,
                              [&] { return unwritten.load() <= limit || shuttingDown; });
        } catch (...) {
            --drainWaiters;
            throw;
        }
        --drainWaiters;
        return unwritten.load() <= limit;
    }

    // ------------------------------------------------------------------ disconnecting
    void disconnect(const std::string& reason, bool noCallback = false) {
        std::shared_ptr<const Callback> cb;
        {
            std::lock_guard lk(mu);
            if (!disconnectCalled) {
                disconnectCalled = true;
                disconnectReason = reason;
            }
            cb = std::move(callback);
            callback.reset();
        }
        // Lines still buffered in the reader are not handed on after this point.
        shuttingDown = true;
        wakeDrainWaiters();
        if (!noCallback && cb && *cb) (*cb)("_disconnected_");

        shutdownFd();
        if (onOwnerThread()) {
            closeStream();
            stopPing();
        } else {
            // When the loop has ended the I/O thread has closed the stream already (or will).
            runOnIo([this] {
                closeStream();
                stopPing();
            });
        }
    }

    void releaseThreads() {
        std::lock_guard lk(threadsMu);
        if (!watcher.joinable()) return;
        if (onOwnThread()) {
            watcher.detach();
        } else {
            watcher.join();
        }
    }

    // ------------------------------------------------------------------ raw mode
    void requireRaw(const char* what) const {
        if (!raw) throw RuntimeError(std::string(what) + " is only for raw connections");
    }

    std::size_t readRawChunk(char* buf, std::size_t max, Clock::time_point deadline) {
        for (;;) {
            bool timedOut = false;
            std::error_code ec;
            std::size_t n = readSome(buf, max, deadline, timedOut, ec);
            if (timedOut) throw OSError("Read from " + endpointText(host, port) + " timed out");
            if (ec) throw OSError("Error during read: " + ec.message());
            if (n > 0 && rawSkipLF) {
                rawSkipLF = false;
                if (buf[0] == '\n') {
                    std::memmove(buf, buf + 1, n - 1);
                    if (--n == 0) continue;
                }
            }
            return n;
        }
    }

    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        if (!rawPending.empty()) {
            splitter.feed(rawPending);
            rawPending.clear();
        }
        for (;;) {
            if (auto line = splitter.next()) {
                if (line->oversized) {
                    throw OSError("Line too long from server: " + line->text + "... (" +
                                  std::to_string(line->length) + " bytes)");
                }
                return std::move(line->text);
            }
            if (rawEof) return std::nullopt;
            const std::size_t n = readRawChunk(readBuf.data(), readBuf.size(), deadline);
            if (n == 0) {
                rawEof = true;
                splitter.finish();
                continue;
            }
            splitter.feed(std::string_view(readBuf.data(), n));
        }
    }

    std::size_t readBytes(char* buf, std::size_t max, std::chrono::milliseconds timeout) {
        if (max == 0) return 0;
        bool skip = false;
        rawPending += splitter.takeRest(&skip);
        if (skip) rawSkipLF = true;
        if (!rawPending.empty()) {
            const std::size_t k = std::min(max, rawPending.size());
            std::memcpy(buf, rawPending.data(), k);
            rawPending.erase(0, k);
            return k;
        }
        if (rawEof) return 0;
        const std::size_t n = readRawChunk(buf, max, Clock::now() + timeout);
        if (n == 0) rawEof = true;
        return n;
    }

    void writeRaw(const char* data, std::size_t size) {
        if (const std::error_code ec = writeDirect(data, size))
            throw OSError("Error during send: " + ec.message());
    }
};

// ---------------------------------------------------------------------- public interface

TeamTalkServerConnection::TeamTalkServerConnection(void* parent, std::string shortname, std::string host,
                                                   int port, bool encrypted, Callback callback)
    : TeamTalkServerConnection(parent, std::move(shortname), std::move(host), port, encrypted,
                               std::move(callback), false) {}

TeamTalkServerConnection::TeamTalkServerConnection(void* parent, std::string shortname, std::string host,
                                                   int port, bool encrypted, Callback callback, bool raw)
    : impl_(std::make_shared<Impl>(parent, std::move(shortname), std::move(host), port, encrypted,
                                   std::move(callback), raw)) {}

TeamTalkServerConnection::~TeamTalkServerConnection() {
    impl_->disconnect("", true);
    impl_->releaseThreads();
}

void TeamTalkServerConnection::connect() {
    impl_->connect();
}

bool TeamTalkServerConnection::send(std::string_view line) {
    std::string data = utf8Repair(rstripView(line));
    data += "\r\n";
    if (!impl_->send(std::move(data))) {
        impl_->disconnect("Error during send", false);
        return false;
    }
    return true;
}

void TeamTalkServerConnection::disconnect(const std::string& reason, bool noCallback) {
    impl_->disconnect(reason, noCallback);
}

void TeamTalkServerConnection::terminate() {
    impl_->shuttingDown = true;
    impl_->runOnIo([impl = impl_.get()] { impl->stopPing(); });
}

bool TeamTalkServerConnection::threadEnding() const {
    return impl_->shuttingDown;
}

std::string TeamTalkServerConnection::threadName(const std::string& role) const {
    return impl_->threadName(role);
}

std::unique_ptr<TeamTalkServerConnection> TeamTalkServerConnection::dup() const {
    std::unique_ptr<TeamTalkServerConnection> copy(new TeamTalkServerConnection(
        impl_->parent, impl_->shortname, impl_->host, impl_->port, impl_->encrypted, nullptr, true));
    copy->impl_->timeouts = impl_->timeouts;
    return copy;
}

void TeamTalkServerConnection::setOnOversizedLine(OversizedCallback callback) {
    impl_->onOversized = std::move(callback);
}

void TeamTalkServerConnection::setTimeouts(const Timeouts& timeouts) {
    impl_->timeouts = timeouts;
}

void* TeamTalkServerConnection::parent() const {
    return impl_->parent;
}
const std::string& TeamTalkServerConnection::shortname() const {
    return impl_->shortname;
}
const std::string& TeamTalkServerConnection::host() const {
    return impl_->host;
}
int TeamTalkServerConnection::port() const {
    return impl_->port;
}
bool TeamTalkServerConnection::encrypted() const {
    return impl_->encrypted;
}
bool TeamTalkServerConnection::raw() const {
    return impl_->raw;
}

std::string TeamTalkServerConnection::state() const {
    std::lock_guard lk(impl_->mu);
    return impl_->state;
}

std::string TeamTalkServerConnection::disconnectReason() const {
    std::lock_guard lk(impl_->mu);
    return impl_->disconnectReason;
}

AttrDict TeamTalkServerConnection::welcomeParms() const {
    std::lock_guard lk(impl_->mu);
    return impl_->welcomeParms;
}

std::string TeamTalkServerConnection::systemId() const {
    std::lock_guard lk(impl_->mu);
    return impl_->systemId;
}

std::string TeamTalkServerConnection::userid() const {
    std::lock_guard lk(impl_->mu);
    return impl_->userid;
}

std::string TeamTalkServerConnection::protocol() const {
    std::lock_guard lk(impl_->mu);
    return impl_->protocol;
}

std::size_t TeamTalkServerConnection::unwrittenBytes() const {
    return impl_->unwritten.load();
}

bool TeamTalkServerConnection::waitUntilWritten(std::size_t limit, std::chrono::milliseconds timeout) {
    if (impl_->onOwnThread()) return impl_->unwritten.load() <= limit;
    return impl_->waitUntilWritten(limit, timeout);
}

std::string TeamTalkServerConnection::remoteAddress() const {
    std::lock_guard lk(impl_->mu);
    return impl_->remoteAddress;
}

int TeamTalkServerConnection::usertimeout() const {
    return impl_->usertimeout;
}
void TeamTalkServerConnection::setUsertimeout(int seconds) {
    impl_->usertimeout = seconds;
}

void TeamTalkServerConnection::watchForSilence(bool on) {
    if (!on) {
        impl_->watchSilence = false;
        return;
    }
    // The silence is counted from now (lastRead belongs to the I/O thread).
    impl_->runOnIo([impl = impl_.get()] {
        impl->lastRead = Clock::now();
        impl->watchSilence = true;
    });
}

void TeamTalkServerConnection::resetPing() {
    impl_->runOnIo([impl = impl_.get()] {
        if (impl->pingTimer && !impl->shuttingDown) impl->pingNow();
    });
}

double TeamTalkServerConnection::pingInterval(double t, bool firstPing) {
    double interval;
    if (t <= 15) {
        interval = std::max(t * 0.25, 0.3);
    } else if (t <= 30) {
        interval = t * 0.3125;
    } else if (t <= 60) {
        interval = t * 0.5;
    } else if (t <= 90) {
        interval = t * 0.625;
    } else {
        interval = t * 0.75;
    }
    return firstPing ? std::min(interval, 5.0) : interval;
}

void TeamTalkServerConnection::sendRaw(std::string_view line) {
    impl_->requireRaw("sendRaw");
    std::string data(line);
    data += "\r\n";
    impl_->writeRaw(data.data(), data.size());
}

std::optional<std::string> TeamTalkServerConnection::readLine(std::chrono::milliseconds timeout) {
    impl_->requireRaw("readLine");
    return impl_->readLine(timeout);
}

std::size_t TeamTalkServerConnection::readBytes(char* buf, std::size_t max,
                                                std::chrono::milliseconds timeout) {
    impl_->requireRaw("readBytes");
    return impl_->readBytes(buf, max, timeout);
}

void TeamTalkServerConnection::writeBytes(const char* data, std::size_t size) {
    impl_->requireRaw("writeBytes");
    impl_->writeRaw(data, size);
}

}  // namespace orvane
