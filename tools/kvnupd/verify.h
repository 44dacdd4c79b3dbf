// kvnupd verify: a registry export from each PC, held against the preview
// of the update. Each preview value in a key that the export covers (the
// key, or a key above it, is in the export: reg export writes a key with
// its whole tree) is the same, different or missing there; keys that no
// key of the export covers are not checked. Names compare as the registry
// compares them (case ignored, with its own case table), data as the
// registry holds it (regfile_reader.h).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "regfile_reader.h"
#include "report.h"

struct verify_options {
    std::string preview;
    std::vector<std::string> exports; // files, or folders of .reg files
    int codepage = 1252;
    bool codepage_given = false; // else the one the preview names, or 1252
    bool csv = false;
    std::string output = "-";
};

// The exit code when an export is not complete (1 and 2 keep their
// meanings: a file could not be read, a usage error).
enum { VERIFY_NOT_ALL_COMPLETE = 3 };

int run_verify(const verify_options &options, command_report &report);

// The preview, read once, kept as its own bytes and an index of offsets
// into them: a key a record of 12 bytes, a value one of 16.
class verify_preview {
public:
    // codepage: 0 to take the one the preview names (else 1252). False
    // with why when the bytes are no registry file, or name another code
    // page than a given one.
    bool read(std::string bytes, int codepage, std::string &why);
    int codepage() const { return codepage_; }
    bool codepage_named() const { return named_; } // the preview says which

    struct key_entry {
        uint32_t hash_low, hash_high; // of the name as the registry compares it
        uint32_t offset;              // of its first [KEY] line
        uint64_t hash() const { return (uint64_t)hash_high << 32 | hash_low; }
    };
    struct value_entry {
        uint32_t key_low, key_high; // the key's hash
        uint32_t name_hash;
        uint32_t offset;            // of the value's line (the last one, if given twice)
        uint64_t key() const { return (uint64_t)key_high << 32 | key_low; }
    };

    const std::string &bytes() const { return bytes_; }
    const std::vector<key_entry> &keys() const { return keys_; }     // by hash
    const std::vector<value_entry> &values() const { return values_; } // by key, name hash, offset
    uint64_t version_key() const { return version_key_; }

private:
    std::string bytes_;
    int codepage_ = 1252;
    bool named_ = false;
    std::vector<key_entry> keys_;
    std::vector<value_entry> values_;
    uint64_t version_key_ = 0;
};

// How one export compares.
struct verify_result {
    enum kind { COMPLETE, PARTIAL, NOT_UPDATED, NOTHING_CHECKED, UNREADABLE } outcome = UNREADABLE;
    size_t checked = 0, differing = 0, missing = 0;
    bool version_key_missing = false;
    std::vector<std::string> first;          // the first few that differ or are missing, in the preview's order
    size_t keys_not_checked = 0;
    size_t top_keys_not_checked = 0;            // of those, the keys with no key not checked above them
    std::vector<std::string> first_not_checked; // the first few of those
    std::string error;                       // UNREADABLE: why
};

// How many differences and keys a result names.
enum { VERIFY_FIRST_SHOWN = 3, VERIFY_KEYS_SHOWN = 5 };

verify_result verify_export(const verify_preview &preview, const std::string &bytes);

// The result as a line of text, and as a row of CSV (with its header),
// for the export as the user named it.
std::string verify_text_line(const std::string &name, const verify_result &r);
std::string verify_csv_header();
std::string verify_csv_row(const std::string &name, const verify_result &r);

// The name's key as the registry compares names, hashed: the same for two
// names the registry takes as one. (FNV-1a over the units upper-cased with
// the registry's table.)
uint64_t registry_name_hash(const std::u16string &name);
