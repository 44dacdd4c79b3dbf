// kvnupd: builds and inspects Kelvane updates.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "command_line.h"
#include "files.h"
#include "format/product.h"
#include "kvnupd.h"

#if defined(_WIN32)
#include <windows.h>
#endif

int refuse(const std::string &what)
{
    fprintf(stderr, "kvnupd: %s\n", what.c_str());
    return 1;
}

void warn(const std::string &what)
{
    fprintf(stderr, "kvnupd: warning: %s\n", what.c_str());
}

void note(const std::string &what)
{
    fprintf(stderr, "kvnupd: %s\n", what.c_str());
}

static const char exit_codes[] = "Exit codes: 0 success; 1 an input refused or a check failed (the reason on stderr); "
                                 "2 a usage error.";

static int kvnupd_main(int argc, char **argv)
{
    prepare_standard_streams();
    CLI::App app{ "kvnupd: builds and inspects Kelvane updates (update.stf and the trailer of update.exe)", "kvnupd" };
    app.formatter(std::make_shared<usage_formatter>());
    app.set_version_flag("--version", "kvnupd " KVNUPD_VERSION " (for the Kelvane " VERSION_TEXT " updater of " RELEASE_TEXT ")");
    app.require_subcommand(1);
    app.footer("Exit codes: 0 success; 1 an input refused or a check failed (the reason on stderr); 2 a usage error; "
               "preview also 3 and 4 for a run that fails or does not apply its whole payload (see kvnupd preview "
               "--help). Every message starts with \"kvnupd:\" and goes to stderr.");
    int status = 0;

    CLI::App *stf = app.add_subcommand("stf", "Translation files ({STF2})");
    stf->require_subcommand(1);
    stf->footer(exit_codes);

    stf_build_options build;
    CLI::App *stf_build = stf->add_subcommand("build", "Write an {STF2} file from a UTF-8 SOURCE of NAME=VALUE lines "
                                                      "(# comments; escapes \\n \\r \\t \\\\ \\= \\xHH; \"#@id=XX\" sets the identifier)");
    stf_build->footer("Write \\\\ for a backslash: C:\\\\Kelvane. " + std::string(exit_codes));
    stf_build->add_option("SOURCE", build.source, "UTF-8 text, one NAME=VALUE per line; - for standard input")->required();
    stf_build->add_option("-o,--output", build.output, "the file to write; - for standard output")->required()->type_name("FILE");
    stf_build->add_option("--id", build.id, "translation identifier, at most two characters")
        ->each([&](const std::string &) { build.id_given = true; })->type_name("XX");
    stf_build->add_option("--codepage", build.codepage, "target ANSI code page")->capture_default_str()->type_name("N");
    stf_build->callback([&] { status = run_stf_build(build); });

    std::string dump_file;
    int dump_codepage = 1252;
    CLI::App *stf_dump = stf->add_subcommand("dump", "Check an {STF2} file and print it in the SOURCE syntax");
    stf_dump->footer(exit_codes);
    stf_dump->add_option("FILE", dump_file)->required();
    std::string dump_output = "-";
    stf_dump->add_option("--codepage", dump_codepage, "the file's ANSI code page")->capture_default_str()->type_name("N");
    stf_dump->add_option("-o,--output", dump_output, "the file to write; - for standard output")->capture_default_str()->type_name("FILE");
    stf_dump->callback([&] { status = run_stf_dump(dump_file, dump_codepage, dump_output); });

    pack_options pack;
    std::vector<std::string> settings, defaults;
    CLI::App *pack_cmd = app.add_subcommand("pack", "Write IMAGE with a payload trailer (replacing one it carries)");
    pack_cmd->footer("NAME=VALUE takes the escapes of SOURCE lines (\\n \\r \\t \\\\ \\= \\xHH): write \\\\ for a "
                     "backslash. " + std::string(exit_codes));
    pack_cmd->add_option("IMAGE", pack.image, "update.exe without or with a trailer")->required();
    pack_cmd->add_option("-o,--output", pack.output, "the file to write (with IMAGE's permissions); - for standard output")->required()->type_name("FILE");
    pack_cmd->add_flag("--import-translation", pack.import_translation, "ask the updater to import update.stf");
    CLI::Option *setting_opt = pack_cmd->add_option("--setting", settings, "NAME=VALUE for Settings (kind 0)")->type_name("NAME=VALUE");
    CLI::Option *default_opt = pack_cmd->add_option("--default", defaults, "NAME=VALUE for DefSettings (kind 1)")->type_name("NAME=VALUE");
    pack_cmd->add_flag("--no-settings", pack.no_settings, "settings flag 0: no entries and no zipdll.dll probe");
    pack_cmd->add_option("--codepage", pack.codepage, "target ANSI code page of names and values")->capture_default_str()->type_name("N");
    pack_cmd->add_flag("--strip-signature", pack.strip_signature,
                       "remove IMAGE's Authenticode signature (sign the packed image afterwards)");
    pack_cmd->callback([&] {
        // Entries keep the order of the command line across both options.
        size_t s = 0, d = 0;
        for (CLI::Option *opt : pack_cmd->parse_order()) {
            if (opt == setting_opt)
                pack.entries.push_back({ 0, settings[s++] });
            else if (opt == default_opt)
                pack.entries.push_back({ 1, defaults[d++] });
        }
        status = run_pack(pack);
    });

    std::string inspect_image;
    int inspect_codepage = 1252;
    CLI::App *inspect = app.add_subcommand("inspect", "Show the trailer the updater would find in IMAGE");
    inspect->footer("Texts are shown in the escapes of SOURCE lines (a backslash as \\\\). " + std::string(exit_codes));
    inspect->add_option("IMAGE", inspect_image)->required();
    std::string inspect_output = "-";
    inspect->add_option("--codepage", inspect_codepage, "the texts' ANSI code page")->capture_default_str()->type_name("N");
    inspect->add_option("-o,--output", inspect_output, "the file to write; - for standard output")->capture_default_str()->type_name("FILE");
    inspect->callback([&] { status = run_inspect(inspect_image, inspect_codepage, inspect_output); });

    preview_options preview;
    std::string zipdll = "absent";
    CLI::App *preview_cmd = app.add_subcommand("preview", "Print, as a REGEDIT4 file, every value an update run of IMAGE would write");
    preview_cmd->add_option("IMAGE", preview.image)->required();
    preview_cmd->footer("Exit codes: 0 the run succeeds and applies its whole payload; 3 the run fails (the updater "
                        "warns and exits with -1); 4 the run succeeds but not all of its payload is applied (no "
                        "trailer, a rejected update.stf, a write the registry refuses); 1 a file cannot be read or "
                        "written, or an input is refused; 2 a usage error. The reasons are on stderr; the preview "
                        "is written for 0, 3 and 4.");
    preview_cmd->add_option("--install-dir", preview.install_dir, "the folder update.exe runs from, as Windows names it")->required()->type_name("FOLDER");
    preview_cmd->add_option("--codepage", preview.codepage, "the ANSI code page of the Windows that runs the update")->capture_default_str()->type_name("N");
    preview_cmd->add_option("-o,--output", preview.output, "the file to write; - for standard output")->capture_default_str()->type_name("FILE");
    preview_cmd->add_option("--stf", preview.stf, "the update.stf that will lie in that folder")->type_name("FILE");
    preview_cmd->add_option("--zipdll", zipdll, "whether zipdll.dll can be loaded there")
        ->check(CLI::IsMember({ "present", "absent" }))->capture_default_str();
    preview_cmd->callback([&] {
        preview.zipdll_present = zipdll == "present";
        status = run_preview(preview);
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return report_parse_error(app, e, argc, argv);
    }
    std::string error;
    if (!finish_standard_output(error) && status == 0)
        status = refuse(error);
    return status;
}

#if defined(_WIN32)
// Arguments arrive as UTF-16 and are handed on as UTF-8, as on Linux: the
// ANSI code page could not hold every folder and text.
int wmain(int argc, wchar_t **wargv)
{
    std::vector<std::string> args;
    std::vector<char *> argv;
    for (int i = 0; i < argc; i++) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, NULL, 0, NULL, NULL);
        std::string arg(n > 0 ? (size_t)n : 1, '\0');
        if (n > 0)
            WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, &arg[0], n, NULL, NULL);
        arg.resize(arg.size() - 1);
        args.push_back(arg);
    }
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return kvnupd_main(argc, argv.data());
}
#else
int main(int argc, char **argv)
{
    return kvnupd_main(argc, argv);
}
#endif
