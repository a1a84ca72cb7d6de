// Account and channel administration of the real orvane program against the scripted test server,
// which keeps accounts and channels the way a TeamTalk 5 server does (recorded transcripts 12 and
// 13): "listaccounts" lists every account, leaving out an empty note, initchan and opchannels;
// "newaccount" replaces the whole record (fields left out are reset); "login" checks the stored
// password; "updatechannel" needs chanid and answers with the channel's whole "updatechannel" line,
// and refuses to change the hidden flag. Each test checks the lines the program sent, ids included,
// and what it printed. Prompts are answered through standard input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support_lib/testutil.h"
#include "testserver/testserver.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::DefaultHandler;
using testserver::LoginScript;
using testserver::paramOf;
using testserver::Script;
using testserver::Session;
using testserver::TestServer;

// The parameters of a protocol line in wire form ("name", "raw value"), keyword left out.
std::vector<std::pair<std::string, std::string>> wireParams(const std::string& line) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = line.find(' ');
    while (i != std::string::npos && i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t eq = line.find('=', i);
        if (eq == std::string::npos) break;
        std::string name = line.substr(i, eq - i);
        std::size_t j = eq + 1;
        if (j < line.size() && line[j] == '"') {
            for (++j; j < line.size() && line[j] != '"'; ++j)
                if (line[j] == '\\') ++j;
            ++j;
        } else {
            while (j < line.size() && line[j] != ' ') ++j;
        }
        out.emplace_back(name, line.substr(eq + 1, j - eq - 1));
        i = j;
    }
    return out;
}

// Accounts as a TeamTalk server keeps them: stored in order, rewritten whole by newaccount.
class AccountStore {
  public:
    // The fields a server stores, in the order it lists them; values in wire form.
    using Record = std::map<std::string, std::string>;

    void put(const std::string& newaccountLine) {
        Record r;
        for (auto& [name, value] : wireParams(newaccountLine))
            if (name != "id") r[name] = value;
        r.try_emplace("userrights", "0");
        // Accounts made from a protocol 5.9 session get the message rights added.
        r["userrights"] = std::to_string(std::stoll(r["userrights"]) | 0xC00000);
        r.try_emplace("userdata", "0");
        r.try_emplace("audiocodeclimit", "0");
        r.try_emplace("cmdflood", "[0,0]");
        r.try_emplace("modifiedtime", "1797309720");
        r.try_emplace("lastlogin", "0");
        store(r);
    }
    // A record given as a useraccount line, kept as it is.
    void seed(const std::string& useraccountLine) {
        Record r;
        for (auto& [name, value] : wireParams(useraccountLine)) r[name] = value;
        store(r);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& r : records_) {
            std::string line = "useraccount";
            for (const char* name :
                 {"username", "password", "usertype", "userrights", "userdata", "note", "initchan",
                  "opchannels", "audiocodeclimit", "cmdflood", "modifiedtime", "lastlogin"}) {
                auto it = r.find(name);
                if (it == r.end()) continue;
                const std::string& v = it->second;
                if ((v == "\"\"" || v == "[]") && std::string(name) != "username" &&
                    std::string(name) != "password")
                    continue;
                line += " " + std::string(name) + "=" + v;
            }
            out.push_back(line);
        }
        return out;
    }
    std::optional<Record> find(const std::string& wireName) const {
        std::lock_guard lock(mu_);
        for (const auto& r : records_)
            if (r.at("username") == wireName) return r;
        return std::nullopt;
    }
    void erase(const std::string& wireName) {
        std::lock_guard lock(mu_);
        std::erase_if(records_, [&](const Record& r) { return r.at("username") == wireName; });
    }
    // A login rewrites the account with its last login time, which moves it to the end.
    bool login(const std::string& wireName, const std::string& wirePassword) {
        auto r = find(wireName);
        if (!r || r->at("password") != wirePassword) return false;
        (*r)["lastlogin"] = "1797309780";
        store(*r);
        return true;
    }

  private:
    void store(const Record& r) {
        std::lock_guard lock(mu_);
        std::erase_if(records_, [&](const Record& x) { return x.at("username") == r.at("username"); });
        records_.push_back(r);
    }
    mutable std::mutex mu_;
    std::vector<Record> records_;
};

// A login checks the account store: a wrong password gets the real server's error.
class AccountHandler : public DefaultHandler {
  public:
    explicit AccountHandler(std::shared_ptr<AccountStore> store) : store_(std::move(store)) {}

  protected:
    void onLogin(Session& session, const std::string& line, const std::optional<std::string>& id) override {
        std::string user, password;
        for (auto& [name, value] : wireParams(line)) {
            if (name == "username") user = value;
            if (name == "password") password = value;
        }
        if (!store_->login(user, password)) {
            reply(session, {"error number=2002 message=\"Invalid user account\""}, id);
            return;
        }
        DefaultHandler::onLogin(session, line, id);
    }

  private:
    std::shared_ptr<AccountStore> store_;
};

// One channel of the test server; `type` changes through updatechannel.
struct Channel {
    int id;
    int parent;
    std::string path, name;
    std::string props;  // between the name and the type, as the server lists them
    int type;
    std::string line(const std::string& keyword) const {
        std::string l = keyword + " ";
        if (keyword == "addchannel")
            l += "channel=\"" + path + "\" chanid=" + std::to_string(id) +
                 " parentid=" + std::to_string(parent);
        else
            l += "chanid=" + std::to_string(id);
        if (!name.empty()) l += " name=\"" + name + "\"";
        return l + " " + props + " type=" + std::to_string(type) +
               " userdata=0 audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,0] voicetot=0 "
               "mediafiletot=0";
    }
};

class AdminTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(home_.file(".config").c_str(), 0700);
        ts_.setHandlerFactory([store = store_] { return std::make_unique<AccountHandler>(store); });
        store_->seed(
            "useraccount username=\"admin\" password=\"adminpw\" usertype=2 userrights=15990783 userdata=0 "
            "note=\"administrator\" audiocodeclimit=0 cmdflood=[0,0] modifiedtime=0 lastlogin=0");
        ts_.updateScript([this](Script& s) {
            s.handlers["listaccounts"] = [this](Session&, const std::string&) {
                auto lines = store_->lines();
                lines.push_back("ok");
                return lines;
            };
            s.handlers["newaccount"] = [this](Session&, const std::string& line) {
                if (!paramOf(line, "usertype"))
                    return std::vector<std::string>{
                        "error number=1002 message=\"Command is missing a parameter\" param=\"usertype\""};
                store_->put(line);
                return std::vector<std::string>{"ok"};
            };
            s.handlers["delaccount"] = [this](Session&, const std::string& line) {
                for (auto& [name, value] : wireParams(line))
                    if (name == "username") store_->erase(value);
                return std::vector<std::string>{"ok"};
            };
        });
    }

    void seed(std::initializer_list<const char*> lines) {
        for (const char* l : lines) store_->seed(l);
    }

    // The server's version in the login burst.
    void setVersion(const std::string& version) {
        auto body = LoginScript::defaultBody();
        body[0] =
            std::regex_replace(body[0], std::regex("version=\"[^\"]*\""), "version=\"" + version + "\"");
        ts_.updateScript([&](Script& s) { s.login.body = body; });
    }

    // Runs orvane logged in as `user` with the typed lines; returns what it printed.
    std::string run(const std::string& input, const std::string& user = "admin",
                    const std::string& password = "adminpw") {
        home_.write("orvane.conf",
                    "[server test]\nhost = 127.0.0.1\ntcpport = " + std::to_string(ts_.port()) +
                        "\nnickname = Tester\nautologin = 1\nusername = " + user +
                        "\npassword = " + password + "\n");
        ProcessOptions o;
        o.cwd = home_.path();
        o.env = {{"HOME", home_.path()}, {"COLUMNS", "250"}, {"TZ", "UTC"}};
        o.input = input;
        o.timeout = 40s;
        seen_ = ts_.received().size();
        ProcessResult r = runProcess(orvaneArgv({}), o);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // Lines the server received during the last run, without logins, pings and status.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        auto all = ts_.received();
        for (std::size_t i = seen_; i < all.size(); ++i) {
            const std::string& l = all[i];
            if (l.rfind("login ", 0) == 0 || l.rfind("ping", 0) == 0 || l.rfind("changestatus", 0) == 0 ||
                l == "quit")
                continue;
            out.push_back(l);
        }
        return out;
    }

    TempDir home_;
    std::shared_ptr<AccountStore> store_ = std::make_shared<AccountStore>();
    TestServer ts_;
    std::size_t seen_ = 0;
};

// What each typed line printed: the text between its prompt ("Orvane test> ", with the channel
// once the program is in one) and the next.
std::vector<std::string> answers(const std::string& out) {
    static const std::regex prompt("Orvane test[^>\n]*> ");
    std::vector<std::string> parts;
    std::sregex_iterator it(out.begin(), out.end(), prompt), end;
    for (; it != end; ++it) {
        auto next = std::next(it);
        auto from = it->position() + it->length();
        parts.push_back(out.substr(from, next == end ? std::string::npos : next->position() - from));
    }
    return parts;
}

const char* const kAccounts[] = {
    "useraccount username=\"guest\" password=\"guestpw\" usertype=1 userrights=12842503 userdata=0 "
    "note=\"default user\" audiocodeclimit=0 cmdflood=[0,0] modifiedtime=0 lastlogin=0",
    "useraccount username=\"\" password=\"\" usertype=1 userrights=12842503 userdata=0 note=\"anonymous\" "
    "audiocodeclimit=0 cmdflood=[0,0] modifiedtime=1797309720 lastlogin=0",
    "useraccount username=\"Zed\" password=\"zedpw\" usertype=1 userrights=259591 userdata=0 "
    "audiocodeclimit=0 "
    "cmdflood=[0,0] modifiedtime=1797309720 lastlogin=0",
    "useraccount username=\"boss\" password=\"b0ss\" usertype=2 userrights=12582912 userdata=0 "
    "note=\"second admin\" audiocodeclimit=0 cmdflood=[0,0] modifiedtime=1797309720 lastlogin=0",
    "useraccount username=\"dis\" password=\"dispw\" usertype=0 userrights=0 userdata=0 audiocodeclimit=0 "
    "cmdflood=[0,0] modifiedtime=1797309720 lastlogin=0",
    "useraccount username=\"alice\" password=\"alice1\" usertype=1 userrights=12842503 userdata=42 "
    "note=\"first line\\nsecond line\" initchan=\"/Lobby/\" opchannels=[1,2] audiocodeclimit=64000 "
    "cmdflood=[5,1000] modifiedtime=1797309720 lastlogin=0",
};

class AccountTest : public AdminTest {
  protected:
    void SetUp() override {
        AdminTest::SetUp();
        for (const char* l : kAccounts) store_->seed(l);
    }
};

// Tables, counts, filters, rights groups, last use and the verbose form, from one listing each.
TEST_F(AccountTest, ListShowsTablesCountsGroupsAndFields) {
    auto out =
        answers(run("account list\naccount list \"\"\naccount list -c\naccount list -a -n\n"
                    "account list -c !userrights=0x3f607\naccount list -c userrights=0x3F607\n"
                    "account list -r\naccount list -l -n\naccount list -l\naccount list -v\n"
                    "account list -vv -p Zed\naccount list -v nothing\naccount list nothing\n"));
    ASSERT_EQ(out.size(), 14u);
    // By username in character code order: the anonymous account first, capitals before small letters.
    EXPECT_THAT(out[0], ContainsRegex("^User Accounts \\(7\\):\n"
                                      "    Username  Type      Rights      Last Modified\n"
                                      "    \"\"        Default   0x00c3f607  Tue Dec 15 04:42:00 2026\n"
                                      "        anonymous\n"
                                      "    Zed       Default   0x0003f607  Tue Dec 15 04:42:00 2026\n"
                                      "    admin     Admin     0x00f3ffff  Thu Jan  1 00:00:00 1970\n"
                                      "        administrator\n"
                                      "    alice .*\n        first line\\\\nsecond line\n"
                                      "    boss      Admin     0x00c00000 .*\n        second admin\n"
                                      "    dis       Disabled  0x00000000 .*\n"
                                      "    guest .*\n        default user\n$"));
    EXPECT_EQ(out[1],
              "Matching User Accounts (1):\n"
              "    Username  Type     Rights      Last Modified\n"
              "    \"\"        Default  0x00c3f607  Tue Dec 15 04:42:00 2026\n"
              "        anonymous\n");
    EXPECT_EQ(out[2], "7\n");
    EXPECT_EQ(out[3], "SyntaxError: Only one of -a, -d, or -n may be specified in one command\n");
    // A wanted value with 0x is compared as a number: 259591 equals 0x3F607.
    EXPECT_EQ(out[4], "6\n");
    EXPECT_EQ(out[5], "1\n");
    // Default before Admin before Disabled; fewer rights bits first within a kind.
    EXPECT_EQ(
        out[6],
        "User Accounts By Rights:\n"
        "1 Default users with 0x3f607 (loginMultiple findUsers tempChannels upload download voice Video "
        "Desktop Input streamAudio StreamVideo):\n    Zed\n"
        "3 Default users with 0xc3f607 (all minus permChannels Broadcast kick ban move op UpdateProps "
        "nickLocked statusLocked record seeHidden):\n    \"\", alice, guest\n"
        "1 Admin users with 0xc00000 (PM CM):\n    boss\n"
        "1 Admin users with 0xf3ffff (all minus nickLocked statusLocked):\n    admin\n"
        "1 Disabled users with 0x0 (none):\n    dis\n"
        "Total accounts: 7\n");
    // No normal account was ever used (the server lists lastlogin=0): no column, username order.
    EXPECT_THAT(out[7], ContainsRegex("^Matching User Accounts \\(4\\):\n"
                                      "    Username  Type     Rights      Last Modified\n"
                                      "    \"\" .*\n.*\n    Zed .*\n    alice .*\n.*\n    guest .*\n.*\n$"));
    // The admin logged in just now: never-used accounts first, then by last login.
    EXPECT_THAT(out[8], ContainsRegex("Last Modified             Last Used\n"
                                      "    \"\" (.|\n)*    guest .*\n        default user\n"
                                      "    admin     Admin     0x00f3ffff  Thu Jan  1 00:00:00 1970  "
                                      "Tue Dec 15 04:43:00 2026\n        administrator\n$"));
    EXPECT_THAT(out[9],
                HasSubstr("Account username \"alice\" type 1\n"
                          "    audiocodeclimit 64000\n    cmdflood [5,1000]\n    initchan /Lobby/\n"
                          "    modifiedtime Tue Dec 15 04:42:00 2026\n    opchannels [1,2]\n"
                          "    userdata 42\n    userrights 0x00c3f607 (all minus permChannels Broadcast "
                          "kick ban move op UpdateProps nickLocked statusLocked record seeHidden)\n"
                          "Note: \"first line\\nsecond line\"\n"));
    EXPECT_THAT(out[9], HasSubstr("Account username \"dis\" type 0\n    cmdflood [0,0]\n"
                                  "    modifiedtime Tue Dec 15 04:42:00 2026\nAccount"));
    EXPECT_THAT(out[9], Not(HasSubstr("password")));
    EXPECT_THAT(out[9], Not(HasSubstr("pw")));
    EXPECT_EQ(out[10],
              "Matching User Accounts (1):\n"
              "Account username \"Zed\" type 1 password \"zedpw\"\n"
              "    audiocodeclimit 0\n    cmdflood [0,0]\n    lastlogin Thu Jan  1 00:00:00 1970\n"
              "    modifiedtime Tue Dec 15 04:42:00 2026\n    userdata 0\n"
              "    userrights 0x0003f607 (loginMultiple findUsers tempChannels upload download voice Video "
              "Desktop Input streamAudio StreamVideo)\n"
              "Note: \"\"\n");
    EXPECT_EQ(out[11], "Matching User Accounts:  0\n");
    EXPECT_EQ(out[12], "Matching User Accounts: 0\n");

    // One listaccounts per listing, numbered in turn; the refused -a -n sent nothing.
    auto lines = sent();
    ASSERT_EQ(lines.size(), 12u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "listaccounts id=" + std::to_string(i + 1));
}

// Similar names ask first, an identical one fails; the type and rights come from 1 or 2, or are
// copied from another account (the anonymous one for ""); field values keep all their words.
TEST_F(AccountTest, AddAsksAboutSimilarNamesAndCopiesRights) {
    auto out =
        answers(run("account add guest x 1\n"
                    "account add GUEST pw 1\nn\n"
                    "account add g.u_e-st pw 1\ny\n"
                    "account add hal pw i\n3\ny\n"
                    "account add carl pw \"\" note=\"two words\"\n"
                    "account add dan pw boss\nn\n"
                    "account add eve pw lic\n"
                    "account add fay pw 1 usertype=2\n"
                    "account add gil pw 1 userdata=0x10 opchannels=[1,2] note='say \"hi\"\\nbye \\'\n"
                    "account add ivy\n"));
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out[0], "Account \"guest\" already exists\n");
    EXPECT_EQ(out[1],
              "Warning: There is already an account named \"guest\" (same name but different letter casing). "
              "Proceed anyway (y/n)? ");
    EXPECT_THAT(out[2], HasSubstr("Warning: There is already an account similarly named \"guest\". Proceed "
                                  "anyway (y/n)? "));
    EXPECT_THAT(out[3], HasSubstr("Select an Account For User Rights\n   1 admin\n   2 alice\n   3 dis\n"));
    EXPECT_THAT(out[3], HasSubstr("dis is a disabled account. Make hal a disabled account also (y/n)? "));
    EXPECT_THAT(out[5], HasSubstr("boss is an admin account. Make dan an admin account also (y/n)? "));
    EXPECT_EQ(out[7], "username, password, and usertype may not be repeated as fieldname=value pairs\n");
    EXPECT_THAT(out[9], HasSubstr("Usage: account add"));

    // The server is 5.23: new accounts get the message rights with the default rights.
    EXPECT_THAT(sent(),
                ElementsAre("listaccounts id=1", "listaccounts id=2", "listaccounts id=3",
                            "newaccount username=\"g.u_e-st\" password=\"pw\" usertype=1 "
                            "userrights=12842503 id=4",
                            "listaccounts id=5",
                            "newaccount username=\"hal\" password=\"pw\" usertype=0 userrights=0 id=6",
                            "listaccounts id=7",
                            "newaccount username=\"carl\" password=\"pw\" usertype=1 userrights=12842503 "
                            "note=\"two words\" id=8",
                            "listaccounts id=9",
                            "newaccount username=\"dan\" password=\"pw\" usertype=1 userrights=12582912 "
                            "id=10",
                            "listaccounts id=11",
                            "newaccount username=\"eve\" password=\"pw\" usertype=1 userrights=12842503 "
                            "id=12",
                            "listaccounts id=13",
                            "newaccount username=\"gil\" password=\"pw\" usertype=1 userrights=12842503 "
                            "userdata=16 opchannels=[1,2] note=\"say \\\"hi\\\"\\nbye \\\\\" id=14"));
    ASSERT_TRUE(store_->find("\"carl\""));
    EXPECT_EQ(store_->find("\"carl\"")->at("note"), "\"two words\"");

    // An older server names no message rights: the default rights go without them.
    setVersion("5.14.0.5000");
    run("account add ivy pw 1\n");
    EXPECT_THAT(sent(),
                ElementsAre("listaccounts id=1",
                            "newaccount username=\"ivy\" password=\"pw\" usertype=1 userrights=259591 id=2"));
}

// newaccount replaces the whole record, so modify writes back every field the server listed, in
// its place and in its wire form, with the given fields replaced or appended.
TEST_F(AccountTest, ModifyWritesTheWholeAccountBack) {
    seed(
        {"useraccount username=\"bob\" password=\"pa\\\"ss\" usertype=1 userrights=12842503 userdata=0 "
         "audiocodeclimit=0 cmdflood=[0,0] modifiedtime=1797309720 lastlogin=0",
         "useraccount username=\"ops\" password=\"o\\\\\" usertype=1 userrights=12842503 opchannels=\"[2]\" "
         "modifiedtime=1797309720 lastlogin=0"});
    auto out =
        answers(run("account modify bob note=x\n"
                    "account modify alice note=\"new note\" userdata=7\n"
                    "account modify ops note=z\n"
                    "account modify Bob note=y\n"
                    "account modify bob USERNAME=z\n"));
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[3], "Account \"Bob\" does not exist.\n");
    EXPECT_EQ(out[4], "username may not be repeated as a fieldname=value pair\n");
    EXPECT_THAT(
        sent(),
        ElementsAre("listaccounts id=1",
                    "newaccount username=\"bob\" password=\"pa\\\"ss\" usertype=1 userrights=12842503 "
                    "userdata=0 audiocodeclimit=0 cmdflood=[0,0] modifiedtime=1797309720 lastlogin=0 "
                    "note=\"x\" id=2",
                    "listaccounts id=3",
                    "newaccount username=\"alice\" password=\"alice1\" usertype=1 userrights=12842503 "
                    "userdata=7 note=\"new note\" initchan=\"/Lobby/\" opchannels=[1,2] "
                    "audiocodeclimit=64000 cmdflood=[5,1000] modifiedtime=1797309720 lastlogin=0 id=4",
                    "listaccounts id=5",
                    "newaccount username=\"ops\" password=\"o\\\\\" usertype=1 userrights=12842503 "
                    "opchannels=[2] modifiedtime=1797309720 lastlogin=0 note=\"z\" id=6",
                    "listaccounts id=7"));

    // bob keeps his password and rights: he logs in as before.
    auto bob = store_->find("\"bob\"");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->at("userrights"), "12842503");
    EXPECT_EQ(bob->at("note"), "\"x\"");
    std::string login = run("", "bob", "pa\"ss");
    EXPECT_THAT(login, HasSubstr("test - Login successful"));
    EXPECT_THAT(login, Not(HasSubstr("Invalid user account")));
}

// Deleting: nothing that matches, one match without a list, a choice among several, the anonymous
// account, all of a type, an empty choice and a "no" at the confirmation.
TEST_F(AccountTest, DeleteAsksWhichAndConfirms) {
    auto out =
        answers(run("account delete nosuch\n"
                    "account delete -d\nn\n"
                    "account delete usertype=2\n2\ny\n"
                    "account delete \"\"\ny\n"
                    "account delete -n\n!1-3\n"
                    "account delete -n\nall\ny\n"));
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0], "No matching accounts\n");
    EXPECT_THAT(out[1], HasSubstr("Delete \"dis\" (y/n)? "));
    EXPECT_THAT(out[2], HasSubstr("Select One or More Accounts To Delete\n   1 admin\n   2 boss\n"));
    EXPECT_THAT(out[2], HasSubstr("Delete \"boss\" (y/n)? "));
    EXPECT_THAT(out[3], HasSubstr("Delete \"\" (y/n)? "));
    EXPECT_THAT(out[4], HasSubstr("No accounts selected\n"));
    EXPECT_THAT(out[5], HasSubstr("Delete \"Zed\", \"alice\", \"guest\" (y/n)? "));
    EXPECT_THAT(sent(), ElementsAre("listaccounts id=1", "listaccounts id=2", "listaccounts id=3",
                                    "delaccount username=\"boss\" id=4", "listaccounts id=5",
                                    "delaccount username=\"\" id=6", "listaccounts id=7", "listaccounts id=8",
                                    "delaccount username=\"Zed\" id=9", "delaccount username=\"alice\" id=10",
                                    "delaccount username=\"guest\" id=11"));
    EXPECT_THAT(store_->lines(), ElementsAre(HasSubstr("username=\"dis\""), HasSubstr("username=\"admin\"")));
}

// account users works from the users present and needs no admin rights; the other sub-commands
// fail with the server's refusal of listaccounts and send nothing more.
TEST_F(AccountTest, UsersComeFromTheModelAndRefusalsEndTheCommand) {
    auto body = LoginScript::defaultBody();
    for (const char* user : {"loggedin userid=101 nickname=\"Nobody\" statusmode=0 usertype=1",
                             "loggedin userid=102 nickname=\"Bobby\" username=\"bob\" usertype=1",
                             "loggedin userid=103 nickname=\"Alpha\" username=\"bob\" usertype=1",
                             "loggedin userid=104 nickname=\"Ghost\" username=\"gone\" usertype=0"})
        body.push_back(user);
    ts_.updateScript([&](Script& s) {
        s.login.body = body;
        s.handlers["listaccounts"] = [](Session&, const std::string&) {
            return std::vector<std::string>{"error number=2006 message=\"Command not authorized\""};
        };
    });
    auto out =
        answers(run("account users\naccount users \"\"\naccount users -a\naccount users -d BO gon\n"
                    "account users -a -n\naccount users BO\n"
                    "account list\naccount add x y 1\naccount delete bob\naccount modify bob note=x\n"));
    ASSERT_EQ(out.size(), 11u);
    // By username in the order of the user map (the own user came first, with the login's answer);
    // nicknames by character code.
    EXPECT_EQ(out[0],
              "User accounts:\nadmin (1): Tester\nbob (3): Alpha, Bob, Bobby\n\"\" (1): Nobody\n"
              "gone (1): Ghost\n");
    EXPECT_EQ(out[1], "Matching user accounts:\n\"\" (1): Nobody\n");
    EXPECT_EQ(out[2], "Matching user accounts:\nadmin (1): Tester\n");
    EXPECT_EQ(out[3], "Matching user accounts:\ngone (1): Ghost\n");
    EXPECT_EQ(out[4], "SyntaxError: Only one of -a, -d, or -n may be specified in one command\n");
    EXPECT_EQ(out[5], "Matching user accounts:\nbob (3): Alpha, Bob, Bobby\n");
    for (std::size_t i = 6; i < 10; ++i)
        EXPECT_EQ(out[i], "error number=2006 message=\"Command not authorized\"\n") << i;
    EXPECT_THAT(sent(), ElementsAre("listaccounts id=1", "listaccounts id=2", "listaccounts id=3",
                                    "listaccounts id=4"));
}

// A server whose channels change type through updatechannel as a real one's do.
class ChannelTest : public AdminTest {
  protected:
    void SetUp() override {
        AdminTest::SetUp();
        channels_ = {
            {1, 0, "/", "", "protected=0 diskquota=100000000 maxusers=1000", 1},
            {2, 1, "/Lobby/", "Lobby", "protected=0 topic=\"test lobby\" diskquota=10000000 maxusers=100", 1},
            {3, 1, "/Secret/", "Secret",
             "password=\"s3cret\" oppassword=\"opw\" protected=1 topic=\"members only\" diskquota=0 "
             "maxusers=10",
             4},
            {4, 1, "/Games/", "Games", "protected=0 topic=\"  \" diskquota=0 maxusers=1000", 0},
            {6, 1, "/Hidden/", "Hidden", "protected=0 diskquota=0 maxusers=1000", 65},
        };
        auto body = LoginScript::defaultBody();
        body.erase(body.begin() + 1, body.begin() + 3);  // its own channels instead
        for (auto it = channels_.rbegin(); it != channels_.rend(); ++it)
            body.insert(body.begin() + 1, it->line("addchannel"));
        ts_.updateScript([&](Script& s) {
            s.login.body = body;
            s.handlers["join"] = [](Session& session, const std::string& line) {
                std::string chan = paramOf(line, "chanid").value_or("0");
                return std::vector<std::string>{"joined chanid=" + chan,
                                                "adduser userid=" + std::to_string(session.userid()) +
                                                    " nickname=\"Tester\" username=\"admin\" chanid=" + chan};
            };
            s.handlers["updatechannel"] = [this](Session&, const std::string& line) {
                std::lock_guard lock(mu_);
                auto id = paramOf(line, "chanid");
                if (!id)
                    return std::vector<std::string>{
                        "error number=1002 message=\"Command is missing a parameter\" param=\"chanid\""};
                for (auto& ch : channels_) {
                    if (std::to_string(ch.id) != *id) continue;
                    if (auto type = paramOf(line, "type")) {
                        int t = std::stoi(*type);
                        if ((t ^ ch.type) & 0x40)
                            return std::vector<std::string>{
                                "error number=3017 message=\"Cannot apply hidden property to channel\""};
                        ch.type = t;
                    }
                    return std::vector<std::string>{ch.line("updatechannel"), "ok"};
                }
                return std::vector<std::string>{"error number=3005 message=\"Channel not found\""};
            };
        });
    }

    std::mutex mu_;
    std::vector<Channel> channels_;
};

// The table sorted by path, filters, counts, the verbose block, and passwords only with -p.
TEST_F(ChannelTest, ListShowsChannelsAndPasswordsOnlyWhenAsked) {
    auto out =
        answers(run("channel list\nchannel list -c\nchannel list -p protected=1\nchannel list -v\n"
                    "channel list -vv games\nchannel list -v -p secret\nchannel list nothing\n"
                    "channel list -v nothing\nchannel\nchannel list -x\n"));
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out[0],
              "Channels (5):\n"
              "    chanid  HasPW  Type       MaxUsers  Channel\n"
              "        1   No     0x1 (P)      1000    /\n"
              "        4   No     0x0 ()       1000    /Games/\n"
              "        6   No     0x41 (Ph)    1000    /Hidden/\n"
              "        2   No     0x1 (P)       100    /Lobby/\n"
              "        test lobby\n"
              "        3   Yes    0x4 (c)        10    /Secret/\n"
              "        members only\n");
    EXPECT_EQ(out[1], "5\n");
    EXPECT_EQ(out[2],
              "Matching Channels (1):\n"
              "    chanid  HasPW  Password  Type     MaxUsers  Channel\n"
              "        3   Yes    s3cret    0x4 (c)      10    /Secret/\n"
              "        members only\n");
    EXPECT_THAT(out[3], HasSubstr("Chanid 3 /Secret/ type 0x4 (classroom)\n"
                                  "    audiocfg [0,0]\n"
                                  "    audiocodec [3,48000,1,2048,10,1,0,32000,1,0,1920,1]\n"
                                  "    maxusers 10\n    parentid 1\n    protected 1\n"
                                  "Topic: \"members only\"\n"));
    EXPECT_THAT(out[3], HasSubstr("Chanid 1 / type 0x1 (permanent)\n"));
    EXPECT_THAT(out[3], Not(HasSubstr("password")));
    EXPECT_THAT(out[3], Not(HasSubstr("s3cret")));
    EXPECT_EQ(out[4],
              "Matching Channels (1):\n"
              "Chanid 4 /Games/ type 0x0 (none)\n"
              "    audiocfg [0,0]\n    audiocodec [3,48000,1,2048,10,1,0,32000,1,0,1920,1]\n"
              "    diskquota 0\n    maxusers 1000\n    mediafiletot 0\n    parentid 1\n    protected 0\n"
              "    userdata 0\n    voicetot 0\n"
              "Topic: \"  \"\n");
    EXPECT_THAT(out[5],
                HasSubstr("    maxusers 10\n    oppassword opw\n    parentid 1\n    password s3cret\n"));
    EXPECT_EQ(out[6], "Matching Channels: 0\n");
    EXPECT_EQ(out[7], "Matching Channels:  0\n");
    EXPECT_EQ(out[8], "Subcommand must be one of: flags, list\n");
    EXPECT_THAT(out[9], HasSubstr("Usage: channel list"));
    EXPECT_THAT(sent(), ElementsAre());
}

// Flags of the own channel, of a named one and of one found by its path; "No change" sends nothing;
// the line after a change shows the flags as the server's answer left them.
TEST_F(ChannelTest, FlagsShowAndChangeTheChannelType) {
    auto out =
        answers(run("channel flags\nchannel flags @lobby\nchannel flags /\njoin lobby\n"
                    "channel flags c\nchannel flags +c\nchannel flags /Games/ ^p x\n"
                    "channel flags @hidden -h\nchannel flags @lobby z\nchannel flags -h\n"
                    "chan fl -c -x -P\n"));
    ASSERT_EQ(out.size(), 12u) << ::testing::PrintToString(out);
    EXPECT_EQ(out[0], "You are not in a channel\n");
    EXPECT_EQ(out[1], "Flags for /Lobby/: P\n");
    EXPECT_EQ(out[2], "Flags for the root channel: P\n");
    EXPECT_THAT(out[4], HasSubstr("Flags for /Lobby/: Pc\n"));
    EXPECT_EQ(out[5], "No change\nFlags for /Lobby/: Pc\n");
    EXPECT_THAT(out[6], HasSubstr("Flags for /Games/: xp\n"));
    // The server refuses to change the hidden flag: the flags stay as they were.
    EXPECT_THAT(out[7], HasSubstr("*** Error 3017: Cannot apply hidden property to channel"));
    EXPECT_THAT(out[7], HasSubstr("Flags for /Hidden/: Ph\n"));
    EXPECT_EQ(out[8], "ValueError: No flag matches z\n");
    EXPECT_THAT(out[9], HasSubstr("Show, set, clear, or toggle flags on a channel.\n"));
    EXPECT_THAT(out[9], HasSubstr("   h   hidden channel: non-admins cannot see it"));
    EXPECT_THAT(out[10], HasSubstr("Flags for /Lobby/:\n"));
    EXPECT_THAT(sent(),
                ElementsAre("join chanid=2 password=\"\" id=1", "updatechannel chanid=2 type=5 id=2",
                            "updatechannel chanid=4 type=18 id=3", "updatechannel chanid=6 type=1 id=4",
                            "updatechannel chanid=2 type=0 id=5"));
}

}  // namespace
}  // namespace orvane::test
