/*
 * Tests LineSplitter, which turns a byte stream fed in arbitrary chunks into lines that each end
 * in a single LF. Invalid UTF-8 becomes replacement characters, and lines over the cap come back
 * as oversized results that carry their start and full length. splitAll drives the usual order of
 * calls: feed, drain next() after every feed, then finish() and one last drain. show turns each
 * result into a string so whole runs can be compared. The cases check that results do not depend
 * on chunk size, that buffering stays bounded, that cuts fall on character boundaries, and that
 * takeRest hands over what remains.
 */
#include "protocol/linereader.h"

#include <gtest/gtest.h>
#include <utf8.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane {
namespace {

// One result as text: oversized lines as "<start>...(<length>)".
std::string show(const SplitLine& line) {
    // Length counts the line's bytes without its ending: with cap 8, "123456789\r\n" shows as
    // "12345678...(9)".
    return line.oversized ? line.text + "...(" + std::to_string(line.length) + ")" : line.text;
}

// Feeds `input` in chunks of `chunk` bytes, draining after each feed, then ends the stream.
std::vector<std::string> splitAll(const std::string& input, std::size_t chunk,
                                  std::size_t cap = LineSplitter::kMaxLineBytes,
                                  std::size_t* maxBuffered = nullptr) {
    LineSplitter splitter(cap);
    std::vector<std::string> out;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        splitter.feed(std::string_view(input).substr(at, chunk));
        // Sampled after feed and before draining, so this catches the peak the splitter holds.
        if (maxBuffered) *maxBuffered = std::max(*maxBuffered, splitter.buffered());
        while (auto line = splitter.next()) out.push_back(show(*line));
    }
    // Without finish an unterminated last line such as "e" or "0123456789abc" would never come
    // out.
    splitter.finish();
    while (auto line = splitter.next()) out.push_back(show(*line));
    return out;
}

struct SplitCase {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
    std::size_t cap = LineSplitter::kMaxLineBytes;
};

// Each invalid byte, and each sequence cut off by a line end, turns into one of these.
const std::string kReplacement = "\xef\xbf\xbd";

std::vector<SplitCase> splitCases() {
    return {
        {"endings", "a\nb\r\nc\rd\r\r\ne", {"a\n", "b\n", "c\n", "d\n", "\n", "e"}},
        {"empty lines", "\n\r\n\r\r\n\n", {"\n", "\n", "\n", "\n", "\n"}},
        {"CR then LF-started line", "x\r\ny\r\n\ny", {"x\n", "y\n", "\n", "y"}},
        {"lone CR at the very end", "last\r", {"last\n"}},
        {"valid multi-byte text",
         "tab\\there \xc3\xa6\xc3\xb8\xc3\xa5 \xe2\x98\x83\r\n",
         {"tab\\there \xc3\xa6\xc3\xb8\xc3\xa5 \xe2\x98\x83\n"}},
        {"invalid bytes",
         "content=\"\xff\xfe\"\r\nok\r\n",
         {"content=\"" + kReplacement + kReplacement + "\"\n", "ok\n"}},
        {"sequence cut by the line end", "ab\xe2\x98\nnext\n", {"ab" + kReplacement + "\n", "next\n"}},
        {"NUL passes", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
        // With a cap of 8: 8 bytes pass, 9 do not, and the next line still arrives.
        {"cap boundary", "12345678\n123456789\r\nok\n", {"12345678\n", "12345678...(9)", "ok\n"}, 8},
        {"oversized at the end of the stream", "ok\n0123456789abc", {"ok\n", "01234567...(13)"}, 8},
    };
}

TEST(LineSplitter, SameLinesForEveryChunkSize) {
    for (const auto& c : splitCases()) {
        // Every chunk size from one byte up puts a feed boundary inside each CR LF pair and each
        // multi-byte sequence.
        for (std::size_t chunk = 1; chunk <= c.input.size(); ++chunk) {
            EXPECT_EQ(splitAll(c.input, chunk, c.cap), c.expected) << c.name << ", chunk size " << chunk;
        }
    }
}

TEST(LineSplitter, EveryLineIsValidUtf8WithOneEnding) {
    std::string input;
    for (int i = 0; i < 256; ++i) {
        input += static_cast<char>(i);
        // Adds a two-byte prefix of a three-byte character that is never completed, so truncated
        // sequences land all through the stream.
        if (i % 7 == 0) input += "\xe2\x82";  // cut sequences everywhere
    }
    for (std::size_t chunk : {1, 2, 3, 5, 64, 4096}) {
        for (const auto& line : splitAll(input, chunk)) {
            EXPECT_TRUE(utf8::is_valid(line.begin(), line.end())) << chunk;
            const auto end = line.find_first_of("\r\n");
            // A CR or LF may appear only as the final byte, or not at all for an unterminated or
            // oversized line.
            EXPECT_TRUE(end == std::string::npos || end == line.size() - 1) << chunk;
        }
    }
}

TEST(LineSplitter, OversizedLineIsNeverHeldWhole) {
    const std::size_t big = 5 * 1024 * 1024;
    std::string input = "first\r\n" + std::string(big, 'x') + "\r\nnext\r\n";
    std::size_t maxBuffered = 0;
    const auto lines = splitAll(input, 64 * 1024, LineSplitter::kMaxLineBytes, &maxBuffered);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "first\n");
    EXPECT_EQ(lines[1],
              std::string(LineSplitter::kOversizedStartBytes, 'x') + "...(" + std::to_string(big) + ")");
    EXPECT_EQ(lines[2], "next\n");
    // The 5 MiB line arrives in 64 KiB feeds; staying within cap plus one feed shows its excess is
    // dropped rather than held.
    EXPECT_LE(maxBuffered, LineSplitter::kMaxLineBytes + 64 * 1024);

    // A line of exactly the cap passes whole.
    const std::string exact(LineSplitter::kMaxLineBytes, 'y');
    const auto whole = splitAll(exact + "\n", 64 * 1024);
    ASSERT_EQ(whole.size(), 1u);
    // One extra byte for the LF.
    EXPECT_EQ(whole[0].size(), exact.size() + 1);
}

TEST(LineSplitter, OversizedStartEndsOnACharacterBoundary) {
    // 79 ASCII bytes, then two-byte characters: the 80th byte would split "é".
    std::string line = std::string(79, 'a');
    for (int i = 0; i < 50; ++i) line += "\xc3\xa9";
    LineSplitter splitter(100);
    splitter.feed(line + "\n");
    const auto result = splitter.next();
    ASSERT_TRUE(result && result->oversized);
    EXPECT_EQ(result->text, std::string(79, 'a'));
    // 79 plus 50 times two is 179 bytes; the start keeps only the 79 ASCII bytes and never half of
    // a character.
    EXPECT_EQ(result->length, line.size());
}

TEST(LineSplitter, TakeRestHandsOverUnsplitBytes) {
    LineSplitter splitter;
    splitter.feed("fileready transferid=1 filesize=5\r\nhel");
    auto line = splitter.next();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "fileready transferid=1 filesize=5\n");
    // Set to true first, so reading back false shows that takeRest wrote it.
    bool skipLF = true;
    EXPECT_EQ(splitter.takeRest(&skipLF), "hel");
    EXPECT_FALSE(skipLF);
    EXPECT_EQ(splitter.buffered(), 0u);

    // A CR as the last byte: the line is out, and an LF that follows still belongs to it.
    splitter.feed("filedeliver\r");
    line = splitter.next();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "filedeliver\n");
    EXPECT_EQ(splitter.takeRest(&skipLF), "");
    // The line ended on a CR, so a following LF must be skipped by whoever reads the rest.
    EXPECT_TRUE(skipLF);
}

}  // namespace
}  // namespace orvane
