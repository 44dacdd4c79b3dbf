// The SOURCE syntax of translation texts: UTF-8 lines of NAME=VALUE.
//   - empty lines and lines starting with # are skipped, except these
//     directives:
//       "#@id=XX"       the translation identifier (at most two bytes);
//       "#@byte15=\xHH" header byte 15 when the identifier is empty (the
//                       updater never reads it; a dump keeps it);
//       "#@tail=..."    bytes behind the terminator (the updater never reads
//                       them); \x00 is allowed here, and lines add up;
//   - the first = that is not escaped separates name and value;
//   - names and values take the escapes of escapes.h;
//   - a CR at the end of a line (a CRLF file) is not part of the value;
//   - a UTF-8 byte-order mark at the start is skipped.
#pragma once
#include <string>
#include <vector>

struct source_pair {
    std::string name;  // in the target code page
    std::string value;
    int line;
};

struct source_file {
    bool has_id = false;
    std::string id;    // in the target code page
    int byte15 = 0;    // 0: none
    std::string tail;
    std::vector<source_pair> pairs;
    // "line N, column C: what" for text that is valid but likely not what
    // was meant: a Windows path whose backslashes became escapes, spaces
    // around the "=" that end up in the name.
    std::vector<std::string> warnings;
};

// Parses UTF-8 SOURCE text into code-page texts. On a fault returns false
// and sets error to "line N: what" (or what alone for the code page).
bool parse_source(const std::string &text, int codepage, source_file &out, std::string &error);
