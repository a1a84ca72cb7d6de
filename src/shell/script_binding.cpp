// The program-wide part of the Lua binding (docs/lua-api.md): print through the output channel,
// say, sleep, the loader that gives each plug-in and extension file an environment of its own,
// and command, through which extension command files add commands to the shell.
#include <cctype>
#include <chrono>
#include <cmath>

#include "shell/mycmd.h"
#include "shell/output.h"
#include "support/errors.h"
#include "support/interrupt.h"

namespace orvane {

namespace {

// Runs once per context. A loaded file gets a fresh global table whose misses fall back to the
// shared globals, so each plug-in's Trigger functions and top-level state stay its own; `_G`
// inside the file names that table. While a plug-in folder's main file runs, `require` looks in
// that folder first; the modules it loaded from there are forgotten afterwards, so another
// plug-in or a reload never gets them from the cache.
constexpr const char* kProgramPrelude = R"LUA(
__orvane = __orvane or {}
local P = __orvane
local shared = _G

print = function(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
  P.msg(table.concat(parts, "\t"))
end

function P.loadFile(path, searchDir)
  local f, openError = io.open(path, "rb")
  if not f then error(openError, 0) end
  local text = f:read("a")
  f:close()
  text = text:gsub("\r\n", "\n")
  local env = setmetatable({}, { __index = shared })
  env._G = env
  local chunk, loadError = load(text, "@" .. path, "t", env)
  if not chunk then error(loadError, 0) end
  if searchDir == nil then
    chunk()
    return env
  end
  local oldPath = package.path
  local before = {}
  for k in pairs(package.loaded) do before[k] = true end
  package.path = searchDir .. "/?.lua;" .. searchDir .. "/?/init.lua;" .. oldPath
  local ok, runError = pcall(chunk)
  package.path = oldPath
  for k in pairs(package.loaded) do
    if not before[k] then package.loaded[k] = nil end
  end
  if not ok then error(runError, 0) end
  return env
end

function P.runExtension(handler, arg)
  return handler(app, arg)
end
)LUA";

// A handler's value counts as a command's: nil (or false) nothing, true the stop flag, a number
// an integer, a text a text.
CmdResult commandResult(const ScriptValue& v) {
    struct R {
        CmdResult operator()(std::monostate) const { return {}; }
        CmdResult operator()(bool b) const { return b ? CmdResult(CmdStop{}) : CmdResult(); }
        CmdResult operator()(long long i) const { return i; }
        CmdResult operator()(double d) const {
            if (!std::isfinite(d)) return std::to_string(d);
            return static_cast<long long>(d);
        }
        CmdResult operator()(const std::string& s) const { return s; }
        CmdResult operator()(const std::shared_ptr<const ScriptTable>&) const { return {}; }
        CmdResult operator()(const std::shared_ptr<const ScriptRef>&) const { return {}; }
    };
    return std::visit(R{}, v.v);
}

bool isCommandWord(const std::string& w) {
    if (w.empty()) return false;
    for (unsigned char c : w)
        if (!(c < 0x80 && (std::isalnum(c) || c == '_'))) return false;
    return true;
}

std::string argText(const std::vector<ScriptValue>& a, std::size_t i) {
    return i < a.size() && !a[i].isNil() ? a[i].text() : std::string();
}

}  // namespace

void ScriptContext::bindProgram() {
    ScriptContext& s = *this;
    s.bindFunction("__orvane", "msg", [](const std::vector<ScriptValue>& a) -> ScriptValue {
        msg(argText(a, 0));
        return {};
    });
    s.bindGlobal("say", [](const std::vector<ScriptValue>& a) -> ScriptValue {
        say(argText(a, 0));
        return {};
    });
    s.bindGlobal("sleep", [](const std::vector<ScriptValue>& a) -> ScriptValue {
        double seconds = 0;
        if (!a.empty()) {
            if (auto* i = std::get_if<long long>(&a[0].v)) seconds = static_cast<double>(*i);
            if (auto* d = std::get_if<double>(&a[0].v)) seconds = *d;
        }
        if (!std::isfinite(seconds) || seconds < 0) throw ValueError("sleep needs a number of seconds");
        interruptibleSleep(std::chrono::duration<double>(seconds));
        return {};
    });
    s.run(kProgramPrelude, "orvane");
}

void MyCmd::bindShellScripting() {
    ScriptContext& s = *scripting_;
    // The command keeps its handler function (a reference) until a later command of that name
    // replaces it.
    s.bindGlobal("command", [this](const std::vector<ScriptValue>& a) -> ScriptValue {
        std::string word = argText(a, 0);
        if (!isCommandWord(word))
            throw ValueError("command needs a name made of letters, digits and \"_\", not \"" + word + "\"");
        auto* handler = a.size() > 2 ? std::get_if<std::shared_ptr<const ScriptRef>>(&a[2].v) : nullptr;
        if (!handler || !*handler) throw ValueError("command " + word + " needs a handler function");
        std::weak_ptr<ScriptContext> context = scripting_;
        addCommand(
            word,
            [context, fn = *handler](const std::string& args) -> CmdResult {
                auto ctx = context.lock();
                if (!ctx) return {};
                return commandResult(
                    ctx->call("__orvane.runExtension", {ScriptValue(fn), ScriptValue(args)}));
            },
            argText(a, 1));
        return {};
    });
}

void MyCmd::loadExtensionFile(const std::string& path) {
    scripting_->call("__orvane.loadFile", {ScriptValue(path)});
}

}  // namespace orvane
