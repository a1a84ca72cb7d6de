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
    std::map<std::string, std::string> env;  // added to (or replacing) the current environment
    std::vector<std::string> unsetEnv;
    std::string input;  // written to standard input, which is then closed
    std::chrono::milliseconds timeout{20000};
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// The orvane program under test, run in `home` (HOME and current folder) unless options say else.
std::vector<std::string> orvaneArgv(const std::vector<std::string>& args);

// A program running on a pseudo-terminal.
class PtySession {
  public:
    PtySession(const std::vector<std::string>& argv, const ProcessOptions& opts = {}, int columns = 100);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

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
    // Waits for the program to end; returns its exit status or nullopt on time-out (then kills it).
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    pid_t pid() const { return pid_; }
    // Whether the terminal currently echoes input (termios ECHO of the child's terminal).
    bool echoOn() const;

  private:
    bool readSome(std::chrono::milliseconds timeout);
    int master_ = -1;
    pid_t pid_ = -1;
    std::string all_;
    std::size_t mark_ = 0;
    bool exited_ = false;
    int status_ = -1;
};

// A program running with pipes: its standard input is fed by send(), and its standard output and
// standard error arrive, merged in the order written, in one text that expect() searches. Useful
// for keeping a program alive while events happen (runProcess writes all input at once).
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});
    ~ChildProcess();  // kills the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void send(const std::string& text);
    // Closes the program's standard input (an end of input).
    void closeInput();
    // As PtySession::expect.
    bool expect(const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    void drain(std::chrono::milliseconds d);
    const std::string& output() const { return all_; }
    std::string pending() const { return all_.substr(mark_); }
    // Waits for the program to end (reading its output); its exit status, or nullopt on time-out
    // (then it is killed).
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    pid_t pid() const { return pid_; }

  private:
    bool readSome(std::chrono::milliseconds timeout);
    int in_ = -1;
    int out_ = -1;
    pid_t pid_ = -1;
    std::string all_;
    std::size_t mark_ = 0;
    bool exited_ = false;
    int status_ = -1;
};

// Strips terminal control sequences (CSI ... letter, OSC, and single ESC pairs) and CRs.
std::string stripAnsi(const std::string& text);

}  // namespace orvane::test
