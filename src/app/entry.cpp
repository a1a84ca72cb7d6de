#include "app/entry.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/logger.h"
#include "app/orvane_cmd.h"
#include "app/startup_hooks.h"
#include "config/conf.h"
#include "server/http.h"
#include "shell/console.h"
#include "shell/output.h"
#include "shell/scripting.h"
#include "support/interrupt.h"
#include "triggers/plugins.h"

namespace orvane {

int orvaneMain(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    installInterruptHandling();
    setCommandThread();

    // 1. Upgrade of an older single configuration file.
    if (int status = startupUpgrade(); status != 0) return status;

    // 2. Shell set-up.
    if (!std::setlocale(LC_ALL, "")) {
        std::cerr << "Warning, locale setup failed: unsupported locale setting" << std::endl;
        std::setlocale(LC_ALL, "C.UTF-8");
    }
    Console::instance().setup();
    outputQueue();
    speechQueue();

    // 3. Options.
    Conf& c = conf();
    c.init(argc > 0 ? argv[0] : "orvane");
    c.svfname = "orvane.conf";
    c.svfpath = "orvane.conf";

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    // 4. Sound player; first plug-in load when the program has no arguments. Plug-ins, the
    // statement escape and extension command files share one Lua context.
    startupSoundPlayer();
    auto scripting = std::make_shared<ScriptContext>();
    startupLoadPlugins(scripting, args.empty());

    // 5. Event log.
    Logger::instance().open("orvane.log");
    Logger::instance().logEvent("starting");

    // 6. Extension command files are read once the application object exists (step 8), before
    // the server definitions.

    // 7. Program command line.
    bool noAutoLogins = false;
    std::vector<std::string> logins;
    std::vector<std::string> oneCommand;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-n") {
            noAutoLogins = true;
        } else if (a == "-c") {
            noAutoLogins = true;
            if (!logins.empty()) {
                std::cerr << "Logins and -c may not be mixed" << std::endl;
                return 1;
            }
            oneCommand.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else {
            noAutoLogins = true;
            logins.push_back(a);
        }
    }

    // Tests shorten the automatic re-login delay, the connection retry delay, the wait for a
    // login's answer and the start-up wait for logins through the environment.
    auto envSeconds = [](const char* name, double def) {
        const char* v = std::getenv(name);
        if (!v || !*v) return def;
        char* end = nullptr;
        double d = std::strtod(v, &end);
        return (end && *end == '\0' && d >= 0) ? d : def;
    };
    // 8. The application object; server definitions and automatic logins.
    OrvaneCmd app(noAutoLogins, logins, scripting);
    app.serverSetUp().reconnectDelay = envSeconds("ORVANE_RECONNECT_DELAY", 5.0);
    app.serverSetUp().connectRetryDelay = envSeconds("ORVANE_CONNECT_RETRY_DELAY", 10.0);
    app.serverSetUp().loginTimeout = envSeconds("ORVANE_LOGIN_TIMEOUT", 10.0);
    app.loginWaitSeconds = envSeconds("ORVANE_LOGIN_WAIT", 9.5);
    app.oneCommandMode = !oneCommand.empty();
    Plugins::instance().setCurrentServer([&app] { return app.currentShortname(); });
    if (int status = startupExtensions(app); status != 0) {
        std::fflush(stdout);
        std::_Exit(status);
    }
    startupServers(app);

    // 9. The statement escape.
    app.allowEval(true);

    // 10. The last server named on the command line becomes current.
    if (!logins.empty()) app.onecmd("switch " + logins.back());

    // 11-12. The shell; the program ends when it returns.
    int status = app.runApp(oneCommand);
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace orvane
