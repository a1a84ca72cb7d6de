// The program's scripting context: embedded Lua 5.4 with a small binding of ours. One context
// serves the statement escape (eval), the plug-ins and the extension command files; the globals
// they all see (app, conf, say, sleep, print, command) are documented in docs/lua-api.md.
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
#include <utility>
#include <variant>
#include <vector>

namespace orvane {

struct ScriptTable;
class ScriptRef;

// A value crossing between Lua and the program. Tables are copied each way; a reference keeps a
// Lua value (a plug-in's environment, a function) alive in the program.
struct ScriptValue {
    std::variant<std::monostate, bool, long long, double, std::string, std::shared_ptr<const ScriptTable>,
                 std::shared_ptr<const ScriptRef>>
        v;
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
    ScriptValue(std::shared_ptr<const ScriptTable> t) : v(std::move(t)) {}
    ScriptValue(std::shared_ptr<const ScriptRef> r) : v(std::move(r)) {}
    bool isNil() const { return std::holds_alternative<std::monostate>(v); }
    std::string text() const;  // text form for arguments
    const ScriptTable* table() const;
};

// A Lua table as keys and values in order (Lua's own order when it came from Lua).
struct ScriptTable {
    std::vector<std::pair<ScriptValue, ScriptValue>> entries;
    // Out of line: g++ 12 at -O2 warns falsely about moving an inlined variant here.
    void add(ScriptValue key, ScriptValue value);
    // The value under a text key, or nil.
    ScriptValue get(const std::string& key) const;
};

// A Lua value held by the program. Letting go of the last copy frees it the next time Lua runs.
class ScriptRef {
  public:
    struct Owner;
    ScriptRef(std::weak_ptr<Owner> owner, int ref) : owner_(std::move(owner)), ref_(ref) {}
    ~ScriptRef();
    ScriptRef(const ScriptRef&) = delete;
    ScriptRef& operator=(const ScriptRef&) = delete;
    int ref() const { return ref_; }

  private:
    std::weak_ptr<Owner> owner_;
    int ref_;
};

using ScriptFunction = std::function<ScriptValue(const std::vector<ScriptValue>&)>;

class ScriptContext {
  public:
    ScriptContext();
    ~ScriptContext();
    ScriptContext(const ScriptContext&) = delete;
    ScriptContext& operator=(const ScriptContext&) = delete;

    // Makes `object.name(...)` (also callable as object:name(...)) call `fn` from Lua. `object`
    // may be a dotted path of tables ("__orvane.server"), made on demand.
    void bindFunction(const std::string& object, const std::string& name, ScriptFunction fn);
    // Sets a plain field `object.name`.
    void bindValue(const std::string& object, const std::string& name, const ScriptValue& value);
    // Makes the global `name(...)` call `fn`.
    void bindGlobal(const std::string& name, ScriptFunction fn);

    // Evaluates the text as an expression; when it is not one, runs it as a statement (result
    // "nil"). Returns the result's text form. Lua errors raise RuntimeError with Lua's message.
    std::string eval(const std::string& text);
    // Runs a chunk of code under the given chunk name (used for the binding's own Lua parts).
    void run(const std::string& code, const std::string& chunkName);
    // Calls the function found at a dotted global path ("__orvane.dispatch") and returns its first
    // result. A failure of the Lua code raises RuntimeError with Lua's message; a failure of the
    // program inside a bound function comes out as it was raised.
    // With `keepResult` the first result comes back as a reference to the Lua value itself.
    ScriptValue call(const std::string& function, const std::vector<ScriptValue>& args,
                     bool keepResult = false);

  private:
    // The globals every context offers: print, say, sleep, and the file loader (script_binding.cpp).
    void bindProgram();
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvane
