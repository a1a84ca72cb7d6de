// TeamTalkServerConnection: one TCP (optionally TLS) connection to one TeamTalk server.
//
// connect() makes the connection, reads and checks the server's first line (the welcome line) and
// then starts the connection's one I/O thread ("watcher"). That thread alone uses the stream: it
// runs an Asio loop that reads and hands every inbound line to the owner's callback, writes the
// queued lines one after another, and pings the server from a timer so that it does not time the
// client out. send() may be called from any thread and never waits for the I/O thread: the line
// is queued and the call returns. disconnect() ends the connection from any thread and reports
// "_disconnected_" at most once.
//
// A raw duplicate (dup()) is used by file transfers: it connects and checks the welcome line, has
// no threads and no callback, and is read and written directly on the calling thread.
//
// Do not destroy a connection while holding a lock that its callback takes: the destructor waits
// for the I/O thread (unless it runs on that thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/attrdict.h"

namespace orvane {

class TeamTalkServerConnection {
  public:
    using Callback = std::function<void(const std::string&)>;
    // Receives the start (valid UTF-8) and the full length in bytes of an inbound line that was too
    // long to keep (see LineSplitter); runs on the reader thread.
    using OversizedCallback = std::function<void(const std::string& start, std::size_t length)>;

    static constexpr int kDefaultPort = 10333;

    struct Timeouts {
        std::chrono::milliseconds connect{10000};  // TCP connection plus TLS handshake
        std::chrono::milliseconds welcome{20000};  // the server's first line
    };

    // `parent` is informational only. A port of 0 means 10333. Nothing happens on the network
    // until connect().
    TeamTalkServerConnection(void* parent, std::string shortname, std::string host, int port, bool encrypted,
                             Callback callback);
    ~TeamTalkServerConnection();
    TeamTalkServerConnection(const TeamTalkServerConnection&) = delete;
    TeamTalkServerConnection& operator=(const TeamTalkServerConnection&) = delete;

    // Makes the connection and reads the welcome line; returns when the connection is ready.
    // Raises OSError when the TCP connection or the TLS handshake fails or times out (no callback),
    // and after reporting "_connected_" and "_disconnected_" when the welcome line is missing or
    // wrong. Call once per object.
    void connect();

    // Queues one command line: trailing white space removed, CR LF appended, written whole and in
    // order. Returns false (after disconnect("Error during send")) when the connection has ended; a
    // queued write that fails later ends the connection with the reason "Error during send".
    bool send(std::string_view line);

    // Bytes of lines given to send() that are not yet written to the stream (once the connection
    // has ended the count means nothing). send() never waits; a thread that sends many lines keeps
    // this backlog bounded with waitUntilWritten.
    std::size_t unwrittenBytes() const;
    // Waits until at most `limit` bytes are unwritten, the connection ends, or `timeout` passes;
    // true when the backlog is at or below the limit. On the command thread Ctrl+C ends the wait
    // (KeyboardInterrupt). On the I/O thread it does not wait (nothing would be written meanwhile).
    bool waitUntilWritten(std::size_t limit, std::chrono::milliseconds timeout);

    // Ends the connection; safe from any thread, several at once, and from inside the callback.
    // The reason of the first call is kept; "_disconnected_" is reported at most once, and not at
    // all when the first call asks for noCallback.
    void disconnect(const std::string& reason = "", bool noCallback = false);
    // Marks the connection as ending: pings stop, and the next inbound line ends the connection.
    void terminate();
    bool threadEnding() const;

    // "<shortname>_<role>_<suffix>"; the I/O thread is the "watcher".
    std::string threadName(const std::string& role) const;

    // A new unconnected raw connection to the same server (same owner, names and encryption), with
    // no callback and no threads.
    std::unique_ptr<TeamTalkServerConnection> dup() const;

    // Must be set before connect().
    void setOnOversizedLine(OversizedCallback callback);
    // Must be set before connect(); dup() copies them.
    void setTimeouts(const Timeouts& timeouts);

    void* parent() const;
    const std::string& shortname() const;
    const std::string& host() const;
    int port() const;
    bool encrypted() const;
    bool raw() const;
    std::string state() const;
    std::string disconnectReason() const;
    // From the welcome line (empty before it was read).
    AttrDict welcomeParms() const;
    std::string systemId() const;
    std::string userid() const;
    std::string protocol() const;
    // The address of the server's end of the connection once connected ("" before).
    std::string remoteAddress() const;

    // The server's user time-out in seconds; sets the ping interval. The owner lowers it from a
    // server update and then calls resetPing().
    int usertimeout() const;
    void setUsertimeout(int seconds);
    // Pings at once and then at the current interval.
    void resetPing();
    // With `on`, a connection that receives nothing for three ping intervals ends with the reason
    // "No answer from the server for <n> s" (the owner turns this on once logged in).
    void watchForSilence(bool on);

    // Seconds between pings for a user time-out of `usertimeout` seconds; before the first ping
    // the interval is at most 5 seconds.
    static double pingInterval(double usertimeout, bool firstPing = false);

    // Raw mode (a dup() after connect()); everything runs on the calling thread.
    // Writes `line` plus CR LF; raises OSError on failure.
    void sendRaw(std::string_view line);
    // The next line with its "\n" ending (repaired UTF-8); nothing at the end of the stream.
    // Raises OSError on a time-out, a read error or a line longer than 4 MiB.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Up to `max` bytes as they arrive (bytes left over from line reading first); 0 at the end of
    // the stream. Raises OSError on a time-out or a read error.
    std::size_t readBytes(char* buf, std::size_t max, std::chrono::milliseconds timeout);
    // Writes all bytes; raises OSError on failure.
    void writeBytes(const char* data, std::size_t size);

    struct Impl;

  private:
    TeamTalkServerConnection(void* parent, std::string shortname, std::string host, int port, bool encrypted,
                             Callback callback, bool raw);
    std::shared_ptr<Impl> impl_;
};

// Scoped use of a connection (used for raw duplicates): connects on construction; disconnects
// and then terminates on destruction, normally or by an error.
class ScopedConnection {
  public:
    explicit ScopedConnection(TeamTalkServerConnection& conn) : conn_(conn) {
        try {
            conn_.connect();
        } catch (...) {
            release();
            throw;
        }
    }
    ~ScopedConnection() { release(); }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    TeamTalkServerConnection* operator->() const { return &conn_; }
    TeamTalkServerConnection& operator*() const { return conn_; }

  private:
    void release() {
        conn_.disconnect();
        conn_.terminate();
    }
    TeamTalkServerConnection& conn_;
};

}  // namespace orvane
