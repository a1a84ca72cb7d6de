// The statement escape's scripting context: embedded Lua 5.4 holding the application and the
// configuration objects through a small binding of ours.
//
// Threads: Lua runs on whichever thread calls it, but never on two threads at once: one lock (the
// Lua lock) is held while Lua code runs. Each thread runs its calls on a Lua thread (coroutine)
// of its own, and the lock is released while Lua calls back into the program, so a bound function
// may take other locks, wait, or run Lua again (a command that evaluates Lua, called from Lua).
// While the Lua lock is held nothing but Lua runs; enter Lua with no other lock held.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane {

// A value crossing between Lua and the program.
struct ScriptValue {
    std::variant<std::monostate, bool, long long, double, std::string> v;
    ScriptValue() = default;
    ScriptValue(bool b) : v(b) {}
    ScriptValue(long long i) : v(i) {}
    ScriptValue(int i) : v(static_cast<long long>(i)) {}
    ScriptValue(double d) : v(d) {}
    ScriptValue(std::string s) : v(std::move(s)) {}
    ScriptValue(const char* s) : v(std::string(s)) {}
    ScriptValue(std::optional<std::string> s) {
        if (s) v = std::move(*s);
    }
    bool isNil() const { return std::holds_alternative<std::monostate>(v); }
    std::string text() const;  // text form for arguments
};

using ScriptFunction = std::function<ScriptValue(const std::vector<ScriptValue>&)>;

class ScriptContext {
  public:
    ScriptContext();
    ~ScriptContext();
    ScriptContext(const ScriptContext&) = delete;
    ScriptContext& operator=(const ScriptContext&) = delete;

    // Makes `object.name(...)` (also callable as object:name(...)) call `fn` from Lua.
    void bindFunction(const std::string& object, const std::string& name, ScriptFunction fn);
    // Sets a plain field `object.name`.
    void bindValue(const std::string& object, const std::string& name, const ScriptValue& value);

    // Evaluates the text as an expression; when it is not one, runs it as a statement (result
    // "nil"). Returns the result's text form. Lua errors raise RuntimeError with Lua's message.
    std::string eval(const std::string& text);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
