// kvnupd's subcommands. Each returns the process exit code (exit_codes.h):
// KVNUPD_OK, KVNUPD_REFUSED when it refuses or a check fails (with a
// message on stderr); preview, make and verify have codes of their own.
// KVNUPD_USAGE is the command line's. Each says its warnings through the
// report it is given, which counts them for --warnings-as-errors.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "exit_codes.h"
#include "report.h"

struct source_file;

struct stf_build_options {
    std::string source;
    std::string output;
    std::string id;      // UTF-8, with escapes
    bool id_given = false;
    int codepage = 1252;
    bool codepage_given = false; // --codepage given: no warning for text beyond ASCII
    bool warnings_as_errors = false;
    bool codepage_in_project = false; // make: a fault names "codepage =", not --codepage
};
int run_stf_build(const stf_build_options &options, command_report &report);
// What stf build writes: the {STF2} bytes of options.source, its warnings
// said. parsed, when given, sees the source before it is let go.
bool build_stf_bytes(const stf_build_options &options, command_report &report, std::string &bytes,
                     std::string &error, const std::function<void(const source_file &)> &parsed = nullptr);

struct stf_dump_options {
    std::string file;
    std::string output = "-";
    int codepage = 1252;
    bool codepage_given = false; // --codepage given: no warning for text beyond ASCII
    bool warnings_as_errors = false;
};
int run_stf_dump(const stf_dump_options &options, command_report &report);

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
int run_pack(const pack_options &options, command_report &report);
// An entry with its texts in the code page, and how messages name it:
// where begins a message about it ("--setting \"A=1\"",
// "update.toml:7:1: settings.A"), shown names it within one.
struct pack_entry {
    int kind;
    std::string name, value;
    std::string where, shown;
};
// Why a name or value (part) in the code page cannot stand in a trailer,
// or "" when it can.
std::string trailer_text_fault(const std::string &text, const char *part);
// What pack writes: options.image with a trailer of the entries (the
// options' own entries are not read), its warnings said. replaced: the
// notes on a trailer the image carried, to say once the output is written.
bool pack_bytes(const pack_options &options, const std::vector<pack_entry> &entries, command_report &report,
                std::string &out, std::vector<std::string> &replaced, std::string &error);

struct inspect_options {
    std::string image;
    std::string output = "-";
    int codepage = 1252;
    bool codepage_given = false; // --codepage given: no warning for text beyond ASCII
    bool warnings_as_errors = false;
};
int run_inspect(const inspect_options &options, command_report &report);

struct preview_options {
    std::string image;
    std::string install_dir; // UTF-8, as Windows names the folder
    std::string stf;         // empty: no update.stf in the install folder
    bool zipdll_present = false;
    int codepage = 1252;
    bool codepage_given = false; // --codepage given: no warning for text beyond ASCII
    std::string output = "-";
    std::string prediction; // "": none; else the prediction's text form goes there too
    bool warnings_as_errors = false;
    bool in_project = false; // make: a fault names the project's keys (preview.install-dir, codepage =)
};
int run_preview(const preview_options &options, command_report &report);
// Where a preview goes once it is sure to be written: open is called when
// every warning is said and none stops it, write with its pieces, commit
// at the end; each false after a refusal (error set).
struct preview_output {
    std::function<bool(std::string &error)> open;
    std::function<bool(const std::string &piece, std::string &error)> write;
    std::function<bool(std::string &error)> commit;
};
// A preview in its steps, for preview and make. predict_run: the
// prediction of a run of an image's bytes in the folder (as
// take_install_dir gave it), with update.stf's bytes when options.stf names
// one (stf_too_large: they were past what a total length counts, and not
// read); it refers to stf's bytes, which must outlive it; every warning
// said; false when --warnings-as-errors stops it (said). write_preview:
// preview.reg from it, into output, then on stderr what the run will not
// do; the prediction's outcome, or 1 after a refusal (said).
struct run_prediction;
bool predict_run(const preview_options &options, command_report &report, const std::string &folder,
                 const std::string &image, const std::string &stf, bool stf_too_large, run_prediction &out);
int write_preview(const run_prediction &prediction, const preview_output &output);

// How a preview's second line begins: the code page follows, then how the
// run ends (verify reads this line alone for them).
#define PREVIEW_HEADER_PREFIX "kvnupd preview: code page "
// How the run ends, after "; ".
#define PREVIEW_HEADER_SUCCEEDS "the run succeeds"
#define PREVIEW_HEADER_INCOMPLETE "the run succeeds without its whole payload"
#define PREVIEW_HEADER_FAILS "the run fails"

struct make_options {
    std::string project = "update.toml";
    std::string output; // the folder; "" for "out" beside the project
    std::string prediction; // "": none; else the prediction's text form, written with the files
    bool warnings_as_errors = false;
};
// Builds update.stf, update.exe and preview.reg from a project file, all
// three or none; the exit code is preview's for the run it shows.
int run_make(const make_options &options, command_report &report);

struct init_options {
    std::string output = "update.toml";
    int codepage = 1252;
    bool codepage_given = false;
};
// Writes a starting project and a SOURCE skeleton beside it, never over a file.
int run_init(const init_options &options);

// The code page an update.toml names, for the commands that read what make
// wrote (--project); false with why when the project is refused.
bool project_codepage(const std::string &project, int &codepage, std::string &error);

// The whole command line: parses it and runs the subcommand (arguments in
// UTF-8 on every platform).
int kvnupd_main(int argc, char **argv);
