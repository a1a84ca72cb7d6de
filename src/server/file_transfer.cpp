// Downloading, checking and uploading channel files.
//
// A transfer runs on the thread that asks for it (the command thread). It is registered on the
// main connection with a numbered command whose reply is collected ("fileaccepted" with a transfer
// id, then "ok"); then a raw duplicate of the connection (TCP or TLS like the main one, no threads)
// carries a short line dialogue and the file's bytes:
//   download: > recvfile transferid=N   < fileready transferid=N filesize=S   > filedeliver   < S bytes
//   upload:   > sendfile transferid=N   < filedeliver filesize=S filename=F   > S bytes   < filecompleted
// and the client says "quit" and closes the duplicate itself: a server does not close it. Every
// read on the duplicate has a time limit, so a server that stops answering ends the transfer.
#include "server/file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "protocol/connection.h"
#include "protocol/parmline.h"
#include "protocol/ttparms.h"
#include "server/teamtalk_server.h"
#include "support/errors.h"
#include "support/progress.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

namespace fs = std::filesystem;

// ---- names ----

std::pair<std::string, std::string> splitExtension(const std::string& name) {
    const std::size_t lead = name.find_first_not_of('.');
    const std::size_t dot = name.rfind('.');
    if (lead == std::string::npos || dot == std::string::npos || dot < lead) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string freeName(const std::string& wanted, const std::function<bool(const std::string&)>& taken) {
    if (!taken(wanted)) return wanted;
    const auto [stem, ext] = splitExtension(wanted);
    for (unsigned long n = 1;; ++n) {
        std::string name = stem + "_" + std::to_string(n) + ext;
        if (!taken(name)) return name;
    }
}

std::string safeLocalName(std::string_view remoteName) {
    // Control characters (C0, DEL and the two-byte C1 range) go first, so none can hide a separator.
    const std::string repaired = utf8Repair(remoteName);
    std::string clean;
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        const auto c = static_cast<unsigned char>(repaired[i]);
        if (c < 0x20 || c == 0x7f) continue;
        if (c == 0xc2 && i + 1 < repaired.size() && static_cast<unsigned char>(repaired[i + 1]) < 0xa0) {
            ++i;
            continue;
        }
        clean += repaired[i];
    }
    // The last path part that names something.
    std::string base;
    std::size_t start = 0;
    while (start <= clean.size()) {
        std::size_t sep = clean.find_first_of("/\\", start);
        if (sep == std::string::npos) sep = clean.size();
        std::string part = clean.substr(start, sep - start);
        if (!part.empty() && part != "." && part != "..") base = part;
        start = sep + 1;
    }
    const std::size_t lead = base.find_first_not_of('.');
    base = lead == std::string::npos ? "" : base.substr(lead);
    return base.empty() ? std::string(kFallbackLocalName) : base;
}

namespace {

using Clock = std::chrono::steady_clock;

bool isTimeout(const OSError& e) {
    const std::string_view text = e.what();
    return text.size() >= 9 && text.substr(text.size() - 9) == "timed out";
}

// The duplicate connection of one transfer: the line dialogue with time limits.
class TransferLink {
  public:
    TransferLink(TeamTalkServerConnection& conn, double timeoutSeconds)
        : scope_(conn),
          timeout_(std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000))),
          seconds_(timeoutSeconds) {}

    TeamTalkServerConnection& conn() { return *scope_; }

    // False when the line cannot be written (the transfer then ends quietly).
    bool send(const std::string& line) {
        try {
            scope_->sendRaw(line);
            return true;
        } catch (const OSError&) {
            return false;
        }
    }

    // The next line as a ParmLine; fails with a clear text on a time-out or when the server closed.
    ParmLine readLine() {
        std::optional<std::string> text;
        try {
            text = scope_->readLine(timeout_);
        } catch (const OSError& e) {
            throw CommandError(failureText(e));
        }
        if (!text) throw CommandError("The server closed the transfer connection");
        return ParmLine(rstrip(*text));
    }

    // Up to `max` bytes; 0 at the end of the stream.
    std::size_t readBytes(char* buf, std::size_t max) {
        try {
            return scope_->readBytes(buf, max, timeout_);
        } catch (const OSError& e) {
            throw CommandError(failureText(e));
        }
    }

    void writeBytes(const char* data, std::size_t size) {
        try {
            scope_->writeBytes(data, size);
        } catch (const OSError& e) {
            throw CommandError(failureText(e));
        }
    }

    // Says goodbye and, after a moment for the line to arrive, lets the scope close the connection.
    void quit(std::chrono::milliseconds pause) {
        if (send("quit")) std::this_thread::sleep_for(pause);
    }

  private:
    std::string failureText(const OSError& e) const {
        if (isTimeout(e)) return fmt::format("No answer from the server for {:g} seconds", seconds_);
        return e.what();
    }

    ScopedConnection scope_;
    std::chrono::milliseconds timeout_;
    double seconds_;
};

// A local file opened for the transfer, closed when it goes out of scope.
class LocalFile {
  public:
    LocalFile() = default;
    ~LocalFile() { close(); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // Opens for writing a file that must not exist yet.
    void create(const std::string& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0 && errno == EEXIST) throw CommandError(path + " already exists");
        if (fd_ < 0) throw CommandError(path + ": " + std::strerror(errno));
    }
    void openForReading(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw CommandError(path + ": " + std::strerror(errno));
    }
    // False (with errno set) when the bytes could not all be written.
    bool write(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Bytes read (0 at the end); -1 with errno set on failure.
    ssize_t read(char* buf, std::size_t max) {
        for (;;) {
            const ssize_t n = ::read(fd_, buf, max);
            if (n >= 0 || errno != EINTR) return n;
        }
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// A byte count from the server: decimal digits only.
std::optional<std::uint64_t> byteCount(const std::string& text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

bool isDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool pathExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Seconds as a duration for sleeps.
std::chrono::milliseconds ms(int n) {
    return std::chrono::milliseconds(n);
}

}  // namespace

// Registers a transfer: up to four requests. Answers the transfer id, or nothing when `missingOk`
// is set and the server reports the file missing (error 3011).
static std::optional<std::string> registerTransfer(TeamtalkServer& server, const TTParms& request,
                                                   const std::string& retryReport, bool missingOk) {
    std::vector<ParmLine> reply;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        reply = server.sendWithWait(request, true);
        if (reply.empty()) break;  // the wait timed out (already reported)
        if (reply.size() == 2 && reply[0].keyword() == "fileaccepted" && reply[1].keyword() == "ok") break;
        if (reply[0].keyword() == "error") {
            const std::string number = reply[0].parms.str("number");
            if (missingOk && number == "3011") return std::nullopt;
            if (number == "3009") {
                server.outputFromEvent(retryReport);
                if (attempt < 4) std::this_thread::sleep_for(ms(1000));
            }
        }
    }
    if (!(reply.size() == 2 && reply[0].keyword() == "fileaccepted" && reply[1].keyword() == "ok")) {
        std::vector<std::string> texts;
        for (const auto& l : reply) texts.push_back(l.line());
        throw CommandError(join(texts, ", "));
    }
    const std::string id = reply[0].parms.str("transferid");
    if (!byteCount(id)) throw CommandError("Missing or invalid transfer id");
    return id;
}

static std::shared_ptr<TeamTalkServerConnection> duplicateOf(const TeamtalkServer& server) {
    auto main = server.connection();
    if (!main) throw OSError("Not connected");
    return main->dup();
}

bool TeamtalkServer::getFile(const AttrDict& file, const std::optional<std::string>& localPath,
                             const std::optional<std::string>& localName) {
    const bool checking = !localPath && !localName;
    const std::string remoteName = file.str("filename");
    std::string finalPath, partPath;
    if (!checking) {
        const std::string folder = localPath.value_or(".");
        if (!pathExists(folder)) throw CommandError(folder + " does not exist");
        if (!isDirectory(folder)) throw CommandError(folder + " is not a folder");
        // A name from the server becomes a plain name inside the folder, and one whose partial
        // download is left over counts as taken too.
        const std::string wanted = localName ? *localName : safeLocalName(remoteName);
        auto inFolder = [&](const std::string& name) { return (fs::path(folder) / name).string(); };
        const std::string name = freeName(wanted, [&](const std::string& n) {
            return pathExists(inFolder(n)) || pathExists(inFolder(n + std::string(kPartialSuffix)));
        });
        finalPath = inFolder(name);
        partPath = finalPath + std::string(kPartialSuffix);
        if (pathExists(finalPath)) throw CommandError(finalPath + " already exists");
        if (name != remoteName)
            outputFromEvent("Remote file " + remoteName + " will be called " + name + " here.");
    }

    TTParms request;
    request.add(TTParm::keyword("regrecvfile"))
        .add(TTParm::string("filename", remoteName, true))
        .add(TTParm::integer("chanid", file.str("chanid")));
    const auto transferId = registerTransfer(*this, request, "File get failed to start, retrying", checking);
    if (!transferId) return false;

    auto dup = duplicateOf(*this);
    TransferLink link(*dup, services_->transferTimeout);
    if (!link.send("recvfile transferid=" + *transferId)) return checking;
    const ParmLine ready = link.readLine();
    const auto size = byteCount(ready.parms.str("filesize"));
    if (ready.keyword() != "fileready" || ready.parms.str("transferid") != *transferId || !size)
        throw CommandError(ready.line());
    if (checking) {
        link.quit(ms(200));
        return true;
    }

    if (!link.send("filedeliver")) return true;
    LocalFile out;
    out.create(partPath);
    const std::string partNote = "; the partial file remains as " + partPath;
    std::atomic<std::uint64_t> received{0};
    {
        ProgressReporter progress(
            remoteName, [&] { return *size ? static_cast<double>(received.load()) / *size : 1.0; }, 5.0,
            services_->progressFd);
        std::vector<char> buf(kTransferChunk);
        while (received.load() < *size) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), *size - received));
            std::size_t n;
            try {
                n = link.readBytes(buf.data(), want);
            } catch (const CommandError& e) {
                throw CommandError(e.what() + partNote);
            }
            if (n == 0) break;
            if (!out.write(buf.data(), n))
                throw CommandError(partPath + ": " + std::strerror(errno) + partNote);
            received += n;
        }
    }
    out.close();
    link.quit(ms(500));
    if (received.load() != *size) throw CommandError("Wrong file size" + partNote);
    if (pathExists(finalPath)) throw CommandError(finalPath + " already exists" + partNote);
    std::error_code ec;
    fs::rename(partPath, finalPath, ec);
    if (ec) throw CommandError(finalPath + ": " + ec.message() + partNote);
    return true;
}

void TeamtalkServer::sendFile(const std::string& localPath, const std::optional<std::string>& remoteName,
                              const std::optional<std::string>& chanid) {
    std::string cid;
    if (chanid) {
        cid = *chanid;
    } else {
        auto lock = lockModel();
        if (me) cid = me->str("chanid");
    }
    if (cid.empty()) throw CommandError("Need a destination channel");
    if (!pathExists(localPath)) throw CommandError(localPath + " does not exist");
    std::error_code ec;
    if (!fs::is_regular_file(localPath, ec)) throw CommandError(localPath + " is not a file");

    const std::string localName = fs::path(localPath).filename().string();
    std::vector<std::string> taken;
    {
        auto lock = lockModel();
        for (const auto& [key, f] : files)
            if (f.str("chanid") == cid) taken.push_back(f.str("filename"));
    }
    const std::string name = freeName(remoteName.value_or(localName), [&](const std::string& n) {
        for (const auto& t : taken)
            if (equalIgnoringCase(t, n)) return true;
        return false;
    });
    if (name != localName) outputFromEvent("Local file " + localName + " will be uploaded as " + name);

    // The size registered is the size of the file as opened; exactly that many bytes are sent.
    LocalFile in;
    in.openForReading(localPath);
    const std::uint64_t size = fs::file_size(localPath, ec);
    if (ec) throw CommandError(localPath + ": " + ec.message());

    TTParms request;
    request.add(TTParm::keyword("regsendfile"))
        .add(TTParm::string("filename", name, true))
        .add(TTParm::integer("chanid", cid))
        .add(TTParm::integer("filesize", static_cast<std::int64_t>(size)));
    const std::string transferId =
        *registerTransfer(*this, request, "File send failed to start, retrying", false);

    auto dup = duplicateOf(*this);
    TransferLink link(*dup, services_->transferTimeout);
    if (!link.send("sendfile transferid=" + transferId)) return;
    const ParmLine deliver = link.readLine();
    if (deliver.keyword() != "filedeliver" || deliver.parms.str("filename") != name ||
        deliver.parms.str("filesize").empty())
        throw CommandError(deliver.line());

    std::atomic<std::uint64_t> sent{0};
    {
        ProgressReporter progress(
            name, [&] { return size ? static_cast<double>(sent.load()) / size : 1.0; }, 5.0,
            services_->progressFd);
        std::vector<char> buf(kTransferChunk);
        while (sent.load() < size) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - sent));
            const ssize_t n = in.read(buf.data(), want);
            if (n < 0) throw CommandError(localPath + ": " + std::strerror(errno));
            if (n == 0) throw CommandError(localPath + " became shorter while it was being sent");
            link.writeBytes(buf.data(), static_cast<std::size_t>(n));
            sent += static_cast<std::uint64_t>(n);
        }
    }
    const ParmLine completed = link.readLine();
    if (completed.keyword() != "filecompleted") throw CommandError(completed.line());
    link.quit(ms(500));
}

}  // namespace orvane
