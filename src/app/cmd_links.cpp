// Web login set-up and connection links: auth (a BearWare web-login account, checked with the
// service and kept in the options file for logins that ask for it), tt (a .tt file) and url (a
// tt:// link) for the current server, optionally with an account's credentials and a channel.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "config/conf.h"
#include "server/http.h"
#include "server/xml.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/errors.h"
#include "support/shellwords.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

namespace {

// ---- auth ----

// The text typed, or a cancel: the console hands Ctrl+C over as this word, which must never be
// taken as a name.
std::string typedAnswer(const std::string& prompt) {
    std::string answer = input_withoutHistory(prompt);
    if (answer == "KeyboardInterrupt") throw KeyboardInterrupt();
    return strip(answer);
}

// The service's check of a BearWare login; the flattened answer. Failures of the request are the
// client's (OSError with its text).
XmlDict validateWebLogin(const std::string& username, const std::string& password) {
    const std::string url = webLoginUrl(webSetting("webLoginHost"), {conf().name, conf().version, platform()},
                                        "auth", {{"username", username}, {"password", password}});
    return xmlToDict(httpGet(url));
}

CmdResult do_auth(OrvaneCmd&, const std::string&) {
    const auto storedName = conf().optGet("username", "bearwareid");
    const auto storedToken = conf().optGet("token", "bearwareid");
    if (storedName && storedToken &&
        !confirm("Your BearWare account is already set up. Replace or revalidate (y/n)?"))
        return {};
    if (!confirm("Have you already created a BearWare login account (y/n)?")) {
        const std::string page = webSetting("bearwareRegistration");
        msg("Bearware accounts are created by visiting " + page);
        if (confirm("Launch browser now (y/n)?")) {
            bool launched = false;
            try {
                launched = launchURL(page);
            } catch (const KeyboardInterrupt&) {
                throw;
            } catch (const std::exception&) {
                // The address is on the screen: the set-up goes on without the browser.
            }
            if (!launched) msg("Not supported on this platform. Visit the above URL manually.");
        } else {
            msg("To create an account, visit the above URL and fill out the form.");
        }
        msg("Once you have an account, enter the login and password at the following prompts.");
    }

    std::string username = typedAnswer("Enter your BearWare username: ");
    // The service wants the name without its mail domain, however it was typed.
    const std::size_t domainAt = endingIgnoringCase(username, "@" + webSetting("bearwareDomain"));
    if (domainAt != std::string::npos) username = strip(std::string_view(username).substr(0, domainAt));
    if (username.empty()) {
        msg("Account setup aborted");
        return {};
    }
    const std::string password =
        strip(inputPassword("Enter your BearWare password (this will not be stored anywhere by Orvane): "));
    if (password.empty()) {
        msg("Account setup aborted");
        return {};
    }

    msg("Validating ...");
    const XmlDict reply = validateWebLogin(username, password);
    auto field = [&reply](const char* name) {
        auto it = reply.find(name);
        return it == reply.end() ? std::string() : it->second;
    };
    const std::string name = field("username");
    const std::string token = field("token");
    if (name.empty()) throw ValueError("No username found in BearWare website authentication response");
    if (token.empty()) throw ValueError("No token found in BearWare website authentication response");
    conf().option("username", name, std::nullopt, "bearwareid");
    conf().option("token", token, std::nullopt, "bearwareid");

    std::string shown;
    for (const auto& [key, value] : reply) {
        if (key == "token") continue;
        if (!shown.empty()) shown += '\n';
        shown += key + " " + value;
    }
    if (!shown.empty()) msg(shown);
    msg("Account validated for use in Orvane");
    return {};
}

// ---- tt and url ----

ServerPtr loggedInServer(OrvaneCmd& app) {
    ServerPtr server = app.curServer();
    if (!server->loggedIn()) throw CommandError("Not logged in");
    return server;
}

// A client version given before the file name: a word that reads as a number above zero.
bool readsAsVersion(const std::string& word) {
    if (word.empty() || word.find_first_of("xX") != std::string::npos) return false;
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    return end == word.c_str() + word.size() && std::isfinite(v) && v > 0;
}

// What a link carries: the chosen account's record (or one with an empty name and password) and
// the id of the channel to land in. `words` start at the account.
struct LinkParts {
    AttrDict account{{"username", ""}, {"password", ""}};
    std::optional<std::string> chanid;
};

LinkParts linkParts(OrvaneCmd& app, const std::vector<std::string>& words) {
    LinkParts parts;
    if (!words.empty()) {
        OrvaneCmd::AccountMap accounts = app.getAccounts();
        std::vector<std::string> names;
        for (const auto& [name, line] : accounts)
            if (containsIgnoringCase(name, words[0])) names.push_back(name);
        SelectOptions o;
        o.prompt = "Select an Account";
        parts.account = accounts.at(selectMatch(names, o)).parms;
    }
    if (words.size() > 1) parts.chanid = app.channelMatch(words[1]).str("chanid");
    return parts;
}

CmdResult do_tt(OrvaneCmd& app, const std::string& args) {
    ServerPtr server = loggedInServer(app);
    std::vector<std::string> words = shellSplit(args);
    std::optional<std::string> version;
    if (!words.empty() && readsAsVersion(words.front())) {
        version = words.front();
        words.erase(words.begin());
    }
    if (words.empty()) throw SyntaxError("Must specify a .tt file name to generate");
    std::string fileName = expandPath(words.front());
    if (endingIgnoringCase(fileName, ".tt") == std::string::npos) fileName += ".tt";
    std::error_code ec;
    if (std::filesystem::exists(fileName, ec) &&
        !confirm("File " + fileName + " already exists. Replace it (y/n)?"))
        return {};
    const LinkParts parts = linkParts(app, std::vector<std::string>(words.begin() + 1, words.end()));
    const std::string text = server->makeTTString(&parts.account, parts.chanid, version);
    if (text.empty()) throw CommandError("Not logged in");  // the login ended meanwhile
    writeWholeFile(fileName, text);
    return {};
}

CmdResult do_url(OrvaneCmd& app, const std::string& args) {
    ServerPtr server = loggedInServer(app);
    const LinkParts parts = linkParts(app, shellSplit(args));
    const std::string url = server->makeURLString(&parts.account, parts.chanid);
    if (url.empty()) throw CommandError("Not logged in");
    msg(url);
    return {};
}

const char* const kLinkAccountHelp =
    "Naming an account (any part of its name; a list is offered when several match) puts its login\n"
    "name and password into the result; reading the accounts needs admin rights on the server.\n"
    "Naming a channel as well makes the user land in that channel on login.\n";

}  // namespace

const std::vector<CommandSpec>& linkCommands() {
    static const std::vector<CommandSpec> table = {
        {.word = "auth",
         .help = "Handle login authentication via the BearWare website.\n"
                 "Usage: auth\n"
                 "Sets up your BearWare web-login account once: asks for its username and password, checks\n"
                 "them with the BearWare website and keeps the account name and the token it returns in\n"
                 "your options file (the password is not kept). Servers that ask for a web login are then\n"
                 "logged into with that account when their definition gives the username bearware and no\n"
                 "password. The user guide (type \"man\") describes the whole process.",
         .run = on<do_auth>},
        {.word = "tt",
         .help = std::string("Create a .tt file for a user account.\n"
                             "Usage: tt [clientVersion] fileName [account [channel]]\n"
                             "Writes a .tt file that lets a TeamTalk client connect to the current server;\n"
                             "\".tt\" is added to the file name unless it already ends so. Without a client\n"
                             "version (a number such as 5.14) the server's version is used.\n") +
                 kLinkAccountHelp + "Example: tt 5.14 office guest /Lobby/",
         .run = on<do_tt>,
         .args = {arg("fileName", ArgKind::localPath), optionalArg("account", ArgKind::text),
                  optionalArg("channel", ArgKind::channel)}},
        {.word = "url",
         .help =
             std::string("Create a tt:// URL for a user account.\n"
                         "Usage: url [account [channel]]\n"
                         "Prints a tt:// link that lets a TeamTalk client connect to the current server.\n") +
             kLinkAccountHelp + "Example: url guest /Lobby/",
         .run = on<do_url>,
         .args = {optionalArg("account", ArgKind::text), optionalArg("channel", ArgKind::channel)}},
    };
    return table;
}

}  // namespace orvane
