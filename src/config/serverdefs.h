// Reader of the server definition file ("orvane.conf"): server and include blocks of key lines,
// include expansion, the "defaults" block, built-in defaults and box names for hosts.
// The file's grammar is our own and read by hand; the messages go straight to the given stream
// at the moment the file is read.
#pragma once

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane {

// The program's home page, named in the default status message when no other address is set.
inline constexpr std::string_view DEFAULT_HOME_PAGE = "https://orvane.example.org/orvane/";

// One server's parameters: keys with text values. Setting a key that is already present replaces
// its value and keeps the key where it was first set, so the order is the order in which keys
// first appeared (the server's own lines and includes first, then keys taken from the defaults).
class ServerParams {
  public:
    using Item = std::pair<std::string, std::string>;

    ServerParams() = default;
    ServerParams(std::initializer_list<Item> items);

    // Sets a key: a later value replaces an earlier one in place.
    void set(std::string_view key, std::string value);
    // Sets a key only when it is absent.
    void setDefault(std::string_view key, const std::string& value);
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const;
    // Removes a key; false when it was absent.
    bool erase(std::string_view key);

    const std::vector<Item>& items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    friend bool operator==(const ServerParams& a, const ServerParams& b) { return a.items_ == b.items_; }

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::vector<Item> items_;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;  // key -> position in items_
};

struct ServerDef {
    std::string name;  // the server's short name, as written in its header
    ServerParams params;
    friend bool operator==(const ServerDef&, const ServerDef&) = default;
};

// The server definitions in the order of their blocks in the file.
class ServerDefs {
  public:
    ServerDefs() = default;
    explicit ServerDefs(std::vector<ServerDef> servers) : servers_(std::move(servers)) {}

    // The server of exactly this name, or null.
    const ServerParams* find(std::string_view name) const;
    std::vector<std::string> names() const;

    const std::vector<ServerDef>& servers() const { return servers_; }
    std::size_t size() const { return servers_.size(); }
    bool empty() const { return servers_.empty(); }
    auto begin() const { return servers_.begin(); }
    auto end() const { return servers_.end(); }

  private:
    std::vector<ServerDef> servers_;
};

// What a key is for. The kind only decides whether the key is allowed in the file.
enum class KeyKind { Connection, Login, AfterLogin, Program, Forbidden, Reserved };

struct KeyType {
    std::string_view key;
    KeyKind kind;
};

// The known one-word keys and their kinds; the two-word trigger keys "match <name>" and
// "action <name>" are of the program kind (see keyKind).
extern const std::vector<KeyType> KEY_TYPES;

// Kind of a key as the reader stores it (one word lowered, or "<first word lowered> <second>");
// nullopt for keys without a kind (accepted and kept all the same).
std::optional<KeyKind> keyKind(std::string_view key);

// The built-in defaults every server gets for keys that neither it nor the defaults block sets.
// The status message names the given home page.
ServerParams keyDefaults(std::string_view homePage = DEFAULT_HOME_PAGE);
// The built-in defaults with the default home page.
extern const ServerParams KEY_DEFAULTS;

// Name of the server block that holds defaults for all servers instead of defining a server.
inline constexpr std::string_view DEFAULTS_BLOCK = "defaults";

struct ServerDefsOptions {
    // Path of the file to read; a bare name is looked for in the current folder.
    std::string svfpath = "orvane.conf";
    // Looks up a box name (exactly as written) in the options section "Boxes"; returns its address.
    // May be empty: then no host is replaced.
    std::function<std::optional<std::string>(const std::string&)> boxLookup;
    // Home page named in the default status message.
    std::string homePage = std::string(DEFAULT_HOME_PAGE);
    // Where warnings and errors are printed.
    std::reference_wrapper<std::ostream> out = std::cout;
};

// Reads the whole file anew. Prints warnings and goes on; on an error prints it and throws
// ConfigError, returning nothing. Prints "Warning: No servers defined" when the result is empty.
ServerDefs readServerDefs(const ServerDefsOptions& options);

}  // namespace orvane
