/*
 * Holds the program's options. At start-up it finds the program file and picks the user options
 * folder, which is either beside the program (portable) or under APPDATA, Library/Application
 * Support or the XDG folder. It then reads the shipped defaults and the user file and merges them
 * into one immutable IniView. Readers copy the view pointer under viewMutex_, so each sees an old
 * or new view whole. Changes reload, edit a copy of the user IniFile under userMutex_, write it
 * and reload again. initIn must run before lookups; unreadable files at start go to a replaceable
 * fatal handler that by default prints and exits with status 1.
 */
#include "config/conf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "config/inifile.h"
#include "support/errors.h"
#include "support/utils.h"

namespace fs = std::filesystem;

namespace orvane {

// Complete only in this file, so Conf's destructor, defaulted here, is where
// unique_ptr<UserIniFile> can destroy it.
class UserIniFile {
  public:
    IniFile file;
};

namespace {

// A function-local static, so the default handler exists on first use whatever the static
// initialisation order, and setFatalHandler overwrites it in place.
std::function<void(const std::string&)>& fatalHandler() {
    static std::function<void(const std::string&)> handler = [](const std::string& message) {
        std::cerr << message << std::endl;
        std::exit(1);
    };
    return handler;
}

bool isDir(const std::string& p) {
    struct stat st {};
    // An empty path is never a folder; stat follows links, so a link to a folder counts as one.
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(p.c_str(), &st) == 0;
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    // Both "/a/" and "/a" joined with "b" give "/a/b"; an empty first part gives b unchanged.
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

std::string platName() {
    std::string p = platform();
    // The mac/darwin prefixes are tested first because "darwin" also contains "win"; any other
    // unrecognised name is returned unchanged.
    if (p.rfind("mac", 0) == 0 || p.rfind("dar", 0) == 0) return "macos";
    if (p.find("linux") != std::string::npos || p == "wsl") return "linux";
    if (p.find("win") != std::string::npos) return "windows";
    return p;
}

// Starts from a copy of the defaults, keeping their order. A user key overwrites the same key in
// place or is appended to that section, and a user section unknown to the defaults is appended
// whole. Example: defaults [Options] a=1, b=2 with user [Options] b=5, c=3 give a=1, b=5, c=3.
std::shared_ptr<const IniView> merge(const IniView& defaults, const IniView& user) {
    auto merged = std::make_shared<IniView>(defaults);
    for (const auto& [sect, entries] : user.sections) {
        IniSection* target = nullptr;
        for (auto& [name, e] : merged->sections)
            if (name == sect) target = &e;
        if (!target) {
            merged->sections.emplace_back(sect, entries);
            continue;
        }
        for (const auto& [k, v] : entries) {
            bool replaced = false;
            for (auto& [tk, tv] : *target)
                if (tk == k) {
                    tv = v;
                    replaced = true;
                }
            if (!replaced) target->emplace_back(k, v);
        }
    }
    return merged;
}

}  // namespace

const IniSection* IniView::find(std::string_view section) const {
    for (const auto& [name, entries] : sections)
        if (name == section) return &entries;
    return nullptr;
}

// Gives nullopt both for a missing section and for a missing key; a key with an empty value gives
// an engaged empty string.
std::optional<std::string> IniView::get(std::string_view section, std::string_view key) const {
    const IniSection* s = find(section);
    if (!s) return std::nullopt;
    for (const auto& [k, v] : *s)
        if (k == key) return v;
    return std::nullopt;
}

Conf& Conf::instance() {
    static Conf* c = new Conf();  // lives until the process ends; never destroyed under other threads
    return *c;
}

// Both views start empty, so lookups before initIn find nothing instead of dereferencing null.
Conf::Conf() : view_(std::make_shared<IniView>()), defaults_(std::make_shared<IniView>()) {}
Conf::~Conf() = default;

void Conf::setFatalHandler(std::function<void(const std::string&)> handler) {
    fatalHandler() = std::move(handler);
}

void Conf::fatal(const std::string& path, const std::string& reason) const {
    fatalHandler()("Unable to read " + path + ": " + reason);
}

std::string findProgramFile(const std::string& invokedPath) {
    std::string self;
    // A path with a slash is used as given, with one link step resolved against the link's folder:
    // "bin/orv" linking to "../lib/orv" becomes "bin/../lib/orv".
    if (invokedPath.find('/') != std::string::npos) {
        self = invokedPath;
        struct stat st {};
        if (::lstat(self.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::error_code ec;
            fs::path target = fs::read_symlink(self, ec);
            if (!ec)
                self =
                    target.is_absolute() ? target.string() : (fs::path(self).parent_path() / target).string();
        }
        if (!exists(self)) self.clear();
    } else if (!invokedPath.empty() && exists(invokedPath)) {
        self = "./" + invokedPath;
    }
    if (self.empty()) {
        std::error_code ec;
        // Where /proc/self/exe cannot be read, ec is set and self stays empty.
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) self = exe.string();
    }
    // The /proc result is also returned only when it exists.
    return !self.empty() && exists(self) ? self : std::string();
}

std::string sharedDataFolder(const std::string& appFolder, const std::string& appName) {
    const std::string file = appName + "_defaults.ini";
    // The program folder wins when it holds the defaults file itself.
    if (exists(joinPath(appFolder, file))) return appFolder;
    // The real folder, so that "/bin" on a system where it is a link to "/usr/bin" finds
    // "/usr/share".
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::path(appFolder.empty() ? "." : appFolder), ec);
    if (ec) folder = fs::path(appFolder.empty() ? "." : appFolder);
    // For example, appFolder "/usr/local/bin" with appName "orvane" gives
    // "/usr/local/share/orvane".
    const std::string installed = (folder.parent_path() / "share" / appName).string();
    if (exists(joinPath(installed, file))) return installed;
    return appFolder;
}

std::string Conf::defaultsPath() const {
    return joinPath(sharedDataFolder(appFolder, appName), appName + "_defaults.ini");
}

void Conf::init(const std::string& invokedPath) {
    std::string self = findProgramFile(invokedPath);
    if (self.empty()) {
        // Returns after the handler in case a replaced handler does not exit; no field is then
        // set.
        fatalHandler()("Run with full path; unable to find myself");
        return;
    }
    fs::path p(self);
    appFolder = p.parent_path().string();
    // Keeps appFolder non-empty, so joined paths stay relative to the current folder.
    if (appFolder.empty()) appFolder.assign(1, '.');
    // stem drops the extension, so "orvane.exe" gives "orvane".
    appName = p.stem().string();
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        // An unset variable gives nullopt; a variable set to nothing gives an empty string.
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    initIn(appFolder, appName, UserFolderPlaces{env("APPDATA"), env("HOME"), env("XDG_CONFIG_HOME")});
}

void Conf::initIn(const std::string& folder, const std::string& name_, const UserFolderPlaces& places) {
    appFolder = folder;
    appName = name_;
    confName = appName + ".ini";
    plat = platName();
    // The order matters: findUserFolder needs confName and plat, confFile needs confFolder, and
    // load merges over the defaults readDefaults has just read.
    findUserFolder(places);
    confFile = confFolder.empty() ? std::string() : joinPath(confFolder, confName);
    readDefaults();
    load();
}

namespace {

// Makes a folder and any missing parents, each readable by its owner only (as the XDG base
// directory rules ask); true when the folder exists afterwards.
bool makeFolders(const std::string& path, std::string& reason) {
    // The index runs to one past the end, so each '/' marks a prefix to make and the whole path
    // comes last: "/h/u/.config/orvane" tries "/h", "/h/u", "/h/u/.config", then the full path.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (isDir(part)) continue;
        // Mode 0700 applies to every folder made here, parents included; the umask can only narrow
        // it.
        if (::mkdir(part.c_str(), 0700) != 0) {
            int error = errno;
            if (isDir(part)) continue;  // made by someone else meanwhile
            reason = std::strerror(error);
            return false;
        }
    }
    return true;
}

}  // namespace

void Conf::findUserFolder(const UserFolderPlaces& places) {
    isPortable = false;
    confFolder.clear();
    // An options file already beside the program makes the run portable and skips the search.
    if (exists(joinPath(appFolder, confName))) {
        confFolder = appFolder;
        isPortable = true;
        return;
    }
    // The XDG configuration folder: XDG_CONFIG_HOME when it names an absolute path (a relative
    // one is to be ignored), else "<HOME>/.config".
    const bool homeIsDir = places.home && isDir(*places.home);
    std::string xdg;
    if (places.xdgConfigHome && !places.xdgConfigHome->empty() && places.xdgConfigHome->front() == '/')
        xdg = *places.xdgConfigHome;
    else if (homeIsDir)
        xdg = joinPath(*places.home, ".config");

    std::vector<std::string> candidates;
    // Candidates follow priority order: APPDATA, the Library folder, the XDG folder, then
    // "<HOME>/.config". Only existing folders are added, so with XDG_CONFIG_HOME unset the same
    // .config path can appear twice.
    if (places.appdata && isDir(*places.appdata)) candidates.push_back(*places.appdata);
    if (homeIsDir) {
        std::string library = joinPath(*places.home, "Library/Application Support");
        if (isDir(library)) candidates.push_back(library);
    }
    if (!xdg.empty() && isDir(xdg)) candidates.push_back(xdg);
    if (homeIsDir) {
        std::string dotConfig = joinPath(*places.home, ".config");
        if (isDir(dotConfig)) candidates.push_back(dotConfig);
    }
    std::string parent;
    // The first candidate that already holds an appName entry wins; otherwise the first existing
    // candidate is used.
    for (const auto& c : candidates)
        if (exists(joinPath(c, appName))) {
            parent = c;
            break;
        }
    if (parent.empty() && !candidates.empty()) parent = candidates.front();
    // No candidate exists: the XDG folder is made, rather than the options file being written
    // beside the program (which would make every later run of that program portable).
    if (parent.empty() && plat != "windows") parent = xdg;

    std::string shown = appName;
    // Used only in messages: "orvane" is shown as "Orvane".
    if (!shown.empty()) shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    const std::string unsaved = "; options changed in this run cannot be saved";
    if (parent.empty()) {
        std::cerr << "No folder for " << shown << " user files (neither HOME nor XDG_CONFIG_HOME names one)"
                  << unsaved << std::endl;
        return;
    }
    std::string userFolder = joinPath(parent, appName);
    if (!exists(userFolder)) {
        std::cerr << "Creating folder for " << shown << " user files: " << userFolder << std::endl;
        std::string reason;
        if (!makeFolders(userFolder, reason)) {
            std::cerr << "Unable to create " << userFolder << ": " << reason << unsaved << std::endl;
            return;
        }
    }
    // Catches a file, or a link to a non-folder, in the folder's place; confFolder then stays
    // empty, so confFile is empty and saving fails.
    if (!isDir(userFolder)) {
        std::cerr << "Unable to use " << userFolder << ": it is not a folder" << unsaved << std::endl;
        return;
    }
    confFolder = userFolder;
}

namespace {

// Writes the user options file; fails with OSError when it cannot, or when there is no user
// folder to hold it (the change is then not made).
void writeUserFile(const IniFile& file, const std::string& path) {
    if (path.empty()) throw OSError("Options cannot be saved: there is no folder for user files");
    try {
        file.write(path);
    } catch (const std::exception& e) {
        throw OSError("Unable to write " + path + ": " + e.what());
    }
}

}  // namespace

void Conf::readDefaults() {
    std::string path = defaultsPath();
    try {
        // A missing defaults file goes through the fatal handler like any other read failure.
        if (!exists(path)) throw std::runtime_error("No such file or directory");
        defaults_ = std::make_shared<IniView>(IniFile::read(path).view());
    } catch (const std::exception& e) {
        fatal(path, e.what());
    }
}

void Conf::readUserFile() {
    auto u = std::make_unique<UserIniFile>();
    if (confFile.empty()) {
        // Without a user folder the user layer is empty, so the view equals the defaults.
        u->file = IniFile::parse("");  // no user folder: the defaults alone
    } else {
        // A missing user file is first created empty, so later writes and the read below find it.
        if (!exists(confFile)) {
            IniFile empty = IniFile::parse("");
            empty.write(confFile);
        }
        // A read or parse failure throws here, before user_ and view_ are replaced.
        u->file = IniFile::read(confFile);
    }
    auto merged = merge(*defaults_, u->file.view());
    user_ = std::move(u);
    std::lock_guard<std::mutex> vlock(viewMutex_);
    // view_ is swapped only after the merge is built, so readers holding the old pointer keep a
    // whole old view.
    view_ = std::move(merged);
}

void Conf::load() {
    // Serialises this with edits; readUserFile expects userMutex_ held.
    std::lock_guard<std::mutex> lock(userMutex_);
    try {
        readUserFile();
    } catch (const std::exception& e) {
        fatal(confFile, e.what());
    }
}

void Conf::reload() {
    std::lock_guard<std::mutex> lock(userMutex_);
    try {
        readUserFile();
    } catch (const std::exception& e) {
        // Nothing was replaced: the options read before stay in force.
        throw CommandError("Unable to read " + confFile + ": " + e.what() +
                           "; the options in force stay as they were");
    }
}

std::shared_ptr<const IniView> Conf::view() const {
    std::lock_guard<std::mutex> lock(viewMutex_);
    // A shared_ptr copy, so the caller's view outlives any later swap.
    return view_;
}

IniSection Conf::section(std::string_view sect) const {
    auto v = view();
    const IniSection* s = v->find(sect);
    if (!s) throw KeyError(std::string(sect));
    // Returns a copy that stays valid after reloads.
    return *s;
}

bool Conf::hasSection(std::string_view sect) const {
    return view()->find(sect) != nullptr;
}

std::optional<std::string> Conf::optGet(std::string_view name, std::string_view sect,
                                        std::optional<std::string> def) const {
    auto v = view()->get(sect, name);
    // def is used only when the key is absent; an empty stored value is returned as it is.
    return v ? v : def;
}

void Conf::optSet(std::string_view name, std::optional<std::string> val, std::string_view sect) {
    // The file as it is now (a malformed one is reported, and nothing is written over it).
    reload();
    {
        std::lock_guard<std::mutex> lock(userMutex_);
        if (!user_) return;
        auto current = user_->file.get(sect, name);
        // Changes are made on a copy that replaces the loaded file only once it is on disk, so a
        // refused or unwritable change leaves nothing behind for the next write.
        IniFile changedFile = user_->file;
        bool changed = false;
        if (!val) {
            changed = changedFile.remove(sect, name);
        } else {
            // Setting a key to its current value writes nothing.
            if (current && *current == *val) return;
            changed = changedFile.set(sect, name, *val);
        }
        // Removing an absent key, or a set that changes nothing, ends here without a write.
        if (!changed) return;
        writeUserFile(changedFile, confFile);
        user_->file = std::move(changedFile);
    }
    // Rebuilds the merged view from the file just written.
    reload();
}

std::optional<std::string> Conf::option(std::string_view name, std::optional<std::string> newval,
                                        std::optional<std::string> def, std::string_view sect) {
    // Without newval this is a plain read.
    if (newval) optSet(name, newval, sect);
    return optGet(name, sect, std::move(def));
}

void Conf::editUserSection(std::string_view sect, const std::function<bool(IniSection&)>& editor) {
    reload();
    {
        std::lock_guard<std::mutex> lock(userMutex_);
        if (!user_) return;
        IniView v = user_->file.view();
        IniSection entries;
        // The editor gets the user file's own entries for the section, not the merged ones, or an
        // empty list when the section is missing.
        if (const IniSection* s = v.find(sect)) entries = *s;
        // An editor returning false leaves the file and the view as they were.
        if (!editor(entries)) return;
        IniFile changedFile = user_->file;
        changedFile.replaceSection(sect, entries);
        writeUserFile(changedFile, confFile);
        user_->file = std::move(changedFile);
    }
    reload();
}

long long optInt(std::string_view name, long long def, std::string_view sect) {
    auto v = conf().optGet(name, sect);
    if (!v) return def;
    std::string s(v->begin(), v->end());
    // Spaces and tabs around the value are trimmed; a value of blanks only gives def.
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return def;
    auto e = s.find_last_not_of(" \t");
    s = s.substr(b, e - b + 1);
    try {
        std::size_t used = 0;
        long long n = std::stoll(s, &used);
        // The whole trimmed text must be a number: "12" gives 12, while "12x" and "1 2" give def;
        // text stoll rejects or cannot hold also gives def.
        return used == s.size() ? n : def;
    } catch (...) {
        return def;
    }
}

}  // namespace orvane
