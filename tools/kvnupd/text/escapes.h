// The escapes of SOURCE lines, which every text kvnupd reads or prints
// takes (SOURCE lines, --id, pack's entries, stf dump and inspect):
//   \n \r \t \\ \= are the characters, \xHH the byte HH in the target code
//   page (for bytes the code page has no character for).
// Decoding a field into code-page bytes, encoding bytes back, and what is
// said about a field: its faults, and escapes that read like a mistyped
// Windows path.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A fault in one field (a name, a value, an identifier): where it lies, as
// a byte offset into the field, and what it is.
struct field_error {
    size_t at = 0;
    std::string what;
    uint32_t unheld = 0; // the character the code page cannot hold; 0 for other faults
};

// Decodes one field of UTF-8 text with its escapes into the code page,
// appended to out: a field of any length is never copied on the way.
bool decode_field(std::string_view field, int codepage, std::string &out, field_error &error,
                  bool nul_allowed = false);

// Where the first "=" that is not escaped lies, or npos.
size_t find_separator(std::string_view line);

// A character column (1 for the first) of a byte offset in UTF-8 text.
size_t character_column(std::string_view text, size_t at);

// The faults of a field as messages: "column C: label: what", where the
// column counts the characters of the whole line (the field begins at
// field_start). For a character the code page cannot hold (error.unheld),
// the caller adds which code pages hold the whole input (codepage_advice).
std::string field_fault(std::string_view line, size_t field_start, const std::string &label,
                        const field_error &error, int codepage);

// A character the code page cannot hold, at offset at of the UTF-8 text,
// without a column: the character, its U+ code, and the code pages that
// hold the whole text (whole names it: "the whole text"), as a project
// file sets one (codepage =) when in_project, else as --codepage does.
std::string unheld_character(const std::string &text, size_t at, uint32_t unheld, int codepage,
                             const std::string &whole, bool in_project);

// Escapes a Windows path typed as it is turns into: \n, \r or \t right
// after a drive letter ("C:\new"), after an escaped backslash or a
// %VARIABLE%, or followed by more of a path in a field that began one
// ("C:\\Temp\new"). The offsets of their backslashes in the field.
std::vector<size_t> path_like_escapes(const std::string &field);

// The warnings about a field, as "column C: label: what" (see field_fault).
// The field lies from field_start to field_end in the line.
void field_warnings(std::string_view line, size_t field_start, size_t field_end, const std::string &label,
                    std::vector<std::string> &warnings);

// The warning about spaces at the ends of a name (before the "=" that
// follows it), or "" when there are none.
std::string name_space_warning(std::string_view name_field, std::string_view value_field);

// Writes a code-page text back with the escapes: what decode_field reads
// back to the same bytes, and without anything a reader could take for
// something else, so that parsing it warns of nothing. A name also
// escapes '=', a leading '#' and spaces at its ends (\x20). A character
// whose bytes would not come back the same (a code page that has a
// character twice), a control character other than line feed, carriage
// return and tab, and a byte without a character are written as \xHH;
// those three as \n \r \t, except where they would read as part of a
// Windows path (see path_like_escapes), as \xHH.
std::string encode_field(std::string_view text, int codepage, bool is_name);

// The same, appended to out; whenever out passes spill_at bytes it is
// handed to spill, which writes it on and empties it: a field of any
// length is never held whole. False when spill failed.
bool encode_field_to(std::string_view text, int codepage, bool is_name, std::string &out,
                     const std::function<bool(std::string &)> &spill, size_t spill_at);

// The same for bytes that may hold NULs (as \x00).
std::string encode_bytes(const std::string &bytes, int codepage);

// "\xHH".
std::string hex_escape(unsigned char byte);
