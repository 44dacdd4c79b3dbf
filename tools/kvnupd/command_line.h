// kvnupd's command line as people meet it, on top of CLI11: usage lines
// that show every option (usage errors: usage_errors.h).
#pragma once
#include <CLI/CLI.hpp>

#include <string>

// "Usage: kvnupd stf build SOURCE -o FILE [--id XX] [--codepage N]": the
// positionals, then the required options, then the others in brackets.
class usage_formatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App *app, std::string name) const override;
};

// The subcommand's words after the program's name: "stf build"; "" for kvnupd itself.
std::string command_path(const CLI::App *app);
