// MyTeamtalkServer: the application's server object. It adds the report level (silent), the
// hidden mark, the trigger set, and the event hook that writes the event log and hands each
// event to the triggers and plug-ins on the server's event worker.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "server/teamtalk_server.h"
#include "triggers/triggers.h"

namespace orvane {

class OrvaneCmd;

class MyTeamtalkServer : public TeamtalkServer {
  public:
    // The services come from the application (`parent`); tests may pass their own.
    MyTeamtalkServer(OrvaneCmd* parent, std::string host, std::optional<int> tcpport, std::string shortname,
                     AttrDict loginParms, ServicesPtr services = nullptr);

    OrvaneCmd* parent;
    std::atomic<int> silent{0};
    std::atomic<int> hidden{0};

    std::shared_ptr<Triggers> triggers() const;
    void setTriggers(std::shared_ptr<Triggers> t);

    void outputFromEvent(const std::string& line, bool raw = false) override;
    void hookEvents(ParmLine& line, bool afterDispatch) override;

    // Whether an event report of this keyword passes the server's report level ("" when the report
    // was made outside event handling).
    static bool reportShown(int silent, const std::string& keyword, bool isCurrent, bool haveCurrent);

  private:
    mutable std::mutex triggersMutex_;  // a leaf; guards triggers_ (replaced by refresh)
    std::shared_ptr<Triggers> triggers_;
};

}  // namespace orvane
