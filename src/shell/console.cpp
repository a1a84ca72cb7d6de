#include "shell/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef ORVANE_GNU_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#else
#include <editline/readline.h>
#endif

#include "shell/output.h"
#include "support/interrupt.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

namespace {

// State shared between the main thread (which runs the editor) and writers on other threads.
struct EditorState {
    // Guarded by the print lock:
    bool active = false;  // the editor shows a prompt and waits for input
    std::thread::id mainThread;
    std::string pending;  // texts from other threads waiting to be shown
    std::string prompt;   // the prompt being shown
    // Set from any thread without a lock:
    std::atomic<bool> promptRefresh{false};  // the prompt text must be rebuilt
    int wakeFd[2] = {-1, -1};                // wakes the editor loop (fixed after setup)
    // Tests: an editor without a terminal; redraws go to this descriptor (print lock).
    int headlessFd = -1;
};
EditorState g_ed;

// Set by the editor's line handler.
bool g_gotLine = false;
std::optional<std::string> g_line;

// Terminal input, main thread only. The terminal is read through a descriptor of our own opened
// without blocking, into this buffer, and the line editor takes its characters from the buffer.
// A read of the terminal must never block: Ctrl+C makes the terminal throw away input that poll()
// already reported, and a blocking read would then wait for ever with the interrupt unseen.
struct TerminalInput {
    int fd = -1;         // the terminal, opened anew with O_NONBLOCK (STDIN_FILENO if that fails)
    std::string buffer;  // bytes read and not yet taken
    bool eof = false;

    // Reads what is there now; false at the end of input.
    bool fill() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                buffer.append(buf, static_cast<std::size_t>(n));
                if (static_cast<std::size_t>(n) < sizeof buf) return true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            eof = true;
            return false;
        }
    }
    // Whether the buffer starts with a whole character (a UTF-8 sequence not cut short).
    bool wholeCharacter() const {
        if (buffer.empty()) return false;
        const auto c = static_cast<unsigned char>(buffer[0]);
        const std::size_t need = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        return buffer.size() >= need;
    }
    // What the terminal does at Ctrl+C: forget what was typed ahead.
    void dropTypedAhead() {
        buffer.clear();
        ::tcflush(STDIN_FILENO, TCIFLUSH);
    }
};
TerminalInput g_in;

// Waits until the terminal has input or an interrupt is requested; false on an interrupt (left
// for the caller to take) or at the end of input.
bool waitForInput() {
    while (g_in.buffer.empty() && !g_in.eof) {
        pollfd fds[2] = {{g_in.fd, POLLIN, 0}, {interruptFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        if ((fds[1].revents & POLLIN) && interruptRequested()) return false;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) g_in.fill();
    }
    return !g_in.buffer.empty();
}

// The editor's character source. The editor is only asked for a character when a whole one is
// there; it may still want more within one key (the rest of an escape sequence), which is waited
// for. GNU readline decodes UTF-8 itself and takes bytes; libedit takes whole characters (code
// points) from this function.
int editorGetc(FILE*) {
    if (g_in.buffer.empty() && !waitForInput()) return '\x07';  // ends nothing, beeps at most
#ifdef ORVANE_GNU_READLINE
    const int c = static_cast<unsigned char>(g_in.buffer[0]);
    g_in.buffer.erase(0, 1);
    return c;
#else
    while (!g_in.wholeCharacter() && waitForInput() && g_in.fill() && !g_in.wholeCharacter()) {
        pollfd fd{g_in.fd, POLLIN, 0};
        ::poll(&fd, 1, 100);
    }
    const DecodedChar d = decodeUtf8At(g_in.buffer, 0);
    g_in.buffer.erase(0, std::min(d.size, g_in.buffer.size()));
    return static_cast<int>(d.cp);
#endif
}

void onEditorLine(char* line) {
    g_gotLine = true;
    if (line) {
        g_line = std::string(line);
        std::free(line);
    } else {
        g_line.reset();
    }
}

void writeAllFd(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void wake() {
    if (g_ed.wakeFd[1] >= 0) {
        char c = 'w';
        (void)!::write(g_ed.wakeFd[1], &c, 1);
    }
}

int terminalColumns() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// Puts text on rows `cols` columns wide as the line editor draws it, from (row, col): a character
// wider than the room left on a row starts the next one, control characters show as "^X", tabs
// go to the next multiple of eight.
void placeText(std::string_view text, int cols, int& row, int& col) {
    for (char32_t c : CodePoints(text)) {
        int w;
        if (c == U'\t') {
            w = 8 - col % 8;
        } else if (c < 0x20 || c == 0x7f) {
            w = 2;
        } else {
            w = charWidth(c);
        }
        if (w == 0) continue;
        if (col + w > cols && c != U'\t') {
            ++row;
            col = 0;
        }
        col += w;
        while (col >= cols && c == U'\t') {
            col -= cols;
            ++row;
        }
    }
}

}  // namespace

int cursorRowOf(std::string_view prompt, std::string_view typedBeforeCursor, int cols) {
    if (cols < 1) cols = 1;
    int row = 0, col = 0;
    placeText(prompt, cols, row, col);
    placeText(typedBeforeCursor, cols, row, col);
    // A cursor after a full row stands at the start of the next one.
    if (col >= cols) ++row;
    return row;
}

namespace {

// The rows from the first row of the prompt down to the cursor, as the editor shows them now.
int editorCursorRow() {
    if (g_ed.headlessFd >= 0) return cursorRowOf(g_ed.prompt, {}, terminalColumns());
    const std::size_t point = rl_point > 0 ? static_cast<std::size_t>(rl_point) : 0;
    const std::string_view typed = rl_line_buffer ? std::string_view(rl_line_buffer) : std::string_view();
    return cursorRowOf(g_ed.prompt, typed.substr(0, std::min(point, typed.size())), terminalColumns());
}

}  // namespace

Console& Console::instance() {
    static Console* c = new Console();
    return *c;
}

void Console::setup() {
    if (setupDone_) return;
    setupDone_ = true;
    tty_ = ::isatty(STDIN_FILENO) == 1;
    if (!tty_) return;
    if (::pipe2(g_ed.wakeFd, O_CLOEXEC | O_NONBLOCK) != 0) {
        tty_ = false;
        return;
    }
    g_in.fd = -1;
    if (const char* name = ::ttyname(STDIN_FILENO))
        g_in.fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (g_in.fd < 0) g_in.fd = STDIN_FILENO;
    // Before the editor is first initialized (using_history() does that), which is when it takes
    // its character source.
    rl_getc_function = editorGetc;
    using_history();
    setConsoleWriter([this](std::string_view text) { write(text); });
    // Called from any thread: only flags the change and wakes the editor loop, which rebuilds the
    // prompt itself.
    setPendingChangedHook([] {
        g_ed.promptRefresh = true;
        wake();
    });
}

void Console::write(std::string_view text) {
    // Called with the print lock held.
    if (g_ed.active && std::this_thread::get_id() != g_ed.mainThread) {
        g_ed.pending.append(text);
        wake();
        return;
    }
    std::fflush(stdout);
    writeAllFd(STDOUT_FILENO, text);
}

void Console::redraw(const std::string& text, const std::string& prompt) {
    // Called with the print lock held. Moves to the first row of the prompt, clears to the end of
    // the screen, prints the text, and lets the editor draw the prompt and the half-typed line
    // again below it.
    const int row = editorCursorRow();
    std::string out;
    if (row > 0) out += "\x1b[" + std::to_string(row) + "A";
    out += "\r\x1b[J";
    out += text;
    if (g_ed.headlessFd >= 0) {
        g_ed.prompt = prompt;
        writeAllFd(g_ed.headlessFd, out + prompt);
        return;
    }
    writeAllFd(STDOUT_FILENO, out);
    if (prompt != g_ed.prompt) {
        g_ed.prompt = prompt;
        rl_set_prompt(g_ed.prompt.c_str());
    }
    rl_forced_update_display();
}

void Console::beginHeadlessForTest(int fd, const std::string& prompt) {
    std::lock_guard<std::recursive_mutex> lock(printLock());
    if (g_ed.wakeFd[0] < 0 && ::pipe2(g_ed.wakeFd, O_CLOEXEC | O_NONBLOCK) != 0) return;
    setConsoleWriter([this](std::string_view text) { write(text); });
    setPendingChangedHook([] {
        g_ed.promptRefresh = true;
        wake();
    });
    g_ed.headlessFd = fd;
    g_ed.mainThread = std::this_thread::get_id();
    g_ed.prompt = prompt;
    g_ed.active = true;
}

void Console::endHeadlessForTest() {
    setPendingChangedHook(nullptr);
    std::lock_guard<std::recursive_mutex> lock(printLock());
    g_ed.active = false;
    g_ed.headlessFd = -1;
    g_ed.pending.clear();
    setConsoleWriter(nullptr);
}

void Console::serviceForTest() {
    serviceWake();
}

void Console::serviceWake() {
    char buf[256];
    if (g_ed.wakeFd[0] >= 0) {
        while (::read(g_ed.wakeFd[0], buf, sizeof buf) > 0) {
        }
    }
    // The prompt is rebuilt every time it is drawn, before the print lock is taken: it reads the
    // held-message count and the servers' channel snapshots, which take locks of their own.
    g_ed.promptRefresh = false;
    const std::string prompt = promptSource_ ? promptSource_() : g_ed.prompt;
    std::lock_guard<std::recursive_mutex> lock(printLock());
    std::string text = std::move(g_ed.pending);
    g_ed.pending.clear();
    if (!text.empty() || prompt != g_ed.prompt) redraw(text, prompt);
}

std::optional<std::string> Console::readLine(const std::string& prompt, bool history) {
    flushMessages(0);
    if (lineSource_) return lineSource_(prompt, history);
    std::optional<std::string> line;
    if (tty_) {
        line = readEditorLine(prompt, history);
    } else {
        {
            std::lock_guard<std::recursive_mutex> lock(printLock());
            std::fflush(stdout);
            writeAllFd(STDOUT_FILENO, prompt);
        }
        line = readPlainLine();
    }
    if (line && !isValidUtf8(*line)) line = utf8Repair(*line);
    return line;
}

std::optional<std::string> Console::readPlainLine() {
    while (true) {
        auto nl = inbuf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = inbuf_.substr(0, nl);
            inbuf_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (inEof_) {
            if (inbuf_.empty()) return std::nullopt;
            std::string line = std::move(inbuf_);
            inbuf_.clear();
            return line;
        }
        char buf[65536];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            inEof_ = true;
            continue;
        }
        inbuf_.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> Console::readEditorLine(const std::string& prompt, bool history) {
    g_gotLine = false;
    g_line.reset();
    {
        std::lock_guard<std::recursive_mutex> lock(printLock());
        g_ed.mainThread = std::this_thread::get_id();
        g_ed.prompt = prompt;
        g_ed.active = true;
        std::fflush(stdout);
        rl_callback_handler_install(g_ed.prompt.c_str(), onEditorLine);
    }
    bool interrupted = false;
    while (!g_gotLine) {
        // Characters already read go to the editor first; Tab in a command line completes.
        while (!g_gotLine && g_in.wholeCharacter()) {
            if (history && completer_ && g_in.buffer[0] == '\t') {
                g_in.buffer.erase(0, 1);
                completeAtCursor();
                continue;
            }
            std::lock_guard<std::recursive_mutex> lock(printLock());
            rl_callback_read_char();
        }
        if (g_gotLine) break;
        if (g_in.eof) {
            // The end of input ends the line as the editor's own end of file does.
            g_gotLine = true;
            g_line.reset();
            break;
        }
        pollfd fds[3] = {{g_in.fd, POLLIN, 0}, {g_ed.wakeFd[0], POLLIN, 0}, {interruptFd(), POLLIN, 0}};
        int rc = ::poll(fds, 3, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents & POLLIN) {
            drainInterruptFd();
            if (interruptRequested()) {
                clearInterrupt();
                g_in.dropTypedAhead();
                interrupted = true;
                break;
            }
        }
        if (fds[1].revents & POLLIN) serviceWake();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) g_in.fill();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(printLock());
        if (interrupted) {
            // Leave the half-typed line on screen, end it, and forget it.
            rl_callback_handler_remove();
            writeAllFd(STDOUT_FILENO, "^C\n");
        } else {
            rl_callback_handler_remove();
        }
        g_ed.active = false;
        if (!g_ed.pending.empty()) {
            std::string text = std::move(g_ed.pending);
            g_ed.pending.clear();
            writeAllFd(STDOUT_FILENO, text);
        }
    }
    if (interrupted) return std::string("KeyboardInterrupt");
    if (!g_line) {
        writeAllFd(STDOUT_FILENO, "\n");
        return std::nullopt;
    }
    if (history && !g_line->empty()) add_history(g_line->c_str());
    return g_line;
}

void Console::completeAtCursor() {
    // On the main thread, which alone touches the editor; the completer runs with no lock held
    // (it copies names out of a server's model under that model's lock).
    const std::string line = rl_line_buffer ? std::string(rl_line_buffer) : std::string();
    const std::size_t point = std::min(rl_point > 0 ? static_cast<std::size_t>(rl_point) : 0, line.size());
    CompletionResult r;
    try {
        r = completer_(line, point);
    } catch (const std::exception&) {
        return;  // nothing to offer
    }
    if (r.start > point) return;
    const std::string typed = line.substr(r.start, point - r.start);
    std::lock_guard<std::recursive_mutex> lock(printLock());
    if (r.replacement != typed) {
        // The editor takes the change as keys, before anything typed ahead: one erase per
        // character typed (libedit edits code points; GNU readline characters of the locale,
        // bytes outside a multibyte one), then the text.
        std::size_t erase = 0;
        for ([[maybe_unused]] char32_t c : CodePoints(typed)) ++erase;
#ifdef ORVANE_GNU_READLINE
        if (MB_CUR_MAX == 1) erase = typed.size();
#endif
        g_in.buffer.insert(0, std::string(erase, '\x7f') + r.replacement);
        return;
    }
    if (r.candidates.size() < 2) return;
    // The list below the typed line as plain text, then the prompt and the line drawn anew.
    std::string text = "\n" + completionListText(r.candidates, terminalColumns()) + "\n";
#ifdef ORVANE_GNU_READLINE
    writeAllFd(STDOUT_FILENO, text);
    rl_on_new_line();
    rl_redisplay();
#else
    // libedit redraws from the row it last left the cursor on, counted from the prompt's first
    // row: that many empty rows let it land on a fresh one.
    text += std::string(static_cast<std::size_t>(editorCursorRow()), '\n');
    writeAllFd(STDOUT_FILENO, text);
    rl_forced_update_display();
#endif
}

std::optional<std::string> Console::readPassword(const std::string& prompt) {
    if (lineSource_) return lineSource_(prompt, false);
    if (!tty_) {
        {
            std::lock_guard<std::recursive_mutex> lock(printLock());
            std::fflush(stdout);
            writeAllFd(STDOUT_FILENO, prompt);
        }
        return readPlainLine();
    }
    // Echo goes off before the prompt appears, so nothing typed after it is ever shown; input
    // typed ahead is kept.
    termios old{};
    bool haveTerm = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (haveTerm) {
        termios t = old;
        t.c_lflag &= static_cast<tcflag_t>(~ECHO);
        t.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(printLock());
        std::fflush(stdout);
        writeAllFd(STDOUT_FILENO, prompt);
    }
    std::string line;
    bool eof = false, interrupted = false;
    while (true) {
        if (!waitForInput()) {
            if (interruptRequested()) {
                drainInterruptFd();
                clearInterrupt();
                g_in.dropTypedAhead();
                interrupted = true;
            } else {
                eof = true;
            }
            break;
        }
        const char c = g_in.buffer[0];
        g_in.buffer.erase(0, 1);
        if (c == '\n') break;
        if (c == '\r') continue;
        line.push_back(c);
    }
    if (haveTerm) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    if (interrupted) {
        writeAllFd(STDOUT_FILENO, "\n");
        return std::string("KeyboardInterrupt");
    }
    if (eof && line.empty()) {
        writeAllFd(STDOUT_FILENO, "\n");
        return std::nullopt;
    }
    if (!isValidUtf8(line)) line = utf8Repair(line);
    return line;
}

}  // namespace orvane
