// Test helpers: temporary folders, child processes with captured output, and pseudo-terminal
// sessions for interactive behaviour.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// A fresh folder under /tmp, removed with everything in it when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

  private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    bool timedOut = false;
};

struct ProcessOptions {
    std::string cwd;
    std::map<std::string, std::string> env;  // added to (or replacing) the current environment; a HOME
                                             // given here drops an inherited XDG_CONFIG_HOME
    std::vector<std::string> unsetEnv;
    std::string input;  // written to standard input, which is then closed
    std::chrono::milliseconds timeout{20000};
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// The orvane program under test, run in `home` (HOME and current folder) unless options say else.
std::vector<std::string> orvaneArgv(const std::vector<std::string>& args);

// A child program whose output is collected while the test talks to it.
class RunningChild {
  public:
    virtual ~RunningChild();
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    // Writes to the program's input (what it reads from the terminal or its standard input).
    void send(const std::string& text);
    // Waits until the output since the last successful expect contains `text`; returns true when it
    // appeared in time. The consumed output then starts after the match.
    bool expect(const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // Reads what arrives within `d`.
    void drain(std::chrono::milliseconds d);
    // Everything received so far.
    const std::string& output() const { return all_; }
    // Output after the last expect match.
    std::string pending() const { return all_.substr(mark_); }
    // Waits for the program to end (reading its output); its exit status, or nullopt when it still
    // runs after `timeout` (it is killed when the object goes away).
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    pid_t pid() const { return pid_; }

  protected:
    RunningChild() = default;
    // Reads what arrives on `outFd_` within `timeout`; false when nothing came (or the output ended).
    bool readSome(std::chrono::milliseconds timeout);
    void killAndReap();

    pid_t pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;

  private:
    std::string all_;
    std::size_t mark_ = 0;
    bool exited_ = false;
    int status_ = -1;
};

// A program running on a pseudo-terminal.
class PtySession : public RunningChild {
  public:
    PtySession(const std::vector<std::string>& argv, const ProcessOptions& opts = {}, int columns = 100);
    ~PtySession() override;
    // Whether the terminal currently echoes input (termios ECHO of the child's terminal).
    bool echoOn() const;
};

// A program running with pipes: its standard input is fed by send(), and its standard output and
// standard error arrive, merged in the order written, in one text that expect() searches. Useful
// for keeping a program alive while events happen (runProcess writes all input at once).
class ChildProcess : public RunningChild {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});
    ~ChildProcess() override;
    // Closes the program's standard input (an end of input).
    void closeInput();
};

// A loopback port where nothing listens: bound but not listening, so connections are refused and
// no other program can take the port while the object lives.
class ClosedPort {
  public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A program running in a tmux window of a fixed size, for tests of what a person sees: the screen
// is read back as tmux draws it (capture-pane), not from the byte stream.
class TmuxSession {
  public:
    TmuxSession(const std::vector<std::string>& argv, const ProcessOptions& opts, int columns, int rows);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // Types text as it is (UTF-8 allowed), or presses named keys ("Enter", "C-c", "BSpace").
    void type(const std::string& text);
    void press(const std::string& key);
    // The visible rows, each without trailing blanks, joined by "\n".
    std::string screen() const;
    // The screen and the rows scrolled off above it.
    std::string history() const;
    // Waits until the screen contains `text`; false after `timeout`.
    bool waitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // Whether the program still runs.
    bool running() const;

  private:
    std::string tmux(const std::vector<std::string>& args) const;
    TempDir dir_;
    std::string socket_;
};

// Strips terminal control sequences (CSI ... letter, OSC, and single ESC pairs) and CRs.
std::string stripAnsi(const std::string& text);

// Sets (or with nullopt removes) an environment variable of this process until the object goes
// away, then puts back what was there.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// An executable shell script `name` in `folder` with the given body (after "#!/bin/sh").
void writeScript(const std::string& folder, const std::string& name, const std::string& body);

}  // namespace orvane::test
