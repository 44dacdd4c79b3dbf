// Starting the programs a Wine test runs beside the updater (kvnupd.exe,
// cmd.exe): never with this process's own streams, which CTest reads
// through a pipe that a Wine helper they start would keep open.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Runs a program with its standard output and error in a file, never this
// process's own streams (a Wine helper it starts keeps what it inherits),
// and waits up to timeout_ms: past that it is ended, with what it started.
// exe, command_line and out_path are UTF-8; environment holds NAME=VALUE
// entries that replace or add to this process's own. Returns its exit
// code; 0xFFFF when it did not start, 0xDEAD when it was ended. (It is
// started without CREATE_NO_WINDOW: under Wine that loses the handles
// given for its output.)
DWORD run_to_file(const std::string &exe, const std::string &command_line, const std::string &out_path,
                  DWORD timeout_ms = 60000, const std::vector<std::string> &environment = {});
