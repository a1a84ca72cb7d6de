/*
 * Runs the server object's life. It opens a connection whose reader feeds each received line to
 * processLine, logs in with the configured parameters, sends commands, and tears everything down
 * on disconnect. A command can optionally wait for the id-tagged begin and end block that answers
 * it. The model is guarded by a per-server lock, ModelLock, which counts nesting per thread and
 * defers output and signal raises made under it until release. The connection pointer and error
 * texts have their own mutex, and the prompt snapshot another, so readers need not take the model
 * lock. Reconnection and background logins run as worker jobs holding weak references, so a
 * dropped server ends them.
 */
#include "server/teamtalk_server.h"
#include "support/text.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "protocol/connection.h"
#include "protocol/linereader.h"
#include "protocol/ttparms.h"
#include "server/http.h"
#include "support/errors.h"
#include "support/held_output.h"
#include "support/utils.h"

namespace orvane {

namespace {

// The model locks this thread holds (usually none or one entry), and the line it dispatches.
struct HeldModel {
    // The server whose model mutex this entry counts.
    const TeamtalkServer* server;
    // Number of ModelLocks this thread holds on that server; the entry is removed when it drops to
    // zero.
    int depth;
    // The line processLine is dispatching under this lock, read back by dispatchingLine; null at
    // other times.
    const ParmLine* dispatching;
};
// Per thread, so one thread's nesting counts and dispatch marks never mix with another's.
thread_local std::vector<HeldModel> t_held;

// Null when this thread holds no model lock of s.
HeldModel* heldEntry(const TeamtalkServer* s) {
    for (auto& h : t_held)
        if (h.server == s) return &h;
    return nullptr;
}

// Set while this thread dispatches a line of that server (a waited command from here would wait
// for a reply that only this thread can read).
thread_local const TeamtalkServer* t_dispatching = nullptr;

}  // namespace

// ---- the model lock ----

ModelLock::ModelLock(const TeamtalkServer& server) : server_(&server) {
    // The mutex is taken first, because the thread-local bookkeeping below is only valid once it
    // is owned.
    server.modelMutex_.lock();
    holdOutput();
    if (HeldModel* h = heldEntry(server_)) {
        ++h->depth;
    } else {
        t_held.push_back(HeldModel{server_, 1, nullptr});
    }
}

// The moved-from lock gives up its server, so its destructor unlocks nothing. The mutex and the
// bookkeeping stay with the new object.
ModelLock::ModelLock(ModelLock&& other) noexcept : server_(other.server_) {
    other.server_ = nullptr;
}

ModelLock::~ModelLock() {
    unlock();
}

// server_ is cleared first, so a second call, or the destructor after an explicit unlock, does
// nothing.
void ModelLock::unlock() {
    if (!server_) return;
    const TeamtalkServer* s = server_;
    server_ = nullptr;
    for (auto it = t_held.begin(); it != t_held.end(); ++it) {
        if (it->server != s) continue;
        if (--it->depth == 0) t_held.erase(it);
        break;
    }
    // Held output and wake-ups are taken out before the mutex is freed and run after it. Writers
    // and waiters therefore run without the model lock.
    HeldWork kept = releaseOutput();
    s->modelMutex_.unlock();
    kept.run();
}

// The worker is named after the short name, or after the host when there is none. Its failure
// callback reports through errorFromEvent. Missing services are replaced by a default set.
TeamtalkServer::TeamtalkServer(std::string host_, std::optional<int> tcpport_, std::string shortname_,
                               AttrDict loginParms_, ServicesPtr services)
    : host(std::move(host_)),
      tcpport(tcpport_),
      shortname(std::move(shortname_)),
      loginParms(std::move(loginParms_)),
      services_(services ? std::move(services) : std::make_shared<const ServerServices>()),
      worker_((shortname.empty() ? host : shortname) + "_worker",
              [this](const std::string& failure) { errorFromEvent("Event worker failure: " + failure); }) {
    // shortname prefixes every report, so an empty one becomes the host.
    if (shortname.empty()) shortname = host;
    // clientname and version always come from the services, overriding whatever loginParms held.
    loginParms.set("clientname", services_->programName + " (" + services_->platform + ")");
    loginParms.set("version", services_->version);
    // udpport defaults to the TCP port, and is absent when that is absent. nickname defaults to
    // empty.
    if (!loginParms.contains("udpport"))
        loginParms.set("udpport",
                       tcpport ? std::optional<std::string>(std::to_string(*tcpport)) : std::nullopt);
    if (!loginParms.contains("nickname")) loginParms.set("nickname", std::string());
}

// Marks the server ended and wakes any retry wait before stopping the worker, so a job sleeping on
// terminateSignal_ returns. The connection is then taken out under connMutex_, disconnected and
// terminated, and destroyed on its own thread by retire.
TeamtalkServer::~TeamtalkServer() {
    terminated_ = true;
    terminateSignal_.set();
    worker_.stop();
    std::shared_ptr<TeamTalkServerConnection> conn;
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        conn = std::move(conn_);
    }
    if (conn) {
        conn->disconnect("", true);
        conn->terminate();
        retire(std::move(conn));
    }
}

// ---- state ----

ServerState TeamtalkServer::state() const {
    // state_ holds the enum's integer atomically, so reading it needs no lock.
    return ServerState(static_cast<ServerState::Value>(state_.load()));
}

// The listener runs on every call, including one that sets the same state again.
void TeamtalkServer::setState(ServerState s) {
    state_ = s.value();
    if (services_->stateListener) services_->stateListener();
}

std::string TeamtalkServer::lastConnectError() const {
    std::lock_guard<std::mutex> lock(connMutex_);
    return lastConnectError_;
}

// Empty when there is no connection. The connection is fetched under connMutex_ but asked for its
// state after that lock is released.
std::string TeamtalkServer::connectionState() const {
    auto c = connection();
    return c ? c->state() : std::string();
}

std::shared_ptr<TeamTalkServerConnection> TeamtalkServer::connection() const {
    std::lock_guard<std::mutex> lock(connMutex_);
    return conn_;
}

ModelLock TeamtalkServer::lockModel() const {
    return ModelLock(*this);
}

// A copy taken under the snapshot mutex, so the prompt can be read without the model lock.
std::string TeamtalkServer::promptChannel() const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return promptChannel_;
}

std::string TeamtalkServer::ownAddress() const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return ownAddress_;
}

// Model lock held.
void TeamtalkServer::updatePromptChannel() {
    // path stays empty when me is unset, or when its channel id is empty or unknown. address is
    // still taken from me whenever me exists.
    std::string path, address;
    if (me) {
        const std::string cid = me->str("chanid");
        auto it = channels.find(cid);
        if (!cid.empty() && it != channels.end()) path = it->second.str("channel");
        address = me->str("ipaddr");
    }
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    if (promptChannel_ != path) promptChannel_ = std::move(path);
    if (ownAddress_ != address) ownAddress_ = std::move(address);
}

// Only meaningful on a thread that holds this server's model lock. Elsewhere there is no entry and
// the result is null.
const ParmLine* TeamtalkServer::dispatchingLine() const {
    const HeldModel* h = heldEntry(this);
    return h ? h->dispatching : nullptr;
}

// After terminate or destruction no new job is posted. Otherwise the result tells whether the
// worker took the job.
bool TeamtalkServer::runOnWorker(EventWorker::Job job) {
    if (terminated_) return false;
    return worker_.post(std::move(job));
}

// ---- output ----

void TeamtalkServer::output(const std::string& line, bool raw, bool fromEvent) {
    // Raw lines go out as given; others get the short name prefix, e.g. "home - Reconnecting".
    std::string text = raw ? line : shortname + " - " + line;
    // Where it goes is decided now, as the event is dispatched.
    const bool toEvents = fromEvent && waitID.load() == 0;
    if (outputHeld()) {
        // Written once this thread lets go of the model; the services outlive the server.
        keepOutput([services = services_, text = std::move(text), toEvents] {
            const auto& w = toEvents ? services->writeEvent : services->write;
            if (w) w(text);
        });
        return;
    }
    const auto& w = toEvents ? services_->writeEvent : services_->write;
    if (w) w(text);
}

void TeamtalkServer::raise(SignalEvent& signal) {
    // A wait that starts anew meanwhile (the signal cleared) is not ended by this.
    const unsigned round = signal.round();
    // The deferred job holds self so the server, and with it the signal, lives until the job runs.
    // self is null for a server not owned by a shared pointer.
    auto self = weak_from_this().lock();
    // Under a model lock the set is deferred until release; otherwise it happens now.
    if (keepWakeup([self, &signal, round] { signal.setIfRound(round); })) return;
    signal.set();
}

void TeamtalkServer::outputFromEvent(const std::string& line, bool raw) {
    output(line, raw, true);
}
// Errors are written exactly like event output.
void TeamtalkServer::errorFromEvent(const std::string& line, bool raw) {
    output(line, raw, true);
}

// True when the signal was set before the time-out.
bool TeamtalkServer::waitOn(SignalEvent& signal, double timeout) {
    return signal.wait(std::chrono::duration<double>(timeout));
}

// Does nothing here. processLine calls it before and after dispatching each line that is not a
// wait marker.
void TeamtalkServer::hookEvents(ParmLine&, bool) {}

// ---- connecting and logging in ----

void TeamtalkServer::retire(std::shared_ptr<TeamTalkServerConnection> conn) {
    // A connection's destructor waits for its reader thread, which may be waiting for this
    // server's model lock: let it go on a thread of its own.
    if (!conn) return;
    // Detached: the last reference is dropped on a thread of its own, and nothing waits for it.
    std::thread([c = std::move(conn)]() mutable { c.reset(); }).detach();
}

// connect calls this from its catch block, so current_exception is the connect failure.
void TeamtalkServer::reportFailure(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        // Retries that fail the same way say it once; a new reason is said again.
        if (reason == lastReportedFailure_) return;
        // A successful connect clears the remembered reason, so the next failure is reported
        // again.
        lastReportedFailure_ = reason;
    }
    errorFromEvent(reason);
    if (services_->noteFailure) services_->noteFailure(shortname, std::current_exception());
}

// Returns at once when a connection object exists: true unless its reader thread is ending.
// Otherwise it builds one and publishes it before connecting. On failure it clears it and reports
// it once per distinct reason. It retries after connectRetryDelay only when retry is set,
// autoLogin is non-zero, manualCM is unset and the server is not terminated.
bool TeamtalkServer::connect(bool retry, bool report) {
    while (true) {
        {
            std::lock_guard<std::mutex> lock(connMutex_);
            if (conn_) return !conn_->threadEnding();
        }
        if (terminated_) return false;
        // Lines reach the server through a weak reference, so a dropped server is never called.
        // A server not owned by a shared pointer must outlive its connections.
        std::weak_ptr<TeamtalkServer> weak = weak_from_this();
        // weak_from_this is empty when no shared_ptr owns the server; then the raw pointer is used
        // instead.
        TeamtalkServer* unowned = weak.expired() ? this : nullptr;
        auto withServer = [weak, unowned](auto&& f) {
            if (unowned) {
                f(*unowned);
            } else if (auto s = weak.lock()) {
                f(*s);
            }
        };
        // encrypted is read once here, so a later change applies only to the next connection.
        auto conn = std::make_shared<TeamTalkServerConnection>(
            this, shortname, host, tcpport.value_or(0), encrypted.load(),
            [withServer](const std::string& line) {
                withServer([&](TeamtalkServer& s) { s.processLine(line); });
            });
        conn->setOnOversizedLine([withServer](const std::string& start, std::size_t length) {
            withServer([&](TeamtalkServer& s) { s.onOversizedLine(start, length); });
        });
        {
            std::lock_guard<std::mutex> lock(connMutex_);
            // Published before connect() so that a disconnect during the attempt can take the
            // connection and end it.
            conn_ = conn;
        }
        setState(ServerState::connecting);
        try {
            conn->connect();
            bool current;
            {
                std::lock_guard<std::mutex> lock(connMutex_);
                lastConnectError_.clear();
                lastReportedFailure_.clear();
                current = conn_ == conn;
            }
            // The connection may already have ended (its end was reported and the object cleared).
            if (!current) return false;
            setState(ServerState::connected);
            return true;
        } catch (const std::exception& e) {
            setState(ServerState::disconnected);
            {
                std::lock_guard<std::mutex> lock(connMutex_);
                // Cleared only if it is still this attempt's connection.
                if (conn_ == conn) conn_.reset();
                lastConnectError_ = e.what();
            }
            retire(std::move(conn));
            if (report && !terminated_) reportFailure(e.what());
            if (retry && autoLogin.load() != 0 && !manualCM.load() && !terminated_) {
                // Waits on terminateSignal_ so that terminate ends the pause at once.
                terminateSignal_.wait(std::chrono::duration<double>(services_->connectRetryDelay));
                if (terminated_) return false;
                continue;
            }
            return false;
        }
    }
}

// With background set, a login(false) is posted to the worker and the result is true at once,
// whatever the outcome. Otherwise only one attempt runs at a time, and a second caller returns
// false without waiting.
bool TeamtalkServer::login(bool background) {
    // A login clears manualCM, so automatic retries apply again.
    manualCM = false;
    if (background) {
        std::weak_ptr<TeamtalkServer> weak = weak_from_this();
        runOnWorker([weak] {
            if (auto self = weak.lock()) self->login(false);
        });
        return true;
    }
    std::unique_lock<std::mutex> attempt(loginMutex_, std::try_to_lock);
    if (!attempt.owns_lock()) {
        // Another login attempt of this server is under way; it decides the outcome.
        return false;
    }
    return loginNow(true);
}

// Like a foreground login, but connects once without retrying, and says so when another attempt
// holds the login lock.
bool TeamtalkServer::loginOnce() {
    manualCM = false;
    std::unique_lock<std::mutex> attempt(loginMutex_, std::try_to_lock);
    if (!attempt.owns_lock()) {
        errorFromEvent("A login is already under way");
        return false;
    }
    return loginNow(false);
}

// Posts a job that waits connectRetryDelay, cut short by terminate, then logs in with connect
// retries. The conditions are tested again after the wait, since they may have changed meanwhile.
void TeamtalkServer::retryLoginLater() {
    if (autoLogin.load() == 0 || manualCM.load() || terminated_) return;
    const double delay = services_->connectRetryDelay;
    std::weak_ptr<TeamtalkServer> weak = weak_from_this();
    runOnWorker([weak, delay] {
        {
            // The server is held only for the wait. It is locked again afterwards, so a server
            // destroyed meanwhile ends the job.
            auto s = weak.lock();
            if (!s) return;
            s->terminateSignal_.wait(std::chrono::duration<double>(delay));
        }
        auto s = weak.lock();
        if (!s || s->terminated_ || s->autoLogin.load() == 0 || s->manualCM.load()) return;
        s->login(false);
    });
}

// Connects, sends login with the selected parameters plus protocol, and waits up to loginTimeout
// on loginEnded_. clearObject raises loginEnded_ when the connection ends, so a drop ends the wait
// early. loginAnswered_ tells a real answer from such a drop.
bool TeamtalkServer::loginNow(bool retryConnect) {
    if (!connect(retryConnect)) {
        // A server being removed ends its attempts without a word.
        if (terminated_) return false;
        errorFromEvent("Connect failed, login aborted");
        // A typed login tried once; a server that logs in by itself goes on trying in the
        // background.
        if (!retryConnect) retryLoginLater();
        return false;
    }
    // Already logged in: nothing to send.
    if (ev_loggedIn.isSet()) return true;
    AttrDict parms;
    {
        auto lock = lockModel();
        // Only these keys of loginParms are sent; udpport and any others stay local.
        for (const auto& [k, v] : loginParms)
            if (k == "nickname" || k == "username" || k == "password" || k == "clientname" ||
                k == "version" || k == "id")
                parms.set(k, v);
    }
    // The protocol field is always 5.9, whatever loginParms holds.
    parms.set("protocol", std::string("5.9"));
    if (!webLoginAdjust(parms)) return false;
    {
        auto lock = lockModel();
        // Reset under the model lock before the state change and the send, so an earlier attempt's
        // answer cannot count for this one.
        loginAnswered_ = false;
        loginEnded_.clear();
    }
    setState(ServerState::loggingIn);
    try {
        send(ParmLine::fromKeyword("login", parms));
    } catch (const std::exception&) {
        errorFromEvent("Connection failed during login attempt");
        disconnect();
        return false;
    }
    // The wait also ends when the connection does: the drop is reported on its own, and an
    // automatic re-login must not find this attempt still holding the login lock.
    if (!loginEnded_.wait(std::chrono::duration<double>(services_->loginTimeout))) {
        errorFromEvent("Login timed out");
        // A server that logs in by itself treats a login without an answer as a dropped
        // connection: it disconnects, and reconnects as after any drop.
        if (autoLogin.load() != 0 && !manualCM.load() && !terminated_) disconnect();
        return false;
    }
    // Under the model lock, so that the end of the connection cannot come between the test and
    // the change of state.
    auto lock = lockModel();
    if (!loginAnswered_) return false;  // the connection ended first
    // A refused login returns true after clearing ev_loggedIn. The attempt was answered, so there
    // is no retry, and the state stays loginError.
    if (state() == ServerState::loginError) {
        ev_loggedIn.clear();
        return true;
    }
    // A drop that came after the answer leaves the state disconnected rather than logged in.
    if (state() != ServerState::disconnected) setState(ServerState::loggedIn);
    return true;
}

// Applies only when the server gave an access token, the user name is "bearware" and no password
// is set; otherwise the parameters pass unchanged. The stored id must be at most 50 characters and
// end in '@' plus the configured domain, with a non-empty name of ASCII letters, digits, '-' or
// '_' before it. The token must be 64 hex digits. After the web request succeeds, the id replaces
// the user name.
bool TeamtalkServer::webLoginAdjust(AttrDict& parms) {
    std::string accesstoken;
    {
        auto lock = lockModel();
        accesstoken = info.str("accesstoken");
    }
    if (accesstoken.empty() || parms.str("username") != "bearware" || !parms.str("password").empty())
        return true;
    auto option = [this](const std::string& name, const std::string& section) -> std::optional<std::string> {
        return services_->option ? services_->option(name, section) : std::nullopt;
    };
    auto id = option("username", "bearwareid");
    auto token = option("token", "bearwareid");
    if (!id || !token) {
        errorFromEvent("Bearware login information is not set up");
        return false;
    }
    std::string domain = services_->optionOr("bearwareDomain", "Web", "bearware.dk");
    bool ok = id->size() <= 50 && id->size() > domain.size() + 1 &&
              id->compare(id->size() - domain.size() - 1, std::string::npos, "@" + domain) == 0;
    if (ok) {
        // rfind takes the '@' the suffix test matched, so any earlier '@' stays in the name and
        // fails the character test.
        std::string user = id->substr(0, id->rfind('@'));
        for (char c : user)
            ok = ok &&
                 ((static_cast<unsigned char>(c) < 0x80 && std::isalnum(static_cast<unsigned char>(c))) ||
                  c == '-' || c == '_');
        ok = ok && !user.empty();
    }
    ok = ok && token->size() == 64;
    if (ok)
        for (char c : *token) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok) {
        errorFromEvent("Bearware login info format error");
        return false;
    }
    std::string host = services_->optionOr("webLoginHost", "Web", "www.bearware.dk");
    std::string url =
        webLoginUrl(host, {services_->programName, services_->version, services_->platform}, "clientauth",
                    {{"username", *id}, {"token", *token}, {"accesstoken", accesstoken}});
    // Only success matters; the response itself is not used.
    try {
        (void)httpGet(url);
    } catch (const std::exception& e) {
        errorFromEvent(std::string("Web login failed: ") + e.what());
        return false;
    }
    parms.set("username", *id);
    return true;
}

// True at once when not logged in. Otherwise it sends a waited logout, then waits up to ten more
// seconds for ev_loggedOut. Success also needs ev_loggedIn to have been cleared by then.
bool TeamtalkServer::logout() {
    if (!ev_loggedIn.isSet()) return true;
    ev_loggedOut.clear();
    sendWithWait("logout");
    if (!ev_loggedOut.wait(std::chrono::seconds(10))) {
        errorFromEvent("Timeout on logging out");
        return false;
    }
    if (ev_loggedIn.isSet()) {
        errorFromEvent("Timeout on logging out (loggedIn flag still set)");
        return false;
    }
    return true;
}

// Takes the connection out first, then resets the whole model under the model lock. The signals
// raised there are set when that lock is released. The connection is ended and retired only
// afterwards, outside the lock.
void TeamtalkServer::clearObject() {
    std::shared_ptr<TeamTalkServerConnection> conn;
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        conn = std::move(conn_);
    }
    {
        auto lock = lockModel();
        // A reply that was awaited will not come: the waiting command ends now.
        const bool awaited = waitID != 0 || collectState_ != 0;
        waitID = 0;
        curID = 0;
        ev_loggedIn.clear();
        ev_loggedOut.clear();
        setState(ServerState::disconnected);
        systemId.reset();
        info.clear();
        channels.clear();
        users.clear();
        files.clear();
        me.reset();
        motd.clear();
        collectState_ = 0;
        // ev_idblockDone is raised only when a command was waiting on it.
        if (awaited) raise(ev_idblockDone);
        // loginEnded_ is always raised, so a login attempt waiting on it ends at once.
        raise(loginEnded_);
        // Refreshes the prompt snapshot, which becomes empty now that me is gone.
        updatePromptChannel();
    }
    if (conn) {
        conn->terminate();
        retire(std::move(conn));
    }
}

void TeamtalkServer::disconnect() {
    auto conn = connection();
    if (conn) {
        // Reports "_disconnected_" through processLine (the "Disconnected" report and any
        // automatic reconnection happen now).
        conn->disconnect();
        conn->terminate();
    }
    // The model is cleared even when there was no connection.
    clearObject();
}

// autoLogin and terminated_ are set before the worker stops, so no reconnect or retry job is
// posted while the connection is torn down. terminateSignal_ ends any retry wait.
void TeamtalkServer::terminate() {
    autoLogin = 0;
    terminated_ = true;
    terminateSignal_.set();
    // Work not yet started is dropped; a job that is running ends on its own.
    worker_.stop();
    disconnect();
}

// Waits reconnectDelay on terminateSignal_, then logs in with connect retries, unless the server
// was ended or autoLogin turned off meanwhile.
void TeamtalkServer::scheduleReconnect() {
    if (autoLogin.load() == 0 || manualCM.load() || terminated_) return;
    outputFromEvent("Reconnecting");
    const double delay = services_->reconnectDelay;
    std::weak_ptr<TeamtalkServer> weak = weak_from_this();
    auto job = [weak, delay] {
        {
            auto s = weak.lock();
            if (!s) return;
            s->terminateSignal_.wait(std::chrono::duration<double>(delay));
        }
        auto s = weak.lock();
        if (!s || s->terminated_ || s->autoLogin.load() == 0) return;
        s->login(false);
    };
    runOnWorker(job);
}

// ---- sending ----

void TeamtalkServer::send(const std::string& line) {
    // Both cases throw OSError. A false from the connection's send means the connection was lost.
    auto conn = connection();
    if (!conn) throw OSError("Not connected");
    if (!conn->send(line)) throw OSError("Connection lost");
}

void TeamtalkServer::send(const TTParms& line) {
    send(line.text());
}

std::vector<ParmLine> TeamtalkServer::sendWithWait(const TTParms& line, bool returnResults) {
    return sendWithWait(line.text(), returnResults);
}

// Tags the line with the next id and waits up to eight seconds for ev_idblockDone. The end of the
// id's block raises it, as does a connection event. With returnResults, the lines between that
// id's begin and end are returned. cmdMutex_ lets only one waited command run at a time.
std::vector<ParmLine> TeamtalkServer::sendWithWait(const std::string& line, bool returnResults) {
    // Fails at once, since the reply could only be read by this very thread.
    if (t_dispatching == this)
        throw RuntimeError("A waited command cannot be sent from " + shortname + "'s own event handling");
    // Waiting while this thread holds the model lock would keep the reply from being dispatched.
    if (outputHeld()) throw RuntimeError("A waited command cannot be sent while a server's model is locked");
    std::lock_guard<std::mutex> cmdLock(cmdMutex_);
    std::string text = rstrip(line);
    int id;
    {
        auto lock = lockModel();
        // Ids wrap: with curID at kMaxID, the next id is 1.
        if (++curID > kMaxID) curID = 1;
        id = curID;
        text += " id=" + std::to_string(id);
        // Cleared under the model lock before the line is sent, so the answer cannot be raised
        // before the wait starts.
        ev_idblockDone.clear();
        waitID = id;
        if (returnResults) {
            collection_.clear();
            collectState_ = 1;
        }
    }
    auto stopCollecting = [&] {
        auto lock = lockModel();
        if (returnResults) collectState_ = 0;
        if (waitID == id) waitID = 0;
    };
    try {
        send(text);
    } catch (...) {
        // A send failure drops the connection. The pending state is undone first, so clearObject
        // finds no awaited reply to end.
        stopCollecting();
        disconnect();
        throw;
    }
    try {
        // On timeout only waitID is released; with returnResults, the lines collected so far are
        // still returned.
        if (!ev_idblockDone.wait(std::chrono::seconds(8))) {
            std::string word = text.substr(0, text.find_first_of(" \t"));
            errorFromEvent("Timeout on " + word + " command");
            auto lock = lockModel();
            // Cleared only if it is still this command's id; a drop may already have cleared it.
            if (waitID == id) waitID = 0;
        }
    } catch (...) {
        // An interrupted wait, such as Ctrl+C, undoes the pending state before the exception
        // passes on.
        stopCollecting();
        throw;
    }
    std::vector<ParmLine> out;
    if (returnResults) {
        auto lock = lockModel();
        collectState_ = 0;
        // collection_ is moved out and then cleared, so it is left empty either way.
        out = std::move(collection_);
        collection_.clear();
    }
    return out;
}

// ---- inbound lines ----

void TeamtalkServer::onOversizedLine(const std::string& start, std::size_t length) {
    // The line is shown only by its first part and its size.
    errorFromEvent("Invalid line: " + start + "... (" + std::to_string(length) + " bytes)");
}

// Parses the line and lets a pending waited command claim its begin, body and end lines. It then
// calls hookEvents, checks the event name, and dispatches to the handler under the model lock,
// calling hookEvents again afterwards. A handler that returns false has the line shown as event
// output.
void TeamtalkServer::processLine(const std::string& text) {
    // The line as reports show it (without its ending); only made into a text when reported.
    std::string_view shown = text;
    // On an all-blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the view
    // becomes empty.
    shown = shown.substr(0, shown.find_last_not_of(" \t\r\n\f\v") + 1);
    ParmLine pl;
    try {
        pl = ParmLine::received(text, kMaxParameters);
    } catch (const TooManyParameters&) {
        // A line no server sends: refused before it costs memory, and shown by its start only.
        errorFromEvent("Invalid line: " + utf8Start(shown, 80) + "... (more than " +
                       std::to_string(kMaxParameters) + " parameters)");
        return;
    } catch (const std::exception&) {
        errorFromEvent("Invalid line: " + std::string(shown));
        return;
    }
    if (!pl.event) {
        errorFromEvent("Invalid line: " + std::string(shown));
        return;
    }
    const std::string& ev = *pl.event;
    // Mark this thread as handling this server's events.
    struct Restore {
        const TeamtalkServer* outer;
        ~Restore() { t_dispatching = outer; }
    } restore{t_dispatching};
    // Restore puts back the previous value on every return, including nested dispatch of another
    // server's line.
    t_dispatching = this;

    bool marker = false;
    {
        auto lock = lockModel();
        bool connEvent = ev == "_connected_" || ev == "_disconnected_";
        // Compared as text with the line's id parameter: waitID 12 matches id=12.
        std::string wid = std::to_string(waitID.load());
        // collectState_ 1 means the command's block has not begun yet; 2 means it is inside the
        // block, storing each line until its end.
        if (collectState_ == 1) {
            if (ev == "begin" && pl.parms.str("id") == wid) {
                collection_.clear();
                collectState_ = 2;
                ev_idblockDone.clear();
                // The begin marker is consumed here, so no hook and no handler sees it.
                return;
            }
            // A connection event while waiting ends the wait; the event still goes on to its
            // handler below.
            if (connEvent) {
                errorFromEvent("Output collection aborted by server connection interruption");
                collectState_ = 0;
                waitID = 0;
                raise(ev_idblockDone);
            }
        } else if (collectState_ == 2) {
            if (ev == "end" && pl.parms.str("id") == wid) {
                collectState_ = 0;
                waitID = 0;
                raise(ev_idblockDone);
                return;
            }
            if (connEvent) {
                collectState_ = 0;
                waitID = 0;
                errorFromEvent("Output collection truncated by server connection interruption");
                raise(ev_idblockDone);
            } else {
                // Lines of the block are stored for the caller and not dispatched.
                collection_.push_back(std::move(pl));
                return;
            }
        }
        // A begin or end of the awaited id that is not being collected is a marker. It is still
        // dispatched, but hookEvents never sees it.
        marker = waitID.load() != 0 && (ev == "begin" || ev == "end") &&
                 pl.parms.str("id") == std::to_string(waitID.load());
    }
    // The application's hook (the event log) runs outside the model lock.
    if (!marker) hookEvents(pl, false);

    bool letters = false, bad = false;
    // Only ASCII letters and underscores are allowed. "_connected_" passes; "log-in" fails on '-',
    // and "___" fails for want of a letter.
    for (char c : ev) {
        if (c == '_') continue;
        if (std::isalpha(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
            letters = true;
        else
            bad = true;
    }
    if (!letters || bad) {
        errorFromEvent("Invalid line: " + std::string(shown));
        return;
    }
    const Handler* h = findHandler(ev);
    if (!h) {
        errorFromEvent("Unrecognized line: " + std::string(shown));
        return;
    }
    {
        // Reports made here are written when the lock is released, below.
        auto lock = lockModel();
        // The entry exists because the lock just taken registered it; dispatchingLine reads it
        // while the handler runs.
        heldEntry(this)->dispatching = &pl;
        try {
            // Calls the handler through its member pointer. Output the handler makes is held until
            // the lock is released.
            if (!(this->**h)(pl.parms)) outputFromEvent(std::string(shown));
        } catch (const std::exception&) {
            errorFromEvent("Event dispatch failure: " + std::string(shown));
        }
        // Refreshed after each handler, so the prompt snapshot follows changes to me or channels.
        updatePromptChannel();
        heldEntry(this)->dispatching = nullptr;
    }
    if (!marker) hookEvents(pl, true);
}

// ---- versions and rights ----

std::string TeamtalkServer::comparableVersion(const std::string& version) {
    // Turns a dotted version into fixed-width text, so plain text comparison orders versions
    // numerically. Each part is parsed as a signed integer, missing parts up to four become 0, and
    // each is printed zero-padded to five digits. "5.15" gives 00005.00015.00000.00000, which
    // sorts after 00005.00009.00000.00000 from "5.9". An empty or non-integer part throws
    // ValueError.
    std::vector<long long> parts;
    std::size_t pos = 0;
    while (true) {
        auto dot = version.find('.', pos);
        std::string part = version.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        std::string t = part;
        auto b = t.find_first_not_of(" \t");
        auto e = t.find_last_not_of(" \t");
        t = b == std::string::npos ? "" : t.substr(b, e - b + 1);
        bool ok = !t.empty();
        // One leading sign is allowed, but not a sign on its own.
        std::size_t i = (ok && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
        ok = ok && i < t.size();
        for (std::size_t k = i; k < t.size() && ok; ++k)
            ok = std::isdigit(static_cast<unsigned char>(t[k])) != 0;
        if (!ok) throw ValueError("invalid literal for int() with base 10: '" + part + "'");
        parts.push_back(std::stoll(t));
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    while (parts.size() < 4) parts.push_back(0);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        char buf[32];
        // Parts wider than five digits print in full; a negative part keeps its sign within the
        // width, e.g. -3 gives "-0003".
        std::snprintf(buf, sizeof buf, "%05lld", parts[i]);
        if (i) out += '.';
        out += buf;
    }
    return out;
}

long long TeamtalkServer::adjustedUserRights(long long rights) const {
    std::string version;
    {
        auto lock = lockModel();
        version = info.str("version");
    }
    if (version.empty()) return rights;
    try {
        // A server older than 5.15 gets the bits 0xC00000 added to the rights. A version that does
        // not parse leaves them unchanged.
        if (comparableVersion(version) < comparableVersion("5.15")) return rights | 0xC00000;
    } catch (const Error&) {
    }
    return rights;
}

// Text that does not parse, or that needs no change, is returned as the same text.
std::string TeamtalkServer::adjustedUserRights(const std::string& rights) const {
    long long v = 0;
    if (!parseLong(rights, v)) return rights;
    long long adjusted = adjustedUserRights(v);
    return adjusted == v ? rights : std::to_string(adjusted);
}

}  // namespace orvane
