// The connection and login state of a server object, by name.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

class ServerState {
  public:
    enum Value { disconnected, connecting, connected, loggingIn, loginError, loggingOut, loggedIn };

    ServerState() = default;
    ServerState(Value v) : v_(v) {}  // NOLINT: implicit by design
    // Setting a name outside the list fails with ValueError.
    static ServerState fromName(std::string_view name);
    const char* name() const;
    Value value() const { return v_; }
    bool operator==(Value v) const { return v_ == v; }
    bool operator!=(Value v) const { return v_ != v; }

  private:
    Value v_ = disconnected;
};

}  // namespace orvane
