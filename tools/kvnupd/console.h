// How kvnupd's text reaches a person. Messages are UTF-8; an output is
// bytes, and some outputs are text in a code page (a dump in UTF-8, a
// preview in the update's ANSI code page). Files and pipes get the bytes
// as they are, on every platform, so that an output redirected on Windows
// holds what it holds on Linux. A console or terminal gets text as
// characters: a Windows console through WriteConsoleW (its own code page is
// the OEM one, neither UTF-8 nor in general the text's, and the bytes
// would show as other letters there), a POSIX terminal in UTF-8.
#pragma once
#include <string>

// The code page number of UTF-8 text.
enum { UTF8_TEXT = 65001 };

// Writes a message, UTF-8 text ending in "\n", to standard error.
void write_message(const std::string &utf8);

// Whether standard output is a console or terminal that takes characters,
// not bytes.
bool standard_output_is_console();

// Writes text in the code page to the console on standard output; the
// text ends with a whole character.
bool write_console_output(const std::string &text, int codepage, std::string &error);
