// What the registry holds after a run's writes, in the order they were
// made, for a preview to print. Value names are matched as the registry
// matches them (ignoring case, with its own case table), so a second write
// of a name in other letters changes the value and keeps the first
// spelling; a name longer than the registry takes is refused.
#pragma once
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "regfile.h"
#include "registry_names.h"

// The registry takes value names of at most this many UTF-16 units.
enum { REGISTRY_MAX_VALUE_NAME = 16383 };

enum reg_write_result {
    REG_WRITE_NEW,       // a new value
    REG_WRITE_REPLACED,  // an existing value (same name ignoring case) took the data
    REG_WRITE_REFUSED,   // the registry refuses the name; nothing written
};

struct reg_model {
    explicit reg_model(int codepage) : codepage(codepage) {}

    struct item {
        enum { KEY, VALUE, COMMENT, WRITER } what;
        std::string key;
        bool has_name = false; // false: the key's default value
        std::string name;      // as first written
        unsigned type = 0;
        std::string data;
        std::string comment;
        size_t writer = 0; // WRITER: its index in writers
    };
    int codepage;
    std::vector<item> items;
    std::map<std::pair<std::string, std::u16string>, size_t> values; // (KEY, NAME) -> item

    // Lines written in their place by a function of their own: many
    // values kept more compactly than an item each.
    std::vector<std::function<void(reg_file &)>> writers;

    void key(const std::string &key);
    // The writer's lines go before item at (at the end by default).
    void lines(std::function<void(reg_file &)> writer, size_t at = SIZE_MAX);
    // Whether the key has the value (names compared as the registry does).
    bool has(const std::string &key, const char *name) const;
    void comment(const std::string &text);
    // name: nullptr or "" for the default value. When the write replaces a
    // value, *first_name receives the name as the registry keeps it.
    reg_write_result value(const std::string &key, const char *name, unsigned type, const std::string &data,
                           std::string *first_name = nullptr);
    // The REGEDIT4 file, every value as the registry will hold it.
    std::string render() const;
    // The same, handed to write in pieces of about a megabyte; false when
    // write refused one.
    bool render(const std::function<bool(const std::string &)> &write) const;
    // What rendering would count, found without writing anything.
    reg_file_counts survey() const;

private:
    bool render(reg_file &file) const;
};

// What the registry holds for a value name, or for a string's data (with
// its NUL), given through the ANSI calls and read back through them: the
// same bytes, unless they hold bytes that are no character of the code
// page (a lead byte with nothing after it, a pair or byte without a
// character) or a second spelling of one. registry_keeps tells whether it
// is the same without making it.
bool registry_keeps(std::string_view text, int codepage);
std::string registry_stored(std::string_view text, int codepage);

// Writes a value as the registry will hold it: its name, and a string's
// data, stored. Counts one held otherwise than given; false when the name
// went into a comment.
bool reg_file_stored_value(reg_file &file, const std::string &key, std::string_view name, unsigned type,
                           std::string_view data);

// The name's length as the registry counts it, in UTF-16 units.
size_t registry_name_units(const char *name, int codepage);
