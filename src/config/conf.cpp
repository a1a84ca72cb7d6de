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

class UserIniFile {
  public:
    IniFile file;
};

namespace {

std::function<void(const std::string&)>& fatalHandler() {
    static std::function<void(const std::string&)> handler = [](const std::string& message) {
        std::cerr << message << std::endl;
        std::exit(1);
    };
    return handler;
}

bool isDir(const std::string& p) {
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

std::string platName() {
    std::string p = platform();
    if (p.rfind("mac", 0) == 0 || p.rfind("dar", 0) == 0) return "macos";
    if (p.find("linux") != std::string::npos || p == "wsl") return "linux";
    if (p.find("win") != std::string::npos) return "windows";
    return p;
}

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

Conf::Conf() : view_(std::make_shared<IniView>()), defaults_(std::make_shared<IniView>()) {}
Conf::~Conf() = default;

void Conf::setFatalHandler(std::function<void(const std::string&)> handler) {
    fatalHandler() = std::move(handler);
}

void Conf::fatal(const std::string& path, const std::string& reason) const {
    fatalHandler()("Unable to read " + path + ": " + reason);
}

std::string Conf::defaultsPath() const {
    return joinPath(appFolder, appName + "_defaults.ini");
}

void Conf::init(const std::string& invokedPath) {
    // The program's own file: the invoked path (one symbolic-link step followed); when that
    // cannot find it (started by a bare name from the search path), ask the system.
    std::string self;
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
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) self = exe.string();
    }
    if (self.empty() || !exists(self)) {
        fatalHandler()("Run with full path; unable to find myself");
        return;
    }
    fs::path p(self);
    appFolder = p.parent_path().string();
    if (appFolder.empty()) appFolder.assign(1, '.');
    appName = p.stem().string();
    const char* appdata = std::getenv("APPDATA");
    const char* home = std::getenv("HOME");
    initIn(appFolder, appName, appdata ? std::optional<std::string>(appdata) : std::nullopt,
           home ? std::optional<std::string>(home) : std::nullopt);
}

void Conf::initIn(const std::string& folder, const std::string& name_, std::optional<std::string> appdata,
                  std::optional<std::string> home) {
    appFolder = folder;
    appName = name_;
    confName = appName + ".ini";
    plat = platName();
    findUserFolder(std::move(appdata), std::move(home));
    confFile = joinPath(confFolder, confName);
    readDefaults();
    load();
}

void Conf::findUserFolder(std::optional<std::string> appdata, std::optional<std::string> home) {
    isPortable = false;
    if (exists(joinPath(appFolder, confName))) {
        confFolder = appFolder;
        isPortable = true;
        return;
    }
    std::vector<std::string> candidates;
    if (appdata && isDir(*appdata)) candidates.push_back(*appdata);
    if (home && isDir(*home)) {
        for (const char* sub : {"Library/Application Support", ".config"}) {
            std::string c = joinPath(*home, sub);
            if (isDir(c)) candidates.push_back(c);
        }
    }
    std::string parent;
    for (const auto& c : candidates)
        if (exists(joinPath(c, appName))) {
            parent = c;
            break;
        }
    if (parent.empty() && !candidates.empty()) parent = candidates.front();
    std::string userFolder;
    if (!parent.empty()) {
        userFolder = joinPath(parent, appName);
        if (!exists(userFolder)) {
            std::string shown = appName;
            if (!shown.empty())
                shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
            std::cerr << "Creating folder for " << shown << " user files: " << userFolder << std::endl;
            if (::mkdir(userFolder.c_str(), 0700) != 0) {
                std::cerr << "Unable to create " << userFolder << ": " << std::strerror(errno) << "; using "
                          << appFolder << " instead" << std::endl;
                userFolder.clear();
            }
        }
    }
    confFolder = (!userFolder.empty() && isDir(userFolder)) ? userFolder : appFolder;
    isPortable = confFolder == appFolder;
}

void Conf::readDefaults() {
    std::string path = defaultsPath();
    try {
        if (!exists(path)) throw std::runtime_error("No such file or directory");
        defaults_ = std::make_shared<IniView>(IniFile::read(path).view());
    } catch (const std::exception& e) {
        fatal(path, e.what());
    }
}

void Conf::load() {
    std::lock_guard<std::mutex> lock(userMutex_);
    try {
        if (!exists(confFile)) {
            IniFile empty = IniFile::parse("");
            empty.write(confFile);
        }
        auto u = std::make_unique<UserIniFile>();
        u->file = IniFile::read(confFile);
        auto merged = merge(*defaults_, u->file.view());
        user_ = std::move(u);
        std::lock_guard<std::mutex> vlock(viewMutex_);
        view_ = std::move(merged);
    } catch (const std::exception& e) {
        fatal(confFile, e.what());
    }
}

std::shared_ptr<const IniView> Conf::view() const {
    std::lock_guard<std::mutex> lock(viewMutex_);
    return view_;
}

IniSection Conf::section(std::string_view sect) const {
    auto v = view();
    const IniSection* s = v->find(sect);
    if (!s) throw KeyError(std::string(sect));
    return *s;
}

bool Conf::hasSection(std::string_view sect) const {
    return view()->find(sect) != nullptr;
}

std::optional<std::string> Conf::optGet(std::string_view name, std::string_view sect,
                                        std::optional<std::string> def) const {
    auto v = view()->get(sect, name);
    return v ? v : def;
}

void Conf::optSet(std::string_view name, std::optional<std::string> val, std::string_view sect) {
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
            if (current && *current == *val) return;
            changed = changedFile.set(sect, name, *val);
        }
        if (!changed) return;
        try {
            changedFile.write(confFile);
        } catch (const std::exception& e) {
            throw OSError("Unable to write " + confFile + ": " + e.what());
        }
        user_->file = std::move(changedFile);
    }
    load();
}

std::optional<std::string> Conf::option(std::string_view name, std::optional<std::string> newval,
                                        std::optional<std::string> def, std::string_view sect) {
    if (newval) optSet(name, newval, sect);
    return optGet(name, sect, std::move(def));
}

void Conf::editUserSection(std::string_view sect, const std::function<bool(IniSection&)>& editor) {
    load();
    {
        std::lock_guard<std::mutex> lock(userMutex_);
        if (!user_) return;
        IniView v = user_->file.view();
        IniSection entries;
        if (const IniSection* s = v.find(sect)) entries = *s;
        if (!editor(entries)) return;
        IniFile changedFile = user_->file;
        changedFile.replaceSection(sect, entries);
        try {
            changedFile.write(confFile);
        } catch (const std::exception& e) {
            throw OSError("Unable to write " + confFile + ": " + e.what());
        }
        user_->file = std::move(changedFile);
    }
    load();
}

long long optInt(std::string_view name, long long def, std::string_view sect) {
    auto v = conf().optGet(name, sect);
    if (!v) return def;
    std::string s(v->begin(), v->end());
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return def;
    auto e = s.find_last_not_of(" \t");
    s = s.substr(b, e - b + 1);
    try {
        std::size_t used = 0;
        long long n = std::stoll(s, &used);
        return used == s.size() ? n : def;
    } catch (...) {
        return def;
    }
}

}  // namespace orvane
