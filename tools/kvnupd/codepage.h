// UTF-8 text to and from a Windows ANSI code page, with the platform's
// converter (iconv on Linux, the Win32 code-page functions on Windows).
#pragma once
#include <string>

// Converts; returns false when a character cannot be held by the target
// (or the input is not valid in its source encoding), or the code page is
// unknown. Empty input converts to empty output.
bool utf8_to_codepage(const std::string &utf8, int codepage, std::string &out);
bool codepage_to_utf8(const std::string &text, int codepage, std::string &out);
