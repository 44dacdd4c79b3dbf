// The SOURCE syntax of translation texts: UTF-8 lines of NAME=VALUE.
//   - empty lines and lines starting with # are skipped, except these
//     directives:
//       "#@id=XX"       the translation identifier (at most two bytes);
//       "#@byte15=\xHH" header byte 15 when the identifier is empty (the
//                       updater never reads it; a dump keeps it);
//       "#@tail=..."    bytes behind the terminator (the updater never reads
//                       them); \x00 is allowed here, and lines add up;
//   - the first = that is not escaped separates name and value;
//   - \n \r \t \\ \= are the characters, \xHH the byte HH in the target
//     code page (for bytes the code page has no character for);
//   - a CR at the end of a line (a CRLF file) is not part of the value;
//   - a UTF-8 byte-order mark at the start is skipped.
#pragma once
#include <functional>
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
};

// Parses UTF-8 SOURCE text into code-page texts. On a fault returns false
// and sets error to "line N: what" (or what alone for the code page).
bool parse_source(const std::string &text, int codepage, source_file &out, std::string &error);

// Decodes one field (a name, a value or an identifier) with its escapes.
// at, when given, receives the offset in the field the error is about.
bool decode_field(const std::string &field, int codepage, std::string &out, std::string &error,
                  size_t *at = nullptr, bool nul_allowed = false);

// Writes a code-page text back in the SOURCE syntax: what decode_field
// reads back to the same bytes. A name also escapes '=' and a leading '#'.
// A character whose bytes would not come back the same (a code page that
// has a character twice), a control character and a byte without a
// character are written as \xHH.
std::string encode_field(const std::string &text, int codepage, bool is_name);

// The {STF2} file a source describes; false when it would pass 4 GiB.
bool build_stf(const source_file &source, std::string &out, std::string &error);

// An accepted {STF2} file in the SOURCE syntax (directives, pairs, tail),
// handed to write in pieces of about a megabyte; build_stf of its parse
// gives back the same bytes. Stops when write returns false.
bool dump_stf(const unsigned char *image, long size, int codepage,
              const std::function<bool(const std::string &piece)> &write);
