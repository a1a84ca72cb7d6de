#include "shell/scripting.h"

#include <lua.hpp>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "support/errors.h"
#include "support/interrupt.h"

namespace orvane {

std::string ScriptValue::text() const {
    struct V {
        std::string operator()(std::monostate) const { return "nil"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(long long i) const { return std::to_string(i); }
        std::string operator()(double d) const { return std::to_string(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const std::shared_ptr<const ScriptTable>&) const { return "table"; }
        std::string operator()(const std::shared_ptr<const ScriptRef>&) const { return "reference"; }
    };
    return std::visit(V{}, v);
}

const ScriptTable* ScriptValue::table() const {
    auto* t = std::get_if<std::shared_ptr<const ScriptTable>>(&v);
    return t ? t->get() : nullptr;
}

void ScriptTable::add(ScriptValue key, ScriptValue value) {
    entries.emplace_back(std::move(key), std::move(value));
}

ScriptValue ScriptTable::get(const std::string& key) const {
    for (const auto& [k, val] : entries) {
        auto* s = std::get_if<std::string>(&k.v);
        if (s && *s == key) return val;
    }
    return {};
}

// What references report to when they are let go: registry slots to free once the Lua lock is
// next taken (a reference may die on any thread, with other locks held).
struct ScriptRef::Owner {
    std::mutex mutex;  // a leaf; guards freed
    std::vector<int> freed;
};

ScriptRef::~ScriptRef() {
    if (auto owner = owner_.lock()) {
        std::lock_guard<std::mutex> lock(owner->mutex);
        owner->freed.push_back(ref_);
    }
}

namespace {

// The Lua lock, with a count of the threads waiting for it: Lua code that runs long lets them in
// now and then (see countHook).
struct LuaLock {
    std::mutex mutex;
    std::atomic<int> waiting{0};
    void lock() {
        ++waiting;
        mutex.lock();
        --waiting;
    }
    void unlock() { mutex.unlock(); }
};

// The Lua lock of the context whose Lua code this thread is running (for bound functions).
thread_local LuaLock* t_luaLock = nullptr;

void countHook(lua_State* L, lua_Debug*);

}  // namespace

struct ScriptContext::Impl {
    lua_State* L = nullptr;
    // The Lua lock: guards L and every Lua thread made from it, and the members below. Released
    // while a bound function runs, and now and then while Lua code runs long.
    LuaLock mutex;
    std::vector<std::unique_ptr<ScriptFunction>> functions;  // owned; Lua holds raw pointers
    // The Lua thread each OS thread runs its calls on (kept alive by a registry reference).
    std::unordered_map<std::thread::id, lua_State*> threads;
    std::shared_ptr<ScriptRef::Owner> refs = std::make_shared<ScriptRef::Owner>();

    ~Impl() {
        if (L) lua_close(L);
    }

    // Lua lock held: this thread's Lua thread, after freeing the references let go meanwhile.
    lua_State* threadState() {
        std::vector<int> freed;
        {
            std::lock_guard<std::mutex> lock(refs->mutex);
            freed.swap(refs->freed);
        }
        for (int r : freed) luaL_unref(L, LUA_REGISTRYINDEX, r);
        auto id = std::this_thread::get_id();
        auto it = threads.find(id);
        if (it != threads.end()) return it->second;
        lua_State* T = lua_newthread(L);
        luaL_ref(L, LUA_REGISTRYINDEX);  // pops the thread and keeps it
        lua_sethook(T, countHook, LUA_MASKCOUNT, 1000);
        threads.emplace(id, T);
        return T;
    }
};

namespace {

// The failure of the program inside a bound function, on its way through Lua: when the Lua call
// fails with exactly this message, the original failure is raised again.
struct BoundFailure {
    std::exception_ptr failure;
    std::string message;
};
thread_local BoundFailure t_boundFailure;

constexpr int kMaxTableDepth = 32;

ScriptValue fromLua(lua_State* L, int idx, const std::weak_ptr<ScriptRef::Owner>& owner, int depth = 0);

std::shared_ptr<const ScriptTable> tableFromLua(lua_State* L, int idx,
                                                const std::weak_ptr<ScriptRef::Owner>& owner, int depth) {
    auto t = std::make_shared<ScriptTable>();
    if (depth >= kMaxTableDepth) return t;
    idx = lua_absindex(L, idx);
    luaL_checkstack(L, 3, "table too deep");
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        t->add(fromLua(L, -2, owner, depth + 1), fromLua(L, -1, owner, depth + 1));
        lua_pop(L, 1);
    }
    return t;
}

ScriptValue fromLua(lua_State* L, int idx, const std::weak_ptr<ScriptRef::Owner>& owner, int depth) {
    switch (lua_type(L, idx)) {
        case LUA_TBOOLEAN:
            return ScriptValue(static_cast<bool>(lua_toboolean(L, idx)));
        case LUA_TNUMBER:
            if (lua_isinteger(L, idx)) return ScriptValue(static_cast<long long>(lua_tointeger(L, idx)));
            return ScriptValue(static_cast<double>(lua_tonumber(L, idx)));
        case LUA_TSTRING: {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, idx, &len);
            return ScriptValue(std::string(s, len));
        }
        case LUA_TTABLE:
            return ScriptValue(tableFromLua(L, idx, owner, depth));
        case LUA_TFUNCTION: {
            lua_pushvalue(L, idx);
            int ref = luaL_ref(L, LUA_REGISTRYINDEX);
            return ScriptValue(std::make_shared<const ScriptRef>(owner, ref));
        }
        default:
            return ScriptValue();
    }
}

void pushValue(lua_State* L, const ScriptValue& v, int depth = 0) {
    struct P {
        lua_State* L;
        int depth;
        void operator()(std::monostate) const { lua_pushnil(L); }
        void operator()(bool b) const { lua_pushboolean(L, b); }
        void operator()(long long i) const { lua_pushinteger(L, static_cast<lua_Integer>(i)); }
        void operator()(double d) const { lua_pushnumber(L, d); }
        void operator()(const std::string& s) const { lua_pushlstring(L, s.data(), s.size()); }
        void operator()(const std::shared_ptr<const ScriptTable>& t) const {
            luaL_checkstack(L, 4, "table too deep");
            lua_createtable(L, 0, t ? static_cast<int>(t->entries.size()) : 0);
            if (!t || depth >= kMaxTableDepth) return;
            for (const auto& [key, value] : t->entries) {
                if (key.isNil()) continue;
                pushValue(L, key, depth + 1);
                pushValue(L, value, depth + 1);
                lua_rawset(L, -3);
            }
        }
        void operator()(const std::shared_ptr<const ScriptRef>& r) const {
            if (r)
                lua_rawgeti(L, LUA_REGISTRYINDEX, r->ref());
            else
                lua_pushnil(L);
        }
    };
    std::visit(P{L, depth}, v.v);
}

struct Bound {
    ScriptFunction* fn;
    std::weak_ptr<ScriptRef::Owner> owner;
};

int callBound(lua_State* L) {
    auto* bound = static_cast<Bound*>(lua_touserdata(L, lua_upvalueindex(1)));
    int n = lua_gettop(L);
    std::vector<ScriptValue> args;
    int first = 1;
    // object:name(...) passes the object table first; skip it.
    if (n >= 1 && lua_istable(L, 1)) first = 2;
    for (int i = first; i <= n; ++i) args.push_back(fromLua(L, i, bound->owner));
    std::string error;
    bool ok = false;
    ScriptValue r;
    {
        // The program runs without the Lua lock: other threads may run Lua meanwhile (on their own
        // Lua threads), and the function may run Lua again on this one.
        LuaLock* luaLock = t_luaLock;
        if (luaLock) luaLock->unlock();
        struct Relock {
            LuaLock* m;
            ~Relock() {
                if (m) {
                    m->lock();
                    t_luaLock = m;
                }
            }
        } relock{luaLock};
        try {
            r = (*bound->fn)(args);
            ok = true;
        } catch (const Error& e) {
            error = e.kind() + ": " + e.what();
            t_boundFailure = {std::current_exception(), error};
        } catch (const std::exception& e) {
            error = e.what();
            t_boundFailure = {std::current_exception(), error};
        } catch (...) {
            error = "unknown failure";
            t_boundFailure = {std::current_exception(), error};
        }
    }
    if (ok) {
        pushValue(L, r);
        return 1;
    }
    // Without a position, so that the program recognises its own failure when it comes out.
    lua_pushlstring(L, error.data(), error.size());
    return lua_error(L);
}

// Pushes the value at a dotted global path ("__orvane.dispatch"). With `makeTables` every part is
// a table, made on demand; without, a missing part gives nil.
void pushPath(lua_State* L, const std::string& path, bool makeTables = false) {
    lua_pushglobaltable(L);
    std::size_t start = 0;
    while (true) {
        auto dot = path.find('.', start);
        std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_pushnil(L);
            return;
        }
        if (lua_getfield(L, -1, part.c_str()) != LUA_TTABLE && makeTables) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, part.c_str());
        }
        lua_remove(L, -2);
        if (dot == std::string::npos) return;
        start = dot + 1;
    }
}

// Holds the Lua lock for one entry into Lua from the program, and marks this thread as running
// Lua code of this context (bound functions release the lock through that mark).
class LuaEntry {
  public:
    explicit LuaEntry(LuaLock& m)
        : lock_(m), outerLock_(t_luaLock), outerFailure_(std::move(t_boundFailure)) {
        t_luaLock = &m;
        t_boundFailure = {};
    }
    ~LuaEntry() {
        t_luaLock = outerLock_;
        t_boundFailure = std::move(outerFailure_);
    }
    LuaEntry(const LuaEntry&) = delete;
    LuaEntry& operator=(const LuaEntry&) = delete;

  private:
    std::lock_guard<LuaLock> lock_;
    LuaLock* outerLock_;
    BoundFailure outerFailure_;
};

// After a failed protected call: raises the program's own failure when that is what ended the
// Lua code, else RuntimeError with Lua's message. Pops nothing; the caller resets the stack.
[[noreturn]] void raiseLuaFailure(lua_State* L, int base, SourceLocation loc = SourceLocation::current()) {
    std::size_t len = 0;
    const char* m = lua_tolstring(L, -1, &len);
    std::string message = m ? std::string(m, len) : std::string("error object is not a string");
    lua_settop(L, base);
    BoundFailure failure = std::move(t_boundFailure);
    t_boundFailure = {};
    if (failure.failure && failure.message == message) std::rethrow_exception(failure.failure);
    throw RuntimeError(message, loc);
}

// Runs every thousand Lua instructions of every thread. Lua code that runs long (a plug-in in an
// endless loop) lets the threads waiting for the Lua lock take turns, so it holds up only its own
// thread; on the command thread Ctrl+C ends it with KeyboardInterrupt.
void countHook(lua_State* L, lua_Debug*) {
    if (onCommandThread() && interruptRequested()) {
        clearInterrupt();
        t_boundFailure = {std::make_exception_ptr(KeyboardInterrupt()), "KeyboardInterrupt"};
        lua_pushliteral(L, "KeyboardInterrupt");
        lua_error(L);
    }
    LuaLock* lock = t_luaLock;
    if (lock && lock->waiting.load(std::memory_order_relaxed) > 0) {
        lock->unlock();
        std::this_thread::yield();
        lock->lock();
    }
}

}  // namespace

ScriptContext::ScriptContext() : impl_(std::make_shared<Impl>()) {
    impl_->L = luaL_newstate();
    luaL_openlibs(impl_->L);
    bindProgram();
}

ScriptContext::~ScriptContext() = default;

void ScriptContext::bindFunction(const std::string& object, const std::string& name, ScriptFunction fn) {
    std::lock_guard<LuaLock> lock(impl_->mutex);
    lua_State* L = impl_->L;
    impl_->functions.push_back(std::make_unique<ScriptFunction>(std::move(fn)));
    if (object.empty())
        lua_pushglobaltable(L);
    else
        pushPath(L, object, true);
    auto* bound = static_cast<Bound*>(lua_newuserdatauv(L, sizeof(Bound), 0));
    new (bound) Bound{impl_->functions.back().get(), impl_->refs};
    // The closure keeps the userdata until the state closes; its finaliser destroys the C++ part.
    if (luaL_newmetatable(L, "orvane.bound")) {
        lua_pushcfunction(L, [](lua_State* S) -> int {
            static_cast<Bound*>(lua_touserdata(S, 1))->~Bound();
            return 0;
        });
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    lua_pushcclosure(L, callBound, 1);
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
}

void ScriptContext::bindGlobal(const std::string& name, ScriptFunction fn) {
    bindFunction("", name, std::move(fn));
}

void ScriptContext::bindValue(const std::string& object, const std::string& name, const ScriptValue& value) {
    std::lock_guard<LuaLock> lock(impl_->mutex);
    lua_State* L = impl_->L;
    pushPath(L, object, true);
    pushValue(L, value);
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
}

std::string ScriptContext::eval(const std::string& text) {
    LuaEntry entry(impl_->mutex);
    lua_State* L = impl_->threadState();
    int base = lua_gettop(L);
    std::string expr = "return " + text + ";";
    if (luaL_loadbuffer(L, expr.data(), expr.size(), "=eval") != LUA_OK) {
        lua_pop(L, 1);
        if (luaL_loadbuffer(L, text.data(), text.size(), "=eval") != LUA_OK) {
            std::string e = lua_tostring(L, -1) ? lua_tostring(L, -1) : "syntax error";
            lua_settop(L, base);
            throw SyntaxError(e);
        }
    }
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) raiseLuaFailure(L, base);
    std::string out;
    int top = lua_gettop(L);
    if (top == base) {
        out = "nil";
    } else {
        for (int i = base + 1; i <= top; ++i) {
            if (i > base + 1) out += "\t";
            std::size_t len = 0;
            const char* s = luaL_tolstring(L, i, &len);
            out.append(s, len);
            lua_pop(L, 1);
        }
    }
    lua_settop(L, base);
    return out;
}

void ScriptContext::run(const std::string& code, const std::string& chunkName) {
    LuaEntry entry(impl_->mutex);
    lua_State* L = impl_->threadState();
    int base = lua_gettop(L);
    if (luaL_loadbuffer(L, code.data(), code.size(), ("=" + chunkName).c_str()) != LUA_OK) {
        std::string e = lua_tostring(L, -1) ? lua_tostring(L, -1) : "syntax error";
        lua_settop(L, base);
        throw SyntaxError(e);
    }
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) raiseLuaFailure(L, base);
    lua_settop(L, base);
}

ScriptValue ScriptContext::call(const std::string& function, const std::vector<ScriptValue>& args,
                                bool keepResult) {
    LuaEntry entry(impl_->mutex);
    lua_State* L = impl_->threadState();
    int base = lua_gettop(L);
    luaL_checkstack(L, static_cast<int>(args.size()) + 4, "too many arguments");
    pushPath(L, function);
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, base);
        throw RuntimeError("no Lua function " + function);
    }
    for (const auto& a : args) pushValue(L, a);
    if (lua_pcall(L, static_cast<int>(args.size()), 1, 0) != LUA_OK) raiseLuaFailure(L, base);
    ScriptValue r;
    if (keepResult && !lua_isnil(L, -1))
        r = ScriptValue(std::make_shared<const ScriptRef>(impl_->refs, luaL_ref(L, LUA_REGISTRYINDEX)));
    else
        r = fromLua(L, -1, impl_->refs);
    lua_settop(L, base);
    return r;
}

}  // namespace orvane
