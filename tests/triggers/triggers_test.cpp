// The trigger rules without a server: how match lines fit events (patterns anchored at the
// beginning, the "_loggedin" and "line" forms, parameter and address tests), how action texts are
// substituted, when patterns are compiled and reported, names and equality of trigger sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/parmline.h"
#include "support/errors.h"
#include "triggers/pattern.h"
#include "triggers/triggers.h"

namespace orvane {
namespace {

// Whether the match line fits the event line.
bool fits(const std::string& match, const std::string& event, bool loggedIn = true) {
    Triggers set;
    set.addMatch("t", ParmLine(match));
    return set.get("t").matches.begin()->second.fits(ParmLine(event), loggedIn);
}

TEST(TriggerPattern, FitsAtTheBeginningIgnoringCaseWithAlternativesUngrouped) {
    struct Case {
        std::string pattern, text;
        bool fits;
    } cases[] = {
        {"adduser", "adduser", true},
        {"adduser", "ADDUSER", true},
        {"add", "adduser", false},  // "$" needs the whole text
        {"add.*", "adduser", true},
        {"user", "adduser", false},  // never searched further in
        // A top-level alternative binds to "^" or "$" alone.
        {"kick|ban", "kicked", true},
        {"kick|ban", "ban", true},
        {"kick|ban", "unban", false},
        {"kick|ban", "banned", false},
        {"\\d+", "12", true},
        {"\\d+", "12a", false},
        {"Ä.*", "äpfel", true},  // caseless beyond ASCII
        {".*kick.*", std::string(30000, 'x') + "KICK" + std::string(30000, 'y'), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Pattern(c.pattern).fits(c.text), c.fits) << c.pattern << " / " << c.text;
}

TEST(TriggerPattern, ABadPatternIsReportedWhenUsedNotWhenRead) {
    Triggers set;
    set.addMatch("t", ParmLine("adduser nickname=\"(bob\""));  // reading does not fail
    const TriggerMatch& m = set.get("t").matches.begin()->second;
    EXPECT_FALSE(m.fits(ParmLine("removeuser nickname=bob"), true));  // the event pattern decides first
    try {
        m.fits(ParmLine("adduser nickname=bob"), true);
        FAIL() << "no failure";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Invalid pattern \"(bob\": missing closing parenthesis", 0), 0u)
            << e.what();
    }
    // A match line without an event word fails when tested.
    set.addMatch("empty", ParmLine(""));
    EXPECT_THROW(set.get("empty").matches.begin()->second.fits(ParmLine("adduser"), true), ValueError);
}

TEST(TriggerMatch, EventParameterLineAndLoggedInForms) {
    struct Case {
        std::string match, event;
        bool loggedIn, fits;
    } cases[] = {
        {"adduser", "adduser userid=3", true, true},
        {"adduser_loggedin", "adduser userid=3", false, false},  // the login's own user list
        {"adduser_loggedin", "adduser userid=3", true, true},
        {"ADDUSER_LOGGEDIN", "adduser userid=3", true, true},
        {"messagedeliver content=hi.*", "messagedeliver type=1 content=\"HI there\"", true, true},
        {"messagedeliver content=hi.*", "messagedeliver type=1", true, false},  // parameter missing
        {"messagedeliver type=1 content=hi", "messagedeliver type=2 content=hi", true, false},
        {"messagedeliver CONTENT=hi", "messagedeliver Content=hi", true, true},  // names ignore case
        // Outside quotes the line splitter takes the backslash; inside quotes it reaches the pattern.
        {"adduser userid=\\d+", "adduser userid=12", true, false},
        {"adduser userid=\"\\d+\"", "adduser userid=12", true, true},
        // The "line" form matches the whole received line and nothing else.
        {"line match=\".*kick.*\"", "messagedeliver content=\"Please KiCk him\"", true, true},
        {"line match=\".*kick.*\"", "messagedeliver content=\"hello\"", true, false},
        {"line_loggedin match=\".*kick.*\"", "kicked kickerid=1", false, false},
        {"line", "line", true, true},  // without a match parameter it is an event pattern
        // Address parameters: any parameter whose name ends in "addr".
        {"adduser address=10.0", "adduser ipaddr=\"10.0.0.5:12345\"", true, true},
        {"adduser address=10.0", "adduser udpaddr=\"[::ffff:10.0.0.5]:12345\"", true, true},
        {"adduser address=10.0", "adduser ipaddr=\"100.1.2.3\"", true, false},
        {"adduser address=10.0", "adduser nickname=\"10.0.0.5\"", true, false},
        {"adduser address=10.0", "adduser ipaddr=\"1.2.3.4\" udpaddr=\"10.0.9.9:1\"", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fits(c.match, c.event, c.loggedIn), c.fits)
            << c.match << " / " << c.event << " / " << c.loggedIn;
}

TEST(TriggerMatch, AddressTest) {
    struct Case {
        std::string match, address;
        bool fits;
    } cases[] = {
        {"10.0", "10.0.0.5:12345", true},
        {"10.0", "[::ffff:10.0.0.5]:12345", true},
        {"10.0", "100.1.2.3", false},
        {"10.0", "10.00.1.1", false},  // whole parts only
        {"10.0.0.5", "10.0.0.5", true},
        {"10.0.0.5", "10.0.0.50", true},  // a full address is a plain prefix
        {"10.0", "::FFFF:10.0.0.1", true},
        {"::ffff:10", "::ffff:10.0.0.1", true},  // a match beginning with ":" keeps the prefix
    };
    for (const auto& c : cases)
        EXPECT_EQ(addressFits(c.match, c.address), c.fits) << c.match << " / " << c.address;
}

TEST(TriggerAction, Substitution) {
    AttrDict parms{{"userid", "12"}, {"nickname", "Bob \"the\" \\builder"}, {"chanid", "2"}};
    struct Case {
        std::string action, out;
    } cases[] = {
        {"kick %(userid)", "kick userid=\"12\""},
        {"send kick %(UserID)", "send kick UserID=\"12\""},
        {"umsg #%(!userid) hi %(!nickname)", "umsg #12 hi Bob \"the\" \\builder"},
        // The quoted form escapes the value as the protocol quotes text.
        {"send x %(nickname)", "send x nickname=\"Bob \\\"the\\\" \\\\builder\""},
        {"100%( userid) %() %(userid", "100%( userid) %() %(userid"},  // not a name
        {"%(userid)%(chanid)", "userid=\"12\"chanid=\"2\""},
    };
    for (const auto& c : cases) EXPECT_EQ(substituteParameters(c.action, parms), c.out) << c.action;
    EXPECT_THROW(substituteParameters("send x %(missing)", parms), KeyError);

    // A value from the network cannot end its quotes and add a parameter of its own.
    AttrDict evil{{"nickname", "x\" usertype=\"2"}};
    ParmLine sent(substituteParameters("note %(nickname)", evil));
    EXPECT_EQ(sent.parms.str("nickname"), "x\" usertype=\"2");
    EXPECT_FALSE(sent.parms.contains("usertype"));
    // The raw form inserts the text as received.
    EXPECT_TRUE(
        ParmLine(substituteParameters("note nickname=\"%(!nickname)\"", evil)).parms.contains("usertype"));
}

TEST(TriggerSet, NamesOrderAndEquality) {
    Triggers a;
    a.addMatch("Greet", ParmLine("adduser"), "a");
    a.addMatch("greet", ParmLine("adduser"), "b");  // names are case sensitive: a second trigger
    a.addMatch("greet", ParmLine("removeuser"));
    a.addMatch("greet", ParmLine("joined"));
    a.addAction("greet", "say hi", "2");
    a.addAction("greet", "say there", "1");
    a.addAction("greet", "say again", "2");  // a name given again keeps its place
    ASSERT_EQ(a.triggers.size(), 2u);
    std::vector<std::string> matchNames, actions;
    for (const auto& [n, m] : a.get("greet").matches) matchNames.push_back(n);
    for (const auto& [n, act] : a.get("greet").actions) actions.push_back(n + "=" + act.value);
    EXPECT_EQ(matchNames, (std::vector<std::string>{"b", "(match002)", "(match003)"}));
    EXPECT_EQ(actions, (std::vector<std::string>{"2=say again", "1=say there"}));

    Triggers b;  // the same in another order
    b.addAction("greet", "say there", "1");
    b.addAction("greet", "say again", "2");
    b.addMatch("greet", ParmLine("joined"), "(match003)");
    b.addMatch("greet", ParmLine("removeuser"), "(match002)");
    b.addMatch("greet", ParmLine("adduser"), "b");
    b.addMatch("Greet", ParmLine("adduser"), "a");
    EXPECT_TRUE(a == b);
    b.addAction("greet", "say changed", "1");
    EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace orvane
