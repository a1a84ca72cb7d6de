// The file side of a TeamTalk server for tests, after a real server's transfer dialogue: files
// offered in channels; "regrecvfile", "regsendfile" and "deletefile" on the control connection;
// and on a second connection "recvfile" (fileready, filedeliver, the bytes) and "sendfile"
// (filedeliver, the bytes, filecompleted), after which the server keeps the connection open until
// the client closes it. A fault can be set for each step of the second connection, and canned
// replies can take the place of registrations.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testserver/testserver.h"

namespace orvane::testserver {

struct StoredFile {
    std::string chanid;
    std::string name;
    std::string owner;
    std::string content;  // the bytes, unless `path` is set
    std::string path;     // a file on disk that holds the bytes
    std::uint64_t size = 0;
    int fileid = 0;
    bool lost = false;  // listed, but its data is gone: a download is refused with error 3011
};

// What the second connection does wrong.
enum class TransferFault {
    None,
    DropAfterRequest,   // close at once after "recvfile" / "sendfile"
    StallAfterRequest,  // say nothing after "recvfile" / "sendfile"
    DropMidData,        // close once half the bytes are sent (download) or received (upload)
    StallMidData,       // download: stop sending after half the bytes; upload: stop listening
    DropAfterData,      // upload: close instead of sending "filecompleted"
    StallAfterData,     // upload: never send "filecompleted"
};

class TransferServer {
  public:
    // Takes over `server`'s handler factory and its replies to the three file commands.
    explicit TransferServer(TestServer& server);

    // Adds a file and answers its "addfile" line (for a login body).
    std::string addFile(const std::string& chanid, const std::string& name, const std::string& owner,
                        const std::string& content);
    // Adds a file whose bytes are read from `path` as they are sent.
    std::string addDiskFile(const std::string& chanid, const std::string& name, const std::string& owner,
                            const std::string& path);
    // The file stays listed (and can be deleted) but can no longer be downloaded.
    void loseData(const std::string& chanid, const std::string& name);
    // Uploads are written to files in this folder instead of being kept in memory.
    void storeUploadsIn(const std::string& folder);

    // Each registration takes the next of these reply blocks (without begin/end) instead of being
    // accepted, while any are left.
    void queueRegistrationReplies(std::vector<std::vector<std::string>> replies);
    void setFault(TransferFault fault);
    // A "recvfile" gets this line instead of "fileready" (empty: the normal answer).
    void setReadyLine(const std::string& line);

    std::optional<StoredFile> file(const std::string& chanid, const std::string& name) const;
    // Registrations asked for so far, accepted or not.
    int registrations() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace orvane::testserver
