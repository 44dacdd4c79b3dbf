// kvnupd's command line as people meet it, on top of CLI11: usage lines
// that show every option, and usage errors that name the mistake (with the
// nearest correct spelling of a mistyped subcommand or option), print the
// usage line of the subcommand they concern, and exit with 2.
#pragma once
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

enum { EXIT_USAGE = 2 };

// Insertions, deletions, substitutions and swaps of neighbours that turn
// one word into the other.
size_t edit_distance(const std::string &a, const std::string &b);

// The candidate a mistyped word was most likely meant to be, or "" when
// none is near enough.
std::string nearest_spelling(const std::string &word, const std::vector<std::string> &candidates);

// A --codepage as people write it: decimal digits (a leading zero is no
// octal), "cp1250" or "windows-1250". Sets number and returns "", or
// returns why the text is none.
std::string read_codepage_text(const std::string &text, int &number);

// "Usage: kvnupd stf build SOURCE -o FILE [--id XX] [--codepage N]": the
// positionals, then the required options, then the others in brackets.
class usage_formatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App *app, std::string name) const override;
};

// The subcommand's words after the program's name: "stf build"; "" for kvnupd itself.
std::string command_path(const CLI::App *app);

// Reports what CLI11 threw: --help and --version on standard output with
// exit code 0 (1 when they cannot be written there); a usage error as
// "kvnupd: ..." lines on stderr with 2.
int report_parse_error(const CLI::App &app, const CLI::ParseError &e, int argc, char **argv);
