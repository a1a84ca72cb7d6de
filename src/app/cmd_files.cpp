// File commands: file get, check, Send, delete, counts and sizes. Files offered in channels are
// chosen with fileMatch; the transfers themselves are the server object's getFile and sendFile,
// which run here on the command thread. The model is only read under its lock, and copies are
// taken before anything is printed, asked or sent.
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/my_server.h"
#include "app/orvane_cmd.h"
#include "protocol/ttparms.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/errors.h"
#include "support/progress.h"
#include "support/text.h"
#include "support/utils.h"

namespace orvane {

namespace {

namespace fs = std::filesystem;

// Thrown by file_Send when a user whose usertype is not "2" names any channel other than "." or
// nothing.
const char* const kAdminOnly =
    "You must be an admin in order to reference non-current channels with this command";

// The channel path text of a channel id, with a stand-in for a channel the model lacks.
std::string channelText(const TeamtalkServer& server, const std::string& cid) {
    // The model's lookup throws KeyError for an unknown id, and the catch builds text from the id
    // instead, so id "7" reads "<channel7>". Every caller here holds the model lock around this
    // call.
    try {
        return server.channelname(cid);
    } catch (const KeyError&) {
        return "<channel" + cid + ">";
    }
}

// The record's "filesize" text as a number. Text that parseInt rejects counts as 0, so such a file
// sorts first in file sizes and adds nothing to the total.
long long sizeOf(const AttrDict& file) {
    try {
        return parseInt(file.str("filesize"));
    } catch (const ValueError&) {
        return 0;
    }
}

// stat follows symbolic links, so a link to a regular file passes, while folders, broken links and
// device entries fail.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The local folder of `file get`: expanded, and it must be a folder.
std::string localFolder(const std::string& typed) {
    // The error_code overloads keep filesystem errors from throwing, and an exists check that
    // itself fails is reported as the path not existing. file_get calls this before any file is
    // matched, so a bad folder stops the command before anything is chosen.
    const std::string path = expandPath(typed);
    std::error_code ec;
    if (!fs::exists(path, ec)) throw CommandError(path + " does not exist");
    if (!fs::is_directory(path, ec)) throw CommandError(path + " is not a folder");
    return path;
}

// The regular files a local path names: every entry of a folder, else the matches of a wildcard
// pattern as a POSIX shell expands it (names that begin with a dot are not matched by wildcards).
std::vector<std::string> localFiles(const std::string& path) {
    std::vector<std::string> found;
    std::error_code ec;
    // A folder that cannot be read leaves ec set and the iterator empty, so it yields no files
    // rather than an exception.
    if (fs::is_directory(path, ec)) {
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            // Names starting with a dot are skipped, so a folder gives the same names a "*"
            // pattern inside it would.
            if (entry.path().filename().string().rfind('.', 0) == 0) continue;
            found.push_back(entry.path().string());
        }
    } else {
        glob_t g{};
        // When nothing matches, glob returns a nonzero code and found stays empty. globfree still
        // runs either way.
        if (::glob(path.c_str(), 0, nullptr, &g) == 0)
            for (std::size_t i = 0; i < g.gl_pathc; ++i) found.emplace_back(g.gl_pathv[i]);
        ::globfree(&g);
    }
    // Both branches can yield folders and other entries, so only regular files are kept. They are
    // sorted by path, which fixes the order of the selection list.
    std::vector<std::string> files;
    for (auto& f : found)
        if (isRegularFile(f)) files.push_back(std::move(f));
    std::sort(files.begin(), files.end());
    return files;
}

// Sends "deletefile" for the file and handles the reply: "ok" is passed over, "removefile" goes to
// the model's own handling (which reports it and drops the record), anything else is shown.
void deleteFileRecord(OrvaneCmd& app, const AttrDict& file) {
    // Builds one deletefile command line from the record's channel id and file name.
    TTParms line;
    line.add(TTParm::keyword("deletefile"))
        .add(TTParm::integer("chanid", file.str("chanid")))
        .add(TTParm::string("filename", file.str("filename"), true));
    // Fetched once, so the reply handling works on the same server object the request went to.
    ServerPtr server = app.curServer();
    for (auto& reply : app.request(line.text())) {
        if (reply.keyword() == "ok") continue;
        if (reply.keyword() == "removefile") {
            // The lock is held only while the model changes, not across the request above.
            auto lock = server->lockModel();
            try {
                server->event_removefile(reply.parms);
            } catch (const KeyError&) {
                // The record is gone already.
            }
            continue;
        }
        msg(reply.line());
    }
}

// Matched files are fetched one after another into the same folder. An exception from one fetch
// ends the loop and skips the rest.
CmdResult file_get(OrvaneCmd& app, const ParsedArgs& args) {
    const std::string folder = localFolder(args.value("localPath"));
    ServerPtr server = app.curServer();
    for (const auto& file : app.fileMatch(args.value("fileSpec"), args.values("owner")))
        server->getFile(file, folder);
    return {};
}

CmdResult file_check(OrvaneCmd& app, const ParsedArgs& args) {
    ServerPtr server = app.curServer();
    const auto files = app.fileMatch(args.value("fileSpec"), args.values("owner"), true);
    std::vector<AttrDict> missing;
    {
        // Atomic because the progress callback reads it while this loop increments it.
        std::atomic<std::size_t> done{0};
        const std::size_t total = files.size();
        ProgressReporter progress(
            "Checking " + std::to_string(total) + " files",
            [&] { return static_cast<double>(done.load()) / static_cast<double>(total); }, 5.0,
            app.serverServices()->progressFd);
        for (const auto& file : files) {
            // getFile without a folder answers whether the file is available. A false answer puts
            // the record on the missing list.
            if (!server->getFile(file)) missing.push_back(file);
            ++done;
        }
    }
    // For 10 files with 2 missing this prints "10 files, 8 available for download, 2 missing."
    msg(std::to_string(files.size()) + " files, " + std::to_string(files.size() - missing.size()) +
        " available for download, " + std::to_string(missing.size()) + " missing.");
    if (missing.empty()) return {};
    // Only records that failed the check are offered for deletion, and only after a yes.
    if (!confirm("Delete the TeamTalk records for the " + std::to_string(missing.size()) +
                 " missing files (y/n)?"))
        return {};
    for (const auto& file : missing) deleteFileRecord(app, file);
    return {};
}

CmdResult file_Send(OrvaneCmd& app, const ParsedArgs& args) {
    const std::string fileSpec = args.value("fileSpec");
    // Without a channel argument the command behaves as if "." were given, meaning the current
    // channel.
    const std::string channel = args.given("channel") ? args.value("channel") : ".";
    ServerPtr server = app.curServer();
    bool isAdmin = false;
    std::string dest;
    {
        // The lock covers only copying the admin flag and channel id from the own user record.
        // With no record, both stay empty and non-admin.
        auto lock = server->lockModel();
        if (server->me) {
            isAdmin = server->me->str("usertype") == "2";
            dest = server->me->str("chanid");
        }
    }
    // Naming a channel needs admin rights, and the matched channel's id then replaces the current
    // channel as destination.
    if (channel != "." && !channel.empty()) {
        if (!isAdmin) throw CommandError(kAdminOnly);
        dest = app.channelMatch(channel).str("chanid");
    }
    // dest is empty only when there is no own user record and no channel was named.
    if (dest.empty()) throw CommandError("Need a destination channel to send files");
    if (fileSpec.empty()) throw ValueError("Empty local path");

    const auto matched = localFiles(expandPath(fileSpec));
    if (matched.empty()) throw CommandError("No files matched");
    SelectOptions o;
    o.prompt = "Select Files";
    // sort is off so the list keeps the path order from localFiles. promptOnSingle makes the user
    // confirm even a single match.
    o.sort = false;
    o.promptOnSingle = true;
    const auto chosen = selectMatchMulti<std::string>(
        matched, [](const std::string& p) { return p; }, o);
    if (chosen.empty()) throw CommandError("No files selected");

    unsigned long long total = 0;
    for (const auto& path : chosen) {
        std::error_code ec;
        // Sizes that cannot be read are left out of the total instead of failing the command, so
        // the figure can be low.
        const auto size = fs::file_size(path, ec);
        if (!ec) total += size;
    }
    std::string where;
    {
        // The lock is needed because channelText reads the model's channels.
        auto lock = server->lockModel();
        where = channelText(*server, dest);
    }
    if (!confirm("Send " + std::to_string(chosen.size()) + " files totaling " + std::to_string(total) +
                 " bytes to " + where + " (y/n)?"))
        return {};
    // Files are sent one at a time on this thread, in selection order.
    for (const auto& path : chosen) server->sendFile(path, std::nullopt, dest);
    return {};
}

CmdResult file_delete(OrvaneCmd& app, const ParsedArgs& args) {
    const auto files = app.fileMatch(args.value("fileSpec"), args.values("owner"), true);
    std::set<std::string> channels;
    // Distinct channel ids decide the wording. 5 files over 2 channels asks "Delete 5 files from 2
    // channels (y/n)?", while 5 files in one channel asks "Delete 5 files (y/n)?".
    for (const auto& f : files) channels.insert(f.str("chanid"));
    std::string question = "Delete " + std::to_string(files.size()) + " files";
    if (channels.size() > 1) question += " from " + std::to_string(channels.size()) + " channels";
    if (!confirm(question + " (y/n)?")) return {};
    for (const auto& file : files) deleteFileRecord(app, file);
    return {};
}

// Names with their counts, most first; equal counts in order of first appearance.
using Counts = std::vector<std::pair<std::string, int>>;

// A linear search, so names stay in order of first appearance; mostFirst relies on that for ties.
void countIn(Counts& counts, const std::string& name) {
    for (auto& [n, c] : counts)
        if (n == name) {
            ++c;
            return;
        }
    counts.emplace_back(name, 1);
}

// The sort is stable, so equal counts keep first-appearance order. For example, ann 1, bob 3, cy 1
// becomes bob 3, ann 1, cy 1.
void mostFirst(Counts& counts) {
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
}

CmdResult file_counts(OrvaneCmd& app, const ParsedArgs&) {
    ServerPtr server = app.curServer();
    // Per-channel tally: the id (later replaced by its channel text), the number of files, and
    // counts per owner.
    struct Channel {
        std::string cid;
        int count = 0;
        Counts owners;
    };
    std::vector<Channel> channels;  // in order of first appearance
    Counts owners;
    int total = 0;
    {
        auto lock = server->lockModel();
        // "First appearance" follows the iteration order of the model's files map.
        for (const auto& [key, f] : server->files) {
            const std::string cid = f.str("chanid");
            auto it = std::find_if(channels.begin(), channels.end(),
                                   [&](const Channel& c) { return c.cid == cid; });
            if (it == channels.end()) it = channels.insert(channels.end(), Channel{cid, 0, {}});
            ++it->count;
            countIn(it->owners, f.str("owner"));
            // Each file counts once among its channel's owners and once among the overall owners.
            countIn(owners, f.str("owner"));
            ++total;
        }
        // Ids become channel text while the lock is still held, since channelText reads the model.
        for (auto& c : channels) c.cid = channelText(*server, c.cid);
    }
    msg("File counts by channel, fewest files first:");
    // Reversing before the stable ascending sort puts channels with equal counts in reverse order
    // of first appearance. For example, A 3, B 1, C 3 reverses to C, B, A and sorts to B 1, C 3, A
    // 3.
    std::reverse(channels.begin(), channels.end());
    std::stable_sort(channels.begin(), channels.end(),
                     [](const Channel& a, const Channel& b) { return a.count < b.count; });
    for (auto& c : channels) {
        mostFirst(c.owners);
        std::string line = c.cid + ": total " + std::to_string(c.count);
        for (const auto& [name, n] : c.owners) line += ", " + name + " " + std::to_string(n);
        msg(line);
    }
    mostFirst(owners);
    std::vector<std::string> totals;
    for (const auto& [name, n] : owners) totals.push_back(name + " " + std::to_string(n));
    msg("Totals by user: " + join(totals, ", "));
    // The user count is the number of distinct owner names, an empty name counting as one.
    msg(std::to_string(total) + " files from " + std::to_string(owners.size()) + " users in " +
        std::to_string(channels.size()) + " channels");
    return {};
}

CmdResult file_sizes(OrvaneCmd& app, const ParsedArgs&) {
    ServerPtr server = app.curServer();
    // Pairs of size and finished line. They are built under the lock because the records and
    // channelText need the model.
    std::vector<std::pair<long long, std::string>> lines;
    {
        auto lock = server->lockModel();
        for (const auto& [key, f] : server->files) {
            const long long size = sizeOf(f);
            lines.emplace_back(size, hrsize(size) + "   " + f.str("filename") + " from " + f.str("owner") +
                                         " in " + channelText(*server, f.str("chanid")));
        }
    }
    // A stable ascending sort on size alone. Equal sizes keep files-map order, and sizes that
    // failed to parse sit first as 0.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    long long total = 0;
    std::string text = "Files by increasing size:";
    for (const auto& [size, line] : lines) {
        text += "\n" + line;
        // The total adds the parsed sizes, so unparsable ones add 0.
        total += size;
    }
    msg(text);
    msg(std::to_string(lines.size()) + " files totaling " + hrsize(total));
    return {};
}

// Shared by get, check and delete, each of which reads every given value through
// args.values("owner").
OptionSpec ownerOption() {
    return valueOption(
        "-o,--owner", ArgKind::text, "OWNER",
        "Only files of this owner: part of an owner name, \"\" for the anonymous account, or * to "
        "choose from all owners of the matched files. May be given several times.",
        true);
}

// The file argument help shared by get, check and delete.
const char* const kFileSpecHelp =
    "A file name or part of one, or * for all files; quote names with spaces. Admins may put a channel "
    "before a final / to name files of other channels.";

}  // namespace

// Built once on the first call and returned by reference. Each sub-command's run entry binds one
// of the handlers above.
const std::vector<CommandSpec>& fileCommands() {
    static const std::vector<CommandSpec> table = {
        {.word = "file",
         .help = "File management.\n"
                 "Usage: file <sub-command> [-h] [arguments]\n"
                 "Type \"file\" alone for the list of sub-commands, or a sub-command and -h for its help.\n"
                 "Examples: file get rules .   file send ~/docs/notes.txt   file counts",
         .subs =
             {{.word = "get",
               .description =
                   "Get all or selected files from the current channel. See the Orvane User Guide for "
                   "more advanced administrative usage.",
               .options = {ownerOption()},
               .args = {arg("fileSpec", ArgKind::file, kFileSpecHelp),
                        arg("localPath", ArgKind::localPath,
                            "The folder to put the files in: . for the program's folder, ~ for your home "
                            "folder.")},
               .epilog = "Examples:\n"
                         "  file get rules.txt .      gets rules.txt into the program's folder\n"
                         "  file get \"*\" ~/Downloads  gets chosen files of the channel into a folder under "
                         "your home folder",
               .run = on<file_get>},
              {.word = "check",
               .description =
                   "Check all or selected files for availability. See the Orvane User Guide for more "
                   "usage details.",
               .options = {ownerOption()},
               .args = {arg("fileSpec", ArgKind::file, kFileSpecHelp)},
               .epilog =
                   "Examples:\n"
                   "  file check rules.txt   checks one file\n"
                   "  file check \"*\"         checks every file of the channel and offers to delete the "
                   "records of missing ones",
               .run = on<file_check>},
              {.word = "Send",
               .description =
                   "Send all or selected files to the current channel or, for admins, any channel.",
               .args = {arg("fileSpec", ArgKind::localPath,
                            "A local file path, which may contain wildcards (* ? [...]), or a folder for all "
                            "of its files."),
                        optionalArg("channel", ArgKind::channel,
                                    "The channel to send to (part of its name or its path); . or nothing for "
                                    "the current channel. Only admins may name another channel.")},
               .epilog = "Examples:\n"
                         "  file send /home/ann/notes.txt   sends a file by its full path\n"
                         "  file send ~/docs/*.txt          sends chosen text files from a folder under your "
                         "home folder",
               .run = on<file_Send>},
              {.word = "delete",
               .description =
                   "Delete all or selected files from the current channel. See the Orvane User Guide "
                   "for more advanced administrative usage.",
               .options = {ownerOption()},
               .args = {arg("fileSpec", ArgKind::file, kFileSpecHelp)},
               .epilog = "Example:\n"
                         "  file delete notes   deletes chosen files whose names contain \"notes\"\n"
                         "Names are matched by the part given, not by wildcards: an asterisk before the part "
                         "is not needed and does not work.",
               .run = on<file_delete>},
              {.word = "counts",
               .description =
                   "Show counts of files per channel and user with totals. Requires admin rights to "
                   "show files not in the current channel.",
               .epilog = "Example: file counts",
               .run = on<file_counts>},
              {.word = "sizes",
               .description =
                   "List files in order of increasing size. Requires admin rights to show files not "
                   "in the current channel.",
               .epilog = "Example: file sizes",
               .run = on<file_sizes>}}},
    };
    return table;
}

}  // namespace orvane
