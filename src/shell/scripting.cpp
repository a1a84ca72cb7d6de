#include "shell/scripting.h"

#include <lua.hpp>

#include <mutex>
#include <thread>
#include <unordered_map>

#include "support/errors.h"

namespace orvane {

std::string ScriptValue::text() const {
    struct V {
        std::string operator()(std::monostate) const { return "nil"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(long long i) const { return std::to_string(i); }
        std::string operator()(double d) const { return std::to_string(d); }
        std::string operator()(const std::string& s) const { return s; }
    };
    return std::visit(V{}, v);
}

struct ScriptContext::Impl {
    lua_State* L = nullptr;
    // The Lua lock: guards L and every Lua thread made from it, and the members below. Released
    // while a bound function runs.
    std::mutex mutex;
    std::vector<std::unique_ptr<ScriptFunction>> functions;  // owned; Lua holds raw pointers
    // The Lua thread each OS thread runs its calls on (kept alive by a registry reference).
    std::unordered_map<std::thread::id, lua_State*> threads;

    // Lua lock held.
    lua_State* threadState() {
        auto id = std::this_thread::get_id();
        auto it = threads.find(id);
        if (it != threads.end()) return it->second;
        lua_State* T = lua_newthread(L);
        luaL_ref(L, LUA_REGISTRYINDEX);  // pops the thread and keeps it
        threads.emplace(id, T);
        return T;
    }
};

namespace {
// The Lua lock of the context whose Lua code this thread is running (for bound functions).
thread_local std::mutex* t_luaLock = nullptr;
}  // namespace

namespace {

ScriptValue fromLua(lua_State* L, int idx) {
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
        default:
            return ScriptValue();
    }
}

void pushValue(lua_State* L, const ScriptValue& v) {
    struct P {
        lua_State* L;
        void operator()(std::monostate) const { lua_pushnil(L); }
        void operator()(bool b) const { lua_pushboolean(L, b); }
        void operator()(long long i) const { lua_pushinteger(L, static_cast<lua_Integer>(i)); }
        void operator()(double d) const { lua_pushnumber(L, d); }
        void operator()(const std::string& s) const { lua_pushlstring(L, s.data(), s.size()); }
    };
    std::visit(P{L}, v.v);
}

int callBound(lua_State* L) {
    auto* fn = static_cast<ScriptFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
    int n = lua_gettop(L);
    std::vector<ScriptValue> args;
    int first = 1;
    // object:name(...) passes the object table first; skip it.
    if (n >= 1 && lua_istable(L, 1)) first = 2;
    for (int i = first; i <= n; ++i) args.push_back(fromLua(L, i));
    std::string error;
    bool ok = false;
    ScriptValue r;
    {
        // The program runs without the Lua lock: other threads may run Lua meanwhile (on their own
        // Lua threads), and the function may run Lua again on this one.
        std::mutex* luaLock = t_luaLock;
        if (luaLock) luaLock->unlock();
        struct Relock {
            std::mutex* m;
            ~Relock() {
                if (m) {
                    m->lock();
                    t_luaLock = m;
                }
            }
        } relock{luaLock};
        try {
            r = (*fn)(args);
            ok = true;
        } catch (const Error& e) {
            error = e.kind() + ": " + e.what();
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    if (ok) {
        pushValue(L, r);
        return 1;
    }
    return luaL_error(L, "%s", error.c_str());
}

int traceback(lua_State* L) {
    const char* m = lua_tostring(L, 1);
    lua_pushstring(L, m ? m : "error");
    return 1;
}

void getObject(lua_State* L, const std::string& object) {
    if (lua_getglobal(L, object.c_str()) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, object.c_str());
    }
}

}  // namespace

ScriptContext::ScriptContext() : impl_(std::make_unique<Impl>()) {
    impl_->L = luaL_newstate();
    luaL_openlibs(impl_->L);
}

ScriptContext::~ScriptContext() {
    if (impl_->L) lua_close(impl_->L);
}

void ScriptContext::bindFunction(const std::string& object, const std::string& name, ScriptFunction fn) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    lua_State* L = impl_->L;
    impl_->functions.push_back(std::make_unique<ScriptFunction>(std::move(fn)));
    getObject(L, object);
    lua_pushlightuserdata(L, impl_->functions.back().get());
    lua_pushcclosure(L, callBound, 1);
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
}

void ScriptContext::bindValue(const std::string& object, const std::string& name, const ScriptValue& value) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    lua_State* L = impl_->L;
    getObject(L, object);
    pushValue(L, value);
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
}

std::string ScriptContext::eval(const std::string& text) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::mutex* outerLock = t_luaLock;
    t_luaLock = &impl_->mutex;
    struct Restore {
        std::mutex* outer;
        ~Restore() { t_luaLock = outer; }
    } restore{outerLock};
    lua_State* L = impl_->threadState();
    int base = lua_gettop(L);
    lua_pushcfunction(L, traceback);
    std::string expr = "return " + text + ";";
    if (luaL_loadbuffer(L, expr.data(), expr.size(), "=eval") != LUA_OK) {
        lua_pop(L, 1);
        if (luaL_loadbuffer(L, text.data(), text.size(), "=eval") != LUA_OK) {
            std::string e = lua_tostring(L, -1) ? lua_tostring(L, -1) : "syntax error";
            lua_settop(L, base);
            throw SyntaxError(e);
        }
    }
    if (lua_pcall(L, 0, LUA_MULTRET, base + 1) != LUA_OK) {
        std::string e = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error";
        lua_settop(L, base);
        throw RuntimeError(e);
    }
    std::string out;
    int top = lua_gettop(L);
    if (top == base + 1) {
        out = "nil";
    } else {
        for (int i = base + 2; i <= top; ++i) {
            if (i > base + 2) out += "\t";
            std::size_t len = 0;
            const char* s = luaL_tolstring(L, i, &len);
            out.append(s, len);
            lua_pop(L, 1);
        }
    }
    lua_settop(L, base);
    return out;
}

}  // namespace orvane
