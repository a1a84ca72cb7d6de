/*
 * Maps ServerState values to and from their names through one table. The table lists names in the
 * enum's order, so a value's integer is its name's index.
 */
#include "server/server_state.h"

#include "support/errors.h"

namespace orvane {

namespace {
const char* const kNames[] = {"disconnected", "connecting", "connected", "loggingIn",
                              "loginError",   "loggingOut", "loggedIn"};
}

ServerState ServerState::fromName(std::string_view name) {
    for (int i = 0; i < 7; ++i)
        if (name == kNames[i]) return ServerState(static_cast<Value>(i));
    // An unknown name fails rather than falling back to a default state.
    throw ValueError("Unknown server state: " + std::string(name));
}

const char* ServerState::name() const {
    return kNames[static_cast<int>(v_)];
}

}  // namespace orvane
