// Child processes: finding a program on the search path, starting it with an argument list (never
// through a shell) with its standard streams where the caller wants them, reading what it writes
// line by line, and waiting for it.
//
// The program blocks SIGINT in every thread and ignores SIGPIPE; a child gets both back at their
// defaults and an empty signal mask, so it behaves as when started from a shell. A child keeps
// only its three standard streams: no socket or file of the program leaks into it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The full path of the executable `name` in the folders of `searchPath` (colon-separated; an
// empty entry is the current folder), or of the environment's PATH when none is given; "" when
// none is found. A name that holds a "/" is taken as it is when it is executable.
std::string findExecutable(std::string_view name, std::optional<std::string> searchPath = std::nullopt);

// Where one of a child's standard streams goes: the null device, the program's own stream, or
// a descriptor of the caller's (for example one end of a pipe).
inline constexpr int kChildNull = -1;
inline constexpr int kChildInherit = -2;
struct ChildStreams {
    int in = kChildNull;
    int out = kChildNull;
    int err = kChildInherit;
};

// Starts the program at `path` with the arguments `argv` (argv[0] included). Throws OSError
// "Unable to run <path>: <reason>" when it cannot be started.
pid_t startProcess(const std::string& path, const std::vector<std::string>& argv,
                   const ChildStreams& streams = {});

// Waits for the child to end: its exit status, or 128 plus the signal that ended it.
int waitProcess(pid_t pid);

// A pipe whose two ends are closed on exec; throws OSError when none can be made.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeRead();
    void closeWrite();
};

// Reads `fd` to its end and hands each line (without its line ending, a CR before the LF
// dropped) to `line`; a last line without an ending too. Lines are handed over as they arrive,
// so a long-running writer is followed as it goes. A line longer than maxLine bytes is handed
// over in pieces (never cut inside a UTF-8 sequence), so a writer that never ends a line cannot
// fill memory.
inline constexpr std::size_t kMaxForwardedLine = 64 * 1024;
void forwardLines(int fd, const std::function<void(std::string)>& line,
                  std::size_t maxLine = kMaxForwardedLine);

}  // namespace orvane
