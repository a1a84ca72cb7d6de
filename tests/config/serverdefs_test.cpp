// Server definition file reader: grammar, includes, defaults, box names, encodings and every
// message with its line report.
#include "config/serverdefs.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/errors.h"
#include "temp_folder.h"

using namespace orvane;
using orvane_test::TempFolder;

namespace {

// Expected ConfigError text for every line error and for an unreadable file; ErrorCase uses it as
// its default, and only include errors carry their own message instead.
const std::string kNotLoaded =
    "Server information not loaded. Fix the error and type Refresh or reload Orvane";
// Printed last whenever the result holds no servers: after a missing file, after an empty file,
// and after any warnings when only include or defaults blocks were found.
const std::string kNoServers = "Warning: No servers defined\n";

using Items = std::vector<std::pair<std::string, std::string>>;
using Boxes = std::map<std::string, std::string>;

// Holds one read's result. readAt sets exactly one of defs and error: defs when readServerDefs
// returns, error when it throws ConfigError. output is filled in both cases.
struct Outcome {
    std::optional<ServerDefs> defs;
    std::string output;
    std::optional<std::string> error;  // the ConfigError message
};

std::string withPath(std::string text, const std::string& path) {
    for (auto pos = text.find("{path}"); pos != std::string::npos;
         pos = text.find("{path}", pos + path.size()))
        text.replace(pos, 6, path);
    return text;
}

// Runs readServerDefs on one path and collects the printed text. Only ConfigError is caught; any
// other exception escapes and fails the test. homePage defaults to DEFAULT_HOME_PAGE, so the
// built-in statusmsg matches what withBuiltins expects.
Outcome readAt(const std::string& path, const Boxes& boxes = {},
               std::string homePage = std::string(DEFAULT_HOME_PAGE)) {
    std::ostringstream out;
    ServerDefsOptions opt;
    opt.svfpath = path;
    // All messages go to the local stream, which is read after the call. Because of this, warnings
    // printed before a thrown error still appear in output.
    opt.out = out;
    opt.homePage = std::move(homePage);
    // The lambda holds its own copy of the map. std::map::find matches names exactly, so box
    // "office" does not match host "Office". A box mapped to "" is still returned as a value; the
    // "empty" read case shows such a host is left as written.
    opt.boxLookup = [boxes](const std::string& name) -> std::optional<std::string> {
        auto it = boxes.find(name);
        if (it == boxes.end()) return std::nullopt;
        return it->second;
    };
    Outcome r;
    try {
        r.defs = readServerDefs(opt);
    } catch (const ConfigError& e) {
        r.error = e.what();
    }
    // Read after the try block, so output is filled whether or not the read threw.
    r.output = out.str();
    return r;
}

// Writes content to orvane.conf inside tmp and reads it back. FileIsReadAnewEveryTime relies on a
// second write to the same folder replacing the first content.
Outcome readText(const TempFolder& tmp, const std::string& content, const Boxes& boxes = {}) {
    tmp.write("orvane.conf", content);
    return readAt(tmp.file("orvane.conf"), boxes);
}

// A server's expected parameters: the given ones in order, then the built-in defaults it lacks.
ServerParams withBuiltins(const Items& own) {
    ServerParams p;
    // set keeps first-seen order, so expected keys must be listed in the order the reader produces
    // them.
    for (const auto& [k, v] : own) p.set(k, v);
    // setDefault only adds keys that are absent, as ParamsKeepFirstPosition shows. Own values
    // therefore win, and the built-ins are appended after them. Example: own {nickname=Bee} stays
    // first, followed by gender, statusmsg, autologin, silent and hidden.
    for (const auto& [k, v] : KEY_DEFAULTS) p.setDefault(k, v);
    return p;
}

// Formats the params as one indented "key = value" line per entry. It is used only in failure
// messages, so a mismatch shows both full lists.
std::string describe(const ServerParams& p) {
    std::string s;
    for (const auto& [k, v] : p) s += "  " + k + " = " + v + "\n";
    return s;
}

// ---- Files that are read successfully ----

struct ReadCase {
    const char* name;
    std::string content;
    // Expected servers in file order, each with the keys it writes itself or gets through includes
    // and the defaults block.
    std::vector<std::pair<std::string, Items>> servers;  // own and inherited keys, without built-ins
    // Empty means the read must print nothing at all; {path} stands for the file's path.
    std::string output = "";
    // Box name to address map handed to the lookup. Only the box-name case sets it.
    Boxes boxes = {};
};

// Cases read without error. Some rules they fix: a header ends at its first ']', so "[server x]y]"
// names x; text after the bracket is ignored. A name with a space makes a section unrecognized,
// and its lines are dropped. Key words are lowercased except the second word. Values lose
// surrounding blanks but keep ';', '#' and quotes. An include is applied where its line appears,
// so later own keys override it. A defaults block fills only missing keys. Box names replace only
// exact host values.
const ReadCase kReadCases[] = {
    {"header forms",
     "[Server Home] junk\nhost = h1\n[server\tTabbed]\nhost = h2\n  [include  Common ]  \nnickname = c\n"
     "[server x]y]\nhost = h3\n[include Home]\ntcpport = 1\n",
     {{"Home", {{"host", "h1"}}}, {"Tabbed", {{"host", "h2"}}}, {"x", {{"host", "h3"}}}}},
    {"unrecognized section drops its lines with a single warning",
     "[server my home]\nhost = dropped\nnickname = dropped\n[server b]\nhost = hb\n",
     {{"b", {{"host", "hb"}}}},
     "Warning at {path} line 1: Unrecognized section\n    [server my home]\n"},
    {"every unrecognized header form warns with the line as written",
     "[Options]\nspeakEvents = 1\n  [server]  \n[]\n[channel x]\n[server b]\nhost = x\n",
     {{"b", {{"host", "x"}}}},
     "Warning at {path} line 1: Unrecognized section\n    [Options]\n"
     "Warning at {path} line 3: Unrecognized section\n      [server]  \n"
     "Warning at {path} line 4: Unrecognized section\n    []\n"
     "Warning at {path} line 5: Unrecognized section\n    [channel x]\n"},
    {"key forms",
     "[server a]\nHost = 10.1.2.3\nMatch Join.x = say hi\n  ACTION   Join.x\t=\ta = \"b\" ; # c\t\n"
     "Custom = 1\ntwo Words = w\nlog = kept\nspeech = yes\n",
     {{"a",
       {{"host", "10.1.2.3"},
        {"match Join.x", "say hi"},
        {"action Join.x", "a = \"b\" ; # c"},
        {"custom", "1"},
        {"two Words", "w"},
        {"log", "kept"},
        {"speech", "yes"}}}}},
    {"comments and ordinary characters in values",
     "# comment\n; comment\n   # indented comment\n\n[server a]\n\t; also a comment\nhost = a;b\n"
     "password = p#w\nnickname =\nstatusmsg = \"quoted\"\n",
     {{"a", {{"host", "a;b"}, {"password", "p#w"}, {"nickname", ""}, {"statusmsg", "\"quoted\""}}}}},
    {"the last value prevails and the key keeps its first position",
     "[server a]\nnickname = one\nhost = h\nNickName = two\n",
     {{"a", {{"nickname", "two"}, {"host", "h"}}}}},
    {"an include block is applied where it is named, for every server naming it",
     "[include common]\ntcpport = 10334\nnickname = Common\n[server a]\nnickname = Mine\ninclude = common\n"
     "[server b]\ninclude = common\nnickname = Bee\n[server c]\nhost = c\n",
     {{"a", {{"nickname", "Common"}, {"tcpport", "10334"}}},
      {"b", {{"tcpport", "10334"}, {"nickname", "Bee"}}},
      {"c", {{"host", "c"}}}}},
    {"include lists and chains apply in the order given, blocks defined later included",
     "[include one]\nhost = one\ninclude = two\n[include two]\ntcpport = 2\nhost = two\n"
     "[include three]\nhost = three\n[server s]\nInclude = one, three\ninclude = four\n"
     "[server t]\ninclude =\tthree,, two ,\n[include four]\nudpport = 4\n",
     {{"s", {{"host", "three"}, {"tcpport", "2"}, {"udpport", "4"}}},
      {"t", {{"host", "two"}, {"tcpport", "2"}}}}},
    {"a server and an include block may share a name",
     "[include home]\ntcpport = 1\n[server home]\ninclude = home\n",
     {{"home", {{"tcpport", "1"}}}}},
    {"include blocks no server uses are not expanded",
     "[include bad]\ninclude = missing, bad\n[server a]\nhost = h\n",
     {{"a", {{"host", "h"}}}}},
    {"the defaults block fills in what servers leave unset, and may include",
     "[server a]\nhost = ha\n[server defaults]\nnickname = Dflt\ninclude = d\n[include d]\nsilent = 2\n"
     "[server b]\nnickname = Bee\n",
     {{"a", {{"host", "ha"}, {"nickname", "Dflt"}, {"silent", "2"}}},
      {"b", {{"nickname", "Bee"}, {"silent", "2"}}}}},
    {"only the block named exactly \"defaults\" holds defaults",
     "[server Defaults]\nnickname = D\n[server a]\n",
     {{"Defaults", {{"nickname", "D"}}}, {"a", {}}}},
    {"box names replace host values written exactly as the box is named",
     "[include inc]\nhost = office\n[server a]\nhost = office\nnickname = office\n[server b]\nhost = Office\n"
     "[server c]\nhost = 10.1.2.3\n[server d]\nhost = empty\n[server e]\ninclude = inc\n"
     "[server f]\nhost = office:10333\n[server g]\nHOST = office\n",
     {{"a", {{"host", "10.9.8.7"}, {"nickname", "office"}}},
      {"b", {{"host", "Office"}}},
      {"c", {{"host", "10.1.2.3"}}},
      {"d", {{"host", "empty"}}},
      {"e", {{"host", "10.9.8.7"}}},
      {"f", {{"host", "office:10333"}}},
      {"g", {{"host", "10.9.8.7"}}}},
     "",
     {{"office", "10.9.8.7"}, {"empty", ""}}},
    {"byte-order mark, CR LF and CR line ends",
     "\xEF\xBB\xBF[server a]\r\nhost = h\r\n\r\n[server b]\rhost = x\r[server c]\nhost = y",
     {{"a", {{"host", "h"}}}, {"b", {{"host", "x"}}}, {"c", {{"host", "y"}}}}},
    {"invalid UTF-8 becomes U+FFFD; valid text is kept",
     "[server Caf\xC3\xA9]\nnickname = caf\xC3\nstatusmsg = \xFF\xFE"
     "bob\nchannel = /\xEF\xBB\xBFx\n",
     {{"Caf\xC3\xA9",
       {{"nickname", "caf\xEF\xBF\xBD"},
        {"statusmsg",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "bob"},
        {"channel", "/\xEF\xBB\xBFx"}}}}},
};

// Each case gets a fresh folder so earlier files cannot leak in. ASSERT inside the loop ends the
// whole test on the first failing case, so later cases are not checked in that run.
TEST(ServerDefsRead, AcceptedFiles) {
    for (const auto& c : kReadCases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        auto r = readText(tmp, c.content, c.boxes);
        // The streamed text is evaluated only when the assertion fails, that is, when error holds
        // a value, so the dereference happens only then.
        ASSERT_FALSE(r.error) << *r.error << "\n" << r.output;
        EXPECT_EQ(r.output, withPath(c.output, tmp.file("orvane.conf")));
        // Checking the count before the loop keeps servers()[i] within the result.
        ASSERT_EQ(r.defs->size(), c.servers.size());
        for (std::size_t i = 0; i < c.servers.size(); ++i) {
            const auto& got = r.defs->servers()[i];
            EXPECT_EQ(got.name, c.servers[i].first);
            // Adds the built-in defaults here so each case only has to list the server's own and
            // inherited keys.
            ServerParams want = withBuiltins(c.servers[i].second);
            EXPECT_EQ(got.params, want) << "server " << got.name << " got:\n"
                                        << describe(got.params) << "want:\n"
                                        << describe(want);
        }
    }
}

// ---- Line errors, include errors, unreadable files ----

struct ErrorCase {
    const char* name;
    std::string content;
    // A line error prints the file and line number, then the offending line indented by four
    // spaces, exactly as written: "  just words  " appears with six leading spaces and its
    // trailing blanks kept.
    std::string output;  // everything printed, with {path} for the file's path
    // Include errors replace this with "Server <name> definition error: ..." and print nothing,
    // since they are only raised after the whole file has parsed.
    std::string error = kNotLoaded;
};

// Cases that throw. Section names are compared ignoring case for duplicates, but include names are
// matched with case. Line numbering counts CR LF and a lone CR as one line end each. The first
// line error stops reading. Include checks run per server in file order, defaults included, and a
// block reached twice through any chain or list counts as included more than once.
const ErrorCase kErrorCases[] = {
    {"duplicate server ignoring case", "[server home]\nhost = a\n[server HOME]\nhost = b\n",
     "Error at {path} line 3: Duplicate section\n    [server HOME]\n"},
    {"duplicate include ignoring case", "[include c]\n[server c]\n[Include C]\n",
     "Error at {path} line 3: Duplicate section\n    [Include C]\n"},
    {"duplicate defaults block", "[server defaults]\n[server Defaults]\n",
     "Error at {path} line 2: Duplicate section\n    [server Defaults]\n"},
    {"line without =, shown as it stands", "[server a]\n  just words  \n",
     "Error at {path} line 2: Unrecognized line\n      just words  \n"},
    {"header without ]", "[server a\nhost = h\n",
     "Error at {path} line 1: Unrecognized line\n    [server a\n"},
    {"three-word key", "[server a]\nmatch a b = 1\n",
     "Error at {path} line 2: Unrecognized key format\n    match a b = 1\n"},
    {"empty key", "[server a]\n = 1\n", "Error at {path} line 2: Unrecognized key format\n     = 1\n"},
    {"clientname", "[server a]\nclientname = x\n",
     "Error at {path} line 2: clientname is not allowed in a server definition\n    clientname = x\n"},
    {"forbidden key named in lower case", "[server a]\nVersion=5\n",
     "Error at {path} line 2: version is not allowed in a server definition\n    Version=5\n"},
    {"forbidden key inside an include block", "[include c]\nclientname = x\n",
     "Error at {path} line 2: clientname is not allowed in a server definition\n    clientname = x\n"},
    {"lines of an unrecognized section are still checked", "[Options]\nversion = 2\n",
     "Warning at {path} line 1: Unrecognized section\n    [Options]\n"
     "Error at {path} line 2: version is not allowed in a server definition\n    version = 2\n"},
    {"key line before any section", "# settings\n\nhost = h\n[server a]\n",
     "Error at {path} line 3: Key line outside of any section\n    host = h\n"},
    {"byte-order mark before a key line outside any section", "\xEF\xBB\xBFhost = h\n",
     "Error at {path} line 1: Key line outside of any section\n    host = h\n"},
    {"non-key line before any section", "hello\n[server a]\n",
     "Error at {path} line 1: Unrecognized line\n    hello\n"},
    {"reading stops at the first error", "[server a]\nbad\n[foo]\nworse\n",
     "Error at {path} line 2: Unrecognized line\n    bad\n"},
    {"CR LF lines are numbered", "[server a]\r\n\r\nbad\r\n",
     "Error at {path} line 3: Unrecognized line\n    bad\n"},
    {"CR lines are numbered", "[server a]\r\rbad\r", "Error at {path} line 3: Unrecognized line\n    bad\n"},
    {"invalid UTF-8 in the reported line", "[server a]\nbad\xFF line\n",
     "Error at {path} line 2: Unrecognized line\n    bad\xEF\xBF\xBD line\n"},
    {"include of itself", "[include c]\ninclude = c\n[server a]\ninclude = c\n", "",
     "Server a definition error: c is included more than once"},
    {"cycle through two blocks",
     "[include A]\ninclude = B\n[include B]\ninclude = A\n[server s]\ninclude = A\n", "",
     "Server s definition error: A is included more than once"},
    {"chain: A includes B includes C, server uses A and C",
     "[include A]\ninclude = B\n[include B]\ninclude = C\n[include C]\nhost = c\n[server s]\ninclude = A, "
     "C\n",
     "", "Server s definition error: C is included more than once"},
    {"the same block on two include lines", "[include c]\n[server a]\ninclude = c\nhost = h\ninclude = c\n",
     "", "Server a definition error: c is included more than once"},
    {"the same block twice on one line", "[include c]\n[server a]\ninclude = c, c\n", "",
     "Server a definition error: c is included more than once"},
    {"unknown include", "[server a]\ninclude = nope\n", "",
     "Server a definition error: nope is not a valid include section name"},
    {"include names are matched with case", "[include Common]\n[server a]\ninclude = common\n", "",
     "Server a definition error: common is not a valid include section name"},
    {"unknown include inside an include", "[include c]\ninclude = d\n[server a]\ninclude = c\n", "",
     "Server a definition error: d is not a valid include section name"},
    {"the first failing server in file order", "[server a]\ninclude = bad1\n[server b]\ninclude = bad2\n", "",
     "Server a definition error: bad1 is not a valid include section name"},
    {"include error in the defaults block", "[server defaults]\ninclude = x\n[server a]\n", "",
     "Server defaults definition error: x is not a valid include section name"},
    {"warnings printed before an include error remain", "[foo]\n[server a]\ninclude = x\n",
     "Warning at {path} line 1: Unrecognized section\n    [foo]\n",
     "Server a definition error: x is not a valid include section name"},
};

TEST(ServerDefsRead, ErrorsStopReading) {
    for (const auto& c : kErrorCases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        auto r = readText(tmp, c.content);
        // A thrown error leaves defs empty, so no partial result is returned.
        EXPECT_FALSE(r.defs);
        // The placeholder text makes a missing exception show up readably in the failure message.
        EXPECT_EQ(r.error.value_or("<no error>"), c.error);
        EXPECT_EQ(r.output, withPath(c.output, tmp.file("orvane.conf")));
    }
}

TEST(ServerDefsRead, UnreadableFileIsAnError) {
    TempFolder tmp;
    // A directory at the file's path exists but cannot be read as a file. This case is an error,
    // unlike a missing file, and the expected message ends with the system's reason text.
    std::filesystem::create_directory(tmp.file("orvane.conf"));
    auto r = readAt(tmp.file("orvane.conf"));
    EXPECT_FALSE(r.defs);
    EXPECT_EQ(r.error.value_or(""), kNotLoaded);
    EXPECT_EQ(r.output, "Unable to read " + tmp.file("orvane.conf") + ": Is a directory\n");
}

// ---- Empty results ----

TEST(ServerDefsRead, EmptyResultsWarn) {
    // Files that read without error yet define no server. Include blocks and the defaults block
    // alone do not count as servers.
    struct Case {
        const char* name;
        std::string content;
        std::string output;
    };
    const Case cases[] = {
        {"empty file", "", kNoServers},
        {"only a byte-order mark", "\xEF\xBB\xBF", kNoServers},
        {"comments only", "# a\n; b\n\n", kNoServers},
        {"include blocks only", "[include a]\nhost = h\n", kNoServers},
        {"defaults block only", "[server defaults]\nnickname = x\n", kNoServers},
        {"only an unrecognized section", "[Options]\nx = 1\n",
         "Warning at {path} line 1: Unrecognized section\n    [Options]\n" + kNoServers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        auto r = readText(tmp, c.content);
        // Checked before dereferencing defs, so a thrown error fails here rather than crashing.
        ASSERT_TRUE(r.defs);
        EXPECT_TRUE(r.defs->empty());
        EXPECT_EQ(r.output, withPath(c.output, tmp.file("orvane.conf")));
    }
}

TEST(ServerDefsRead, MissingFileWarnsWithTheConfiguredPath) {
    TempFolder tmp;
    // A missing file is not an error. The warning names the path exactly as configured, even
    // inside a subfolder that does not exist, and is followed by the no-servers warning.
    auto r = readAt(tmp.file("sub/servers.conf"));
    ASSERT_TRUE(r.defs);
    EXPECT_TRUE(r.defs->empty());
    EXPECT_EQ(r.output, "Warning: " + tmp.file("sub/servers.conf") +
                            " not found. See orvane.conf.sample for guidance in creating this file.\n" +
                            kNoServers);
}

TEST(ServerDefsRead, DefaultPathIsTheBareNameInTheCurrentFolder) {
    TempFolder tmp;
    // The guard switches the current folder for this test only, so the default bare file name is
    // looked up inside tmp.
    orvane_test::CurrentFolderGuard cd(tmp.path());
    std::ostringstream out;
    ServerDefsOptions opt;  // no box lookup: hosts stay as written
    opt.out = out;
    // No svfpath is set, so the warning names the bare file name rather than a full path.
    EXPECT_TRUE(readServerDefs(opt).empty());
    EXPECT_EQ(out.str(),
              "Warning: orvane.conf not found. See orvane.conf.sample for guidance in creating this file.\n" +
                  kNoServers);

    tmp.write("orvane.conf", "[server a]\nhost = office\n");
    // Clears the first read's warnings so the next check covers only the second read.
    out.str("");
    auto defs = readServerDefs(opt);
    EXPECT_EQ(out.str(), "");
    ASSERT_NE(defs.find("a"), nullptr);
    EXPECT_EQ(defs.find("a")->get("host"), "office");
    // Server lookup by name is case-sensitive, even though duplicate headers are detected ignoring
    // case.
    EXPECT_EQ(defs.find("A"), nullptr);
}

TEST(ServerDefsRead, FileIsReadAnewEveryTime) {
    TempFolder tmp;
    auto first = readText(tmp, "[server a]\nhost = 1\n");
    // The first result keeps its own server list after the file is rewritten and read again.
    auto second = readText(tmp, "[server b]\nhost = 2\n[server a]\nhost = 3\n");
    ASSERT_TRUE(first.defs && second.defs);
    EXPECT_EQ(first.defs->names(), (std::vector<std::string>{"a"}));
    // names() follows file order, so b comes before a.
    EXPECT_EQ(second.defs->names(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(second.defs->find("a")->get("host"), "3");
}

// ---- Defaults and key table ----

TEST(ServerDefsDefaults, BuiltInDefaultsNameTheHomePage) {
    // The built-in defaults in their fixed order. withBuiltins appends them in this order, and
    // every AcceptedFiles expectation depends on it.
    EXPECT_EQ(KEY_DEFAULTS.items(),
              (Items{{"nickname", "Orvane User"},
                     {"gender", "n"},
                     {"statusmsg", "Orvane text client, see https://orvane.example.org/orvane/"},
                     {"autologin", "0"},
                     {"silent", "0"},
                     {"hidden", "0"}}));

    TempFolder tmp;
    tmp.write("orvane.conf", "[server a]\n[server b]\nstatusmsg = mine\n");
    // A different home page changes only the default statusmsg. Server a, which sets none, gets
    // the new text; server b keeps its own value.
    auto r = readAt(tmp.file("orvane.conf"), {}, "https://example.net/home");
    ASSERT_TRUE(r.defs);
    EXPECT_EQ(r.defs->find("a")->get("statusmsg"), "Orvane text client, see https://example.net/home");
    EXPECT_EQ(r.defs->find("b")->get("statusmsg"), "mine");
}

TEST(ServerDefsDefaults, KeyKinds) {
    // Two-word match and action keys are classed by their first word. Unknown keys, other two-word
    // keys, and include itself have no kind.
    const std::pair<const char*, std::optional<KeyKind>> cases[] = {
        {"host", KeyKind::Connection},      {"encrypted", KeyKind::Connection},
        {"password", KeyKind::Login},       {"gender", KeyKind::AfterLogin},
        {"chanid", KeyKind::AfterLogin},    {"autologin", KeyKind::Program},
        {"match Join", KeyKind::Program},   {"action x", KeyKind::Program},
        {"clientname", KeyKind::Forbidden}, {"version", KeyKind::Forbidden},
        {"interrupt", KeyKind::Reserved},   {"custom", std::nullopt},
        {"other word", std::nullopt},       {"include", std::nullopt},
    };
    // Streams the key so a failing entry can be identified.
    for (const auto& [key, kind] : cases) EXPECT_EQ(keyKind(key), kind) << key;
}

TEST(ServerDefsDefaults, ParamsKeepFirstPosition) {
    ServerParams p{{"a", "1"}, {"b", "2"}};
    // Replaces the value but keeps a in its original first position.
    p.set("a", "3");
    // This has no effect because b is already present; c, which is absent, is appended at the end.
    p.setDefault("b", "9");
    p.setDefault("c", "4");
    EXPECT_EQ(p.items(), (Items{{"a", "3"}, {"b", "2"}, {"c", "4"}}));
    // erase reports whether the key was there, so a second erase of the same key returns false.
    EXPECT_TRUE(p.erase("a"));
    EXPECT_FALSE(p.erase("a"));
    EXPECT_EQ(p.get("a"), std::nullopt);
    EXPECT_EQ(p.items(), (Items{{"b", "2"}, {"c", "4"}}));
}

}  // namespace
