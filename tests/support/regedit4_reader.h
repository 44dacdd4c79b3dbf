// The tests' one reader of REGEDIT4 files: strict, for checking what
// kvnupd writes (its previews) against the real thing. Every line must be
// exactly one of the header, an empty line, a comment, a [key] or a value,
// and a value's data must end with its line. Values whose names kvnupd
// gives in hex (the comment ";name in hex: 78,0a = ...") are read as values
// of the key above them. Data comes out as the bytes the registry's A
// functions take and give, never converted.
//
// It is not kvtext's reader of registry exports (the one verify uses) on
// purpose: that one takes what Windows' and Wine's exports hold besides
// (\n and \r escapes, CR LF, continued hex lines, short dwords) and gives
// UTF-16, a byte without a character as '?'; a test that read kvnupd's
// output with kvnupd's own reader would pass whatever fault the two share.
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

// The code page a file is read in when none is given: on Windows the
// process's ANSI code page, in which the registry's A functions take text
// (and kvnupd.exe writes its preview); elsewhere 1252.
int regedit4_default_codepage();

// Reads the file as Windows reads text in the code page: in 932, 936, 949
// and 950 a byte in the lead-byte range and the byte after it are one
// character, so a backslash or a quote there escapes nothing and ends
// nothing. Returns false with "line N: what" for the first line that is not
// what it looks like.
bool read_regedit4(const std::string &text, std::vector<regedit4_value> &values, std::string &error,
                   int codepage = regedit4_default_codepage());
