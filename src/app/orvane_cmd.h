// OrvaneCmd: the application object. It derives from the command interpreter, owns the live
// servers and the current server, shapes the prompt, translates shorthand lines, keeps the
// standing command prefix, and registers every user command.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tsl/ordered_map.h>

#include "protocol/attrdict.h"
#include "protocol/parmline.h"
#include "server/services.h"
#include "shell/mycmd.h"

namespace orvane {

class MyTeamtalkServer;
using ServerPtr = std::shared_ptr<MyTeamtalkServer>;
using UserPtr = std::shared_ptr<AttrDict>;

class OrvaneCmd : public MyCmd {
  public:
    // `scripting`: the Lua context (made by the program before the first plug-in load); a new one
    // when null.
    OrvaneCmd(bool noAutoLogins, std::vector<std::string> logins,
              std::shared_ptr<ScriptContext> scripting = nullptr);
    ~OrvaneCmd() override;

    std::string prompt() const override;
    std::string precmd(const std::string& line) override;

    // Lists loaded extension files, then runs the shell.
    int runApp(const std::vector<std::string>& args);

    // The text that about prints: the banner text, an empty line, "Orvane version 1574".
    std::string versionString() const;
    std::string aboutText() const override { return versionString(); }

    bool noAutoLogins() const { return noAutoLogins_; }
    const std::vector<std::string>& logins() const { return logins_; }
    const std::string& prefix() const { return prefix_; }
    void setPrefix(const std::string& prefix) { prefix_ = prefix; }

    // Full paths of loaded extension command files.
    std::vector<std::string> extras;

    // What every server object gets from the application: the output channel, the options, the
    // delays. Its delays and time limits may be changed only before the server definitions are
    // read (serverSetUp()); after that the servers share it.
    ServicesPtr serverServices() const { return services_; }
    ServerServices& serverSetUp() { return *services_; }

    // ---- live servers (changed on the main thread, read from any thread) ----
    // The server commands act on: the command context's server when it names one, else the
    // application's current server; fails with CommandError when none is set or it left the list.
    ServerPtr curServer() const;
    std::string currentShortname() const;
    void setCurrentShortname(const std::string& name);
    // Copy of the live map in its order.
    std::vector<ServerPtr> serverList() const;
    ServerPtr findServer(const std::string& shortname) const;
    // Exact short name, else a choice among short names containing the text (ignoring case).
    ServerPtr serverMatch(const std::string& pattern);
    // Brings the live list in step with the server definition file; ConfigError goes to the caller.
    void readServers(const std::vector<std::string>& logins);
    // Seconds readServers waits for logins at most (tests shorten it).
    double loginWaitSeconds = 9.5;
    // The program runs one command given on its command line ("-c"): readServers does not reload
    // the plug-ins. Set before the server definitions are read.
    bool oneCommandMode = false;

    // Test support: puts a server object into the live list (the first one becomes current).
    void addServerForTest(ServerPtr server);

    // ---- matching (on the current server's model) ----
    // Matched user and channel records are copies taken under the model lock.
    UserPtr userMatch(const std::string& pattern);
    std::vector<UserPtr> userMatchMulti(const std::string& pattern);
    AttrDict channelMatch(const std::string& pattern);
    std::vector<AttrDict> channelMatchMulti(const std::string& pattern);
    std::vector<AttrDict> fileMatch(const std::string& filePattern,
                                    const std::vector<std::string>& ownerFilter = {}, bool permCheck = false);
    static bool filterPasses(const AttrDict& record, const std::vector<std::string>& filters,
                             bool nullIsAnonymousAccount = false);
    std::string _formattedFile(const AttrDict& file);
    static std::string ctime(double secondsSinceEpoch);

    // ---- sending (on the current server) ----
    // Logs "_send_ <line>" (secrets removed) to the event log, then sends with a wait; replies
    // are shown as events.
    void do_send(const std::string& line);
    // Sends with a wait and returns the reply lines; nothing is logged or shown.
    std::vector<ParmLine> request(const std::string& line);
    // Writes the line unchanged: no id, no log entry, no wait.
    void rawSend(const std::string& line);
    // The server's bans, or with a channel id that channel's own bans: the "userbanned" reply
    // lines of "listbans" in reply order. A refusal fails with CommandError holding the reply.
    std::vector<ParmLine> getBans(const std::string& chanid = "");
    // Sends a possibly long text as one or more "message" commands.
    void _sendMessage(const std::vector<std::pair<std::string, std::string>>& parameters,
                      const std::string& text);

    // ---- accounts (on the current server) ----
    // The server's accounts by username ("" for the anonymous account), each the "useraccount"
    // line as received, in the server's order (a later line of the same name replaces an earlier
    // one). Sends "listaccounts" and waits; a reply that does not end in "ok" (for example without
    // admin rights) fails with CommandError holding that last line.
    using AccountMap = tsl::ordered_map<std::string, ParmLine>;
    AccountMap getAccounts();

  protected:
    // Completion: the users, channels, files of the current server (copied under its model lock)
    // and the servers' short names; the standing prefix; ">" and ":" shorthands.
    std::vector<CompletionName> completionNames(ArgKind kind) const override;
    std::string completionLinePrefix() const override { return prefix_; }
    std::vector<std::pair<char, std::string>> completionShorthands() const override;

  private:
    void bindScripting();
    ServerPtr buildServer(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& params);
    void waitForLogins(const std::vector<ServerPtr>& waitList);

    std::shared_ptr<ServerServices> services_;
    // Guards servers_ and curShortname_. A leaf: taken under a server's model lock (report
    // filtering) and never held while calling anything.
    mutable std::mutex serversMutex_;
    tsl::ordered_map<std::string, ServerPtr> servers_;
    std::string curShortname_;
    // Wakes the start-up wait on login state changes (its mutex is a leaf).
    struct StateWaiter {
        std::mutex mutex;
        std::condition_variable cv;
    };
    std::shared_ptr<StateWaiter> stateWaiter_ = std::make_shared<StateWaiter>();

    bool noAutoLogins_;
    std::vector<std::string> logins_;
    std::string prefix_;
};

// The banner text: a heading line that names the program and a short legal notice.
extern const char* const kBannerText;

}  // namespace orvane
