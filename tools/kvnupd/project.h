// update.toml, the project file that kvnupd make builds an update from: its
// code page, image, strings, settings and the folder of its preview,
// written once and kept under version control. It is TOML (read with
// toml++); texts are UTF-8 in the file and converted to the code page.
//
//   codepage = 1250                  # required: 1250, "cp1250" or "windows-1250"
//   image = "update-bare.exe"        # the bare image (default: the one of this kvnupd)
//   strings = "polish.txt"           # a SOURCE file; given, the update imports it
//   [settings]                       # Settings entries, in the order they stand
//   Colour = "żółty"
//   [defaults]                       # DefSettings entries, in the order they stand
//   Def_Language = "17"
//   [preview]
//   install-dir = 'C:\Program Files\Kelvane'
//   names = "kelvane-names.txt"      # the application's string names, one a line
//
// A fault is an error "FILE:LINE:COLUMN: what", the form editors and
// compilers use, naming a near key where there is one.
#pragma once
#include <string>
#include <vector>

#include "kvnupd.h"

// A project file holds at most this many bytes: every entry a trailer can
// take fits several times over, and toml++'s tree of it stays small (its
// memory is measured by the benchmarks, docs/benchmarks.md).
enum { PROJECT_MAX_SIZE = 256 * 1024 };

struct project {
    std::string file;   // the path as given, which messages name
    std::string folder; // where its relative paths start ("": the working folder)
    int codepage = 0;
    // Paths as written in the file (UTF-8); "" when not given. Each with
    // how a message about it begins: "update.toml:3:11: strings".
    std::string image, strings, names;
    std::string image_at, strings_at, names_at;
    std::string install_dir;         // as take_install_dir gives it
    std::vector<pack_entry> entries; // [settings] and [defaults], in the order they stand
    std::vector<std::string> warnings; // "FILE:LINE:COLUMN: what"
    std::vector<std::string> notes;    // how the install folder was mended
    // A line "# strings = ..." that names strings, when no strings = does:
    // the path it names and how a message about it begins.
    std::string commented_strings, commented_strings_at;
};

// The project's keys, one row each, in the order init's skeleton writes
// them: what the reader knows, init writes and the manual's table lists.
enum project_key_kind {
    KEY_CODEPAGE, // a number or a text naming a code page
    KEY_PATH,     // a file, relative to the project's folder
    KEY_FOLDER,   // the install folder, as Windows names it
    KEY_TABLE,    // a table of its own
    KEY_ENTRIES,  // a table's entries, NAME = "text" (name "")
};
struct project_key {
    const char *table; // "" for the top of the file
    const char *name;  // "" for the entries of a table
    project_key_kind kind;
    std::string project::*path, project::*at; // KEY_PATH: where the path and how messages name it go
    // init's lines for the key, its comments first; @CODEPAGE@ and @NAMED@
    // stand for the code page's number and its name with its languages.
    const char *skeleton;
};
extern const project_key project_keys[];
extern const size_t project_key_count;

// The folder of the preview when the project names none.
extern const char default_install_dir[];

// Parses a project file's text; file is its path as given. False with the
// error "FILE:LINE:COLUMN: what".
bool parse_project(const std::string &text, const std::string &file, project &out, std::string &error);

// Reads the file (at most PROJECT_MAX_SIZE bytes) and parses it.
bool read_project(const std::string &file, project &out, std::string &error);

// A path of the project as kvnupd opens it: a relative one from the
// project's folder, an absolute one as it is.
std::string project_path(const project &p, const std::string &path);
