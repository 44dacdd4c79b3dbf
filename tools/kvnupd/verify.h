// kvnupd verify: a registry export from each PC, held against the preview
// of the update. Each preview value in a key that the export covers (the
// key, or a key above it, is in the export: reg export writes a key with
// its whole tree) is the same, different or missing there; keys that no
// key of the export covers are not checked. Names compare as the registry
// compares them (case ignored, with its own case table: registry_names.h),
// data as the registry holds it (regfile_reader.h).
//
// In its parts: the preview's index (verify_preview.cpp), the comparison
// (verify_compare.cpp), the lines and rows (verify_report.cpp) and the
// command (verify.cpp).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "regfile_reader.h"
#include "registry_names.h"
#include "report.h"

struct verify_options {
    std::string preview;
    std::vector<std::string> exports; // files, or folders of .reg files
    bool registry = false;  // also this PC's registry, its user's product tree (Windows)
    bool detection = false; // a line only for what is complete, exit 0 either way
    std::string expect;     // a list of the PCs and users rolled out to, or ""
    int codepage = 1252;
    bool codepage_given = false; // else the one the preview names, or 1252
    bool csv = false;
    std::string output = "-";
};

// The command line has made sure that at most one of preview and exports
// is standard input ("-").
int run_verify(const verify_options &options, command_report &report);

// How the run that a preview shows ends, as its header line says.
enum preview_ending { ENDING_UNKNOWN, ENDING_SUCCEEDS, ENDING_INCOMPLETE, ENDING_FAILS };

// The preview, read once, kept as its own bytes and an index of them: each
// key once (at its first [KEY] line), each value once in its key (at its
// last line, as the registry keeps it), sorted as the registry compares
// names, with the names' units beside (no hash).
class verify_preview {
public:
    // codepage: 0 to take the one the preview names (else 1252). False
    // with why when the bytes are no registry file, or name another code
    // page than a given one.
    bool read(std::string bytes, int codepage, std::string &why);
    int codepage() const { return codepage_; }
    bool codepage_named() const { return named_; } // the header line says which
    // Its code-page text read as 1252, neither named nor given (also when
    // a line of it could not be read: it may be in another code page).
    bool codepage_assumed() const { return assumed_; }
    preview_ending ending() const { return ending_; }

    enum { NONE = SIZE_MAX };
    size_t key_count() const { return key_index_.entries().size(); }
    size_t value_count() const { return value_index_.entries().size(); }
    // The key of that name (its position, 0 to key_count() - 1), or NONE;
    // the keys whose names begin with a prefix, [first, last).
    size_t find_key(const std::u16string &name) const;
    std::pair<size_t, size_t> keys_with_prefix(const std::u16string &prefix) const;
    // A key's values are the positions [first, last), in name order.
    std::pair<size_t, size_t> values_of(size_t key) const;
    size_t find_value(size_t key, const std::u16string &name) const; // or NONE
    // The offsets of their lines, for a reader over bytes().
    uint32_t key_offset(size_t key) const;
    uint32_t value_offset(size_t value) const;
    size_t version_key() const { return version_key_; } // or NONE

    const std::string &bytes() const { return text_->bytes; }

private:
    // The preview's bytes, shared by copies (read once, never changed),
    // and what its lines are read in.
    struct text {
        std::string bytes;
        bool wide = false; // UTF-16LE, after a byte-order mark
        int codepage = 1252;
        // The name of the [KEY] line at offset (in units), as a view.
        registry_name key_at(uint32_t offset) const;
    };
    // Value names as read, one after another, and where each one's line
    // is: by id, in the order read.
    struct names {
        std::u16string units;
        std::vector<uint32_t> starts; // where each name begins, and the end
        std::vector<uint32_t> lines;  // the offset of each one's line
        std::u16string_view name(uint32_t id) const
        {
            return std::u16string_view(units).substr(starts[id], starts[id + 1] - starts[id]);
        }
        void add(const std::u16string &name, uint32_t line);
    };
    bool read_keys(std::string &why);
    bool read_values(std::string &why);

    std::shared_ptr<text> text_;
    int codepage_ = 1252;
    bool named_ = false;
    bool assumed_ = false;
    preview_ending ending_ = ENDING_UNKNOWN;
    std::shared_ptr<names> values_;
    // Keys by the offset of their first line: the id is the offset, the
    // name is read from the line when it is compared.
    registry_name_index key_index_{ nullptr }, value_index_{ nullptr };
    size_t version_key_ = NONE;
};

// How one export compares.
struct verify_result {
    enum kind { COMPLETE, PARTIAL, NOT_UPDATED, NOTHING_CHECKED, NO_EXPORT, UNREADABLE } outcome = UNREADABLE;
    size_t checked = 0, differing = 0, missing = 0;
    bool version_key_missing = false;
    std::vector<std::string> first;          // the first few that differ or are missing, in the preview's order
    size_t keys_not_checked = 0;
    size_t top_keys_not_checked = 0;            // of those, the keys with no key not checked above them
    std::vector<std::string> first_not_checked; // the first few of those
    // With exact: what the export holds in the preview's keys (and keys
    // below them) that the preview does not show, and the first few.
    size_t unexpected = 0;
    std::vector<std::string> first_unexpected;
    std::string error;                       // UNREADABLE: why; NO_EXPORT: the files looked for
};

// How many differences and keys a result names.
enum { VERIFY_FIRST_SHOWN = 3, VERIFY_KEYS_SHOWN = 5 };

// What verify reads a registry from, an item at a time: a file's keys and
// values, or the live registry's (registry_source.h). covered: the keys
// whose whole trees it holds even where they do not exist (the live
// registry's roots; none for a file, whose keys tell).
class registry_items {
public:
    enum item { END, KEY, VALUE, FAILED };
    virtual ~registry_items() = default;
    virtual item next() = 0;
    virtual const std::u16string &key() const = 0;      // KEY
    virtual const std::u16string &name() const = 0;     // VALUE ("" for the default)
    virtual const reg_value_data &data() const = 0;     // VALUE
    virtual std::string error() const = 0;              // FAILED
    virtual std::vector<std::u16string> covered() const { return {}; }
};

// The items of a registry file's bytes (kept by reference). False with why
// when they are no registry file.
std::unique_ptr<registry_items> file_items(const std::string &bytes, int codepage, std::string &why);

struct compare_options {
    bool exact = false;              // also count what the preview does not show
    size_t shown = VERIFY_FIRST_SHOWN; // how many of each kind are named
};

verify_result verify_items(const verify_preview &preview, registry_items &items,
                           const compare_options &options = compare_options());
// The same for an export's bytes.
verify_result verify_export(const verify_preview &preview, const std::string &bytes);

// "complete", "partial", "not updated", "not checked", "no export", "unreadable".
const char *verify_outcome_word(verify_result::kind outcome);
// The result as a line of text, and as a row of CSV (with its header),
// for the export as the user named it.
std::string verify_text_line(const std::string &name, const verify_result &r);
std::string verify_csv_header();
std::string verify_csv_row(const std::string &name, const verify_result &r);
