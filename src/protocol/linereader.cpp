/*
 * Splits a byte stream fed in chunks into lines ended by LF, CR LF or a lone CR, repairing invalid
 * UTF-8 and shortening lines longer than maxLine_ to a valid UTF-8 start plus their full length.
 * feed() appends chunks, next() hands out one complete line per call, and finish() marks the end
 * so that a last line without an ending is handed out too. takeRest() gives back the unconsumed
 * bytes. The offsets scan_, lfScanned_ and lf_ keep search progress between calls.
 */
#include "protocol/linereader.h"

#include "support/utils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace orvane {

void LineSplitter::feed(std::string_view chunk) {
    if (chunk.empty() || eof_) return;
    if (skipLF_) {
        skipLF_ = false;
        if (chunk.front() == '\n') chunk.remove_prefix(1);
    }
    // Consumed bytes are erased only here, and every kept offset is shifted by pos_ so it still
    // points at the same byte; an lf_ inside the erased part becomes kNone.
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        scan_ = scan_ > pos_ ? scan_ - pos_ : 0;
        lfScanned_ = lfScanned_ > pos_ ? lfScanned_ - pos_ : 0;
        if (lf_ != kNone) lf_ = lf_ >= pos_ ? lf_ - pos_ : kNone;
        pos_ = 0;
    }
    buf_.append(chunk);
}

void LineSplitter::finish() {
    eof_ = true;
}

void LineSplitter::clearBuffer() {
    buf_.clear();
    pos_ = scan_ = lfScanned_ = 0;
    lf_ = kNone;
}

std::optional<SplitLine> LineSplitter::finishLine(std::size_t end, std::size_t endingLength) {
    SplitLine line;
    const std::size_t contentLength = end - pos_;
    // The start of this line was dropped by earlier next() calls, so the kept start and the
    // running length plus this last piece are reported.
    if (discarding_) {
        line.oversized = true;
        line.text = std::move(oversizedStart_);
        line.length = oversizedLength_ + contentLength;
        discarding_ = false;
        oversizedStart_.clear();
        oversizedLength_ = 0;
    } else if (contentLength > maxLine_) {
        line.oversized = true;
        line.text = utf8Start(std::string_view(buf_).substr(pos_, contentLength), startBytes());
        line.length = contentLength;
    } else {
        const std::string_view content = std::string_view(buf_).substr(pos_, contentLength);
        if (isValidUtf8(content)) {
            line.text.reserve(contentLength + 1);
            line.text.append(content);
        } else {
            line.text = utf8Repair(content);
        }
        // Any ending is normalised to a single '\n'; a line ended only by the end of the stream
        // gets none.
        if (endingLength > 0) line.text += '\n';
        line.length = line.text.size();
    }
    pos_ = end + endingLength;
    scan_ = pos_;
    // Emptying the buffer once all of it is consumed keeps stale offsets from surviving.
    if (pos_ >= buf_.size()) clearBuffer();
    return line;
}

std::optional<SplitLine> LineSplitter::next() {
    const char* data = buf_.data();
    const std::size_t size = buf_.size();
    // The next LF is searched once and remembered, so lines ended by lone CRs do not make every
    // search run to the end of the buffer; the CR is searched only up to that LF.
    if (lf_ == kNone || lf_ < pos_) {
        const std::size_t from = std::max(pos_, lfScanned_);
        const void* found = from < size ? std::memchr(data + from, '\n', size - from) : nullptr;
        lf_ = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : kNone;
        if (!found) lfScanned_ = size;
    }
    const std::size_t limit = lf_ == kNone ? size : lf_;
    const std::size_t from = std::max(pos_, scan_);
    const void* cr = from < limit ? std::memchr(data + from, '\r', limit - from) : nullptr;
    const std::size_t i = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) : limit;
    // For "ab\r\ncd" the LF is at 3 and the CR search up to 3 finds 2, so "ab\n" is returned with
    // ending length 2 and pos_ becomes 4.
    if (i < size) {
        std::size_t endingLength = 1;
        if (data[i] == '\r') {
            if (i + 1 < size) {
                if (data[i + 1] == '\n') endingLength = 2;
            } else {
                // Whether an LF follows is only known with the next chunk; the line is complete
                // either way, so it is handed out now and a leading LF of the next chunk skipped.
                skipLF_ = !eof_;
            }
        }
        return finishLine(i, endingLength);
    }
    scan_ = size;
    // Without an ending, an over-long partial line is not kept: only its start and running length
    // survive, so the buffer stays bounded.
    if (discarding_) {
        oversizedLength_ += size - pos_;
        clearBuffer();
    } else if (size - pos_ > maxLine_) {
        discarding_ = true;
        oversizedStart_ = utf8Start(std::string_view(buf_).substr(pos_), startBytes());
        oversizedLength_ = size - pos_;
        clearBuffer();
    }
    if (eof_ && (discarding_ || pos_ < buf_.size())) return finishLine(buf_.size(), 0);
    return std::nullopt;
}

// skipLF tells the caller that a lone CR ended the last line, so a leading LF in its next read
// belongs to that ending.
std::string LineSplitter::takeRest(bool* skipLF) {
    std::string rest = buf_.substr(pos_);
    clearBuffer();
    if (skipLF) *skipLF = skipLF_;
    skipLF_ = false;
    return rest;
}

}  // namespace orvane
