// TeamtalkServer: the program's object for one defined server. It owns at most one connection at
// a time, tracks the connection and login state, logs in (in the background and with automatic
// reconnection when asked), numbers and sends commands, waits for or collects their replies, and
// dispatches every inbound line to an event handler that keeps the server model and reports
// what changed. All its text goes through two output functions the application supplies.
//
// Threads: the connection's I/O thread reads each line and dispatches it here (model update and
// report); the server's event worker then runs the slow part of the event (the application's
// triggers and plug-ins), and also runs background logins and reconnections. Commands run on the
// command thread or on the worker.
//
// Locks, in order: a thread that holds one of them may take only locks listed after it.
//   1. cmdMutex_      one waited command at a time; held across the wait for its reply.
//   2. loginMutex_    one login attempt at a time.
//   3. modelMutex_    (lockModel()) the model (info, channels, users, files, me, loginParms,
//                     systemId, logintime) and the reply-collection state; recursive; held for
//                     each dispatch and by readers for each multi-step read, never while waiting
//                     for a reply. Output made while a thread holds it is kept and written once
//                     that thread lets go of it, so no text is printed under it.
//   4. connMutex_, snapshotMutex_, the worker's queue lock, the signals' locks and the
//      connection's own locks: leaves, nothing is called while holding them.
// A waited command must not be issued on the connection's I/O thread: the reply could not be
// read while it waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tsl/ordered_map.h>

#include "protocol/attrdict.h"
#include "protocol/parmline.h"
#include "server/event_worker.h"
#include "server/server_state.h"
#include "server/services.h"
#include "server/signal_event.h"

namespace orvane {

class TeamTalkServerConnection;
class TTParms;

using UserPtr = std::shared_ptr<AttrDict>;
template <class V>
using OrderedMap = tsl::ordered_map<std::string, V>;

// Names for one examined bit in a change report: a single text means an empty off name.
struct BitName {
    std::string off;
    std::string on;
    BitName(const char* single) : on(single) {}             // NOLINT: a single text is the on name
    BitName(std::string single) : on(std::move(single)) {}  // NOLINT
    BitName(std::string offName, std::string onName) : off(std::move(offName)), on(std::move(onName)) {}
};

struct CollectedBits {
    std::uint32_t mask = 0;  // n low bits set
    std::uint32_t old = 0;
    std::uint32_t nw = 0;
    int count = 0;
};

class TeamtalkServer;

// A hold on a server's model lock (see lockModel()). Output the holding thread makes meanwhile (its
// reports, and any message of the program) is written when its outermost hold ends, after the
// lock is released (see support/held_output.h).
class ModelLock {
  public:
    explicit ModelLock(const TeamtalkServer& server);
    ~ModelLock();
    ModelLock(ModelLock&& other) noexcept;
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;
    ModelLock& operator=(ModelLock&&) = delete;
    // Ends the hold early (and writes the kept reports when it was the outermost one).
    void unlock();

  private:
    const TeamtalkServer* server_;
};
// Every inbound keyword that has an event handler. To handle a new event, add its keyword here
// and write TeamtalkServer::event_<keyword> in events.cpp.
#define ORVANE_SERVER_EVENTS(X) \
    X(_connected_)              \
    X(_disconnected_)           \
    X(begin)                    \
    X(end)                      \
    X(welcome)                  \
    X(ok)                       \
    X(accepted)                 \
    X(loggedin)                 \
    X(serverupdate)             \
    X(addchannel)               \
    X(removechannel)            \
    X(updatechannel)            \
    X(adduser)                  \
    X(removeuser)               \
    X(loggedout)                \
    X(updateuser)               \
    X(messagedeliver)           \
    X(joined)                   \
    X(left)                     \
    X(addfile)                  \
    X(removefile)               \
    X(kicked)                   \
    X(stats)                    \
    X(useraccount)              \
    X(userbanned)               \
    X(pong)                     \
    X(error)

class TeamtalkServer : public std::enable_shared_from_this<TeamtalkServer> {
  public:
    static constexpr int kMaxID = 127;
    // A received line with more parameters is refused ("Invalid line: ..."): no TeamTalk line has
    // more than a few dozen, and a hostile one of 100,000 would cost far more memory than its size.
    static constexpr std::size_t kMaxParameters = 1000;

    TeamtalkServer(std::string host, std::optional<int> tcpport, std::string shortname, AttrDict loginParms,
                   ServicesPtr services);
    virtual ~TeamtalkServer();
    TeamtalkServer(const TeamtalkServer&) = delete;
    TeamtalkServer& operator=(const TeamtalkServer&) = delete;

    // ---- configuration ----
    std::string host;
    std::optional<int> tcpport;
    std::string shortname;
    std::atomic<bool> encrypted{false};
    std::atomic<int> autoLogin{0};
    std::atomic<bool> manualCM{false};
    // Login and post-login settings, names lower case. Guarded by the model lock.
    AttrDict loginParms;

    // ---- state ----
    ServerState state() const;
    void setState(ServerState s);
    // True exactly while the state is loggedIn.
    bool loggedIn() const { return state() == ServerState::loggedIn; }
    // The connection's own state name, or "" when there is no connection.
    std::string connectionState() const;
    std::shared_ptr<TeamTalkServerConnection> connection() const;
    // Why the last connection attempt failed ("" after a success).
    std::string lastConnectError() const;
    std::optional<std::string> systemId;  // model lock
    std::optional<double> logintime;      // model lock

    const ServerServices& services() const { return *services_; }
    // Monotonic seconds from the services' clock.
    double now() const { return services_->now(); }

    // ---- the model (read and write under lockModel()) ----
    ModelLock lockModel() const;
    AttrDict info;
    OrderedMap<AttrDict> channels;
    OrderedMap<UserPtr> users;
    OrderedMap<AttrDict> files;
    UserPtr me;  // the own user record; may be null before the welcome line
    // The message of the day with the protocol's escapes resolved once (info holds it as split).
    std::string motd;

    SignalEvent ev_loggedIn, ev_loggedOut, ev_idblockDone;
    int curID = 0;               // model lock
    std::atomic<int> waitID{0};  // written under the model lock; read anywhere

    // ---- operations ----
    // With `report`, a failure is reported with its reason (once while it stays the same).
    bool connect(bool retry = false, bool report = true);
    bool login(bool background = false);
    // The login a person asks for: one attempt in the foreground, which reports why it failed;
    // a server that logs in by itself then goes on trying in the background.
    bool loginOnce();
    bool logout();
    void disconnect();
    void terminate();
    // Sends one line without id and without waiting. Fails with OSError "Not connected" or
    // "Connection lost".
    void send(const std::string& line);
    void send(const ParmLine& line) { send(line.line()); }
    void send(const TTParms& line);
    // Sends a numbered command and waits (8 s) for its reply block; with returnResults the reply's
    // lines are returned instead of dispatched.
    std::vector<ParmLine> sendWithWait(const std::string& line, bool returnResults = false);
    std::vector<ParmLine> sendWithWait(const ParmLine& line, bool returnResults = false) {
        return sendWithWait(line.line(), returnResults);
    }
    std::vector<ParmLine> sendWithWait(const TTParms& line, bool returnResults = false);
    // Handles one inbound text (the connection's callback): updates the model and reports under the
    // model lock, then hands the event to hookEvents(after) outside it.
    void processLine(const std::string& line);
    // Runs a job on this server's event worker (in order with the events' after-dispatch work);
    // false when the server is being removed.
    bool runOnWorker(EventWorker::Job job);
    bool onWorkerThread() const { return worker_.onWorkerThread(); }
    // Jobs waiting for the worker (benchmarks).
    std::size_t workerPending() const { return worker_.pending(); }
    // The path of the channel the own user is in, as the last dispatch left it ("" when none);
    // kept apart from the model so the prompt can show it without the model lock.
    std::string promptChannel() const;
    // The own user record's address ("ipaddr") as the last dispatch left it ("" when there is no
    // own record or it has none); kept apart from the model like promptChannel.
    std::string ownAddress() const;
    // Called before and after each dispatched event, with no lock held; the application overrides
    // it. After dispatch the line is not used again: the hook may keep it (move from it).
    virtual void hookEvents(ParmLine& line, bool afterDispatch);
    void output(const std::string& line, bool raw = false, bool fromEvent = false);
    virtual void outputFromEvent(const std::string& line, bool raw = false);
    virtual void errorFromEvent(const std::string& line, bool raw = false);
    bool waitOn(SignalEvent& signal, double timeout = 5.0);

    // ---- file transfer (file_transfer.cpp); on the command thread, never the I/O thread ----
    // With a folder in localPath: downloads the file record's file there, under localName or a free
    // local name made from its filename, and answers true. With localPath and localName both absent:
    // answers whether the file can still be downloaded, without transferring any of it. Failures are
    // CommandError with the text to show (connection failures OSError).
    bool getFile(const AttrDict& file, const std::optional<std::string>& localPath = std::nullopt,
                 const std::optional<std::string>& localName = std::nullopt);
    // Uploads a local file to channel chanid (default: the own user's channel) under remoteName
    // (default: a name free in that channel made from the local file's name).
    void sendFile(const std::string& localPath, const std::optional<std::string>& remoteName = std::nullopt,
                  const std::optional<std::string>& chanid = std::nullopt);

    // Adds the private and channel message rights for servers older than 5.15.
    std::string adjustedUserRights(const std::string& rights) const;
    long long adjustedUserRights(long long rights) const;
    static std::string comparableVersion(const std::string& version);

    // ---- change reports and display names ----
    // Merges newParms into record; unless silent, reports what changed under the category.
    void updateParms(const std::string& category, AttrDict& record, const AttrDict& newParms,
                     bool silent = false, const std::vector<std::string>& preserve = {});
    void includeUpdate(std::vector<std::string>& items, const std::string& name, const std::string& oldValue,
                       const std::string& newValue) const;
    void doStatus(std::vector<std::string>& items, AttrDict& record, const AttrDict& oldRecord) const;
    static std::vector<std::string> doFlagBits(std::uint32_t oldValue, std::uint32_t newValue,
                                               std::uint32_t bits = 0,
                                               const std::vector<BitName>& names = {});
    static CollectedBits collectBits(std::uint32_t bits, std::uint32_t oldValue, std::uint32_t newValue);
    static std::string secsToTime(double seconds, bool days = false);
    static std::string secsToTime(const std::string& seconds, bool days = false);
    static std::vector<std::string> subBitNames();
    // Flags: "d" details, "t" user type, "n" no length limit, "c" client name.
    std::string nonEmptyNickname(const AttrDict& user, std::string flags = "", bool forceDetails = false,
                                 bool includeUserType = false, bool noLimit = false) const;
    std::string nonEmptyNickname(const std::string& userid, std::string flags = "", bool forceDetails = false,
                                 bool includeUserType = false, bool noLimit = false) const;
    // The channel's path ("the root channel" for "/"); fails with KeyError for an unknown id.
    std::string channelname(const std::string& id, bool isRawName = false,
                            bool preserveRootName = false) const;
    std::optional<std::string> formattedMessage(const AttrDict& parms) const;
    static std::pair<std::string, std::string> addrAndPort(const std::string& udpaddr);
    std::string makeTTString(const AttrDict* userInfo = nullptr,
                             std::optional<std::string> cid = std::nullopt,
                             std::optional<std::string> verGiven = std::nullopt) const;
    std::string makeURLString(const AttrDict* userInfo = nullptr,
                              std::optional<std::string> cid = std::nullopt) const;

    // ---- summaries ----
    // Standard set of summary flag letters; fails with ValueError "Unrecognized flag or flags: ...".
    static std::set<char> standardizeSummaryFlags(const std::string& flags);
    std::vector<UserPtr> applySummaryFlags(const std::vector<UserPtr>& users,
                                           const std::set<char>& flags) const;
    void summarizeChannels(const std::string& flags = "a");
    // proto: nullopt all users, -1 all but packet protocol 0, else that packet protocol.
    void summarizeVersions(std::optional<int> proto = std::nullopt);
    // "loggingIn/connected" and the like, for servers that are not logged in.
    std::string stateText() const;

    // The rights warnings for the own record.
    void reportRightsIssues();

    // ---- event handlers (keyword -> handler), answer true when they reported the event ----
    // One handler per keyword of ORVANE_SERVER_EVENTS (below): keyword k is handled by event_k,
    // written in events.cpp; the list also makes the dispatch table there.
    using Handler = bool (TeamtalkServer::*)(AttrDict& parms);
    static const Handler* findHandler(const std::string& keyword);

#define ORVANE_DECLARE_EVENT(keyword) bool event_##keyword(AttrDict& p);
    ORVANE_SERVER_EVENTS(ORVANE_DECLARE_EVENT)
#undef ORVANE_DECLARE_EVENT

    // The line this thread is dispatching on this server (null outside a dispatch).
    const ParmLine* dispatchingLine() const;

    // Sets the signal; under the model lock, only once the lock is let go and the reports made
    // under it are written.
    void raise(SignalEvent& signal);

  private:
    friend class ModelLock;
    void updatePromptChannel();
    void keepMotd(const AttrDict& parms);
    bool loginNow(bool retryConnect);
    void retryLoginLater();
    void reportFailure(const std::string& reason);
    void scheduleReconnect();
    void clearObject();
    void retire(std::shared_ptr<TeamTalkServerConnection> conn);
    bool webLoginAdjust(AttrDict& parms);
    void sendInitialStatus();
    void sendInitialChannel();
    void onOversizedLine(const std::string& start, std::size_t length);
    UserPtr userRecord(const std::string& userid, bool create);

    const ServicesPtr services_;
    mutable std::recursive_mutex modelMutex_;
    mutable std::mutex connMutex_;  // guards conn_
    std::shared_ptr<TeamTalkServerConnection> conn_;
    std::string lastConnectError_;     // connMutex_
    std::string lastReportedFailure_;  // connMutex_: the last reason reported, cleared on success
    std::mutex cmdMutex_;              // one waited command at a time
    std::mutex loginMutex_;            // only one login attempt at a time
    std::atomic<int> state_{ServerState::disconnected};
    // Reply collection (model lock): 0 none, 1 waiting for begin, 2 inside the block.
    int collectState_ = 0;
    std::vector<ParmLine> collection_;
    std::atomic<bool> terminated_{false};
    SignalEvent terminateSignal_;  // wakes retry and reconnect sleeps
    // Ends a login's wait: set by its "ok" or "error" and by the end of the connection.
    SignalEvent loginEnded_;
    bool loginAnswered_ = false;        // model lock: the "ok" or "error" of the login came
    mutable std::mutex snapshotMutex_;  // guards promptChannel_ and ownAddress_
    std::string promptChannel_;
    std::string ownAddress_;
    EventWorker worker_;
};

}  // namespace orvane
