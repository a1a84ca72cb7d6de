/*
 * Turns source locations into short positions and builds Error's raise-to-catch trace. Also names
 * any exception's kind: from Error itself, or by demangling a library type name.
 */
#include "support/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace orvane {

SourcePos toSourcePos(const SourceLocation& loc) {
    // A null file name becomes empty. Only the base name is kept, cutting at either slash kind.
    std::string f = loc.file_name() ? loc.file_name() : "";
    auto slash = f.find_last_of("/\\");
    if (slash != std::string::npos) f = f.substr(slash + 1);
    return SourcePos{f, static_cast<int>(loc.line())};
}

Error::Error(std::string kind, const std::string& message, SourceLocation loc)
    : std::runtime_error(message), kind_(std::move(kind)) {
    trace_.push_back(toSourcePos(loc));
}

void Error::addCatchPosition(SourceLocation loc) {
    // Inserted at the front, so the trace runs from the outermost catch back to the raise point.
    trace_.insert(trace_.begin(), toSourcePos(loc));
}

std::string errorKindName(const std::exception& e) {
    if (auto* oe = dynamic_cast<const Error*>(&e)) return oe->kind();
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free. On failure the mangled name is used.
    std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                               std::free);
    std::string name = (status == 0 && dem) ? dem.get() : mangled;
    // Drop namespace qualifiers such as "std::" or "std::__cxx11::".
    auto lt = name.find('<');
    // The search stops at the first '<' so that "::" inside template arguments is ignored:
    // "std::invalid_argument" gives "invalid_argument".
    auto colon = name.rfind("::", lt == std::string::npos ? std::string::npos : lt);
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

}  // namespace orvane
