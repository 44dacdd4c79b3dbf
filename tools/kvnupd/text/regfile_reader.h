// Reads registry files as the registry would take them in: REGEDIT4, in
// an ANSI code page (what kvnupd preview writes, and regedit's "Win9x/NT4"
// exports), and "Windows Registry Editor Version 5.00" in UTF-16LE with
// its byte-order mark (what Windows' and Wine's `reg export` write).
//
// What both accept, line by line (LF or CR LF):
//   [KEY]                    a key; the last ']' of the line closes it
//   @=DATA, "NAME"=DATA      a value of the key above
//   ;...                     a comment; in REGEDIT4 ";name in hex: hh,.. = DATA"
//                            is a value whose name kvnupd preview gives in hex
//   DATA: "text" (escapes \\ \" and, as Wine writes them, \n \r),
//         dword:XXXXXXXX, hex:hh,.. and hex(T):hh,.. (a line ending in
//         "\" goes on, after spaces, on the next one)
// and nothing else: a deletion ([-KEY], "NAME"=-), another header, a bare
// carriage return or a line of another shape is refused with its line.
//
// Names and texts come out as UTF-16, as the registry holds them: REGEDIT4
// text is read a character at a time in its code page (in 932, 936, 949
// and 950 a lead byte and the byte after it are one character, so a 0x5C
// or a quote there escapes or ends nothing). Data comes out as the
// registry holds it too: a string type (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ) as UTF-16 text whichever form it was written in, other
// types as bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

enum reg_file_format { REGFILE_REGEDIT4, REGFILE_REGEDIT5 };

// A value's data as the registry holds it.
struct reg_value_data {
    unsigned type = 0;
    bool is_text = false;  // units holds it (a string type), else bytes
    std::u16string units;  // a string type's text, as written (NULs included)
    std::string bytes;     // other types; also a string type given as an odd number of UTF-16 bytes
};

// Whether two values are the same to the registry's readers: the same
// type, and the same text (NULs at the end aside) or the same bytes.
bool same_data(const reg_value_data &a, const reg_value_data &b);

// Whether the type is one the registry converts between code page and
// UTF-16: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ.
bool is_string_type(unsigned type);

// The UTF-16LE units of a string value's bytes as the wide registry holds
// them, added to units; false, units as they were, for an odd count (no
// whole text: compared as bytes).
bool utf16le_units(std::string_view bytes, std::u16string &units);

class reg_file_reader {
public:
    enum item { END, KEY, VALUE, COMMENT, FAILED };

    // Checks the header of bytes (kept by reference: they must outlive the
    // reader). codepage: the ANSI code page of a REGEDIT4 file. False with
    // why when the bytes are no registry file of either kind.
    bool open(const std::string &bytes, int codepage, std::string &why);
    reg_file_format format() const { return format_; }

    // The next key, value or comment; FAILED with error() for a line that
    // is not what it looks like, END after the last line.
    item next();
    // Reads the one key or value that begins at offset (a line's
    // offset() from an earlier next()), as next() would.
    item read_at(uint32_t offset);
    // The same for a value's name alone (its data is not read).
    item read_name_at(uint32_t offset);

    // Of the item just read:
    uint32_t offset() const { return item_at_; } // where its line begins, in units
    size_t line() const { return item_line_; }   // 1 for the header
    const std::u16string &key() const { return key_; }  // KEY: the key's name
    bool is_default() const { return default_; }        // VALUE: @
    const std::u16string &name() const { return name_; } // VALUE: the name (empty for @)
    const reg_value_data &data() const { return data_; }      // VALUE
    const std::u16string &comment() const { return comment_; } // COMMENT: after the ';'
    const std::string &error() const { return error_; } // FAILED: "line N: what"

private:
    uint32_t unit(size_t at) const;
    bool lead(size_t at) const;
    size_t line_end(size_t at) const;
    bool take_line(size_t &end);
    item fail(const std::string &what);
    bool quoted(size_t &at, size_t end, std::u16string &out);
    bool hex_list(size_t &at, size_t &end, std::string &out, bool may_go_on);
    bool value_data(size_t at, size_t end);
    void text_of(size_t from, size_t to, std::u16string &out) const;
    item entry(size_t at, size_t end);

    const std::string *bytes_ = nullptr;
    const unsigned char *p_ = nullptr;
    size_t units_ = 0;   // the file's length in units (bytes, or UTF-16 units after the mark)
    bool wide_ = false;
    int codepage_ = 1252;
    reg_file_format format_ = REGFILE_REGEDIT4;
    size_t at_ = 0;      // where the next line begins
    size_t line_ = 0;    // the line that begins at at_
    size_t reading_line_ = 0; // the line being read, for errors
    bool in_key_ = false;
    bool names_only_ = false;
    uint32_t item_at_ = 0;
    size_t item_line_ = 0;
    std::u16string key_, name_, comment_;
    bool default_ = false;
    reg_value_data data_;
    std::string error_;
};
