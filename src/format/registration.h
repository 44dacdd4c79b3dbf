// What the registration stage writes, as data: one row per key or value, in
// the order of writing. The updater's stage walks this table with the registry
// calls; kvnupd reads the same rows to preview a run. Nothing here touches the
// platform, so both sides compose every key path and every datum alike.
#pragma once
#include <stddef.h>

// The enums are a byte each, and the rows are packed: the table lives in the
// updater's image.
enum reg_root : unsigned char { ROOT_CURRENT_USER, ROOT_LOCAL_MACHINE, ROOT_CLASSES_ROOT };

enum reg_how : unsigned char {
    // Create or open the key with the stage's own handle and keep it open for
    // the REG_SET_ON_KEY rows that follow; a failed creation fails the stage.
    REG_OPEN_KEY,
    // Set a value on the key the stage holds open; a failure closes it and
    // fails the stage. Not traced.
    REG_SET_ON_KEY,
    // Create or open the key and close it at once; a failure fails the stage.
    REG_KEY_ONLY,
    // write_string_value: a key of its own for this one value, a traced
    // failed set, and on_fail deciding whether the stage goes on.
    REG_WRITE_VALUE,
};

enum reg_fail : unsigned char { FAIL_STAGE, FAIL_IGNORED };

enum reg_data : unsigned char {
    DATA_NONE,           // key rows
    DATA_DWORD_ONE,      // REG_DWORD 1, least significant byte first
    DATA_FIXED,          // the row's text as it stands
    DATA_VERSION,
    DATA_COPYRIGHT,
    DATA_INSTALL_FOLDER,
    DATA_MAIN_PROGRAM,
    DATA_RELEASE,
    DATA_OPEN_COMMAND,   // "<main program>" "%1"
    DATA_COMPILE_COMMAND,// "<folder of the main program>\kvncmd.exe" "%1"
    DATA_ICON_TEXT,      // <main program>,0
};

struct reg_entry {
    reg_root root;
    const char *key;   // path below the root; %s are the product name, then the version text
    reg_how how;
    const char *value; // value name; NULL for the key's default value
    reg_data data;
    const char *text;  // DATA_FIXED only
    reg_fail on_fail;  // REG_WRITE_VALUE only; every other row fails the stage
} __attribute__((packed));

struct reg_args {
    const char *version;
    const char *install_folder;
    const char *main_program;
    const char *release;
};

extern const reg_entry registration_entries[];
extern const int registration_entry_count;

// The registry's type numbers, fixed by the platform's file formats.
enum { VALUE_TYPE_SZ = 1, VALUE_TYPE_DWORD = 4 };

// The work buffer of the stage. The longest text composed in it is the quoted
// Open command: a 255-character main program path plus two quotes, a space
// and "%1" in quotes.
enum { REGISTRATION_WORK_CHARS = 255 + 7 + 1 };

// Composes a row's key path. Returns 1, or 0 when it would not fit (nothing
// cut is ever handed on).
int compose_registration_key(const reg_entry *entry, const reg_args *args,
                             char *buf, size_t size);

// Composes a value row's data into buf and sets *type and *length (bytes,
// the NUL of a string included). Returns 1, or 0 when it would not fit.
int compose_registration_data(const reg_entry *entry, const reg_args *args,
                              char *buf, size_t size,
                              unsigned *type, unsigned *length);

const char *registration_root_name(reg_root root);

// The trees an update run writes into, whole: what a check of a run reads,
// and what the tests clear before one. The vendor's and WinZip's keys
// rather than the product's own, since a run makes them on the way.
struct update_tree {
    reg_root root;
    const char *key; // below the root
};
enum { UPDATE_TREE_COUNT = 5 };
extern const update_tree update_trees[UPDATE_TREE_COUNT];

