#include "app/my_server.h"

#include "app/logger.h"
#include "app/orvane_cmd.h"
#include "shell/output.h"
#include "support/text.h"
#include "triggers/plugins.h"

namespace orvane {

MyTeamtalkServer::MyTeamtalkServer(OrvaneCmd* parent_, std::string host_, std::optional<int> tcpport_,
                                   std::string shortname_, AttrDict loginParms_, ServicesPtr services)
    : TeamtalkServer(std::move(host_), tcpport_, std::move(shortname_), std::move(loginParms_),
                     services ? std::move(services) : (parent_ ? parent_->serverServices() : nullptr)),
      parent(parent_),
      triggers_(std::make_shared<Triggers>()) {}

std::shared_ptr<Triggers> MyTeamtalkServer::triggers() const {
    std::lock_guard<std::mutex> lock(triggersMutex_);
    return triggers_;
}

void MyTeamtalkServer::setTriggers(std::shared_ptr<Triggers> t) {
    std::lock_guard<std::mutex> lock(triggersMutex_);
    triggers_ = std::move(t);
}

bool MyTeamtalkServer::reportShown(int silent, const std::string& kw, bool isCurrent, bool haveCurrent) {
    int level = silent > 3 ? 3 : silent;
    if (kw.empty() || kw == "error" || kw == "joined" || kw == "left" || kw == "kicked" || kw == "stats")
        return true;
    if (kw == "_connected_" || kw == "_disconnected_" || kw == "messagedeliver" || kw == "serverupdate")
        return level < 3;
    if (level == 0) return true;
    if (level == 1) return haveCurrent && isCurrent;
    return false;
}

void MyTeamtalkServer::outputFromEvent(const std::string& line, bool raw) {
    const ParmLine* event = dispatchingLine();
    const std::string kw = event ? event->keyword() : std::string();
    // The live list's lock is a leaf, so reading the current server under the model lock is safe.
    std::string cur = parent ? parent->currentShortname() : std::string();
    if (!reportShown(silent.load(), kw, cur == shortname, !cur.empty())) return;
    TeamtalkServer::outputFromEvent(line, raw);
}

void MyTeamtalkServer::hookEvents(ParmLine& line, bool afterDispatch) {
    if (!afterDispatch) {
        Logger::instance().logEvent(rstrip(line.initLine), shortname);
        return;
    }
    const std::string& kw = line.keyword();
    if (kw == "userbanned" || kw == "useraccount") return;
    auto t = triggers();
    if (!t || (t->empty() && Plugins::instance().empty())) return;
    // Triggers run on the worker, in arrival order, after the model was updated; whether the
    // server was logged in and its own address are taken now, as the event arrived.
    EventArrival arrival;
    arrival.loggedIn = loggedIn();
    if (std::string ip = ownAddress(); !ip.empty()) arrival.myIP = std::move(ip);
    // The job keeps the server alive while it waits (a server that tests own without a shared
    // pointer outlives its jobs).
    auto self = weak_from_this().lock();
    runOnWorker([this, self, t, event = std::move(line), arrival = std::move(arrival)] {
        try {
            t->apply(self, event, arrival);
        } catch (...) {
            auto ep = std::current_exception();
            output("Trigger failure: " + err(ep));
            output("    " + errTraceOf(ep));
        }
    });
}

}  // namespace orvane
