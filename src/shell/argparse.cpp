/*
 * Binds each option and positional to a CLI11 application, either to the caller's variables
 * through the chaining methods or, for a parser built from a Syntax, to slots the parser owns.
 * parseDeclared() parses and then copies the slots into a ParsedArgs. Both parse() forms turn "-h"
 * and parse errors into a CommandError.
 */
#include "shell/argparse.h"

#include <CLI/CLI.hpp>

#include <deque>
#include <sstream>

#include "shell/output.h"
#include "support/errors.h"
#include "support/shellwords.h"

namespace orvane {

struct ArgumentParser::Impl {
    std::string prog;
    CLI::App app;
    // Where a declared option or positional stores what it reads.
    struct Slot {
        std::string key;
        bool counted = false;
        int count = 0;
        std::string value;
        std::vector<std::string> values;
        CLI::Option* option = nullptr;
    };
    // A deque, because CLI11 keeps references to each slot's count, value or values. emplace_back
    // on a deque leaves the existing elements in place, while a growing vector would move them and
    // leave those references dangling.
    std::deque<Slot> slots;
    Impl(const std::string& p, const std::string& description) : prog(p), app(description, p) {}
};

ArgumentParser::ArgumentParser(const std::string& prog, const std::string& description,
                               const std::string& epilog)
    : impl_(std::make_unique<Impl>(prog, description)) {
    if (!epilog.empty()) impl_->app.footer(epilog);
    // A word starting with "/" is never taken as a Windows-style option, so it stays a value or a
    // positional.
    impl_->app.allow_windows_style_options(false);
}

ArgumentParser::ArgumentParser(const Syntax& syntax)
    : ArgumentParser(syntax.prog, syntax.description, syntax.epilog) {
    for (const auto& o : syntax.options) {
        auto& slot = impl_->slots.emplace_back();
        slot.key = optionKey(o.names);
        switch (o.takes) {
            case OptionSpec::flag:
            case OptionSpec::count:
                slot.counted = true;
                // A flag and a count both store into the int, so ParsedArgs::flag() sees a flag as
                // on when it appeared at least once.
                slot.option = impl_->app.add_flag(o.names, slot.count, o.help);
                break;
            case OptionSpec::value:
                slot.option = impl_->app.add_option(o.names, slot.value, o.help)->type_name(o.valueName);
                break;
            case OptionSpec::values:
                // Each occurrence takes one value and all occurrences are kept: "-t a -t b" gives
                // {"a", "b"}, and in "-t a b" the "b" is not taken by "-t".
                slot.option = impl_->app.add_option(o.names, slot.values, o.help)
                                  ->type_name(o.valueName)
                                  ->allow_extra_args(false)
                                  ->expected(1)
                                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
                break;
        }
    }
    for (const auto& a : syntax.args) {
        auto& slot = impl_->slots.emplace_back();
        slot.key = a.name;
        // A name without leading dashes makes CLI11 add a positional. one and some must be given;
        // many and some bind a vector and so take several words.
        bool required = a.need == ArgSpec::one || a.need == ArgSpec::some;
        if (a.need == ArgSpec::many || a.need == ArgSpec::some)
            slot.option = impl_->app.add_option(a.name, slot.values, a.help);
        else
            slot.option = impl_->app.add_option(a.name, slot.value, a.help);
        if (required) slot.option->required();
    }
}

ArgumentParser::~ArgumentParser() = default;

// CLI11 keeps a reference to `target` and writes it during parse(), so the variable must outlive
// the parse calls.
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
                                            const std::string& help, bool required) {
    auto* o = impl_->app.add_option(name, target, help);
    if (required) o->required();
    return *this;
}

std::string ArgumentParser::help() const {
    return impl_->app.help();
}

void ArgumentParser::parse(const std::vector<std::string>& args) {
    // CLI11's vector overload of parse reads its words from the back, so they are handed over in
    // reverse order.
    std::vector<std::string> rev(args.rbegin(), args.rend());
    try {
        impl_->app.parse(rev);
    } catch (const CLI::CallForHelp&) {
        msg(help());
        // The empty error fails the command once the help has been printed.
        throw CommandError("");
    } catch (const CLI::ParseError& e) {
        // The usage line of the help text (it follows the description when there is one).
        std::string help = impl_->app.help();
        // Keeps the first non-empty line unless a line starting with "Usage:" follows, and stops
        // there. For "Lists accounts\nUsage: account list [OPTIONS]\n..." it gives the second
        // line.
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

// Only slots made by the Syntax constructor are read. Counts are always copied, zero when absent.
// Other slots are copied only when their option was given, so given() stays false for them
// otherwise.
ParsedArgs ArgumentParser::parseDeclared(const std::vector<std::string>& args) {
    parse(args);
    ParsedArgs parsed;
    for (const auto& slot : impl_->slots) {
        if (slot.counted) {
            parsed.addCount(slot.key, slot.count);
        } else if (slot.option->count() > 0) {
            if (slot.values.empty()) parsed.add(slot.key, slot.value);
            for (const auto& v : slot.values) parsed.add(slot.key, v);
        }
    }
    return parsed;
}

void ArgumentParser::parse(const std::string& line) {
    parse(shellSplit(line));
}

}  // namespace orvane
