#include "app/my_server.h"
#include "support/text.h"

#include "app/logger.h"
#include "app/orvane_cmd.h"
#include "shell/output.h"

namespace orvane {

namespace {}  // namespace

MyTeamtalkServer::MyTeamtalkServer(OrvaneCmd* parent_, std::string host_, std::optional<int> tcpport_,
                                   std::string shortname_, AttrDict loginParms_)
    : TeamtalkServer(std::move(host_), tcpport_, std::move(shortname_), std::move(loginParms_)),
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
    std::string kw;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        if (eventThread_ == std::this_thread::get_id()) kw = eventKeyword_;
    }
    std::string cur = parent ? parent->currentShortname() : std::string();
    if (!reportShown(silent.load(), kw, cur == shortname, !cur.empty())) return;
    TeamtalkServer::outputFromEvent(line, raw);
}

void MyTeamtalkServer::hookEvents(ParmLine& line, bool afterDispatch) {
    if (!afterDispatch) {
        currentEvent_ = &line;
        {
            std::lock_guard<std::mutex> lock(eventMutex_);
            eventKeyword_ = line.keyword();
            eventThread_ = std::this_thread::get_id();
        }
        Logger::instance().logEvent(rstrip(line.initLine), shortname);
        return;
    }
    currentEvent_ = nullptr;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        if (eventThread_ == std::this_thread::get_id()) {
            eventKeyword_.clear();
            eventThread_ = std::thread::id();
        }
    }
    const std::string& kw = line.keyword();
    if (kw == "userbanned" || kw == "useraccount") return;
    auto t = triggers();
    if (!t) return;
    try {
        t->apply(line);
    } catch (...) {
        auto ep = std::current_exception();
        output("Trigger failure: " + err(ep));
        output("    " + errTraceOf(ep));
    }
}

}  // namespace orvane
