// Fuzz target: the shell-like line splitter and ParmLine. Any input must either split or fail with
// an orvane::Error; a split result must keep the splitter's guarantees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/parmline.h"
#include "support/errors.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkSplit(const orvane::ParmLine& p) {
    // Names are lower case and unique; the event holds no "=".
    for (auto it = p.parms.begin(); it != p.parms.end(); ++it) {
        for (char c : it->first) check(!(c >= 'A' && c <= 'Z'));
        for (auto jt = p.parms.begin(); jt != it; ++jt) check(jt->first != it->first);
    }
    if (p.event) check(p.event->find('=') == std::string::npos);
    check(p == p);
    check(p.hash() == p.hash());
    const std::string form = p.line();
    check(p.keyword() == (p.event ? *p.event : std::string()));
    // The text form may or may not split again (a value ending in a backslash does not); either
    // way it must not crash.
    try {
        orvane::ParmLine again(form);
        (void)again.line();
    } catch (const orvane::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    try {
        orvane::ParmLine p(all);
        check(p.initLine == all);
        checkSplit(p);
    } catch (const orvane::Error&) {
    }
    // A line with overrides taken from a second line: input "line\0overrides".
    const auto zero = all.find('\0');
    if (zero != std::string_view::npos) {
        try {
            const orvane::SplitResult o = orvane::splitline(all.substr(zero + 1));
            orvane::ParmLine p(all.substr(0, zero), o.parms);
            checkSplit(p);
            for (const auto& [name, value] : o.parms) check(p.parms.get(name) == value);
        } catch (const orvane::Error&) {
        }
    }
    return 0;
}
