// Conf: the program's options. Finds the options files (portable or per user), merges the
// shipped defaults with the user file into one read-only view, answers lookups from any thread,
// and writes changes to the user file at once (keeping its comments, order and encoding).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// An options section: keys and text values in file order.
using IniSection = std::vector<std::pair<std::string, std::string>>;

// A parsed INI file reduced to sections (in order) and their entries (in order).
struct IniView {
    std::vector<std::pair<std::string, IniSection>> sections;
    const IniSection* find(std::string_view section) const;
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
};

class UserIniFile;  // the writable user file (comments and order kept)

// The program's own file from the path it was invoked by (one symbolic-link step followed); when
// that does not find it (started by a bare name from the search path), the running executable.
// Empty when neither exists.
std::string findProgramFile(const std::string& invokedPath);

// The folder that holds the shipped files (the defaults file, the samples): the program's own
// folder when "<appName>_defaults.ini" is there (a build folder, a portable copy), else
// "<appFolder>/../share/<appName>" when it is there (an installed or unpacked package, found
// relative to the program so that any prefix works), else the program's folder.
std::string sharedDataFolder(const std::string& appFolder, const std::string& appName);

// Where the user folder is looked for: the values of APPDATA, HOME and XDG_CONFIG_HOME.
struct UserFolderPlaces {
    std::optional<std::string> appdata;
    std::optional<std::string> home;
    std::optional<std::string> xdgConfigHome;
};

class Conf {
  public:
    // The one shared configuration object.
    static Conf& instance();

    // Start-up: finds the program's own file from the invoked path (falling back to the running
    // executable's path when the invoked name has no folder and is not in the current folder),
    // decides the options folder, reads the defaults file and loads the user file.
    // On failure prints the exact message and calls the fatal handler.
    //
    // The options folder: the program's folder when "<appName>.ini" is already there (portable,
    // chosen by the user); otherwise "<appName>" in the first existing folder among APPDATA,
    // "<HOME>/Library/Application Support", XDG_CONFIG_HOME and "<HOME>/.config" that holds one,
    // else in the first of them; when none exists, XDG_CONFIG_HOME (or "<HOME>/.config") is
    // made. The options file is never created beside the program. Without any folder (no HOME,
    // or one that cannot be made) the defaults alone are used and changes fail with OSError.
    void init(const std::string& invokedPath);
    // The same from a known program folder and name, with the environment values to search
    // (init uses the environment's; tests and tools give their own).
    void initIn(const std::string& appFolder, const std::string& appName,
                const UserFolderPlaces& places = {});

    // Merged view of a section; throws KeyError when the section does not exist.
    IniSection section(std::string_view sect) const;
    bool hasSection(std::string_view sect) const;
    // Value in the merged view, or `def`.
    std::optional<std::string> optGet(std::string_view name, std::string_view sect = "Options",
                                      std::optional<std::string> def = std::nullopt) const;
    // Sets (or with nullopt deletes) a key in the user file: reloads it first (CommandError when it
    // cannot be read), writes and reloads when it changed.
    void optSet(std::string_view name, std::optional<std::string> val, std::string_view sect = "Options");
    // optSet when newval is given, then optGet.
    std::optional<std::string> option(std::string_view name, std::optional<std::string> newval = std::nullopt,
                                      std::optional<std::string> def = std::nullopt,
                                      std::string_view sect = "Options");
    // Re-reads the user file and replaces the merged view. At start: a file that cannot be read
    // ends the program ("Unable to read <path>: <reason>").
    void load();
    // The same later in the run (refresh, commands that save options): a file that cannot be read
    // fails with CommandError and the options in force stay.
    void reload();

    // Whole-section edits of the user file (alias, box): reload(), edit, write, reload().
    // The editor receives the section's entries (created empty when missing) and returns true
    // when it changed something that must be written.
    void editUserSection(std::string_view sect, const std::function<bool(IniSection&)>& editor);

    // The current merged view (replaced atomically on every load).
    std::shared_ptr<const IniView> view() const;

    // What happens on "Unable to read <path>: <reason>": by default the message goes to standard
    // error and the process exits with status 1. Tests replace it.
    static void setFatalHandler(std::function<void(const std::string& message)> handler);

    // Program identity and file locations.
    std::string name = "Orvane";
    std::string version = "1574";
    std::string appFolder;
    std::string appName = "orvane";
    std::string confFolder;  // empty when there is no user folder
    std::string confFile;    // empty when there is no user folder
    std::string confName;
    bool isPortable = false;
    std::string plat;
    // Server definition file name and path (read in the current folder).
    std::string svfname = "orvane.conf";
    std::string svfpath = "orvane.conf";

    std::string defaultsPath() const;

  private:
    Conf();
    ~Conf();
    void fatal(const std::string& path, const std::string& reason) const;
    // Reads the user file and replaces the merged view (userMutex_ held); throws when it cannot.
    void readUserFile();
    void findUserFolder(const UserFolderPlaces& places);
    void readDefaults();

    mutable std::mutex viewMutex_;  // guards view_ (the pointer, not the immutable view)
    std::shared_ptr<const IniView> view_;
    std::shared_ptr<const IniView> defaults_;
    std::mutex userMutex_;  // guards user_ (edits come from commands, one at a time)
    std::unique_ptr<UserIniFile> user_;
};

// Shortcut: the shared configuration.
inline Conf& conf() {
    return Conf::instance();
}

// Reads a whole-number option; absent, empty or malformed values give `def`.
long long optInt(std::string_view name, long long def, std::string_view sect = "Options");

}  // namespace orvane
