// Fuzz target: the typed parameter reader (strict and relaxed) and the typed parameter builders.
// Any input must either read or fail with an orvane::Error, and reading must always end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/ttparms.h"
#include "support/errors.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void readAll(std::string_view text, bool relaxed) {
    try {
        orvane::Parser parser(text);
        std::size_t before = parser.remaining().size();
        while (auto p = parser.next(relaxed)) {
            // Every parameter consumes text, so the loop ends.
            check(parser.remaining().size() < before);
            before = parser.remaining().size();
            (void)p->text();
        }
        const orvane::TTParms all = orvane::TTParms::parse(text, relaxed);
        const std::string form = all.text();
        (void)orvane::TTParms::parse(form, true);
    } catch (const orvane::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readAll(text, false);
    readAll(text, true);

    // Plain text encoded for the wire always reads back as the same single parameter.
    const orvane::TTParm raw = orvane::TTParm::string("content", text, true);
    check(raw.strValue() == text);
    const orvane::TTParms back = orvane::TTParms::parse(raw.text());
    check(back.parms().size() == 1);
    check(back.parms()[0].kind() == orvane::TTParm::Kind::String);
    check(back.parms()[0].text() == raw.text());

    // Wire text decodes without failing.
    (void)orvane::TTParm::string("s", text, false).strValue();
    (void)orvane::TTParm::list("l", text).listValue();

    // Integer literals: either refused, or read back by the reader as the same number.
    try {
        const orvane::TTParm i = orvane::TTParm::integer("n", text);
        const orvane::TTParms again = orvane::TTParms::parse("n=" + std::to_string(i.intValue()));
        check(again.parms().size() == 1 && again.parms()[0].intValue() == i.intValue());
    } catch (const orvane::Error&) {
    }
    if (size >= 8) {
        std::int64_t v;
        std::memcpy(&v, data, sizeof v);
        const orvane::TTParms again = orvane::TTParms::parse(orvane::TTParm::integer("n", v).text());
        check(again.parms().size() == 1 && again.parms()[0].kind() == orvane::TTParm::Kind::Int &&
              again.parms()[0].intValue() == v);
    }
    return 0;
}
