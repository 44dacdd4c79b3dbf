// kvnupd's subcommands on the command line: each declares its arguments
// and options and hands them to its run_* function.
#include <algorithm>
#include <exception>
#include <memory>
#include <new>

#include "codepage.h"
#include "command_line.h"
#include "files.h"
#include "format/product.h"
#include "kvnupd.h"
#include "usage_errors.h"
#include "run_update.h"
#include "verify.h"

namespace {

// Exit codes as the help says them, their numbers from exit_codes.h.
std::string code(int number)
{
    return std::to_string(number);
}

const std::string exit_codes = "Exit codes: " + code(KVNUPD_OK) + " success; " + code(KVNUPD_REFUSED)
                               + " an input refused or a check failed (the reason on stderr); " + code(KVNUPD_USAGE)
                               + " a usage error.";

// The options several subcommands take, each with one help text.
// given: whether --codepage was on the command line; without it the
// default is a guess, and text beyond ASCII is warned of.
CLI::Option *add_codepage_option(CLI::App *command, int &codepage, bool &given)
{
    return command->add_option("--codepage", codepage, "the ANSI code page of the Windows that runs the update ("
                                                           + known_codepages_text() + "); without it 1252, with a "
                                                           "warning for text beyond ASCII")
        ->capture_default_str()
        ->type_name("N")
        ->each([&given](const std::string &) { given = true; })
        ->transform(CLI::Validator(
            [](std::string &text) {
                int number = 0;
                std::string why = read_codepage_text(text, number);
                if (why.empty())
                    text = std::to_string(number);
                return why;
            },
            ""));
}

// A path that is empty (an unset variable) names no file: refused, never
// taken as "not given".
const CLI::Validator a_path([](std::string &path) { return path.empty() ? std::string("an empty path") : std::string(); },
                            "");

// The commands that read what make wrote take the project's code page, so
// that a check cannot use another one: --project or --codepage, not both.
void add_project_option(CLI::App *command, std::string &project, CLI::Option *codepage)
{
    command->add_option("--project", project, "the update.toml the files were made from: its code page, "
                                              "in place of --codepage")
        ->type_name("FILE")
        ->check(a_path)
        ->excludes(codepage);
}

// The project's code page into codepage, when one is given (it is then
// given as --codepage gives it); false with
// the refusal's exit code in status.
bool take_project(const std::string &project, int &codepage, bool &codepage_given, int &status)
{
    std::string error;
    if (project.empty())
        return true;
    if (project_codepage(project, codepage, error)) {
        codepage_given = true;
        return true;
    }
    status = refuse(error);
    return false;
}

// For a build that must not pass with a likely mistake in it (a release
// in CI), as compilers' -Werror.
void add_warnings_option(CLI::App *command, bool &warnings_as_errors)
{
    command->add_flag("--warnings-as-errors", warnings_as_errors,
                      "a warning is an error: exit with 1 and write nothing");
}

// What a run does, for a script (the try command): the prediction's text
// form, documented in the manual and in prediction.h.
void add_prediction_option(CLI::App *command, std::string &prediction)
{
    command->add_option("--prediction", prediction, "also write what a run does, in a form for scripts")
        ->type_name("FILE")
        ->check(a_path);
}

enum output_default { OUTPUT_REQUIRED, OUTPUT_STANDARD };

void add_output_option(CLI::App *command, std::string &output, output_default given)
{
    CLI::Option *option = command->add_option("-o,--output", output, "the file to write; - for standard output")
                              ->type_name("FILE")
                              ->check(a_path);
    if (given == OUTPUT_REQUIRED) {
        option->required();
    } else {
        output = "-";
        option->capture_default_str();
    }
}

void add_stf_build(CLI::App *stf, int &status)
{
    auto o = std::make_shared<stf_build_options>();
    CLI::App *command = stf->add_subcommand("build", "Write an {STF2} file from a UTF-8 SOURCE of NAME=VALUE lines "
                                                     "(# comments; escapes \\n \\r \\t \\\\ \\= \\xHH; \"#@id=XX\" "
                                                     "sets the identifier)");
    command->footer("Write \\\\ for a backslash: C:\\\\Kelvane. " + exit_codes);
    command->add_option("SOURCE", o->source, "UTF-8 text, one NAME=VALUE per line; - for standard input")
        ->required()
        ->type_name("")
        ->check(a_path);
    add_output_option(command, o->output, OUTPUT_REQUIRED);
    command->add_option("--id", o->id, "translation identifier, at most two characters")
        ->each([o](const std::string &) { o->id_given = true; })
        ->type_name("XX");
    add_codepage_option(command, o->codepage, o->codepage_given);
    add_warnings_option(command, o->warnings_as_errors);
    command->callback([o, &status] {
        command_report report;
        status = run_stf_build(*o, report);
    });
}

void add_stf_dump(CLI::App *stf, int &status)
{
    struct given {
        stf_dump_options dump;
        std::string project;
    };
    auto o = std::make_shared<given>();
    CLI::App *command = stf->add_subcommand("dump", "Check an {STF2} file and print it in the SOURCE syntax");
    command->footer(exit_codes);
    command->add_option("FILE", o->dump.file, "the {STF2} file, such as update.stf; - for standard input")
        ->required()
        ->type_name("")
        ->check(a_path);
    add_project_option(command, o->project, add_codepage_option(command, o->dump.codepage, o->dump.codepage_given));
    add_output_option(command, o->dump.output, OUTPUT_STANDARD);
    add_warnings_option(command, o->dump.warnings_as_errors);
    command->callback([o, &status] {
        command_report report;
        if (take_project(o->project, o->dump.codepage, o->dump.codepage_given, status))
            status = run_stf_dump(o->dump, report);
    });
}

void add_pack(CLI::App &app, int &status)
{
    struct given {
        pack_options pack;
        std::vector<std::string> settings, defaults;
    };
    auto o = std::make_shared<given>();
    CLI::App *command = app.add_subcommand("pack", "Write IMAGE with a payload trailer (replacing one it carries)");
    command->footer("The output's permissions are those of a new file (0666 less the umask), or its own when it "
                    "exists already; never IMAGE's. NAME=VALUE takes the escapes of SOURCE lines (\\n \\r \\t "
                    "\\\\ \\= \\xHH): write \\\\ for a backslash. " + exit_codes);
    command->add_option("IMAGE", o->pack.image, "update.exe without or with a trailer (update-bare.exe as released); - "
                                                "for standard input")
        ->required()
        ->type_name("")
        ->check(a_path);
    add_output_option(command, o->pack.output, OUTPUT_REQUIRED);
    command->add_flag("--import-translation", o->pack.import_translation, "ask the updater to import " TRANSLATION_FILE_NAME);
    CLI::Option *setting = command->add_option("--setting", o->settings, "NAME=VALUE for " SETTINGS_SUBKEY " (kind 0)")
                               ->type_name("NAME=VALUE")
                               ->allow_extra_args(false); // one value each time: never IMAGE
    CLI::Option *fallback = command->add_option("--default", o->defaults,
                                                "NAME=VALUE for " DEFAULT_SETTINGS_SUBKEY " (kind 1)")
                                ->type_name("NAME=VALUE")
                                ->allow_extra_args(false);
    command->add_flag("--no-settings", o->pack.no_settings, "settings flag 0: no entries and no " ARCHIVE_LIBRARY_NAME " probe");
    add_codepage_option(command, o->pack.codepage, o->pack.codepage_given);
    command->add_flag("--strip-signature", o->pack.strip_signature,
                      "remove IMAGE's Authenticode signature (sign the packed image afterwards)");
    add_warnings_option(command, o->pack.warnings_as_errors);
    command->callback([o, command, setting, fallback, &status] {
        // Entries keep the order of the command line across both options.
        size_t s = 0, d = 0;
        for (CLI::Option *option : command->parse_order()) {
            if (option == setting)
                o->pack.entries.push_back({ 0, o->settings[s++] });
            else if (option == fallback)
                o->pack.entries.push_back({ 1, o->defaults[d++] });
        }
        command_report report;
        status = run_pack(o->pack, report);
    });
}

void add_inspect(CLI::App &app, int &status)
{
    struct given {
        inspect_options inspect;
        std::string project;
    };
    auto o = std::make_shared<given>();
    CLI::App *command = app.add_subcommand("inspect", "Show the trailer the updater would find in IMAGE");
    command->footer("Texts are shown in the escapes of SOURCE lines (a backslash as \\\\). Exit codes: " + code(KVNUPD_OK)
                    + " a trailer found and read whole; " + code(KVNUPD_REFUSED) + " no trailer would be found, or "
                    "the trailer is cut short (the report is still written, the reason on stderr), or an input is "
                    "refused, such as an image cut short (nothing is written); " + code(KVNUPD_USAGE)
                    + " a usage error.");
    command->add_option("IMAGE", o->inspect.image, "update.exe, packed or signed; - for standard input")
        ->required()
        ->type_name("")
        ->check(a_path);
    add_project_option(command, o->project,
                       add_codepage_option(command, o->inspect.codepage, o->inspect.codepage_given));
    add_output_option(command, o->inspect.output, OUTPUT_STANDARD);
    add_warnings_option(command, o->inspect.warnings_as_errors);
    command->callback([o, &status] {
        command_report report;
        if (take_project(o->project, o->inspect.codepage, o->inspect.codepage_given, status))
            status = run_inspect(o->inspect, report);
    });
}

void add_preview(CLI::App &app, int &status)
{
    struct given {
        preview_options preview;
        std::string zipdll = "absent";
        std::string project;
    };
    auto o = std::make_shared<given>();
    CLI::App *command = app.add_subcommand("preview", "Print, as a REGEDIT4 file, every value an update run of IMAGE "
                                                      "would write");
    command->add_option("IMAGE", o->preview.image, "update.exe with its trailer; - for standard input")
        ->required()
        ->type_name("")
        ->check(a_path);
    command->footer("Exit codes: " + code(PREVIEW_AS_SHOWN) + " the run succeeds and applies its whole payload; "
                    + code(PREVIEW_RUN_FAILS) + " the run fails (the updater warns and exits with -1); "
                    + code(PREVIEW_PAYLOAD_INCOMPLETE) + " the run succeeds but not all of its payload is applied (no "
                    "trailer, a rejected update.stf, an update.stf the trailer does not import, a write the registry "
                    "refuses); " + code(KVNUPD_REFUSED) + " a file cannot be read or written, or an input is refused; "
                    + code(KVNUPD_USAGE) + " a usage error. The reasons are on stderr; the preview is written for "
                    + code(PREVIEW_AS_SHOWN) + ", " + code(PREVIEW_RUN_FAILS) + " and " + code(PREVIEW_PAYLOAD_INCOMPLETE)
                    + ".");
    command->add_option("--install-dir", o->preview.install_dir, "the folder update.exe runs from, as Windows names it")
        ->required()
        ->type_name("FOLDER");
    add_project_option(command, o->project,
                       add_codepage_option(command, o->preview.codepage, o->preview.codepage_given));
    add_output_option(command, o->preview.output, OUTPUT_STANDARD);
    command->add_option("--stf", o->preview.stf, "the " TRANSLATION_FILE_NAME " that will lie in that folder")
        ->type_name("FILE")
        ->check(a_path);
    command->add_option("--zipdll", o->zipdll, "whether " ARCHIVE_LIBRARY_NAME " can be loaded there")
        ->check(CLI::IsMember({ "present", "absent" }).description(""))
        ->type_name("{present,absent}")
        ->capture_default_str();
    add_prediction_option(command, o->preview.prediction);
    add_warnings_option(command, o->preview.warnings_as_errors);
    command->callback([o, &status] {
        o->preview.zipdll_present = o->zipdll == "present";
        command_report report;
        if (take_project(o->project, o->preview.codepage, o->preview.codepage_given, status))
            status = run_preview(o->preview, report);
    });
}

void add_verify(CLI::App &app, int &status)
{
    struct given {
        verify_options verify;
        std::string format = "text";
    };
    auto o = std::make_shared<given>();
    CLI::App *command = app.add_subcommand("verify", "Check registry exports made on PCs against the update's preview: "
                                                     "one line each, complete, partial or not updated");
    command->footer("An EXPORT is what reg export wrote on a PC (\"Windows Registry Editor Version 5.00\", UTF-16) "
                    "or a REGEDIT4 file, or a folder of such .reg files. Keys that an export does not hold, nor a key "
                    "above them, are named as not checked. PREVIEW names its code page; give --codepage only for "
                    "one that does not. Exit codes: " + code(KVNUPD_OK) + " every export is complete; "
                    + code(VERIFY_NOT_ALL_COMPLETE) + " an export is partial, not updated or not checked; "
                    + code(VERIFY_NO_EXPORT) + " a PC or user of --expect has no export; " + code(KVNUPD_REFUSED)
                    + " a file cannot be read (named on stderr; the others are still checked) or written; "
                    + code(KVNUPD_USAGE) + " a usage error. With --detection, " + code(KVNUPD_OK)
                    + " whether complete or not: a line on standard output says complete.");
    command->add_option("PREVIEW", o->verify.preview, "what kvnupd preview wrote for the update")->required()->check(a_path);
    command->add_option("EXPORT", o->verify.exports, "a registry export of a PC, or a folder of them")->check(a_path);
    CLI::Option *registry = command->add_flag("--registry", o->verify.registry,
                                              "also this PC's registry: the product tree of the user who runs it "
                                              "(kvnupd.exe, on Windows)");
    command->add_flag("--detection", o->verify.detection,
                      "as a deployment tool's detection rule reads it: a line only for what is complete, exit code 0 "
                      "either way")
        ->needs(registry);
    command->add_option("--expect", o->verify.expect, "the PCs (or PC-user pairs) rolled out to, one a line: those with "
                                                      "no export get a line of their own")
        ->type_name("FILE")
        ->check(a_path);
    add_codepage_option(command, o->verify.codepage, o->verify.codepage_given);
    command->add_option("--format", o->format, "text: a line per export; csv: a table with a header row")
        ->check(CLI::IsMember({ "text", "csv" }))
        ->capture_default_str();
    add_output_option(command, o->verify.output, OUTPUT_STANDARD);
    command->callback([o, &status] {
        o->verify.csv = o->format == "csv";
        command_report report;
        if (o->verify.exports.empty() && !o->verify.registry && o->verify.expect.empty())
            throw CLI::RequiredError("EXPORT (or --registry)");
        if (std::count(o->verify.exports.begin(), o->verify.exports.end(), "-") + (o->verify.preview == "-") > 1)
            throw CLI::ValidationError("only one of PREVIEW and the EXPORTs can be standard input (-)");
        status = run_verify(o->verify, report);
    });
}

void add_run_update(CLI::App &app, int &status)
{
    CLI::App *command = app.add_subcommand("run-update", "Run update.exe DoUpdate from Kelvane's folder on this PC "
                                                         "(kvnupd.exe, on Windows), as Kelvane starts it");
    command->footer("Kelvane's folder is the Path of its App Paths entry (the 64-bit view, then the 32-bit one), "
                    "else Kelvane in either Program Files folder: the first that holds update.exe. Every name is "
                    "taken in Unicode, so a folder named in any language is found. Exit codes: update.exe's own ("
                    + code(0) + " applied, -1 failed, -2 not an update run); " + code(KVNUPD_REFUSED)
                    + " no update.exe found, or it could not be started (the reason on stderr); "
                    + code(KVNUPD_USAGE) + " a usage error.");
    command->callback([&status] { status = run_update_command(); });
}

void add_make(CLI::App &app, int &status)
{
    auto o = std::make_shared<make_options>();
    CLI::App *command = app.add_subcommand("make", "Build update.stf, update.exe and preview.reg from a project "
                                                   "file, all three or none");
    command->footer("PROJECT names the code page once, the image, the strings, the settings and the folder of the "
                    "preview (see kvnupd init and the manual). The files are what stf build, pack and preview "
                    "write for the same inputs; on any error DIR is left as it was. Exit codes: " + code(KVNUPD_OK)
                    + " success; " + code(KVNUPD_REFUSED) + " an input refused (the reason on stderr, as "
                    "FILE:LINE:COLUMN for the project); " + code(KVNUPD_USAGE) + " a usage error; "
                    + code(PREVIEW_RUN_FAILS) + " and " + code(PREVIEW_PAYLOAD_INCOMPLETE)
                    + " as preview's, with the files written.");
    command->add_option("PROJECT", o->project, "the project file (default: update.toml in the working folder)")
        ->type_name("")
        ->check(a_path);
    command->add_option("-o,--output", o->output, "the folder to write to (default: out beside PROJECT)")
        ->type_name("DIR")
        ->check(a_path)
        ->check(CLI::Validator([](std::string &dir) { return dir == "-" ? std::string("make writes files into a "
                                                                                       "folder, not to standard "
                                                                                       "output")
                                                                         : std::string(); },
                               ""));
    add_prediction_option(command, o->prediction);
    add_warnings_option(command, o->warnings_as_errors);
    command->callback([o, &status] {
        command_report report;
        status = run_make(*o, report);
    });
}

void add_init(CLI::App &app, int &status)
{
    auto o = std::make_shared<init_options>();
    CLI::App *command = app.add_subcommand("init", "Write a starting project file and the SOURCE skeleton it "
                                                   "names, strings.txt beside it");
    command->footer("Neither file is written over: init refuses when one is there. " + exit_codes);
    add_codepage_option(command, o->codepage, o->codepage_given);
    command->add_option("-o,--output", o->output, "the project file to write")
        ->type_name("FILE")
        ->check(a_path)
        ->capture_default_str();
    command->callback([o, &status] { status = run_init(*o); });
}

} // namespace

int kvnupd_main(int argc, char **argv)
{
    prepare_standard_streams();
    CLI::App app{ "kvnupd: builds and inspects Kelvane updates (update.stf and the trailer of update.exe)", "kvnupd" };
    app.formatter(std::make_shared<usage_formatter>());
    app.set_version_flag("--version", "kvnupd " KVNUPD_VERSION " (for the " PRODUCT_NAME " " VERSION_TEXT
                                      " updater of " RELEASE_TEXT ")");
    app.require_subcommand(1);
    app.footer("Exit codes: " + code(KVNUPD_OK) + " success; " + code(KVNUPD_REFUSED)
               + " an input refused or a check failed (the reason on stderr); " + code(KVNUPD_USAGE)
               + " a usage error; preview and make also " + code(PREVIEW_RUN_FAILS) + " and "
               + code(PREVIEW_PAYLOAD_INCOMPLETE) + " for a run that fails or does not apply its whole payload (see "
               "kvnupd preview --help), verify " + code(VERIFY_NOT_ALL_COMPLETE)
               + " for an export that is not complete. Every message starts with \"kvnupd:\" and goes to stderr.");
    int status = 0;
    CLI::App *stf = app.add_subcommand("stf", "Translation files ({STF2})");
    stf->require_subcommand(1);
    stf->footer(exit_codes);
    add_stf_build(stf, status);
    add_stf_dump(stf, status);
    add_pack(app, status);
    add_inspect(app, status);
    add_preview(app, status);
    add_verify(app, status);
    add_run_update(app, status);
    add_make(app, status);
    add_init(app, status);

    // The subcommands run inside parse. No path ends in an uncaught
    // exception: running out of memory, or anything else thrown, is a
    // refusal like any other (an output being written is removed as its
    // owner unwinds).
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return report_parse_error(app, e, argc, argv);
    } catch (const std::bad_alloc &) {
        return refuse("out of memory: the input is too large for the memory this process may use");
    } catch (const std::exception &e) {
        return refuse(std::string("internal error: ") + e.what());
    }
    std::string error;
    if (!finish_standard_output(error) && status == 0)
        status = refuse(error);
    return status;
}
