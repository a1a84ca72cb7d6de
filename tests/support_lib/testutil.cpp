/*
 * Implements the test helpers: temporary folders, whole-run child programs, interactive children
 * on pipes or a pseudo-terminal, tmux-drawn sessions, a refused loopback port and scoped
 * environment changes. Every launcher builds the child's environment with buildEnv and starts the
 * program with execChild after fork or forkpty. PtySession and ChildProcess only set pid_, inFd_
 * and outFd_; the shared RunningChild code then appends output to all_ in readSome, moves mark_
 * forward in expect, and reaps the child in wait or killAndReap. TmuxSession runs every tmux
 * command through runProcess against a socket inside its own TempDir.
 */
#include "testutil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    char tmpl[] = "/tmp/orvane-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so after success tmpl holds the created folder's path.
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions a test may have taken away, then remove.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        ::chmod(it->path().c_str(), 0700);
    // Given an error_code, remove_all reports failure there instead of throwing out of the
    // destructor; a folder it cannot remove stays behind.
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    writeFile(file(name), content);
}
std::string TempDir::read(const std::string& name) const {
    return readFile(file(name));
}
bool TempDir::exists(const std::string& name) const {
    return fs::exists(file(name));
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
    // The file is truncated first; a failed open or write goes unreported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

namespace {

std::vector<std::string> buildEnv(const ProcessOptions& opts) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        // Entries without '=' are dropped.
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& u : opts.unsetEnv) env.erase(u);
    // A run given its own HOME keeps its options under that home, whatever the caller's
    // XDG_CONFIG_HOME says (unless the run sets that too).
    if (opts.env.count("HOME") && !opts.env.count("XDG_CONFIG_HOME")) env.erase("XDG_CONFIG_HOME");
    for (const auto& [k, v] : opts.env) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// Runs only in the forked child and never returns: 126 means chdir failed and 127 means exec
// failed. _exit skips the test process's atexit handlers and static destructors.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                            const std::string& cwd) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    // Undo what the test process may have blocked or ignored.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    // A program named without a folder is looked for on the search path.
    ::execvpe(a[0], a.data(), e.data());
    _exit(127);
}

// A child killed by SIGKILL (9) gives 128 + 9 = 137; a status that is neither an exit nor a signal
// gives -1.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
    int in[2], out[2], err[2];
    if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe failed");
    auto env = buildEnv(opts);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // After dup2 only descriptors 0-2 remain; a child still holding in[1] would never see end
        // of input on its standard input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        execChild(argv, env, opts.cwd);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent closed the child's ends above, so out[0] and err[0] reach end of file once every
    // holder of the write ends has closed them.
    ProcessResult r;
    std::size_t written = 0;
    int inFd = in[1];
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    // With no input, standard input closes at once, so a program that reads it sees end of input
    // at once instead of waiting for the timeout.
    if (opts.input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + opts.timeout;
    bool outOpen = true, errOpen = true;
    // Ends only when both outputs reach end of file; a descendant that keeps them open holds the
    // loop until the timeout.
    while (outOpen || errOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // The killed child is reaped by the waitpid below, so a timed-out run reports status 137.
        if (left.count() <= 0) {
            r.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) {
            fds[n] = {out[0], POLLIN, 0};
            outIdx = n++;
        }
        if (errOpen) {
            fds[n] = {err[0], POLLIN, 0};
            errIdx = n++;
        }
        if (inFd >= 0) {
            fds[n] = {inFd, POLLOUT, 0};
            inIdx = n++;
        }
        // Each round waits at most 200 ms so the deadline is checked again; with 1500 ms left the
        // wait is 200 ms, with 80 ms left it is 80 ms.
        int rc = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long>(left.count(), 200)));
        // An interrupted poll starts the next round instead of ending the run.
        if (rc < 0 && errno != EINTR) break;
        char buf[65536];
        // revents also reports hang-ups; read then returns 0 and this stream counts as closed.
        if (outIdx >= 0 && fds[outIdx].revents) {
            ssize_t k = ::read(out[0], buf, sizeof buf);
            if (k <= 0)
                outOpen = false;
            else
                r.out.append(buf, static_cast<std::size_t>(k));
        }
        if (errIdx >= 0 && fds[errIdx].revents) {
            ssize_t k = ::read(err[0], buf, sizeof buf);
            if (k <= 0)
                errOpen = false;
            else
                r.err.append(buf, static_cast<std::size_t>(k));
        }
        if (inIdx >= 0 && fds[inIdx].revents) {
            // The descriptor is non-blocking, so a full pipe takes part of the input and `written`
            // keeps the offset for the next round.
            ssize_t k = ::write(inFd, opts.input.data() + written, opts.input.size() - written);
            if (k > 0) written += static_cast<std::size_t>(k);
            // Any error other than EAGAIN stops feeding input, for example when the child has
            // closed its standard input.
            if (k < 0 && errno != EAGAIN) written = opts.input.size();
            if (written >= opts.input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    // Input still open here means the loop ended before all of it was written.
    if (inFd >= 0) ::close(inFd);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = decodeStatus(status);
    return r;
}

// The program path goes first and the caller's arguments follow unchanged.
std::vector<std::string> orvaneArgv(const std::vector<std::string>& args) {
    std::vector<std::string> v{ORVANE_BINARY};
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

RunningChild::~RunningChild() = default;

// Does nothing once the exit is known; otherwise kills, then blocks until the child is reaped.
void RunningChild::killAndReap() {
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
        exited_ = true;
        status_ = decodeStatus(st);
    }
}

// A full non-blocking terminal buffer (EAGAIN) is retried every millisecond; any other error drops
// the rest of the text. With no input descriptor nothing is written.
void RunningChild::send(const std::string& text) {
    std::size_t off = 0;
    while (inFd_ >= 0 && off < text.size()) {
        ssize_t n = ::write(inFd_, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                ::usleep(1000);
                continue;
            }
            return;  // the program is gone
        }
        off += static_cast<std::size_t>(n);
    }
}

bool RunningChild::readSome(std::chrono::milliseconds timeout) {
    // Once output has ended, sleeps up to 20 ms so the polling loops in expect, drain and wait do
    // not spin.
    if (outFd_ < 0) {
        ::usleep(static_cast<useconds_t>(std::min<long>(timeout.count(), 20) * 1000));
        return false;
    }
    pollfd p{outFd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[65536];
    // One call reads at most one 64 KiB block.
    ssize_t n = ::read(outFd_, buf, sizeof buf);
    if (n <= 0) {
        // EAGAIN and EINTR keep the descriptor for the next try; only end of output or a real
        // error closes it.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(outFd_);  // every writer is gone (a terminal reports EIO)
            outFd_ = -1;
        }
        return false;
    }
    all_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool RunningChild::expect(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The search starts at mark_, so an earlier match is not found again: with all_ = "a>b>",
        // expect(">") moves mark_ to 2 and a second expect(">") finds the one at 3, moving mark_
        // to 4.
        auto pos = all_.find(text, mark_);
        if (pos != std::string::npos) {
            mark_ = pos + text.size();
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Reads in slices of at most 100 ms so the deadline is checked between them.
        readSome(std::min(left, std::chrono::milliseconds(100)));
    }
}

void RunningChild::drain(std::chrono::milliseconds d) {
    auto deadline = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < deadline) readSome(std::chrono::milliseconds(20));
}

// Reading between waitpid checks lets a child blocked on a full output pipe go on writing and
// reach its exit.
std::optional<int> RunningChild::wait(std::chrono::milliseconds timeout) {
    if (exited_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        readSome(std::chrono::milliseconds(20));
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            exited_ = true;
            status_ = decodeStatus(st);
            // After the exit, output already sent is collected until a 50 ms read brings nothing.
            while (readSome(std::chrono::milliseconds(50))) {
            }
            return status_;
        }
    }
    return std::nullopt;
}

PtySession::PtySession(const std::vector<std::string>& argv, const ProcessOptions& opts, int columns) {
    auto env = buildEnv(opts);
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    // forkpty makes the terminal's other side the child's controlling terminal and its standard
    // input, output and error, sized 40 rows by `columns`.
    pid_ = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) execChild(argv, env, opts.cwd);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    inFd_ = master;
    // Input and output use separate descriptors of the same terminal so readSome can close output
    // without losing input.
    outFd_ = ::dup(master);
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
}

PtySession::~PtySession() {
    // The child is killed before its terminal is closed.
    killAndReap();
    if (inFd_ >= 0) ::close(inFd_);
    if (outFd_ >= 0) ::close(outFd_);
}

bool PtySession::echoOn() const {
    termios t{};
    // If the terminal attributes cannot be read, echo is reported as on.
    if (::tcgetattr(inFd_, &t) != 0) return true;
    return (t.c_lflag & ECHO) != 0;
}

// Standard output and error share one pipe, so expect sees them interleaved in the order written.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
    int in[2], out[2];
    if (::pipe(in)) throw std::runtime_error("pipe failed");
    if (::pipe(out)) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    auto env = buildEnv(opts);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        execChild(argv, env, opts.cwd);
    }
    ::close(in[0]);
    ::close(out[1]);
    inFd_ = in[1];
    outFd_ = out[0];
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    ::fcntl(inFd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(outFd_, F_SETFD, FD_CLOEXEC);
}

ChildProcess::~ChildProcess() {
    killAndReap();
    if (inFd_ >= 0) ::close(inFd_);
    if (outFd_ >= 0) ::close(outFd_);
}

// Safe to call twice: the descriptor becomes -1 after the first close.
void ChildProcess::closeInput() {
    if (inFd_ >= 0) ::close(inFd_);
    inFd_ = -1;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reports.
ClosedPort::ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort() {
    ::close(fd_);
}

// For example "\x1b[31mred\x1b[0m\r\n" becomes "red\n". A CSI sequence is skipped up to its final
// byte in '@'..'~', an OSC one up to its BEL, and any other ESC together with the next byte; the
// loop's ++i then skips that last byte.
std::string stripAnsi(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\x1b') {
            if (i + 1 < text.size() && text[i + 1] == '[') {
                i += 2;
                while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
            } else if (i + 1 < text.size() && text[i + 1] == ']') {
                while (i < text.size() && text[i] != '\x07') ++i;
            } else {
                ++i;
            }
            continue;
        }
        if (c == '\r') continue;
        out += c;
    }
    return out;
}

}  // namespace orvane::test

namespace orvane::test {

// socket_ depends on dir_ having been built; this works because dir_ is declared before socket_,
// and members are initialized in declaration order.
TmuxSession::TmuxSession(const std::vector<std::string>& argv, const ProcessOptions& opts, int columns,
                         int rows)
    : socket_(dir_.file("tmux.sock")) {
    std::vector<std::string> args{
        "-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows)};
    if (!opts.cwd.empty()) args.insert(args.end(), {"-c", opts.cwd});
    // Each variable from opts.env is handed to the new session with its own -e.
    for (const auto& [k, v] : opts.env) args.insert(args.end(), {"-e", k + "=" + v});
    // Options must be set before the program starts drawing: the window keeps its size, and the
    // pane stays when the program ends so its last screen can be read.
    args.insert(args.end(), argv.begin(), argv.end());
    // The tmux server stays behind with the descriptors it was started with: give it none of ours,
    // or reading this command's output would wait for the server to end.
    std::vector<std::string> detached{"sh",   "-c", "exec \"$0\" \"$@\" </dev/null >/dev/null 2>&1",
                                      "tmux", "-S", socket_};
    detached.insert(detached.end(), args.begin(), args.end());
    runProcess(detached);
    // Set globally on this private server, so only this session's panes are affected.
    tmux({"set-option", "-g", "remain-on-exit", "on"});
    tmux({"set-option", "-g", "history-limit", "5000"});
}

TmuxSession::~TmuxSession() {
    // dir_, and the socket in it, is removed after this body runs.
    tmux({"kill-server"});
}

// Each call runs a separate tmux client with a 10-second limit and returns only its standard
// output.
std::string TmuxSession::tmux(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"tmux", "-S", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.timeout = std::chrono::milliseconds(10000);
    return runProcess(argv, o).out;
}

void TmuxSession::type(const std::string& text) {
    // -l sends the text literally, and "--" lets text that begins with '-' be typed instead of
    // read as an option.
    tmux({"send-keys", "-l", "--", text});
}

void TmuxSession::press(const std::string& key) {
    tmux({"send-keys", key});
}

namespace {
// Trims trailing spaces per row and drops trailing empty rows: "ab  \ncd \n\n" gives "ab\ncd". The
// start > 0 test keeps leading empty rows, so "\nx" stays "\nx".
std::string trimRows(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string row = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        if (!out.empty() || start > 0) out += '\n';
        out += row;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
}  // namespace

std::string TmuxSession::screen() const {
    return trimRows(tmux({"capture-pane", "-p"}));
}

std::string TmuxSession::history() const {
    // "-S -" starts the capture at the oldest row of the scrollback.
    return trimRows(tmux({"capture-pane", "-p", "-S", "-"}));
}

bool TmuxSession::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each check runs a new capture-pane, about every 50 ms.
    while (screen().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool TmuxSession::running() const {
    // A pane that still runs reports pane_dead as "0"; rfind(..., 0) == 0 tests for that prefix,
    // so empty output from a failed tmux call counts as not running.
    return tmux({"display-message", "-p", "#{pane_dead}"}).rfind("0", 0) == 0;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The optional old value keeps an empty variable apart from an unset one, so the destructor
    // puts back exactly what was there.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

void writeScript(const std::string& folder, const std::string& name, const std::string& body) {
    const std::string path = folder + "/" + name;
    // The body follows the shebang line unchanged; no newline is added at its end.
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

}  // namespace orvane::test
