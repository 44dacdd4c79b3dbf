// Usage errors as people meet them: one that names the mistake (with the
// nearest correct spelling of a mistyped subcommand or option) and prints
// the usage line of the subcommand it concerns, with KVNUPD_USAGE.
#pragma once
#include <CLI/CLI.hpp>

#include "exit_codes.h"

// Reports what CLI11 threw: --help and --version on standard output with
// exit code 0 (1 when they cannot be written there); a usage error as
// "kvnupd: ..." lines on stderr with KVNUPD_USAGE.
int report_parse_error(const CLI::App &app, const CLI::ParseError &e, int argc, char **argv);
