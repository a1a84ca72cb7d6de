// The context a command runs in: which server it acts on and whether a person is at the keyboard
// to answer prompts. Each thread has its own stack of contexts; a scope pushes one for the
// commands it runs. Without a scope, the command thread (the command loop, reading a terminal or a
// pipe) counts as a person at the keyboard acting on the application's current server, and every
// other thread (trigger actions, plug-ins, background work) as no person.
#pragma once

#include <optional>
#include <string>

namespace orvane {

struct CommandContext {
    bool interactive = false;
    // The short name of the server commands act on; the application's current server when absent.
    std::optional<std::string> server;
};

// The innermost context of the calling thread.
CommandContext currentContext();
// Whether prompts may be opened on this thread.
bool personAtKeyboard();
// Sets the server of the innermost scope; false when the thread has no scope (the caller then
// changes the application's current server).
bool setContextServer(const std::string& shortname);

class ContextScope {
  public:
    explicit ContextScope(CommandContext context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
    CommandContext& context() { return context_; }

  private:
    CommandContext context_;
    ContextScope* outer_;
};

}  // namespace orvane
