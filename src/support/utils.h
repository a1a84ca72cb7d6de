// Small shared helpers: byte-size texts, retried operating-system calls, the platform name,
// integer and float texts as users know them, and UTF-8 helpers.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "support/errors.h"

namespace orvane {

// --- Numbers as text ---------------------------------------------------------------------

// Parses a decimal integer: surrounding white space, an optional sign and digits (single
// underscores between digits allowed). Throws ValueError "invalid literal for int() with base 10: '<text>'"
// for anything else, and ValueError "integer out of range: '<text>'" when it does not fit.
long long parseInt(std::string_view text);

// The shortest text that reads back as the same double, written the way users of the program
// know it: 1.5, 2.0, 1e-05, 1e+16, inf, nan.
std::string floatRepr(double value);

// --- Byte sizes ----------------------------------------------------------------------------

// A byte count as a ten-character text: "   0 bytes", "   1.00 kb", ... up to "tb".
std::string hrsize(long long size);
// The same for a decimal text; throws ValueError when the text is not an integer.
std::string hrsize(std::string_view size);

// --- Retried calls -------------------------------------------------------------------------

// Number of attempts callWithRetry makes before giving up.
inline constexpr int kRetryAttempts = 50;

namespace detail {
std::ostream& standardOutput();
void reportRetry(std::ostream& out, int nextAttempt);
void reportRetryExceeded(std::ostream& out);
}  // namespace detail

// Calls func() and returns its result. When the call fails with an operating-system error
// (OSError or std::system_error), prints "Retrying, attempt #<n>" on `out` and tries again, up to
// kRetryAttempts attempts; after the last failure prints "Retry count exceeded." and returns nothing.
// Other failures pass through at once. For a func returning void the result is true on success.
template <class F>
auto callWithRetry(F&& func, std::ostream& out) {
    using R = std::invoke_result_t<F&>;
    using Result = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    for (int attempt = 1; attempt <= kRetryAttempts; ++attempt) {
        try {
            if constexpr (std::is_void_v<R>) {
                func();
                return Result{true};
            } else {
                return Result{func()};
            }
        } catch (const OSError&) {
        } catch (const std::system_error&) {
        }
        if (attempt < kRetryAttempts) detail::reportRetry(out, attempt + 1);
    }
    detail::reportRetryExceeded(out);
    return Result{};
}

template <class F>
auto callWithRetry(F&& func) {
    return callWithRetry(std::forward<F>(func), detail::standardOutput());
}

// --- Local paths ---------------------------------------------------------------------------

// A path as the user typed it, made usable: environment variables ($NAME and ${NAME}; unknown ones
// stay as written) are replaced, then a leading "~" (the home folder) or "~user".
std::string expandPath(std::string_view path);

// Writes `content` to the file at `path`, replacing what it held (a new file gets mode 0666 less
// the umask). With noFollow a symbolic link in the last place of the path is refused rather than
// followed. Fails with OSError "<path>: <reason>".
void writeWholeFile(const std::string& path, std::string_view content, bool noFollow = false);

// A folder for this run's temporary files that only this user can enter: made on first use with
// a unique, unpredictable name in the system's temporary folder (TMPDIR, else /tmp) and mode 0700,
// and made anew when it was removed or changed meanwhile. Fails with OSError when none can be made.
std::string privateTempFolder();

// --- Platform ------------------------------------------------------------------------------

// The platform word sent inside the client name: "linux", "wsl", "darwin", "win32", "cygwin",
// or the lower-case system name with its major version (for example "freebsd14").
std::string platform();

// The platform word from a system name and release as uname(2) gives them, and whether the
// folder "/mnt/c/Windows" exists (Linux under Windows reports "wsl").
std::string platformFromUname(std::string_view sysname, std::string_view release, bool windowsFolderExists);

// --- UTF-8 ---------------------------------------------------------------------------------

// Number of characters (code points). A byte that is not part of a valid sequence counts as one.
std::size_t utf8Length(std::string_view text);

// The first nChars characters of text (all of it when it is shorter); never splits a character.
std::string_view utf8Prefix(std::string_view text, std::size_t nChars);

// The text with every invalid byte sequence replaced by U+FFFD (network lines, typed lines).
std::string utf8Repair(std::string_view text);

// The length of the longest start of `text` of at most maxBytes bytes that does not end inside a
// UTF-8 sequence.
std::size_t utf8Cut(std::string_view text, std::size_t maxBytes);

// The first bytes of `text`, at most `maxBytes`, never ending inside a UTF-8 sequence, repaired.
std::string utf8Start(std::string_view text, std::size_t maxBytes);

// True when text is valid UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace orvane
