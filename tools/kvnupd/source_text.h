// The SOURCE syntax of translation texts: UTF-8 lines of NAME=VALUE.
//   - empty lines and lines starting with # are skipped, except "#@id=XX",
//     which gives the translation identifier;
//   - the first = that is not escaped separates name and value;
//   - \n \r \t \\ \= are the characters, \xHH the byte HH in the target
//     code page (for bytes the code page has no character for);
//   - a CR at the end of a line (a CRLF file) is not part of the value.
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
    std::vector<source_pair> pairs;
};

// Parses UTF-8 SOURCE text into code-page texts. On a fault returns false
// and sets error to "line N: what".
bool parse_source(const std::string &text, int codepage, source_file &out, std::string &error);

// Decodes one field (a name, a value or an identifier) with its escapes.
bool decode_field(const std::string &field, int codepage, std::string &out, std::string &error);

// Writes a code-page text back in the SOURCE syntax: what decode_field
// reads back to the same bytes. A name also escapes '=' and a leading '#'.
std::string encode_field(const std::string &text, int codepage, bool is_name);
