// Fuzzes the server definition file reader: any file content must give definitions or a
// ConfigError, never a crash, hang or out-of-bounds read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "config/serverdefs.h"
#include "support/errors.h"

namespace {

// The file the reader opens, in a private temporary folder removed at exit.
struct TempFile {
    std::string folder, path;
    TempFile() {
        char tmpl[] = "/tmp/orvane_fuzz_serverdefs_XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        path = folder + "/orvane.conf";
    }
    ~TempFile() {
        std::remove(path.c_str());
        ::rmdir(folder.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TempFile temp;
    const std::string& path = temp.path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::ostringstream out;
    orvane::ServerDefsOptions opt;
    opt.svfpath = path;
    opt.out = out;
    opt.boxLookup = [](const std::string& name) -> std::optional<std::string> {
        if (name == "office") return "10.0.0.1";
        if (name == "empty") return "";
        return std::nullopt;
    };
    try {
        auto defs = orvane::readServerDefs(opt);
        for (const auto& s : defs)
            for (const auto& [k, v] : s.params) (void)(k.size() + v.size());
    } catch (const orvane::ConfigError&) {
    }
    return 0;
}
