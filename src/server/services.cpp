/*
 * Gives the clock and option reads of the services their fallbacks. The clock is the injected one,
 * else the steady clock. An option read falls back when no reader is set, when the option is
 * absent, or when a number does not parse.
 */
#include "server/services.h"

#include <chrono>

#include "support/text.h"

namespace orvane {

double ServerServices::now() const {
    if (clock) return clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ServerServices::optionOr(const std::string& name, const std::string& section,
                                     const std::string& fallback) const {
    if (!option) return fallback;
    return option(name, section).value_or(fallback);
}

long long ServerServices::optionInt(const std::string& name, const std::string& section,
                                    long long fallback) const {
    if (!option) return fallback;
    auto v = option(name, section);
    long long n = 0;
    if (!v || !parseLong(strip(*v), n)) return fallback;
    return n;
}

}  // namespace orvane
