/*
 * Keeps a per-thread chain of scopes in which each one links to the scope it replaced and restores
 * it when destroyed, so scopes on one thread must end in reverse order of creation.
 */
#include "shell/command_context.h"

#include "support/interrupt.h"

namespace orvane {

namespace {
thread_local ContextScope* t_scope = nullptr;
}

ContextScope::ContextScope(CommandContext context) : context_(std::move(context)), outer_(t_scope) {
    t_scope = this;
}

ContextScope::~ContextScope() {
    t_scope = outer_;
}

CommandContext currentContext() {
    if (t_scope) return t_scope->context();
    CommandContext c;
    c.interactive = onCommandThread();
    return c;
}

bool personAtKeyboard() {
    return currentContext().interactive;
}

bool setContextServer(const std::string& shortname) {
    if (!t_scope) return false;
    t_scope->context().server = shortname;
    return true;
}

}  // namespace orvane
