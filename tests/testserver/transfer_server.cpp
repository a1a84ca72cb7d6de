/*
 * Keeps a shared list of channel files and the transfers that are registered but not yet started,
 * and answers the file part of the protocol. The control connection's "regrecvfile", "regsendfile"
 * and "deletefile" go through Script handlers into State, which queues a Pending under a new
 * transfer id. A second connection then names that id in "recvfile" or "sendfile", and its
 * TransferHandler takes the Pending out of State and streams the bytes. A finished upload becomes
 * a listed file, and "addfile" goes back to the control connection. Every access to State's
 * members takes its mutex, because handlers run on the I/O thread while the test calls the public
 * methods from its own thread.
 */
#include "testserver/transfer_server.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace orvane::testserver {

namespace {

// A text as a quoted protocol value.
std::string quoted(const std::string& text) {
    // Puts a backslash before each backslash and double quote, and writes CR and LF as \r and \n,
    // so a"b becomes "a\"b" and the value stays on one line.
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string addfileLine(const StoredFile& f) {
    // The upload time is a fixed number plus the file id, so each file gets a different value.
    return "addfile filename=" + quoted(f.name) + " filesize=" + std::to_string(f.size) +
           " fileid=" + std::to_string(f.fileid) + " owner=" + quoted(f.owner) + " chanid=" + f.chanid +
           " uploadtime=" + std::to_string(1797308641 + f.fileid);
}

bool sameName(const std::string& a, const std::string& b) {
    // Compares lengths first, because std::equal reads only as far as the first range goes.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Shared by the control connection's handlers, every TransferHandler and the TransferServer,
// through shared_ptr.
struct TransferServer::State {
    // A registered transfer; `control` points to the connection that registered it, so the
    // finished upload's "addfile" can be sent there.
    struct Pending {
        bool upload = false;
        StoredFile file;
        std::weak_ptr<Session> control;
    };

    mutable std::mutex mu;
    std::vector<StoredFile> files;
    int nextFileId = 1;
    int nextTransferId = 1;
    // Keyed by the transfer id as text, because the second connection sends it back as text.
    std::map<std::string, Pending> transfers;
    // Blocks handed out by canned(), first in, first out.
    std::deque<std::vector<std::string>> regReplies;
    TransferFault fault = TransferFault::None;
    std::string readyLine;
    std::string uploadFolder;
    int registrations = 0;

    std::vector<StoredFile>::iterator find(const std::string& chanid, const std::string& name) {
        return std::find_if(files.begin(), files.end(),
                            [&](const StoredFile& f) { return f.chanid == chanid && f.name == name; });
    }

    // The canned reply for this registration, if one is queued.
    std::optional<std::vector<std::string>> canned() {
        // Counts every registration, including one answered from the canned queue.
        ++registrations;
        if (regReplies.empty()) return std::nullopt;
        auto reply = regReplies.front();
        regReplies.pop_front();
        return reply;
    }

    std::vector<std::string> accept(Pending pending) {
        // Ids start at 1 and are never reused, so the first accepted registration answers
        // "fileaccepted transferid=1" and then "ok".
        const std::string id = std::to_string(nextTransferId++);
        transfers[id] = std::move(pending);
        return {"fileaccepted transferid=" + id, "ok"};
    }

    std::vector<std::string> regrecvfile(Session& session, const std::string& line) {
        std::lock_guard lk(mu);
        if (auto reply = canned()) return *reply;
        // Looks up the file by exact name. A missing parameter becomes an empty name, which finds
        // no file unless one was stored under that name.
        auto it = find(paramOf(line, "chanid").value_or(""), paramOf(line, "filename").value_or(""));
        if (it == files.end() || it->lost) return {"error number=3011 message=\"File not found\""};
        return accept(Pending{false, *it, session.weak_from_this()});
    }

    std::vector<std::string> regsendfile(Session& session, const std::string& line) {
        std::lock_guard lk(mu);
        if (auto reply = canned()) return *reply;
        StoredFile f;
        f.chanid = paramOf(line, "chanid").value_or("");
        f.name = paramOf(line, "filename").value_or("");
        // A missing filesize counts as 0 bytes.
        f.size = std::stoull(paramOf(line, "filesize").value_or("0"));
        // This check ignores letter case, unlike find(), so "A.txt" is refused when "a.txt" is
        // listed in the same channel.
        for (const auto& f2 : files)
            if (f2.chanid == f.chanid && sameName(f2.name, f.name))
                return {"error number=3012 message=\"File already exists\""};
        // The owner is the username of the last "login" this connection sent; it stays empty when
        // there is none.
        for (const auto& l : session.received())
            if (keywordOf(l) == "login") f.owner = paramOf(l, "username").value_or("");
        return accept(Pending{true, f, session.weak_from_this()});
    }

    std::vector<std::string> deletefile(const std::string& line) {
        std::lock_guard lk(mu);
        const std::string chanid = paramOf(line, "chanid").value_or("");
        const std::string name = paramOf(line, "filename").value_or("");
        auto it = find(chanid, name);
        if (it == files.end()) return {"error number=3011 message=\"File not found\""};
        // Erases only the listing; a file that `path` points to stays on disk.
        files.erase(it);
        return {"removefile filename=" + quoted(name) + " chanid=" + chanid, "ok"};
    }
};

namespace {

// The second connection's side of a transfer; other lines go to the scripted behaviour.
class TransferHandler : public DefaultHandler {
  public:
    explicit TransferHandler(std::shared_ptr<TransferServer::State> state) : state_(std::move(state)) {}

    void onLine(Session& session, const std::string& line) override {
        const std::string keyword = keywordOf(line);
        // A transfer connection is identified only by these commands. Any other line, including
        // login, goes to the scripted behaviour.
        if (keyword == "recvfile" || keyword == "sendfile") {
            start(session, keyword == "sendfile", paramOf(line, "transferid").value_or(""));
        } else if (keyword == "filedeliver") {
            deliver(session);
        } else if (keyword == "quit" && pending_) {
            // The transfer connection stays open: the client is the one to close it.
        } else {
            DefaultHandler::onLine(session, line);
        }
    }

    void onBytes(Session& session, std::string_view bytes) override {
        // Once stalled, later bytes are dropped unread, and an upload that is not under way takes
        // none.
        if (!pending_ || !pending_->upload || stalled_) return;
        const std::uint64_t want = pending_->file.size - got_;
        // Bytes past the announced size are dropped; for a 10-byte file that already has 8, a
        // 5-byte read keeps 2.
        bytes = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(want, bytes.size())));
        if (out_) {
            out_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        } else {
            pending_->file.content.append(bytes);
        }
        got_ += bytes.size();
        // The half-way test rounds up: for a 7-byte file, the fault hits once 4 bytes have come
        // in.
        if (fault_ == TransferFault::DropMidData && got_ * 2 >= pending_->file.size) {
            session.abort();
            return;
        }
        if (fault_ == TransferFault::StallMidData && got_ * 2 >= pending_->file.size) {
            stalled_ = true;
            return;
        }
        // A zero-size upload never reaches this point, because start() finishes it without raw
        // input.
        if (got_ == pending_->file.size) finishUpload(session);
    }

  private:
    void start(Session& session, bool upload, const std::string& id) {
        {
            std::lock_guard lk(state_->mu);
            auto it = state_->transfers.find(id);
            // A transfer id works once and only in the direction it was registered for. An upload
            // id sent with "recvfile" is refused and stays queued.
            if (it == state_->transfers.end() || it->second.upload != upload) {
                session.sendLine("error number=3008 message=\"File transfer not found\"");
                return;
            }
            // The fault and ready line are copied here, so a change made by the test later applies
            // only to transfers started after it.
            pending_ = it->second;
            state_->transfers.erase(it);
            fault_ = state_->fault;
            readyLine_ = state_->readyLine;
            // The file is named after the next file id at this moment.
            if (upload && !state_->uploadFolder.empty()) {
                pending_->file.path =
                    state_->uploadFolder + "/upload_" + std::to_string(state_->nextFileId) + ".dat";
            }
        }
        if (fault_ == TransferFault::DropAfterRequest) {
            session.abort();
            return;
        }
        // Stalling leaves pending_ set, so a later "quit" is still ignored and the connection
        // stays open.
        if (fault_ == TransferFault::StallAfterRequest) return;
        const StoredFile& f = pending_->file;
        if (!upload) {
            session.sendLine(readyLine_.empty()
                                 ? "fileready transferid=" + id + " filesize=" + std::to_string(f.size)
                                 : readyLine_);
            return;
        }
        if (!f.path.empty()) out_ = std::make_unique<std::ofstream>(f.path, std::ios::binary);
        session.sendLine("filedeliver filesize=" + std::to_string(f.size) + " filename=" + quoted(f.name));
        // A zero-size upload has no bytes to wait for, so it finishes here and raw input is never
        // switched on.
        if (f.size == 0) {
            finishUpload(session);
        } else {
            session.setRawInput(true);
        }
    }

    // Sends the download's bytes, piece by piece as the socket takes them.
    void deliver(Session& session) {
        if (!pending_ || pending_->upload) return;
        const StoredFile& f = pending_->file;
        std::uint64_t limit = f.size;
        // For mid-data faults only half, rounded down, is ever sent: 3 bytes of a 7-byte file.
        if (fault_ == TransferFault::DropMidData || fault_ == TransferFault::StallMidData) limit = f.size / 2;
        std::shared_ptr<std::ifstream> in;
        if (!f.path.empty()) in = std::make_shared<std::ifstream>(f.path, std::ios::binary);
        auto content = std::make_shared<std::string>(f.content);
        // The source lambda is called once per piece and must remember its position between calls,
        // so the counter and copies live on the heap.
        auto sent = std::make_shared<std::uint64_t>(0);
        const bool dropAfter = fault_ == TransferFault::DropMidData;
        // Weak, so the source does not keep the session alive. It is used only to close the
        // connection after the last piece under DropMidData.
        std::weak_ptr<Session> weak = session.weak_from_this();
        session.sendFrom([in, content, sent, limit, dropAfter, weak]() -> std::string {
            const std::uint64_t left = limit - *sent;
            if (left == 0) {
                if (auto self = weak.lock(); self && dropAfter) self->close();
                return "";
            }
            // At most 256 KiB per piece. A disk read that returns no bytes gives an empty piece,
            // which ends the stream.
            std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(left, 256 * 1024)), '\0');
            if (in) {
                in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
                piece.resize(static_cast<std::size_t>(in->gcount()));
            } else {
                piece = content->substr(static_cast<std::size_t>(*sent), piece.size());
            }
            *sent += piece.size();
            return piece;
        });
    }

    void finishUpload(Session& session) {
        // Raw input ends before the replies, so later bytes are split into lines again; resetting
        // out_ closes the upload's file on disk.
        session.setRawInput(false);
        out_.reset();
        if (fault_ == TransferFault::DropAfterData) {
            session.abort();
            return;
        }
        if (fault_ == TransferFault::StallAfterData) return;
        std::string addfile;
        // The control connection may be gone by now; the file is listed all the same, only
        // "addfile" is skipped.
        std::shared_ptr<Session> control = pending_->control.lock();
        {
            std::lock_guard lk(state_->mu);
            StoredFile f = pending_->file;
            f.fileid = state_->nextFileId++;
            state_->files.push_back(f);
            addfile = addfileLine(f);
        }
        // Sends happen after the lock is released. "addfile" goes out before "filecompleted", but
        // on two connections, so the client may see them in either order.
        if (control) control->sendLine(addfile);
        session.sendLine("filecompleted");
    }

    std::shared_ptr<TransferServer::State> state_;
    std::optional<TransferServer::State::Pending> pending_;
    TransferFault fault_ = TransferFault::None;
    std::string readyLine_;
    std::unique_ptr<std::ofstream> out_;
    std::uint64_t got_ = 0;
    bool stalled_ = false;
};

}  // namespace

TransferServer::TransferServer(TestServer& server) : state_(std::make_shared<State>()) {
    auto state = state_;
    // The handlers hold the State by shared_ptr, so they keep it alive while the script holds
    // them.
    server.updateScript([state](Script& s) {
        s.handlers["regrecvfile"] = [state](Session& session, const std::string& line) {
            return state->regrecvfile(session, line);
        };
        s.handlers["regsendfile"] = [state](Session& session, const std::string& line) {
            return state->regsendfile(session, line);
        };
        s.handlers["deletefile"] = [state](Session&, const std::string& line) {
            return state->deletefile(line);
        };
    });
    // Every new connection gets a TransferHandler, including the control connection; lines it does
    // not handle fall through to the scripted behaviour.
    server.setHandlerFactory([state] { return std::make_unique<TransferHandler>(state); });
}

std::string TransferServer::addFile(const std::string& chanid, const std::string& name,
                                    const std::string& owner, const std::string& content) {
    std::lock_guard lk(state_->mu);
    // Fields in declaration order: chanid, name, owner, content, an empty path, then size and the
    // next file id.
    StoredFile f{chanid, name, owner, content, "", content.size(), state_->nextFileId++};
    state_->files.push_back(f);
    return addfileLine(f);
}

std::string TransferServer::addDiskFile(const std::string& chanid, const std::string& name,
                                        const std::string& owner, const std::string& path) {
    // Opened at the end, so tellg() gives the file's size in bytes; the bytes themselves are read
    // only when a download is delivered.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::lock_guard lk(state_->mu);
    StoredFile f{chanid, name, owner, "", path, static_cast<std::uint64_t>(in.tellg()), state_->nextFileId++};
    state_->files.push_back(f);
    return addfileLine(f);
}

void TransferServer::loseData(const std::string& chanid, const std::string& name) {
    std::lock_guard lk(state_->mu);
    auto it = state_->find(chanid, name);
    if (it != state_->files.end()) it->lost = true;
}

void TransferServer::storeUploadsIn(const std::string& folder) {
    std::lock_guard lk(state_->mu);
    state_->uploadFolder = folder;
}

void TransferServer::queueRegistrationReplies(std::vector<std::vector<std::string>> replies) {
    std::lock_guard lk(state_->mu);
    for (auto& r : replies) state_->regReplies.push_back(std::move(r));
}

void TransferServer::setFault(TransferFault fault) {
    std::lock_guard lk(state_->mu);
    state_->fault = fault;
}

void TransferServer::setReadyLine(const std::string& line) {
    std::lock_guard lk(state_->mu);
    state_->readyLine = line;
}

std::optional<StoredFile> TransferServer::file(const std::string& chanid, const std::string& name) const {
    std::lock_guard lk(state_->mu);
    auto it = state_->find(chanid, name);
    if (it == state_->files.end()) return std::nullopt;
    return *it;
}

int TransferServer::registrations() const {
    std::lock_guard lk(state_->mu);
    return state_->registrations;
}

}  // namespace orvane::testserver
