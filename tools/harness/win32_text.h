// Text between the forms Windows takes it in, for the Wine tests and the
// tools built on the harness: UTF-8 (what the harness and run_to_file
// take), UTF-16 (the W functions) and the ANSI code page (the A functions).
#pragma once
#include <string>

std::wstring wide(const std::string &utf8);

// A path or command line in the ANSI code page (what the A functions take and
// give), as UTF-8.
std::string utf8_from_ansi(const std::string &ansi);
// And back: UTF-8 in the ANSI code page ("?" for what it cannot hold).
std::string ansi_from_utf8(const std::string &utf8);
