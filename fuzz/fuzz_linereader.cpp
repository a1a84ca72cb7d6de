// Feeds random bytes to LineSplitter in random chunk sizes and checks every result against a
// line-by-line reference: same lines whatever the chunking, each line repaired UTF-8 with one "\n",
// lines over the cap reported by start and length, the buffer bounded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/linereader.h"

namespace {

// One line as the splitter reports it. The defaulted == compares text, length and the oversized
// flag.
struct Result {
    std::string text;
    std::size_t length;
    bool oversized;
    bool operator==(const Result&) const = default;
};

// The reference splitter. A \n, a \r or a \r\n ends a line. A segment over the cap becomes an
// oversized record holding the UTF-8 start of at most startBytes bytes and the full length.
// Otherwise the text is the repaired segment plus "\n" if it was ended. For example, "ab\r\ncd"
// with cap 5 gives "ab\n" (length 3) and then "cd" (length 2).
std::vector<Result> expectedLines(std::string_view input, std::size_t cap) {
    std::vector<Result> out;
    const std::size_t startBytes =
        cap < orvane::LineSplitter::kOversizedStartBytes ? cap : orvane::LineSplitter::kOversizedStartBytes;
    auto add = [&](std::string_view segment, bool ended) {
        if (segment.size() > cap) {
            out.push_back({orvane::utf8Start(segment, startBytes), segment.size(), true});
        } else {
            std::string text = orvane::utf8Repair(segment);
            if (ended) text += '\n';
            out.push_back({text, text.size(), false});
        }
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '\n' && input[i] != '\r') continue;
        add(input.substr(start, i - start), true);
        // A CR LF pair ends one line, not two, while a lone CR still ends a line.
        if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < input.size()) add(input.substr(start), false);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte gives a cap from 1 to 100, and the second seeds the generator for the chunk
    // sizes.
    const std::size_t cap = 1 + data[0] % 100;
    std::uint32_t state = data[1] * 2654435761u + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

    orvane::LineSplitter splitter(cap);
    std::vector<Result> got;
    std::size_t at = 0;
    while (at < input.size()) {
        state = state * 1664525u + 1013904223u;
        // Chunks are 1 to 37 bytes long. substr shortens the last one at the end of the input.
        const std::size_t chunk = 1 + (state >> 16) % 37;
        splitter.feed(input.substr(at, chunk));
        at += chunk;
        while (auto line = splitter.next()) got.push_back({line->text, line->length, line->oversized});
        // Once every complete line has been taken, what stays buffered must never exceed the cap.
        if (splitter.buffered() > cap) __builtin_trap();
    }
    // Hands over the last unterminated piece, if there is one.
    splitter.finish();
    while (auto line = splitter.next()) got.push_back({line->text, line->length, line->oversized});

    // However the input was chunked, the whole sequence must equal the reference.
    if (got != expectedLines(input, cap)) __builtin_trap();
    return 0;
}
