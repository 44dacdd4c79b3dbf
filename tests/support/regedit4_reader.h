// A strict reader of the REGEDIT4 files kvnupd writes, for checking them:
// every line must be exactly one of the header, an empty line, a comment, a
// [key] or a value, and a value's data must end with its line. Values whose
// names kvnupd gives in hex (the comment ";name in hex: 78,0a = ...") are
// read as values of the key above them.
#pragma once
#include <string>
#include <vector>

struct regedit4_value {
    std::string key;
    bool is_default = false; // @=
    std::string name;
    unsigned type = 0;       // 1 string, 4 dword, else hex(N)
    std::string data;        // raw bytes; a string's NUL included
    int line = 0;
};

// Reads the file as Windows reads text in the code page: in 932, 936, 949
// and 950 a byte in the lead-byte range and the byte after it are one
// character, so a backslash or a quote there escapes nothing and ends
// nothing. Returns false with "line N: what" for the first line that is not
// what it looks like.
bool read_regedit4(const std::string &text, std::vector<regedit4_value> &values, std::string &error,
                   int codepage = 1252);
