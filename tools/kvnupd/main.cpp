// kvnupd: builds and inspects Kelvane updates.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "kvnupd.h"

int refuse(const std::string &what)
{
    fprintf(stderr, "kvnupd: %s\n", what.c_str());
    return 1;
}

int main(int argc, char **argv)
{
    CLI::App app{ "kvnupd: builds and inspects Kelvane updates (update.stf and the trailer of update.exe)" };
    app.require_subcommand(1);
    int status = 0;

    CLI::App *stf = app.add_subcommand("stf", "Translation files ({STF2})");
    stf->require_subcommand(1);

    stf_build_options build;
    CLI::App *stf_build = stf->add_subcommand("build", "Write an {STF2} file from a UTF-8 SOURCE of NAME=VALUE lines "
                                                      "(# comments; escapes \\n \\r \\t \\\\ \\= \\xHH; \"#@id=XX\" sets the identifier)");
    stf_build->add_option("SOURCE", build.source, "UTF-8 text, one NAME=VALUE per line")->required();
    stf_build->add_option("-o,--output", build.output, "the file to write")->required();
    stf_build->add_option("--id", build.id, "translation identifier, at most two characters")
        ->each([&](const std::string &) { build.id_given = true; });
    stf_build->add_option("--codepage", build.codepage, "target ANSI code page")->capture_default_str();
    stf_build->callback([&] { status = run_stf_build(build); });

    std::string dump_file;
    int dump_codepage = 1252;
    CLI::App *stf_dump = stf->add_subcommand("dump", "Check an {STF2} file and print it in the SOURCE syntax");
    stf_dump->add_option("FILE", dump_file)->required();
    stf_dump->add_option("--codepage", dump_codepage, "the file's ANSI code page")->capture_default_str();
    stf_dump->callback([&] { status = run_stf_dump(dump_file, dump_codepage); });

    pack_options pack;
    std::vector<std::string> settings, defaults;
    CLI::App *pack_cmd = app.add_subcommand("pack", "Write IMAGE with a payload trailer (replacing one it carries)");
    pack_cmd->add_option("IMAGE", pack.image, "update.exe without or with a trailer")->required();
    pack_cmd->add_option("-o,--output", pack.output, "the file to write")->required();
    pack_cmd->add_flag("--import-translation", pack.import_translation, "ask the updater to import update.stf");
    CLI::Option *setting_opt = pack_cmd->add_option("--setting", settings, "NAME=VALUE for Settings (kind 0)");
    CLI::Option *default_opt = pack_cmd->add_option("--default", defaults, "NAME=VALUE for DefSettings (kind 1)");
    pack_cmd->add_flag("--no-settings", pack.no_settings, "settings flag 0: no entries and no zipdll.dll probe");
    pack_cmd->add_option("--codepage", pack.codepage, "target ANSI code page of names and values")->capture_default_str();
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
    inspect->add_option("IMAGE", inspect_image)->required();
    inspect->add_option("--codepage", inspect_codepage, "the texts' ANSI code page")->capture_default_str();
    inspect->callback([&] { status = run_inspect(inspect_image, inspect_codepage); });

    preview_options preview;
    std::string zipdll = "absent";
    CLI::App *preview_cmd = app.add_subcommand("preview", "Print, as a REGEDIT4 file, every value an update run of IMAGE would write");
    preview_cmd->add_option("IMAGE", preview.image)->required();
    preview_cmd->add_option("--install-dir", preview.install_dir, "the folder update.exe runs from, as Windows names it")->required();
    preview_cmd->add_option("--stf", preview.stf, "the update.stf that will lie in that folder");
    preview_cmd->add_option("--zipdll", zipdll, "whether zipdll.dll can be loaded there")
        ->check(CLI::IsMember({ "present", "absent" }))->capture_default_str();
    preview_cmd->callback([&] {
        preview.zipdll_present = zipdll == "present";
        status = run_preview(preview);
    });

    CLI11_PARSE(app, argc, argv);
    return status;
}
