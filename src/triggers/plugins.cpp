/*
 * Loads Lua plug-ins from a folder into one script context and passes each server event to their
 * handlers. attach binds native model and command functions under __orvane.server and runs the
 * prelude, which defines dispatch and setPlugins. load reads the legacy file and then the plugins
 * folder, and hands the finished registry to setPlugins. apply turns an event into a parameter
 * table and calls __orvane.dispatch with a numeric handle; handleFor and entry map that handle to
 * a weak server reference and a runner in servers_. mutex_ guards the shared fields, and the bound
 * functions lock it themselves through entry, so script calls are made only while it is not held.
 */
#include "triggers/plugins.h"

#include <cctype>
#include <filesystem>

#include "server/teamtalk_server.h"
#include "shell/output.h"
#include "shell/scripting.h"
#include "support/errors.h"
#include "support/text.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The plug-in side of the Lua binding. The registry is a list of {name, env} replaced in one
// assignment; dispatch takes the list once per event. A handler gets a fresh `t` (TriggerBase)
// for each call; `t.server` reads the live model through the program at each access.
constexpr const char* kPluginPrelude = R"LUA(
local P = __orvane
local S = P.server
local registry = {}

local function key(k)
  if type(k) == "number" then k = math.tointeger(k) or k end
  return tostring(k)
end

local function records(h, kind)
  return setmetatable({}, {
    __index = function(_, k)
      if k == nil then return nil end
      return S.record(h, kind, key(k))
    end,
    __newindex = function() error("the server model is read-only", 2) end,
    __pairs = function() return next, S.records(h, kind), nil end,
    __len = function() return S.count(h, kind) end,
  })
end

local Server = {}
function Server:send(line) S.send(self._handle, tostring(line)) end
function Server:sendWithWait(line, returnResults)
  return S.sendWithWait(self._handle, tostring(line), returnResults == true)
end
function Server:outputFromEvent(text) S.output(self._handle, tostring(text), false) end
function Server:errorFromEvent(text) S.output(self._handle, tostring(text), true) end

-- Per server object: its model views (made once; they read the live model at each access), its
-- command runner and the name of its own handler.
local extras = setmetatable({}, { __mode = "k" })
local fields = {
  users = function(x) return x.users end,
  channels = function(x) return x.channels end,
  files = function(x) return x.files end,
  info = function(x) return S.info(x.handle) end,
  me = function(x) return S.me(x.handle) end,
  parent = function() return app end,
}
local ServerMeta = {
  __index = function(self, k)
    local field = fields[k]
    if field then return field(extras[self]) end
    return Server[k]
  end,
  __newindex = function() error("server objects are read-only", 2) end,
}
local servers = setmetatable({}, { __mode = "v" })
local function serverObject(h, shortname)
  local s = servers[h]
  if s == nil then
    s = setmetatable({ _handle = h, shortname = shortname }, ServerMeta)
    servers[h] = s
    extras[s] = {
      handle = h,
      users = records(h, "users"),
      channels = records(h, "channels"),
      files = records(h, "files"),
      handlerName = "Trigger_" .. shortname,
      run = function(a, b)
        local line = a
        if type(a) == "table" then line = b end
        S.runCommand(h, tostring(line))
      end,
    }
  end
  return s
end

local TriggerBase = {}
TriggerBase.__index = TriggerBase
function TriggerBase:serverIsCurrent() return S.isCurrent(self.server._handle) end
function TriggerBase:nameFromID(id) return S.nameFromID(self.server._handle, key(id)) end

local ParmsMeta = {
  __index = function(t, k)
    if type(k) == "string" then
      local l = string.lower(k)
      if l ~= k then return rawget(t, l) end
    end
    return nil
  end,
}

-- A fresh t for one handler call. The first call of an event gets the parameter table as it came
-- from the program; later calls get copies, so that no handler sees another's changes.
local function newT(server, keyword, parms, line, myIP, first)
  local own = parms
  if not first then
    own = {}
    for k, v in pairs(parms) do own[k] = v end
  end
  return setmetatable({
    server = server,
    event = { event = keyword, parms = setmetatable(own, ParmsMeta), line = line },
    runCommand = extras[server].run,
    myIP = myIP,
  }, TriggerBase)
end

function P.dispatch(h, shortname, keyword, parms, line, myIP)
  local list = registry
  local server = serverObject(h, shortname)
  local perServer = extras[server].handlerName
  local first = true
  for i = 1, #list do
    local env = list[i].env
    local handler = rawget(env, perServer)
    if type(handler) == "function" then
      handler(newT(server, keyword, parms, line, myIP, first))
      first = false
    end
    handler = rawget(env, "Trigger")
    if type(handler) == "function" then
      handler(newT(server, keyword, parms, line, myIP, first))
      first = false
    end
  end
end

function P.setPlugins(list) registry = list end
)LUA";

// Copies one record into a fresh script table and leaves out attributes without a value. Every
// caller holds the server's model lock, so Lua gets a snapshot and never a reference into the live
// model.
std::shared_ptr<const ScriptTable> recordTable(const AttrDict& record) {
    auto t = std::make_shared<ScriptTable>();
    t->entries.reserve(record.size());
    for (const auto& [name, value] : record)
        if (value) t->add(name, *value);
    return t;
}

// Every bound function takes the handle from handleFor as its first argument; a missing first
// argument or one of another type raises ValueError.
long long handleArg(const std::vector<ScriptValue>& a) {
    auto* h = a.empty() ? nullptr : std::get_if<long long>(&a[0].v);
    if (!h) throw ValueError("not a server object");
    return *h;
}

// A missing or nil argument reads as an empty string rather than failing.
std::string textArg(const std::vector<ScriptValue>& a, std::size_t i) {
    return i < a.size() && !a[i].isNil() ? a[i].text() : std::string();
}

// Strips every trailing CR and LF, so "x\r\n\n" becomes "x".
std::string withoutLineEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// A plug-in entry's name begins with a letter or a digit.
bool pluginNameStart(const std::string& name) {
    // Entries such as ".hidden.lua" or "_old.lua" are skipped. Bytes at or above 0x80 are accepted
    // without asking isalnum, so a name that starts with a non-ASCII UTF-8 character passes.
    if (name.empty()) return false;
    auto c = static_cast<unsigned char>(name[0]);
    return c >= 0x80 || std::isalnum(c);
}

}  // namespace

Plugins& Plugins::instance() {
    // Never deleted; the function-local static is set up only once, even when the first calls come
    // from several threads.
    static Plugins* plugins = new Plugins();  // used by server workers until the process ends
    return *plugins;
}

// bindServerFunctions must run before the prelude, because the prelude reads __orvane.server into
// S when it runs. Both finish before the context is stored under the lock, so apply never sees a
// context without dispatch. count_ is reset to zero, so apply does nothing until load commits a
// registry.
void Plugins::attach(std::shared_ptr<ScriptContext> context, std::string folder) {
    if (context) {
        bindServerFunctions(*context);
        context->run(kPluginPrelude, "orvane.plugins");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    context_ = std::move(context);
    folder_ = std::move(folder);
    names_.clear();
    count_ = 0;
}

void Plugins::setCurrentServer(CurrentServer current) {
    std::lock_guard<std::mutex> lock(mutex_);
    currentServer_ = std::move(current);
}

// After this, apply returns at once and every old handle is unknown, so a server object kept by
// Lua fails with "no longer in the server list". nextHandle_ is not reset, so a handle number is
// never reused.
void Plugins::detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    context_.reset();
    currentServer_ = nullptr;
    names_.clear();
    servers_.clear();
    count_ = 0;
}

std::shared_ptr<ScriptContext> Plugins::context() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return context_;
}

std::vector<std::string> Plugins::names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
}

// Finds the handle of this server and drops entries whose server has expired along the way. A
// server without an entry gets nextHandle_, which only grows, so no two servers ever share a
// handle.
long long Plugins::handleFor(const std::shared_ptr<TeamtalkServer>& server, const RunCommand& runCommand) {
    std::lock_guard<std::mutex> lock(mutex_);
    // erase returns the next iterator, so the loop does not advance on that path.
    for (auto it = servers_.begin(); it != servers_.end();) {
        auto s = it->server.lock();
        if (!s) {
            it = servers_.erase(it);
            continue;
        }
        if (s == server) {
            // Copied only when the server's trigger set (and so its runner) was replaced.
            if (it->runner != &runCommand) {
                it->runCommand = runCommand;
                it->runner = &runCommand;
            }
            return it->handle;
        }
        ++it;
    }
    servers_.push_back({nextHandle_, server, runCommand, &runCommand});
    return nextHandle_++;
}

// Hands out a strong server pointer and, when asked, a copy of the runner, so the caller can use
// both after the lock is released. Returns false for an unknown handle and also for a known handle
// whose server has expired.
bool Plugins::entry(long long handle, std::shared_ptr<TeamtalkServer>& server, RunCommand* runCommand) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : servers_) {
        if (e.handle != handle) continue;
        server = e.server.lock();
        if (runCommand) *runCommand = e.runCommand;
        return server != nullptr;
    }
    return false;
}

// Each function reads the model under the server's lock and answers with fresh tables. The
// prelude's metatables call them on every access, so Lua always sees the current model.
void Plugins::bindServerFunctions(ScriptContext& context) {
    // The server a Lua server object stands for; fails when it has left the program.
    auto serverOf = [this](const std::vector<ScriptValue>& a) {
        std::shared_ptr<TeamtalkServer> s;
        if (!entry(handleArg(a), s)) throw RuntimeError("This server is no longer in the server list");
        return s;
    };
    const std::string obj = "__orvane.server";
    // An unknown kind or key gives nil; a user entry holding a null record also counts as missing.
    context.bindFunction(obj, "record", [serverOf](const std::vector<ScriptValue>& a) -> ScriptValue {
        auto s = serverOf(a);
        std::string kind = textArg(a, 1), key = textArg(a, 2);
        auto lock = s->lockModel();
        if (kind == "users") {
            auto it = s->users.find(key);
            if (it != s->users.end() && it->second) return ScriptValue(recordTable(*it->second));
        } else if (kind == "channels") {
            auto it = s->channels.find(key);
            if (it != s->channels.end()) return ScriptValue(recordTable(it->second));
        } else if (kind == "files") {
            auto it = s->files.find(key);
            if (it != s->files.end()) return ScriptValue(recordTable(it->second));
        }
        return {};
    });
    // Gives a table of all records of one kind, keyed by id, and is used by __pairs in the
    // prelude. An unknown kind gives an empty table, and later model changes do not reach a table
    // already returned.
    context.bindFunction(obj, "records", [serverOf](const std::vector<ScriptValue>& a) -> ScriptValue {
        auto s = serverOf(a);
        std::string kind = textArg(a, 1);
        auto all = std::make_shared<ScriptTable>();
        auto lock = s->lockModel();
        if (kind == "users") {
            for (const auto& [k, u] : s->users)
                if (u) all->add(k, recordTable(*u));
        } else if (kind == "channels") {
            for (const auto& [k, c] : s->channels) all->add(k, recordTable(c));
        } else if (kind == "files") {
            for (const auto& [k, f] : s->files) all->add(k, recordTable(f));
        }
        return ScriptValue(std::shared_ptr<const ScriptTable>(std::move(all)));
    });
    context.bindFunction(obj, "count", [serverOf](const std::vector<ScriptValue>& a) -> ScriptValue {
        auto s = serverOf(a);
        std::string kind = textArg(a, 1);
        auto lock = s->lockModel();
        std::size_t n = kind == "users"      ? s->users.size()
                        : kind == "channels" ? s->channels.size()
                                             : s->files.size();
        return ScriptValue(static_cast<long long>(n));
    });
    context.bindFunction(obj, "info", [serverOf](const std::vector<ScriptValue>& a) -> ScriptValue {
        auto s = serverOf(a);
        auto lock = s->lockModel();
        return ScriptValue(recordTable(s->info));
    });
    context.bindFunction(obj, "me", [serverOf](const std::vector<ScriptValue>& a) -> ScriptValue {
        auto s = serverOf(a);
        auto lock = s->lockModel();
        if (!s->me) return {};
        return ScriptValue(recordTable(*s->me));
    });
    context.bindFunction(obj, "send", [serverOf](const std::vector<ScriptValue>& a) -> ScriptValue {
        serverOf(a)->send(textArg(a, 1));
        return {};
    });
    // Results are collected only when the third argument is the Lua boolean true; the prelude
    // passes `returnResults == true`. The answer is then an array from 1 of each line's initLine
    // without line ends, such as {"ok"}; otherwise it is nil.
    context.bindFunction(obj, "sendWithWait", [serverOf](const std::vector<ScriptValue>& a) -> ScriptValue {
        bool returnResults = a.size() > 2 && std::holds_alternative<bool>(a[2].v) && std::get<bool>(a[2].v);
        auto lines = serverOf(a)->sendWithWait(textArg(a, 1), returnResults);
        if (!returnResults) return {};
        auto out = std::make_shared<ScriptTable>();
        long long i = 0;
        for (const auto& l : lines) out->add(++i, withoutLineEnd(l.initLine));
        return ScriptValue(std::shared_ptr<const ScriptTable>(std::move(out)));
    });
    // A third argument of true selects errorFromEvent; the prelude's errorFromEvent passes true
    // and outputFromEvent passes false.
    context.bindFunction(obj, "output", [serverOf](const std::vector<ScriptValue>& a) -> ScriptValue {
        auto s = serverOf(a);
        bool isError = a.size() > 2 && std::holds_alternative<bool>(a[2].v) && std::get<bool>(a[2].v);
        if (isError)
            s->errorFromEvent(textArg(a, 1));
        else
            s->outputFromEvent(textArg(a, 1));
        return {};
    });
    // Unlike record, an unknown id raises KeyError carrying the id.
    context.bindFunction(obj, "nameFromID", [serverOf](const std::vector<ScriptValue>& a) -> ScriptValue {
        auto s = serverOf(a);
        std::string id = textArg(a, 1);
        auto lock = s->lockModel();
        auto it = s->users.find(id);
        if (it == s->users.end() || !it->second) throw KeyError(id);
        return ScriptValue(s->nonEmptyNickname(*it->second));
    });
    // Uses the runner stored with the handle by the latest handleFor. It is copied out under the
    // lock, so the command runs without mutex_ held; an empty runner does nothing.
    context.bindFunction(obj, "runCommand", [this](const std::vector<ScriptValue>& a) -> ScriptValue {
        std::shared_ptr<TeamtalkServer> s;
        RunCommand run;
        if (!entry(handleArg(a), s, &run)) throw RuntimeError("This server is no longer in the server list");
        if (run) run(textArg(a, 1));
        return {};
    });
    // The callback is copied under the lock and called after it is released. The result is false
    // when no callback is set.
    context.bindFunction(obj, "isCurrent",
                         [this, serverOf](const std::vector<ScriptValue>& a) -> ScriptValue {
                             auto s = serverOf(a);
                             CurrentServer current;
                             {
                                 std::lock_guard<std::mutex> lock(mutex_);
                                 current = currentServer_;
                             }
                             return ScriptValue(current && current() == s->shortname);
                         });
}

// A failure in the legacy file leaves no plug-in registered and the plugins folder unread. A
// failure in any other file is printed, and that file is left out.
void Plugins::load() {
    auto ctx = context();
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        folder = folder_;
    }
    // Returns before printing anything when no context is attached.
    if (!ctx) return;

    std::vector<std::pair<std::string, ScriptValue>> loaded;
    // A repeated name replaces the environment but keeps the first position. For example, a folder
    // "foo" and a file "foo.lua" both give "foo", and whichever is read later wins at the earlier
    // position.
    auto add = [&](const std::string& name, ScriptValue env) {
        for (auto& [n, e] : loaded)
            if (n == name) {
                e = std::move(env);  // a name loaded again keeps its place
                return;
            }
        loaded.emplace_back(name, std::move(env));
    };
    // The new registry replaces the old one in one step.
    auto commit = [&] {
        // Builds {name, env} entries numbered from 1 in load order, since dispatch walks them with
        // #list. Names and count_ are updated only after setPlugins returns; a nonzero count_ is
        // what lets apply run.
        auto list = std::make_shared<ScriptTable>();
        std::vector<std::string> names;
        long long i = 0;
        for (const auto& [name, env] : loaded) {
            auto e = std::make_shared<ScriptTable>();
            e->add("name", name);
            e->add("env", env);
            list->add(++i, std::shared_ptr<const ScriptTable>(std::move(e)));
            names.push_back(name);
        }
        ctx->call("__orvane.setPlugins", {ScriptValue(std::shared_ptr<const ScriptTable>(std::move(list)))});
        std::lock_guard<std::mutex> lock(mutex_);
        names_ = std::move(names);
        count_ = names_.size();
    };
    // The call's result becomes the plug-in's env. A folder plug-in also passes its folder as the
    // search place; failures arrive as exceptions caught by the callers.
    auto loadOne = [&](const fs::path& file, const std::optional<fs::path>& searchDir) {
        std::vector<ScriptValue> args{ScriptValue(file.string())};
        if (searchDir) args.emplace_back(searchDir->string());
        return ctx->call("__orvane.loadFile", args, true);
    };

    std::error_code ec;
    // The legacy file sits directly in the folder, named kLegacyName plus ".lua".
    const fs::path legacy = fs::path(folder) / (std::string(kLegacyName) + ".lua");
    if (fs::is_regular_file(legacy, ec)) {
        try {
            add(kLegacyName, loadOne(legacy, std::nullopt));
        } catch (...) {
            std::string details = err(std::current_exception());
            safePrint(std::string("Error in legacy plugin ") + kLegacyName + ":");
            safePrint(details);
            safePrint(std::string("Legacy plugin ") + kLegacyName + " failed to load");
            // Commits an empty registry, so handlers from an earlier load are removed as well.
            loaded.clear();
            commit();
            return;
        }
    }

    const fs::path dir = fs::path(folder) / "plugins";
    // A missing plugins folder still commits, so the legacy plug-in alone replaces any earlier
    // registry.
    if (!fs::is_directory(dir, ec)) {
        commit();
        return;
    }
    // The first iteration error ends the scan; plug-ins loaded up to then are still committed.
    // Entries come in the order the file system lists them.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string entryName = path.filename().string();
        if (!pluginNameStart(entryName)) continue;
        std::string name;
        fs::path file;
        std::optional<fs::path> searchDir;
        std::error_code e2;
        // A folder counts only when it holds init.lua, and it takes the folder's name, so
        // plugins/greet/init.lua is "greet". A file needs a ".lua" extension in any case and takes
        // its stem, so "Greet.LUA" is "Greet".
        if (fs::is_directory(path, e2)) {
            if (!fs::is_regular_file(path / "init.lua", e2)) continue;
            name = entryName;
            file = path / "init.lua";
            searchDir = path;
        } else if (lower(path.extension().string()) == ".lua" && fs::is_regular_file(path, e2)) {
            name = path.stem().string();
            file = path;
        } else {
            continue;
        }
        try {
            add(name, loadOne(file, searchDir));
        } catch (...) {
            std::string details = err(std::current_exception());
            safePrint("Error in plugin " + name + ":");
            safePrint(details);
            safePrint("Plugin " + name + " failed to load");
        }
    }
    commit();
    // Lists only the plug-ins that loaded; failures were already reported above.
    if (!loaded.empty()) {
        std::string list;
        for (const auto& [n, e] : loaded) list += (list.empty() ? "" : ", ") + n;
        safePrint("Plugins loaded: " + list);
    }
}

void Plugins::apply(const std::shared_ptr<TeamtalkServer>& server, const ParmLine& event,
                    const RunCommand& runCommand, const std::optional<std::string>& myIP) {
    // count_ is read without the lock, so an event costs no locking when no plug-in is registered.
    // Parameters without a value are left out of the table, and the line is passed without its
    // line end.
    if (count_.load() == 0 || !server) return;
    auto ctx = context();
    if (!ctx) return;
    long long handle = handleFor(server, runCommand);
    auto parms = std::make_shared<ScriptTable>();
    parms->entries.reserve(event.parms.size());
    for (const auto& [name, value] : event.parms)
        if (value) parms->add(name, *value);
    ctx->call("__orvane.dispatch",
              {ScriptValue(handle), ScriptValue(server->shortname), ScriptValue(event.keyword()),
               ScriptValue(std::shared_ptr<const ScriptTable>(std::move(parms))),
               ScriptValue(withoutLineEnd(event.initLine)), ScriptValue(myIP)});
}

}  // namespace orvane
