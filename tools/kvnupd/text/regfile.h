// Writes registry values as a REGEDIT4 file, in the order given: a new
// [key] block whenever the key changes. Texts are the registry's bytes
// (ANSI). Nothing given can change the file's structure: every line is the
// header, a [key], a value or a comment, and is exactly what it looks like.
//   - a string with control characters, or that ends in the first byte of
//     a double-byte character, is written as hex(1);
//   - a value whose name REGEDIT4 cannot write (a control character: a
//     line break would split the line; a name that ends in the first byte
//     of a double-byte character, which would take the closing quote)
//     becomes the comment
//       ;name in hex: 78,0a,79 = "data"
//     under its key, with the data written as for any other value;
//   - other comments begin with "; " (or are ";" alone), so that none reads
//     as such a value, and their control characters are written as \xHH.
#pragma once
#include <functional>
#include <set>
#include <string>
#include <string_view>

// What was written that is worth a word.
struct reg_file_counts {
    int hex_names = 0;       // values whose names REGEDIT4 cannot write: in comments
    int stored_otherwise = 0; // values the registry holds otherwise than given (reg_model.h)
    std::string otherwise_key, otherwise_name; // the first of those
    size_t values = 0;                   // value lines (and values given in hex)
    std::set<std::string> keys;          // the keys of [KEY] lines, as written
};

struct reg_file {
    std::string text = "REGEDIT4\n";
    std::string key;
    int codepage = 1252; // the ANSI code page of the texts
    // Where the text goes as it is written (see reg_file_flush); without
    // one it stays whole in text.
    std::function<bool(const std::string &)> sink;
    bool failed = false; // the sink refused a piece
    // A pass that only counts: values are looked at, not written.
    bool counting = false;
    reg_file_counts counts;
};

// Hands the text written so far to the sink once it passes a megabyte, or
// whatever there is when all: a large file is written in pieces, not held
// whole, a long value included. False once the sink has refused a piece.
bool reg_file_flush(reg_file &file, bool all = false);

// Whether REGEDIT4 can write the value name on a line of its own.
bool reg_name_writable(std::string_view name, int codepage);

void reg_file_key(reg_file &file, const std::string &key);
// data: the raw bytes, a string's NUL included. name: nullptr or "" for
// the key's default value. Returns false when the name went into a comment.
bool reg_file_value(reg_file &file, const std::string &key, const char *name, unsigned type, std::string_view data);
// The same for a name that may hold a NUL, as the registry may keep one
// ("" is the default value).
bool reg_file_named_value(reg_file &file, const std::string &key, std::string_view name, unsigned type,
                          std::string_view data);
void reg_file_comment(reg_file &file, const std::string &comment);

// The comment line's prefix for a value whose name is given in hex.
extern const char reg_hex_name_prefix[];
