/*
 * Wraps posix_spawn and waitpid for running external programs. findExecutable resolves a name to a
 * path. startProcess spawns that path, sending each standard stream to /dev/null, to a caller
 * descriptor, or leaving it as it is. waitProcess turns the wait status into one number. A Pipe
 * gives the caller a descriptor for the child's output; once the caller closes its own write end,
 * forwardLines reads the read end to end of file and hands it over line by line.
 */
#include "support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/errors.h"
#include "support/utils.h"

extern char** environ;

namespace orvane {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findExecutable(std::string_view name, std::optional<std::string> searchPath) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        return isExecutableFile(path) ? path : std::string();
    }
    if (!searchPath) {
        const char* env = std::getenv("PATH");
        if (!env) return {};
        searchPath = env;
    }
    const std::string& p = *searchPath;
    std::size_t start = 0;
    // The `<=` lets a trailing colon yield one last empty entry: for "/bin:" the loop tries /bin,
    // then ".", and stops once start passes the size.
    while (start <= p.size()) {
        std::size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + std::string(name);
        if (isExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

pid_t startProcess(const std::string& path, const std::vector<std::string>& argv,
                   const ChildStreams& streams) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto route = [&](int where, int target, int flags) {
        // kChildInherit (-2) matches neither branch, so that stream stays the parent's.
        if (where == kChildNull) {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
        } else if (where >= 0) {
            posix_spawn_file_actions_adddup2(&actions, where, target);
        }
    };
    route(streams.in, STDIN_FILENO, O_RDONLY);
    route(streams.out, STDOUT_FILENO, O_WRONLY);
    route(streams.err, STDERR_FILENO, O_WRONLY);
    // Runs in the child after the redirections, so a caller's descriptor duplicated onto 0 to 2
    // survives while its original number is closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn reports its error as the return value, not through errno.
    if (rc != 0) throw OSError("Unable to run " + path + ": " + std::strerror(rc));
    return pid;
}

int waitProcess(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // For example, a child ended by SIGTERM (15) gives 143, and a waitpid failure other than EINTR
    // gives -1.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Pipe::Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw OSError(std::string("Unable to make a pipe: ") + std::strerror(errno));
    read = fds[0];
    write = fds[1];
}

Pipe::~Pipe() {
    closeRead();
    closeWrite();
}

void Pipe::closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
}

void Pipe::closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
}

void forwardLines(int fd, const std::function<void(std::string)>& line, std::size_t maxLine) {
    if (maxLine < 4) maxLine = 4;  // room for any one UTF-8 sequence
    std::string pending;
    char buf[4096];
    auto handOver = [&](std::string text) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        line(std::move(text));
    };
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
            handOver(pending.substr(start, nl - start));
            start = nl + 1;
        }
        // Only the unfinished tail after the last newline is kept for the next read.
        pending.erase(0, start);
        while (pending.size() > maxLine) {
            std::size_t cut = utf8Cut(pending, maxLine);
            // When utf8Cut returns 0, a hard cut at maxLine still makes pending shrink, so the
            // loop ends.
            if (cut == 0) cut = maxLine;
            // Pieces go straight to `line`, so a CR at the end of a piece is not dropped.
            line(pending.substr(0, cut));
            pending.erase(0, cut);
        }
    }
    if (!pending.empty()) handOver(std::move(pending));
}

}  // namespace orvane
