// What a server object takes from the program around it, handed in when it is made: its two
// outputs, its clock, its delays, the options it reads and the program's identity. Nothing in the
// server layer reaches for process-wide settings, so a test builds a server with its own services.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

struct ServerServices {
    using Output = std::function<void(const std::string&)>;
    // Command output, and asynchronous event reports. Called with no lock of the server held.
    Output write;
    Output writeEvent;
    // Monotonic seconds; the steady clock when empty.
    std::function<double()> clock;
    // Seconds before an automatic re-login, and between connection retries.
    double reconnectDelay = 5.0;
    double connectRetryDelay = 10.0;
    // Seconds a login waits for the server's answer.
    double loginTimeout = 10.0;
    // Seconds a file transfer waits for the next byte or line on its second connection.
    double transferTimeout = 30.0;
    // Where transfer progress is written: -1 for standard output (see ProgressReporter).
    int progressFd = -1;
    // Called after every state change of a server (may be called with the server's model locked:
    // it must only note the change and wake waiters).
    std::function<void()> stateListener;
    // Reads an option by name and section; absent when it is not set. Must not call back into a
    // server.
    std::function<std::optional<std::string>(const std::string& name, const std::string& section)> option;
    // Told of every failure to reach a server that was reported (to keep its trace and log it);
    // the failure is the one being handled.
    std::function<void(const std::string& shortname, std::exception_ptr failure)> noteFailure;
    // The program's identity, sent at login.
    std::string programName = "Orvane";
    std::string version = "1574";
    std::string platform = "linux";

    double now() const;
    // The option's value, else `fallback`.
    std::string optionOr(const std::string& name, const std::string& section,
                         const std::string& fallback) const;
    // The option as a whole number, else `fallback` (also when it is not a number).
    long long optionInt(const std::string& name, const std::string& section, long long fallback) const;
};

using ServicesPtr = std::shared_ptr<const ServerServices>;

}  // namespace orvane
