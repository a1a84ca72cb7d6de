// The options command and the information pages: option (read and change the three options),
// www and man (open the program's pages, or a piece of HTML, in a browser) and rel (what the online
// release notes list as newer than a revision). about is the shell's own command (aboutText).
//
// Every web address is a setting of the section [Web]: the shipped defaults file names them and
// the user's options file may override each one.
#include <cctype>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/orvane_cmd.h"
#include "config/conf.h"
#include "server/http.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/errors.h"
#include "support/shellwords.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

std::string webSetting(const std::string& key) {
    std::string value = strip(conf().optGet(key, "Web").value_or(""));
    if (value.empty())
        throw CommandError("No " + key + " address is set in the [Web] section of the options");
    return value;
}

namespace {

// ---- option ----

struct OptionEntry {
    const char* name;
    const char* description;
};

constexpr OptionEntry kOptions[] = {
    {"queueMessages", "Queue messages on arrival and print on Enter."},
    {"speakEvents", "Speak events through MacOS or Windows Voxlet on arrival"},
    {"nickLimit", "Longest nickname that is not truncated with ellipses"},
};

std::string shownValue(const std::optional<std::string>& value) {
    return value ? *value : std::string("None");
}

CmdResult do_option(OrvaneCmd&, const std::string& args) {
    auto [name, value] = splitFirstWord(strip(args));
    if (name.empty()) {
        std::string text;
        for (const auto& o : kOptions) {
            if (!text.empty()) text += '\n';
            text += std::string(o.name) + " = " + shownValue(conf().optGet(o.name));
        }
        msg(text);
        return {};
    }
    std::vector<OptionEntry> matches;
    for (const auto& o : kOptions)
        if (containsIgnoringCase(o.name, name)) matches.push_back(o);
    SelectOptions choice;
    choice.prompt = "Select an Option:";
    const OptionEntry chosen = selectMatch<OptionEntry>(
        matches, [](const OptionEntry& o) { return std::string(o.name) + ": " + o.description; }, choice);
    std::optional<std::string> newValue;
    if (!value.empty()) newValue = value;
    msg(std::string(chosen.name) + " = " + shownValue(conf().option(chosen.name, newValue)));
    return {};
}

// ---- www and man ----

// The page file's path as a file URL: a Cygwin path "/cygdrive/<d>/..." becomes "<d>:/...", and a
// path gets a leading "/" when it has none.
std::string fileUrl(std::string path) {
    constexpr std::string_view cygdrive = "/cygdrive/";
    if (path.starts_with(cygdrive) && path.size() > cygdrive.size()) {
        const std::string rest = path.substr(cygdrive.size() + 1);
        if (rest.empty() || rest.front() == '/') path = path.substr(cygdrive.size(), 1) + ":" + rest;
    }
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    return "file://" + path;
}

// The HTML goes to "orvane_temp.htm" in a folder of this run that only this user can enter, so
// no one else can have put a link to another file in its place.
std::string writePageFile(const std::string& html) {
    const std::string path = privateTempFolder() + "/orvane_temp.htm";
    writeWholeFile(path, html, true);
    return path;
}

void openPage(const std::string& url) {
    if (!launchURL(url)) msg("Not supported on this platform.");
}

CmdResult do_www(OrvaneCmd&, const std::string& args) {
    const std::string arg = strip(args);
    if (arg.starts_with('<')) {
        openPage(fileUrl(writePageFile(arg)));
        return {};
    }
    const std::string page = lower(arg);
    if (page.empty() || page == "home" || page == "man") {
        openPage(webSetting("home"));
    } else if (page == "tt") {
        openPage(webSetting("teamtalk"));
    } else {
        msg(arg + " is not a recognized web page identifier.");
    }
    return {};
}

CmdResult do_man(OrvaneCmd& app, const std::string&) {
    return do_www(app, "man");
}

// ---- rel ----

// The notes as marked lines: "h3:" revision headings, "p:" paragraphs, "li:" list items, and "ul"
// and "/ul" for the start and end of a list; every other tag is dropped. The notes are what stands
// after the page's last "</h2>" and before its last "</body>", from the first "<h3" on.
std::vector<std::string> markedLines(std::string_view html) {
    const std::string lowered = lower(html);
    std::size_t from = lowered.rfind("</h2>");
    from = from == std::string::npos ? 0 : from + 5;
    std::size_t to = lowered.rfind("</body>");
    if (to == std::string::npos || to < from) to = html.size();
    const std::size_t firstHeading = lowered.find("<h3", from);
    if (firstHeading == std::string::npos || firstHeading >= to) return {};
    const std::string_view notes = html.substr(firstHeading, to - firstHeading);

    std::string text;
    for (std::size_t i = 0; i < notes.size();) {
        const char c = notes[i];
        const std::size_t close = c == '<' ? notes.find('>', i) : std::string_view::npos;
        if (close == std::string_view::npos) {
            text += c == '\r' || c == '\n' ? ' ' : c;
            ++i;
            continue;
        }
        const std::string tag = lower(notes.substr(i + 1, close - i - 1));
        const bool h3 =
            tag.starts_with("h3") &&
            (tag.size() == 2 || std::isspace(static_cast<unsigned char>(tag[2])) || tag[2] == '/');
        if (h3)
            text += "\nh3:";
        else if (tag == "p" || tag == "p/")
            text += "\np:";
        else if (tag == "li")
            text += "\nli:";
        else if (tag == "ul")
            text += "\nul\n";
        else if (tag == "/ul")
            text += "\n/ul\n";
        i = close + 1;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = strip(std::string_view(text).substr(start, nl - start));
        if (!line.empty()) lines.push_back(std::move(line));
        start = nl + 1;
    }
    return lines;
}

// The whole number of a heading "Revision 1575, ...": its second word without commas.
std::optional<long long> headingRevision(const std::string& heading) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (words.size() < 2 && i < heading.size()) {
        while (i < heading.size() && std::isspace(static_cast<unsigned char>(heading[i]))) ++i;
        std::size_t end = i;
        while (end < heading.size() && !std::isspace(static_cast<unsigned char>(heading[end]))) ++end;
        if (end > i) words.push_back(heading.substr(i, end - i));
        i = end;
    }
    if (words.size() < 2) return std::nullopt;
    long long revision = 0;
    if (!parseLong(replaceAll(words[1], ",", ""), revision)) return std::nullopt;
    return revision;
}

// The lines rel shows: the marked lines walked in order up to the first revision heading that is
// not above `cutRevision` (or not a revision at all).
std::vector<std::string> releaseNotesSince(std::string_view html, long long cutRevision) {
    std::vector<std::string> out;
    int depth = 0;
    for (const std::string& line : markedLines(html)) {
        if (line.starts_with("h3:")) {
            const std::string heading = strip(std::string_view(line).substr(3));
            const auto revision = headingRevision(heading);
            if (!revision || *revision <= cutRevision) break;
            if (!out.empty()) out.emplace_back();
            out.push_back("***** " + heading);
        } else if (line == "ul") {
            ++depth;
        } else if (line == "/ul") {
            --depth;
        } else if (line.starts_with("li:")) {
            const std::string item = strip(std::string_view(line).substr(3));
            out.push_back(depth <= 1 ? "* " + item : "    - " + item);
        } else if (line.starts_with("p:")) {
            out.push_back("\n" + strip(std::string_view(line).substr(2)));
        } else {
            out.push_back(line);
        }
    }
    return out;
}

CmdResult do_rel(OrvaneCmd&, const std::string& args) {
    bool beta = false;
    long long cut = 0;
    if (!parseLong(conf().version, cut)) cut = 0;
    for (const std::string& word : shellSplit(args)) {
        long long n = 0;
        const bool digits = !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
        const bool minusDigits =
            word.size() > 1 && word[0] == '-' && word.find_first_not_of("0123456789", 1) == std::string::npos;
        if (word == "-b") {
            beta = true;
        } else if (digits && parseLong(word, n)) {
            cut = n;
        } else if (minusDigits && parseLong(word.substr(1), n)) {
            cut = cut < std::numeric_limits<long long>::min() + n ? std::numeric_limits<long long>::min()
                                                                  : cut - n;
        }
    }
    const std::string page = httpGet(webSetting(beta ? "betaReleaseNotes" : "releaseNotes"));
    const std::vector<std::string> lines = releaseNotesSince(utf8Repair(page), cut);
    if (lines.empty()) {
        msg("No new revisions available according to the online release notes.");
        return {};
    }
    msg(join(lines, "\n"), {.indent1 = "", .indent2 = "  "});
    return {};
}

}  // namespace

const std::vector<CommandSpec>& pageCommands() {
    static const std::vector<CommandSpec> table = {
        {.word = "option",
         .help = "Show or change the program's options.\n"
                 "Usage: option [name [value]]\n"
                 "Without a name, lists every option with its value (None when it has none). A name may be\n"
                 "any part of an option's name (a list is offered when several match); without a value its\n"
                 "value is shown, with a value it is set (written to your options file at once).\n"
                 "The options:\n"
                 "   queueMessages  Queue messages on arrival and print on Enter (1 or 0).\n"
                 "   speakEvents    Speak events on arrival (1 or 0).\n"
                 "   nickLimit      Longest nickname that is not truncated with ellipses (0: no limit).\n"
                 "Examples: option   option q 1   option nick 20",
         .run = on<do_option>,
         .args = {optionalArg("name", ArgKind::text), optionalArg("value", ArgKind::text)}},
        {.word = "www",
         .help = "Open one of the program's web pages, or a piece of HTML, in a browser.\n"
                 "Usage: www [home | man | tt | <html>]\n"
                 "home, man or nothing opens the user guide; tt opens the TeamTalk home page. Text that\n"
                 "starts with \"<\" is written to a page file of its own and opened.\n"
                 "The browser is the program set as browser in the [Settings] section of your options, else\n"
                 "the system's usual way of opening web pages; the addresses are in the [Web] section.\n"
                 "Examples: www   www tt   www <b>hi</b>",
         .run = on<do_www>,
         .args = {optionalArg("page", ArgKind::text)}},
        {.word = "man",
         .help = "Open the user guide in a browser.\nUsage: man\nThe same as \"www man\".",
         .run = on<do_man>},
        {.word = "rel",
         .help = "Show what is new according to the online release notes.\n"
                 "Usage: rel [-b] [revision | -count]\n"
                 "Shows the entries of revisions newer than this program's (or than the revision given);\n"
                 "-count shows those of the last count revisions up to this one as well, and -b reads the\n"
                 "beta release notes.\n"
                 "Examples: rel   rel -3   rel -b   rel 1500",
         .run = on<do_rel>,
         .args = {optionalArg("revision", ArgKind::text)}},
    };
    return table;
}

}  // namespace orvane
