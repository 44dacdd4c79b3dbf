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
//     code page (for bytes the code page has no character for); the
//     same escapes in every text kvnupd reads or prints (--id, pack's
//     entries, dump and inspect);
//   - a CR at the end of a line (a CRLF file) is not part of the value;
//   - a UTF-8 byte-order mark at the start is skipped.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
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

// A fault in one field (a name, a value, an identifier): where it lies, as
// a byte offset into the field, and what it is.
struct field_error {
    size_t at = 0;
    std::string what;
    uint32_t unheld = 0; // the character the code page cannot hold; 0 for other faults
};

// Decodes one field with its escapes.
bool decode_field(const std::string &field, int codepage, std::string &out, field_error &error,
                  bool nul_allowed = false);

// Where the first "=" that is not escaped lies, or npos.
size_t find_separator(const std::string &line);

// The faults of a field as messages: "column C: label: what", where the
// column counts the characters of the whole line (the field begins at
// field_start); a character the code page cannot hold also names the code
// pages that hold the whole line (line_word names what the line is).
std::string field_fault(const std::string &line, size_t field_start, const std::string &label,
                        const field_error &error, int codepage, const char *line_word = "line");

// Escapes a Windows path typed as it is turns into: \n, \r or \t right
// after a drive letter ("C:\new"), after an escaped backslash or a
// %VARIABLE%, or followed by more of a path in a field that began one
// ("C:\\Temp\new"). The offsets of their backslashes in the field.
std::vector<size_t> path_like_escapes(const std::string &field);

// The warnings about a field, as "column C: label: what" (see field_fault).
// The field lies from field_start to field_end in the line.
void field_warnings(const std::string &line, size_t field_start, size_t field_end, const std::string &label,
                    std::vector<std::string> &warnings);

// The warning about spaces at the ends of a name (before the "=" that
// follows it), or "" when there are none.
std::string name_space_warning(const std::string &name_field, const std::string &value_field);

// The same value for the registry: names that differ in nothing but case
// as the registry ignores it.
std::u16string registry_name_key(const std::string &name, int codepage);

// The names the registry takes for one given before them: pairs of the
// index of the repeat and the index of the first.
std::vector<std::pair<size_t, size_t>> repeated_names(const std::vector<std::string> &names, int codepage);

// A character column (1 for the first) of a byte offset in UTF-8 text.
size_t character_column(const std::string &text, size_t at);

// Writes a code-page text back in the SOURCE syntax: what decode_field
// reads back to the same bytes, and without anything a reader could take
// for something else, so that parsing it warns of nothing. A name also
// escapes '=', a leading '#' and spaces at its ends (\x20). A character
// whose bytes would not come back the same (a code page that has a
// character twice), a control character other than line feed, carriage
// return and tab, and a byte without a character are written as \xHH;
// those three as \n \r \t, except where they would read as part of a
// Windows path (see path_like_escapes), as \xHH.
std::string encode_field(const std::string &text, int codepage, bool is_name);

// The {STF2} file a source describes; false when it would pass 4 GiB.
bool build_stf(const source_file &source, std::string &out, std::string &error);

// An accepted {STF2} file in the SOURCE syntax (directives, pairs, tail),
// handed to write in pieces of about a megabyte; build_stf of its parse
// gives back the same bytes. Stops when write returns false.
bool dump_stf(const unsigned char *image, long size, int codepage,
              const std::function<bool(const std::string &piece)> &write);
