// LineSplitter: turns a byte stream, fed in chunks of any size, into text lines. No I/O.
//
// Lines end at LF, CR LF or a lone CR; every complete line is handed out with a single "\n" ending.
// Invalid UTF-8 is repaired (each invalid sequence becomes U+FFFD), so every line is valid UTF-8.
// A line longer than the cap is never held whole: once the buffered part passes the cap without a
// line end, only its first bytes are kept, the rest is skipped up to the line end, and the line is
// handed out as "oversized", carrying its start and its total length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The UTF-8 repair the reader applies (utf8Repair, utf8Start) is in support/utils.h.
#include "support/utils.h"

namespace orvane {

struct SplitLine {
    // The line with its "\n" ending (the last line of a stream that ends without a line end has
    // none). For an oversized line: its first bytes (at most kOversizedStartBytes, and at most the
    // cap; cut at a character boundary), valid UTF-8 and without ending.
    std::string text;
    // For an oversized line its full length in bytes, line ending excluded; otherwise text.size().
    std::size_t length = 0;
    bool oversized = false;
};

class LineSplitter {
  public:
    static constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kOversizedStartBytes = 80;

    explicit LineSplitter(std::size_t maxLineBytes = kMaxLineBytes) : maxLine_(maxLineBytes) {}

    // Appends received bytes. Call next() until it returns nothing after each feed: that keeps the
    // buffer bounded by the cap plus one chunk.
    void feed(std::string_view chunk);
    // The stream has ended: a partial last line becomes available from next() as it is.
    void finish();
    // The next line, or nothing when more bytes are needed.
    std::optional<SplitLine> next();

    // Bytes fed but not yet handed out as (part of) a line, for readers that switch from lines to
    // raw bytes. Empties the buffer. `skipLF` tells whether the last line ended with a CR that was
    // the last byte seen, so an LF arriving next still belongs to that line ending.
    std::string takeRest(bool* skipLF = nullptr);

    // Bytes currently held (for tests of the memory bound).
    std::size_t buffered() const noexcept { return buf_.size() - pos_; }

  private:
    std::optional<SplitLine> finishLine(std::size_t end, std::size_t endingLength);
    void clearBuffer();
    // The start kept of an oversized line (a small cap keeps less, so the start never depends on
    // how the bytes were chunked).
    std::size_t startBytes() const noexcept {
        return maxLine_ < kOversizedStartBytes ? maxLine_ : kOversizedStartBytes;
    }

    std::size_t maxLine_;
    std::string buf_;
    std::size_t pos_ = 0;   // start of the current (partial) line in buf_
    std::size_t scan_ = 0;  // buf_ before this index holds no CR after pos_
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t lf_ = kNone;     // index of the next LF at or after pos_, when known
    std::size_t lfScanned_ = 0;  // with lf_ unknown: buf_ before this index holds no LF
    bool skipLF_ = false;        // the previous line ended with a CR that was the last byte seen
    bool eof_ = false;
    // Skipping the rest of an oversized line.
    bool discarding_ = false;
    std::string oversizedStart_;
    std::size_t oversizedLength_ = 0;
};

}  // namespace orvane
