#include "shell/argparse.h"

#include <CLI/CLI.hpp>

#include <sstream>

#include "shell/output.h"
#include "support/errors.h"
#include "support/shellwords.h"

namespace orvane {

struct ArgumentParser::Impl {
    std::string prog;
    CLI::App app;
    Impl(const std::string& p, const std::string& description) : prog(p), app(description, p) {}
};

ArgumentParser::ArgumentParser(const std::string& prog, const std::string& description,
                               const std::string& epilog)
    : impl_(std::make_unique<Impl>(prog, description)) {
    if (!epilog.empty()) impl_->app.footer(epilog);
    impl_->app.allow_windows_style_options(false);
}

ArgumentParser::~ArgumentParser() = default;

ArgumentParser& ArgumentParser::flag(const std::string& names, bool& target, const std::string& help) {
    impl_->app.add_flag(names, target, help);
    return *this;
}

ArgumentParser& ArgumentParser::count(const std::string& names, int& target, const std::string& help) {
    impl_->app.add_flag(names, target, help);
    return *this;
}

ArgumentParser& ArgumentParser::option(const std::string& names, std::string& target,
                                       const std::string& help) {
    impl_->app.add_option(names, target, help);
    return *this;
}

ArgumentParser& ArgumentParser::optionList(const std::string& names, std::vector<std::string>& target,
                                           const std::string& help) {
    impl_->app.add_option(names, target, help)
        ->allow_extra_args(false)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return *this;
}

ArgumentParser& ArgumentParser::positional(const std::string& name, std::string& target,
                                           const std::string& help, bool required) {
    auto* o = impl_->app.add_option(name, target, help);
    if (required) o->required();
    return *this;
}

ArgumentParser& ArgumentParser::positionals(const std::string& name, std::vector<std::string>& target,
                                            const std::string& help) {
    impl_->app.add_option(name, target, help);
    return *this;
}

std::string ArgumentParser::help() const {
    return impl_->app.help();
}

void ArgumentParser::parse(const std::vector<std::string>& args) {
    std::vector<std::string> rev(args.rbegin(), args.rend());
    try {
        impl_->app.parse(rev);
    } catch (const CLI::CallForHelp&) {
        msg(help());
        throw CommandError("");
    } catch (const CLI::ParseError& e) {
        // The usage line of the help text (it follows the description when there is one).
        std::string help = impl_->app.help();
        std::string usage;
        for (std::size_t pos = 0; pos < help.size();) {
            auto nl = help.find('\n', pos);
            std::string line = help.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            if (usage.empty() || line.rfind("Usage:", 0) == 0) usage = line;
            if (line.rfind("Usage:", 0) == 0 || nl == std::string::npos) break;
            pos = nl + 1;
        }
        throw CommandError(usage + "\n" + impl_->prog + ": error: " + e.what());
    }
}

void ArgumentParser::parse(const std::string& line) {
    parse(shellSplit(line));
}

}  // namespace orvane
