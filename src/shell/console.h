// The console: reads lines behind a prompt (through the line editor at a terminal, plain reading
// otherwise), reads passwords without echo, and shows output from other threads above the
// prompt while the user types, redrawing the prompt and the half-typed line below it.
// Only the main thread touches the line editor.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/completion.h"

namespace orvane {

class Console {
  public:
    static Console& instance();

    // Decides terminal or plain mode from standard input and installs the output writer.
    void setup();
    bool stdinIsTerminal() const { return tty_; }

    // Reads one line behind the prompt. End of input gives nullopt; Ctrl+C gives the text
    // "KeyboardInterrupt". With `history`, a non-empty line goes into the editor's history, and
    // the line is a command line: Tab completes it through the completer.
    std::optional<std::string> readLine(const std::string& prompt, bool history = true);
    // Reads a line with echo off (at a terminal). End of input gives nullopt.
    std::optional<std::string> readPassword(const std::string& prompt);

    // Gives the prompt text anew each time the editor draws it under arriving output (so it shows
    // the held-message count and the channel as they are now). Called on the main thread with no
    // lock held; it must not take the print lock.
    void setPromptSource(std::function<std::string()> source) { promptSource_ = std::move(source); }

    // Completes a command line at Tab: given the line and the cursor (a byte offset), the
    // candidates and what replaces the word. Called on the main thread with no lock held.
    using Completer = std::function<CompletionResult(const std::string& line, std::size_t cursor)>;
    void setCompleter(Completer completer) { completer_ = std::move(completer); }

    // Tests replace line reading: the source gets the prompt and whether the line would go into
    // the history, and returns the line (nullopt for end of input).
    using LineSource = std::function<std::optional<std::string>(const std::string& prompt, bool history)>;
    void setLineSourceForTest(LineSource source) { lineSource_ = std::move(source); }
    // Tests may claim a terminal for the end-of-input rule.
    void setTerminalForTest(bool tty) { tty_ = tty; }

    // Tests: behaves as the line editor waiting at `prompt` while other threads print, without a
    // terminal; what the editor would draw goes to `fd`. serviceForTest() does what the editor loop
    // does when woken (rebuild the prompt, then show the waiting output above it).
    void beginHeadlessForTest(int fd, const std::string& prompt);
    void endHeadlessForTest();
    void serviceForTest();

    // Internal: the output writer (called under the print lock).
    void write(std::string_view text);

  private:
    Console() = default;
    std::optional<std::string> readPlainLine();
    std::optional<std::string> readEditorLine(const std::string& prompt, bool history);
    // Shows output that arrived from other threads above the prompt (print lock taken inside).
    void serviceWake();
    void redraw(const std::string& text, const std::string& prompt);
    // Tab: completes the word before the cursor, or shows the candidates as one plain block with
    // the prompt and the typed line again below it.
    void completeAtCursor();

    bool tty_ = false;
    bool setupDone_ = false;
    std::function<std::string()> promptSource_;
    Completer completer_;
    LineSource lineSource_;
    std::string inbuf_;  // plain mode read-ahead
    bool inEof_ = false;
};

// Rows from the first row of the prompt down to the cursor when the prompt and the typed text
// before the cursor are drawn on a terminal `cols` columns wide (display columns, not bytes).
int cursorRowOf(std::string_view prompt, std::string_view typedBeforeCursor, int cols);

}  // namespace orvane
