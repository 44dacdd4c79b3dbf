// kvnupd's subcommands. Each returns the process exit code: 0 on success,
// 1 when it refuses or a check fails (with a message on stderr); preview
// has codes of its own for what it predicts. 2 is the command line's:
// a usage error.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct stf_build_options {
    std::string source;
    std::string output;
    std::string id;      // UTF-8, with escapes
    bool id_given = false;
    int codepage = 1252;
    bool codepage_given = false; // --codepage given: no warning for text beyond ASCII
    bool warnings_as_errors = false;
};
int run_stf_build(const stf_build_options &options);

struct stf_dump_options {
    std::string file;
    std::string output = "-";
    int codepage = 1252;
    bool codepage_given = false; // --codepage given: no warning for text beyond ASCII
    bool warnings_as_errors = false;
};
int run_stf_dump(const stf_dump_options &options);

struct pack_options {
    std::string image;
    std::string output;
    bool import_translation = false;
    bool no_settings = false;
    bool strip_signature = false;
    std::vector<std::pair<int, std::string>> entries; // kind, NAME=VALUE (UTF-8), in the order given
    int codepage = 1252;
    bool codepage_given = false; // --codepage given: no warning for text beyond ASCII
    bool warnings_as_errors = false;
};
int run_pack(const pack_options &options);

struct inspect_options {
    std::string image;
    std::string output = "-";
    int codepage = 1252;
    bool codepage_given = false; // --codepage given: no warning for text beyond ASCII
    bool warnings_as_errors = false;
};
int run_inspect(const inspect_options &options);

struct preview_options {
    std::string image;
    std::string install_dir; // UTF-8, as Windows names the folder
    std::string stf;         // empty: no update.stf in the install folder
    bool zipdll_present = false;
    int codepage = 1252;
    bool codepage_given = false; // --codepage given: no warning for text beyond ASCII
    std::string output = "-";
    bool warnings_as_errors = false;
};
// What a preview's exit code says about the run it shows (1 and 2 keep
// their meanings: kvnupd refused, or the command line is wrong).
enum {
    PREVIEW_AS_SHOWN = 0,           // the run succeeds and applies its whole payload
    PREVIEW_RUN_FAILS = 3,          // the run fails: a warning and exit code -1
    PREVIEW_PAYLOAD_INCOMPLETE = 4, // the run succeeds, but not all of its payload is applied
};
int run_preview(const preview_options &options);

// The whole command line: parses it and runs the subcommand (arguments in
// UTF-8 on every platform).
int kvnupd_main(int argc, char **argv);

// Prints "kvnupd: what" on stderr and returns 1.
int refuse(const std::string &what);
// Prints "kvnupd: warning: what" on stderr: something the format allows but
// that is likely a mistake.
void warn(const std::string &what);
// Prints "kvnupd: what" on stderr: what a command did besides its output.
void note(const std::string &what);
// With --warnings-as-errors, a command that has warned writes nothing:
// true, with the refusal to print, when that is so.
bool stopped_by_warnings(bool warnings_as_errors, std::string &error);

// The default code page is a guess: text beyond ASCII read or written
// without a code page given is warned of, once a run, naming the code page
// assumed, so that --warnings-as-errors stops there. text: the bytes (or
// UTF-8) met; where: whose they are, as the warning names it. Nothing is
// said when codepage_given, or when text is ASCII.
void warn_if_codepage_assumed(bool codepage_given, int codepage, const std::string &where, std::string_view text);
