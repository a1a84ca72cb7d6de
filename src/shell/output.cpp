/*
 * Console output for the shell: wrapping text to the terminal width, printing whole lines under
 * one recursive print lock or through a replaceable writer, queuing event messages that may be
 * held, speaking copies of them on a background thread, and turning failures into one line while
 * remembering the last trace. Messages flow msg or msgFromEvent, then msgItems, which adds a time
 * stamp, formats and control-shows the text, then either prints it or appends it to the output
 * queue. Every printing entry first offers its work to keepOutput, which may keep a copy to rerun
 * later instead.
 */
#include "shell/output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/conf.h"
#include "support/errors.h"
#include "support/held_output.h"
#include "support/process.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

// When set, messages get no time stamps and the output queue is never held by the queueMessages
// option.
std::atomic<bool> justOneCommand{false};

namespace {

// Guards only the pending-changed hook; the console writer is guarded by the print lock instead.
std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
std::function<void(std::string_view)>& consoleWriter() {
    static std::function<void(std::string_view)> w;
    return w;
}
std::function<void()>& pendingHook() {
    static std::function<void()> h;
    return h;
}

// Both clocks can be replaced by setClocksForTest; lastStamp is set by the first message after
// start or a reset.
struct Clocks {
    std::mutex mutex;  // guards everything below
    StampClock wall = [] { return std::chrono::system_clock::now(); };
    MonotonicClock mono = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    std::optional<double> lastStamp;  // the time-stamp clock; unset at start
};
Clocks& clocks() {
    static Clocks c;
    return c;
}

struct LastFailure {
    std::mutex mutex;  // guards below
    bool recorded = false;
    std::string trace;
};
LastFailure& lastFailure() {
    static LastFailure f;
    return f;
}

// Splits one input line into the chunks the filler places: runs of blanks, and words (broken
// after a hyphen that joins two letters, as in "long-winded").
bool isLetterAt(const std::u32string& s, std::size_t i) {
    // Any code point from 0x80 up counts as a letter; positions past the end answer false, so the
    // hyphen test may look ahead freely.
    if (i >= s.size()) return false;
    char32_t c = s[i];
    if (c >= 0x80) return true;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A chunk is a view into the line, so that cutting a very long word costs nothing per piece,
// with the terminal columns it takes.
struct Chunk {
    std::u32string_view text;
    long width;
};

// `narrow`: every character of the line takes one column (printable ASCII), so a chunk's width is
// its length and need not be measured.
std::vector<Chunk> chunksOf(const std::u32string& line, bool narrow) {
    std::vector<Chunk> chunks;
    const std::u32string_view all(line);
    // Each chunk's width is measured once here; in a narrow line it is just the length.
    auto add = [&](std::size_t from, std::size_t to) {
        std::u32string_view text = all.substr(from, to - from);
        chunks.push_back({text, static_cast<long>(narrow ? text.size() : displayWidth(text))});
    };
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t j = i;
        if (line[i] == U' ') {
            while (j < line.size() && line[j] == U' ') ++j;
            add(i, j);
            i = j;
            continue;
        }
        while (j < line.size() && line[j] != U' ') {
            // Breaks after a hyphen with two letters before it, a letter after it, and then a
            // letter or another hyphen. In "long-winded" the hyphen at index 4 has "ng" before and
            // "wi" after, giving chunks "long-" and "winded"; "a-b" stays whole.
            if (line[j] == U'-' && j >= i + 2 && isLetterAt(line, j - 1) && isLetterAt(line, j - 2) &&
                isLetterAt(line, j + 1) &&
                (isLetterAt(line, j + 2) || (j + 2 < line.size() && line[j + 2] == U'-'))) {
                ++j;
                break;
            }
            ++j;
        }
        add(i, j);
        i = j;
    }
    return chunks;
}

// An empty view counts as blank.
bool allBlank(std::u32string_view s) {
    for (char32_t c : s)
        if (c != U' ') return false;
    return true;
}

// The part of a word longer than the room that goes on the current line: what fits in
// `spaceLeft` columns, cut after a hyphen when one fits. A line that holds nothing yet always
// takes at least one character (with its combining marks), even a two-column one in a
// one-column room, so that filling always moves on.
std::size_t longWordCut(std::u32string_view word, long spaceLeft, bool lineEmpty) {
    // end is how many leading characters fit in spaceLeft columns, never negative here since the
    // filled width never exceeds the room. For "abc-defgh" with six columns the prefix "abc-de"
    // holds a hyphen at index 3, so the cut becomes "abc-"; a hyphen at index 0, or one preceded
    // only by hyphens, is ignored.
    std::size_t end = prefixFitting(word, static_cast<std::size_t>(spaceLeft));
    auto hyphen = word.substr(0, end).rfind(U'-');
    if (hyphen != std::u32string_view::npos && hyphen > 0) {
        bool nonHyphen = false;
        for (std::size_t k = 0; k < hyphen; ++k) nonHyphen = nonHyphen || word[k] != U'-';
        if (nonHyphen) end = hyphen + 1;
    }
    // The forced character takes any zero-width marks that follow it, so a mark never starts a
    // line.
    if (end == 0 && lineEmpty && !word.empty()) {
        end = 1;
        while (end < word.size() && charWidth(word[end]) == 0) ++end;
    }
    return end;
}

// Fills one line (blanks already normalised) into output lines of at most `width` columns,
// indents included, appending them to `out` separated by line breaks.
void wrapLine(const std::u32string& line, bool narrow, std::string_view indent1, std::string_view indent2,
              int width, std::string& out) {
    std::vector<Chunk> chunks = chunksOf(line, narrow);
    const long indentWidth1 = static_cast<long>(displayWidth(indent1));
    const long indentWidth2 = static_cast<long>(displayWidth(indent2));
    bool firstLine = true;
    std::vector<std::u32string_view> cur;
    std::size_t next = 0;
    while (next < chunks.size()) {
        // The room is at least one column even when the indent is as wide as the line.
        long room = static_cast<long>(width) - (firstLine ? indentWidth1 : indentWidth2);
        if (room < 1) room = 1;
        // On continuation lines the blank run where the break fell is dropped; the first line
        // keeps its leading blanks.
        if (!firstLine && allBlank(chunks[next].text)) ++next;
        cur.clear();
        long curLen = 0;
        // Greedy: chunks are taken while their widths fit in the room.
        while (next < chunks.size() && curLen + chunks[next].width <= room) {
            cur.push_back(chunks[next].text);
            curLen += chunks[next].width;
            ++next;
        }
        // Only a chunk wider than the whole room is cut here; one that merely does not fit in what
        // is left goes to the next line whole.
        if (next < chunks.size() && chunks[next].width > room) {
            // A word longer than the room is cut (after a hyphen when one fits); a character
            // that does not fit goes to the next line whole.
            Chunk& chunk = chunks[next];
            // The rest of the chunk stays in place, its width reduced by the piece, so the next
            // pass continues it.
            std::size_t end = longWordCut(chunk.text, room - curLen, cur.empty());
            if (end > 0) {
                std::u32string_view piece = chunk.text.substr(0, end);
                long pieceWidth = static_cast<long>(displayWidth(piece));
                cur.push_back(piece);
                curLen += pieceWidth;
                chunk.text.remove_prefix(end);
                chunk.width -= pieceWidth;
            }
        }
        // A trailing blank run is dropped; blanks take one column each, so its size is its width.
        if (!cur.empty() && allBlank(cur.back())) {
            curLen -= static_cast<long>(cur.back().size());
            cur.pop_back();
        }
        if (!cur.empty()) {
            if (!firstLine) out += '\n';
            out += firstLine ? indent1 : indent2;
            for (auto piece : cur)
                for (char32_t c : piece) appendUtf8(out, c);
            firstLine = false;
        } else if (next < chunks.size() && chunks[next].text.empty()) {
            ++next;
        }
    }
}

// Partial writes are continued and EINTR retried; any other write failure drops the rest silently.
void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

// Recursive because output() holds it while safePrint and writeLine take it again on the same
// thread.
std::recursive_mutex& printLock() {
    static std::recursive_mutex m;
    return m;
}

void setConsoleWriter(std::function<void(std::string_view)> writer) {
    std::lock_guard<std::recursive_mutex> lock(printLock());
    consoleWriter() = std::move(writer);
}

void setPendingChangedHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    pendingHook() = std::move(hook);
}

namespace {
// Flushes stdio first so text still buffered in stdout comes out before these raw bytes.
void writeLine(std::string out) {
    out += '\n';
    std::lock_guard<std::recursive_mutex> lock(printLock());
    if (consoleWriter()) {
        consoleWriter()(out);
    } else {
        std::fflush(stdout);
        writeAll(STDOUT_FILENO, out);
    }
}
}  // namespace

// The text is copied into the kept call, since the view may not outlive this one.
void safePrint(std::string_view text) {
    // Never printed while this thread holds a server's model: kept until it lets go.
    if (keepOutput([t = std::string(text)] { safePrint(t); })) return;
    // Text from a server or the user reaches the terminal with its control characters shown.
    writeLine(showControls(text));
}

void ringBell() {
    if (keepOutput([] { ringBell(); })) return;
    writeLine("\a");
}

// COLUMNS is used only when it is a whole decimal number from 1 to 99999; otherwise the terminal's
// size, otherwise 80.
int consoleWidth() {
    if (const char* c = std::getenv("COLUMNS")) {
        char* end = nullptr;
        long v = std::strtol(c, &end, 10);
        if (end && *end == '\0' && v > 0 && v < 100000) return static_cast<int>(v);
    }
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// indent2 falls back to indent1 plus three blanks when absent or empty. Each input line is wrapped
// on its own and the results are joined with line breaks, no trailing one; an empty input line
// adds nothing but its separator, so blank lines survive. For "\tfoo" with indent1 empty, the tab
// becomes eight blanks and the continuation indent is four blanks.
std::string format(std::string_view text, std::string_view indent1, std::optional<std::string> indent2,
                   int width) {
    if (width <= 0) width = consoleWidth();
    std::string i1(indent1);
    std::string i2;
    if (indent2 && !indent2->empty()) {
        i2 = *indent2;
    } else {
        i2 = i1 + "   ";
    }
    std::string out;
    bool first = true;
    std::string_view rest = text;
    std::u32string line;
    while (true) {
        std::size_t nl = rest.find('\n');
        std::string_view raw = rest.substr(0, nl);
        if (!first) out += '\n';
        first = false;
        // Tabs to 8-column stops; every other white-space character becomes a blank.
        // The continuation indent grows by the number of leading white-space characters of the
        // input line as typed (a leading tab counts once, not as the blanks it expands to).
        line.clear();
        std::size_t lead = 0, column = 0;
        bool leading = true, narrow = true;
        // narrow stays true only when every non-blank character is ASCII and one column wide;
        // column counts from the start of the raw line, not the indent.
        for (char32_t c : CodePoints(raw)) {
            bool space = c == U' ' || c == U'\t' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 ||
                         c == 0x2028 || c == 0x2029 || c == 0x1c || c == 0x1d || c == 0x1e || c == 0x1f;
            leading = leading && space;
            if (leading) ++lead;
            if (c == U'\t') {
                do {
                    line.push_back(U' ');
                    ++column;
                } while (column % 8 != 0);
            } else if (space) {
                line.push_back(U' ');
                ++column;
            } else {
                line.push_back(c);
                int w = charWidth(c);
                narrow = narrow && w == 1 && c < 0x80;
                column += static_cast<std::size_t>(w);
            }
        }
        std::string cont = i2 + std::string(lead, ' ');
        wrapLine(line, narrow, i1, cont, width, out);
        if (nl == std::string_view::npos) break;
        rest = rest.substr(nl + 1);
    }
    return out;
}

// Gives "Www Mmm dd hh:mm:ss yyyy" with the day of month padded to two columns and no line break;
// localtime_r keeps it reentrant, and the modulo keeps table indices in range.
std::string ctimeText(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", days[tm.tm_wday % 7],
                  months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return buf;
}

// Does not force a stamp: the next message restarts the interval from its own time.
void resetStampClock() {
    std::lock_guard<std::mutex> lock(clocks().mutex);
    clocks().lastStamp.reset();
}

void setClocksForTest(StampClock wall, MonotonicClock mono) {
    std::lock_guard<std::mutex> lock(clocks().mutex);
    clocks().wall = std::move(wall);
    clocks().mono = std::move(mono);
    clocks().lastStamp.reset();
}

bool queueMessagesWanted() {
    return !justOneCommand && optInt("queueMessages", 0) != 0;
}

// Null items are skipped and the rest joined by one blank; with none left nothing is printed. A
// stamp needs an event message without noTime, outside one-command mode, and at least
// stampInterval seconds (default 120) since the last stamp; the first message only starts the
// clock. With 120, events at 0, 50 and 130 seconds stamp only the last; 0 stamps every event and a
// negative value none.
void msgItems(const std::vector<std::optional<std::string>>& items, const MsgOptions& opts) {
    if (keepOutput([items, opts] { msgItems(items, opts); })) return;
    std::string text;
    bool any = false;
    for (const auto& it : items) {
        if (!it) continue;
        if (any) text += ' ';
        text += *it;
        any = true;
    }
    if (!any) return;
    std::string stamp;
    {
        auto& c = clocks();
        std::lock_guard<std::mutex> lock(c.mutex);
        double now = c.mono();
        if (!c.lastStamp) c.lastStamp = now;
        if (opts.fromEvent && !opts.noTime && !justOneCommand) {
            long long interval = optInt("stampInterval", 120);
            if (interval >= 0 && now - *c.lastStamp >= static_cast<double>(interval)) {
                c.lastStamp = now;
                stamp = ctimeText(std::chrono::system_clock::to_time_t(c.wall())) + ":\n";
            }
        }
    }
    // Control characters are made visible before wrapping, so that their shown form is measured.
    std::string formatted = format(showControls(stamp + text), opts.indent1, opts.indent2);
    // Event messages go through the output queue, which prints them at once unless held.
    if (opts.fromEvent) {
        outputQueue().append(std::move(formatted));
    } else {
        safePrint(formatted);
    }
}

void msg(std::string_view text, const MsgOptions& opts) {
    msgItems({std::string(text)}, opts);
}

void msgNoTime(std::string_view text) {
    MsgOptions o;
    o.noTime = true;
    msg(text, o);
}

void msgFromEventItems(const std::vector<std::optional<std::string>>& items) {
    if (optInt("speakEvents", 0) != 0) {
        for (const auto& it : items)
            if (it) speechQueue().append(*it);
    }
    MsgOptions o;
    o.fromEvent = true;
    msgItems(items, o);
}

void msgFromEvent(std::string_view text) {
    msgFromEventItems({std::string(text)});
}

// An empty list passes the test, but msgItems then prints nothing.
void msgErrOnly(const std::vector<std::optional<std::string>>& items, const MsgOptions& opts) {
    bool show = items.empty();
    if (!show) {
        const auto& first = items.front();
        show = first && first->rfind("ERROR", 0) == 0;
    }
    if (show) msgItems(items, opts);
}

// ---- queues ----

MessageQueue::MessageQueue(bool speechQueue) : speech_(speechQueue) {}

// Wakes the speech thread to stop, then detaches it instead of waiting for it.
MessageQueue::~MessageQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.detach();
}

// Speech queues only wake their thread; output queues try to print at once and, when held, call
// the pending-changed hook, copied under its mutex and called outside it.
void MessageQueue::append(std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(text));
    }
    if (speech_) {
        cv_.notify_one();
        return;
    }
    output(0);
    if (hold()) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(hookMutex());
            hook = pendingHook();
        }
        if (hook) hook();
    }
}

// n of 0 prints everything unless held or queueing is wanted; a positive n prints up to n items
// even when held; a negative n prints all regardless of hold. Each item is taken under the queue
// mutex and printed after releasing it.
void MessageQueue::output(int n) {
    // Texts leave oldest first; printing happens under the print lock, which also keeps two
    // threads draining at once from reordering texts.
    std::lock_guard<std::recursive_mutex> plock(printLock());
    int printed = 0;
    while (true) {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (items_.empty()) break;
            if (n == 0 && (hold_ || queueMessagesWanted())) break;
            if (n > 0 && printed >= n) break;
            text = std::move(items_.front());
            items_.pop_front();
        }
        safePrint(text);
        ++printed;
    }
}

std::size_t MessageQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

void MessageQueue::setHold(bool h) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = h;
}

// Held either by setHold or by the queueMessages option.
bool MessageQueue::hold() const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hold_) return true;
    }
    return queueMessagesWanted();
}

// Starts at most one thread, and only for a speech queue.
void MessageQueue::startSpeechThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!speech_ || thread_.joinable()) return;
    thread_ = std::thread([this] { speechLoop(); });
}

// The queue mutex is released around each call to say, so appends are never blocked by speaking; a
// blank is spoken before each run.
void MessageQueue::speechLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        cv_.wait(lock, [this] { return stopping_ || !items_.empty(); });
        if (stopping_) break;
        lock.unlock();
        say(" ");
        lock.lock();
        while (!items_.empty() && !stopping_) {
            std::string item = std::move(items_.front());
            items_.pop_front();
            lock.unlock();
            say(item);
            lock.lock();
        }
        // Reports arriving together are spoken as one run; the next run starts after a pause.
        cv_.wait_for(lock, std::chrono::seconds(2), [this] { return stopping_; });
    }
}

MessageQueue& outputQueue() {
    // Made with new and never deleted, so no destructor runs for it at exit.
    static MessageQueue* q = new MessageQueue(false);
    return *q;
}

MessageQueue& speechQueue() {
    static MessageQueue* q = [] {
        auto* mq = new MessageQueue(true);
        mq->startSpeechThread();
        return mq;
    }();
    return *q;
}

std::size_t pendingMessageCount() {
    return outputQueue().size();
}

void flushMessages(int n) {
    outputQueue().output(n);
}

// ---- errors ----

namespace {
// "file line" pairs joined by ", ", with placeholders for a missing file name or a line number of
// zero or less.
std::string traceText(const std::vector<SourcePos>& trace) {
    std::string out;
    for (const auto& p : trace) {
        if (!out.empty()) out += ", ";
        out += (p.file.empty() ? "<noFileName>" : p.file) + " " +
               (p.line > 0 ? std::to_string(p.line) : std::string("<noLineNumber>"));
    }
    return out;
}

struct Described {
    std::string kind, message, trace;
    std::vector<std::string> extra;
};

// The trace starts at the catch site, followed by the error's own trace; a null pointer reports a
// RuntimeError, and a KeyboardInterrupt has an empty message.
Described describe(std::exception_ptr ep, const SourceLocation& catchSite) {
    Described d;
    std::vector<SourcePos> trace{toSourcePos(catchSite)};
    try {
        if (ep) std::rethrow_exception(ep);
        d.kind = "RuntimeError";
        d.message = "no failure is being handled";
    } catch (const Error& e) {
        d.kind = e.kind();
        d.message = e.what();
        d.extra = e.extraValues;
        trace.insert(trace.end(), e.trace().begin(), e.trace().end());
    } catch (const KeyboardInterrupt&) {
        d.kind = "KeyboardInterrupt";
    } catch (const std::exception& e) {
        d.kind = errorKindName(e);
        d.message = e.what();
    } catch (...) {
        d.kind = "Exception";
        d.message = "unknown failure";
    }
    d.trace = traceText(trace);
    return d;
}
}  // namespace

// Also records the trace for errTrace. The kind is omitted for CommandError; origin "x", kind
// ValueError, message "bad" and extra "1" give "x ValueError: bad, 1".
std::string err(std::exception_ptr ep, const std::string& origin, SourceLocation catchSite) {
    Described d = describe(ep, catchSite);
    {
        auto& lf = lastFailure();
        std::lock_guard<std::mutex> lock(lf.mutex);
        lf.recorded = true;
        lf.trace = d.trace;
    }
    std::string text;
    if (!origin.empty()) text += origin + " ";
    if (d.kind != "CommandError") text += d.kind + ": ";
    text += d.message;
    for (const auto& x : d.extra) text += ", " + x;
    return text;
}

std::string errTrace() {
    auto& lf = lastFailure();
    std::lock_guard<std::mutex> lock(lf.mutex);
    if (!lf.recorded) return "No error has been recorded yet.";
    return lf.trace;
}

// Unlike err, records nothing.
std::string errTraceOf(std::exception_ptr ep) {
    return describe(ep, SourceLocation::current()).trace;
}

// ---- speech ----

bool SpeechComponent::available() {
    // Answers false, so say stays silent when no say program is found.
    return false;
}

void SpeechComponent::speak(std::string_view) {
    throw RuntimeError("The Windows speech component is not available on this platform");
}

void say(std::string_view text) {
    std::string exe = findExecutable("say");
    if (exe.empty()) {
        if (SpeechComponent::available()) {
            try {
                SpeechComponent::speak(text);
            } catch (...) {
                msg(err());
            }
        }
        return;
    }
    std::string input;
    // A non-empty SAYPREFIX is put before the text, which reaches the speaker on its standard
    // input.
    if (const char* prefix = std::getenv("SAYPREFIX"); prefix && *prefix) input = prefix;
    input += text;
    pid_t pid = -1;
    try {
        Pipe toSpeaker;
        pid = startProcess(exe, {exe}, {toSpeaker.read, kChildInherit, kChildInherit});
        // The parent closes its copy of the read end; the child keeps the one it inherited.
        toSpeaker.closeRead();
        // SIGPIPE is ignored program-wide, so a speaker that exits early only ends the write.
        std::size_t off = 0;
        while (off < input.size()) {
            ssize_t n = ::write(toSpeaker.write, input.data() + off, input.size() - off);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            off += static_cast<std::size_t>(n);
        }
    } catch (const OSError&) {
        // A speaker that cannot be started says nothing.
    }
    // Waits for the speaker, so one call's speech ends before the next starts.
    if (pid > 0) waitProcess(pid);
}

}  // namespace orvane
