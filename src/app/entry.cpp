#include "app/entry.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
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

#ifndef ORVANE_INSTALLED_DOC_DIR
#define ORVANE_INSTALLED_DOC_DIR "/usr/local/share/doc/orvane"
#endif

namespace orvane {

namespace {

// Where the user guide of this copy of the program is: beside an installed or unpacked program
// ("<prefix>/share/doc/orvane/guide.md" next to "<prefix>/bin"), else where installing puts it.
std::string guidePath(const std::string& appFolder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(appFolder, ec);
    if (!ec) {
        fs::path beside = folder.parent_path() / "share" / "doc" / "orvane" / "guide.md";
        if (fs::exists(beside, ec)) return beside.string();
    }
    return std::string(ORVANE_INSTALLED_DOC_DIR) + "/guide.md";
}

void printUsage(const std::string& invokedPath) {
    std::string self = findProgramFile(invokedPath);
    std::string folder = self.empty() ? std::string(".") : std::filesystem::path(self).parent_path().string();
    if (folder.empty()) folder = ".";
    const std::string data = sharedDataFolder(folder, "orvane");
    std::cout << "Usage: orvane [-n] [server ...] [-c command [word ...]]\n"
                 "\n"
                 "Orvane is a console client and administration tool for TeamTalk 5 servers.\n"
                 "Without arguments it logs into the servers of orvane.conf marked autologin.\n"
                 "\n"
                 "  -n              start without logging in anywhere\n"
                 "  server ...      log into these servers only (short names from orvane.conf,\n"
                 "                  letter case as written there); the last one becomes current\n"
                 "  -c command ...  run one command (every word after -c belongs to it) and end\n"
                 "  --help          show this text and end\n"
                 "  --version       show the version and end\n"
                 "\n"
                 "Files:\n"
                 "  orvane.conf     the servers, read from the current folder (a sample:\n"
                 "                  "
              << data
              << "/orvane.conf.sample)\n"
                 "  orvane.ini      your options, aliases and box names, in ~/.config/orvane/\n"
                 "                  (or $XDG_CONFIG_HOME/orvane/); beside the program instead when an\n"
                 "                  orvane.ini is there\n"
                 "  orvane.log      the event log, in the current folder; written only when it exists\n"
                 "  orvane_defaults.ini  the shipped defaults, in "
              << data
              << "\n"
                 "\n"
                 "User guide: "
              << guidePath(folder)
              << " and \"man orvane\".\n"
                 "Inside Orvane, type help for the commands."
              << std::endl;
}

}  // namespace

int orvaneMain(int argc, char** argv) {
    // --help and --version answer before anything starts (no configuration is upgraded or read,
    // no plug-in loaded, no server contacted). Words after -c belong to its command.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-c") break;
        if (a == "--help") {
            printUsage(argv[0]);
            return 0;
        }
        if (a == "--version") {
            std::cout << conf().name << " version " << conf().version << std::endl;
            return 0;
        }
    }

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
