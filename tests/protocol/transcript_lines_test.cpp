// Every line a real server sent in the recorded sessions must split, and its text form must split
// back to the same event and parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/parmline.h"
#include "protocol/ttparms.h"

namespace orvane {
namespace {

// One server line with the transcript file name and its 1-based line number, so a failing
// assertion can point back to the exact recorded line.
struct ServerLine {
    std::string file;
    int lineNo;
    std::string text;
};

// Server lines are "< text", optionally after a connection tag such as "[A] ". Comments ("#")
// and byte dumps ("[raw ...") are skipped.
std::vector<ServerLine> serverLines() {
    namespace fs = std::filesystem;
    // Only ".txt" files count, and sorting them makes the run order the same on every system,
    // since directory_iterator gives no order.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(ORVANE_FIXTURES_DIR) / "transcripts"))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<ServerLine> out;
    for (const auto& f : files) {
        // Binary mode turns no line endings into newlines, so a CR before each LF stays in the
        // line text that getline returns.
        std::ifstream in(f, std::ios::binary);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            ++n;
            if (line.empty() || line[0] == '#') continue;
            std::string_view v(line);
            // Strips a connection tag such as "[A] ", so "[A] < accepted userid=2" becomes "<
            // accepted userid=2". A "[raw" line keeps its bracket, so the "< " check below drops
            // it.
            if (v[0] == '[' && v.substr(0, 4) != "[raw") {
                auto close = v.find("] ");
                // A bracket with no "] " after it is not a tag, so the line is skipped.
                if (close == std::string_view::npos) continue;
                v.remove_prefix(close + 2);
            }
            if (v.substr(0, 2) != "< ") continue;
            v.remove_prefix(2);
            // A server line that is itself a byte dump, as in "< [raw ...", is skipped too.
            if (v.substr(0, 4) == "[raw") continue;
            out.push_back({f.filename().string(), n, std::string(v)});
        }
    }
    return out;
}

TEST(TranscriptLines, EveryServerLineSplitsAndRoundTrips) {
    const auto lines = serverLines();
    // With no transcripts the loop would run zero times and pass, so a low count fails the test
    // instead.
    ASSERT_GT(lines.size(), 1000u) << "transcripts missing under " << ORVANE_FIXTURES_DIR;
    for (const auto& l : lines) {
        SCOPED_TRACE(l.file + ":" + std::to_string(l.lineNo) + ": " + l.text);
        // As received, with the line ending.
        ParmLine p(l.text + "\r\n");
        ASSERT_TRUE(p.event.has_value());
        EXPECT_FALSE(p.event->empty());
        const std::string form = p.line();
        ParmLine q(form);
        EXPECT_EQ(q.event, p.event);
        // The four-iterator std::equal also fails when the two parameter lists differ in length.
        EXPECT_TRUE(std::equal(q.parms.begin(), q.parms.end(), p.parms.begin(), p.parms.end()));
        EXPECT_EQ(q.line(), form);
        EXPECT_EQ(q, p);
        EXPECT_EQ(q.hash(), p.hash());

        // The parameter reader takes them too, and its text form reads back unchanged.
        TTParms t = TTParms::parse(l.text);
        ASSERT_FALSE(t.parms().empty());
        EXPECT_EQ(t.parms()[0].kind(), TTParm::Kind::Keyword);
        EXPECT_EQ(TTParms::parse(t.text()).text(), t.text());
    }
}

TEST(TranscriptLines, ValuesOfRecordedLines) {
    ParmLine su(
        R"(serverupdate servername="TT Peer Test Server" maxusers=1000 motd="Welcome to the peer test server.\nUsers online: 0 \"quoted\" back\\slash" version="5.23.0.5202")");
    EXPECT_EQ(su.parms.str("motd"),
              R"(Welcome to the peer test server.\nUsers online: 0 "quoted" back\slash)");
    EXPECT_EQ(su.parms.str("servername"), "TT Peer Test Server");
    EXPECT_EQ(
        su.line(),
        R"(serverupdate servername="TT Peer Test Server" maxusers=1000 motd="Welcome to the peer test server.\nUsers online: 0 \"quoted\" back\slash" version="5.23.0.5202")");

    ParmLine acc(
        R"(accepted userid=2 nickname="Admin" usertype=2 userrights=15990783 cmdflood=[0,0] note="administrator for protocol tests")");
    // An unquoted list value is given back by str() as its bracketed text, commas included.
    EXPECT_EQ(acc.parms.str("cmdflood"), "[0,0]");
    EXPECT_EQ(acc.parms.str("userrights"), "15990783");

    TTParms t = TTParms::parse(
        R"(addchannel channel="/" chanid=1 audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,0])");
    ASSERT_NE(t.find("audiocodec"), nullptr);
    // The codec list splits at each comma into its 12 elements.
    EXPECT_EQ(t.find("audiocodec")->listValue().size(), 12u);
    EXPECT_EQ(t.find("chanid")->intValue(), 1);
    EXPECT_EQ(t.find("channel")->strValue(), "/");
}

}  // namespace
}  // namespace orvane
