// Option parser for commands with options. It never ends the program: "-h" prints the help and
// fails the command with an empty CommandError; a usage error fails it with the parser's text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/command_spec.h"

namespace orvane {

class ArgumentParser {
  public:
    ArgumentParser(const std::string& prog, const std::string& description = "",
                   const std::string& epilog = "");
    // The parser of a declared sub-command: its options and positionals come from `syntax`, and
    // parseDeclared() returns what they read.
    explicit ArgumentParser(const Syntax& syntax);
    ~ArgumentParser();
    ArgumentParser(const ArgumentParser&) = delete;
    ArgumentParser& operator=(const ArgumentParser&) = delete;

    // names like "-v,--verbose"
    ArgumentParser& flag(const std::string& names, bool& target, const std::string& help);
    ArgumentParser& count(const std::string& names, int& target, const std::string& help);
    ArgumentParser& option(const std::string& names, std::string& target, const std::string& help);
    // Repeatable option; each occurrence takes exactly one value.
    ArgumentParser& optionList(const std::string& names, std::vector<std::string>& target,
                               const std::string& help);
    ArgumentParser& positional(const std::string& name, std::string& target, const std::string& help,
                               bool required = false);
    ArgumentParser& positionals(const std::string& name, std::vector<std::string>& target,
                                const std::string& help, bool required = false);

    void parse(const std::vector<std::string>& args);
    // Splits the text into words with the shell's quoting rules first.
    void parse(const std::string& line);
    std::string help() const;
    // For a parser built from a Syntax: parses the words and returns the values read.
    ParsedArgs parseDeclared(const std::vector<std::string>& args);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
