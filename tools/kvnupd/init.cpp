// kvnupd init: a starting project, update.toml with comments, and beside
// it the SOURCE skeleton it names; never written over a file.
#include <filesystem>

#include "codepage.h"
#include "files.h"
#include "kvnupd.h"
#include "project.h"

namespace fs = std::filesystem;

namespace {

const char skeleton_name[] = "strings.txt";

std::string starting_project(int codepage)
{
    const std::string named = codepage_named(codepage);
    return "# An update of Kelvane, described once: \"kvnupd make\" builds update.stf,\n"
           "# update.exe and preview.reg from it into the folder \"out\" beside this\n"
           "# file; \"bash scripts/try.sh update.toml\" tries it under Wine. Paths are\n"
           "# relative to this file; texts are UTF-8. The manual: docs/kvnupd.md.\n"
           "\n"
           "# The ANSI code page of the Windows that runs the update: "
           + named + ".\n"
                     "codepage = "
           + std::to_string(codepage)
           + "\n"
             "\n"
             "# The bare image to pack; without it, the update-bare.exe of this\n"
             "# kvnupd's release (beside kvnupd) or build.\n"
             "# image = \"update-bare.exe\"\n"
             "\n"
             "# The strings the update imports (NAME=VALUE lines, the SOURCE syntax);\n"
             "# leave the line out for an update without update.stf.\n"
             "strings = \""
           + skeleton_name
           + "\"\n"
             "\n"
             "# Entries written to Settings, in the order they stand.\n"
             "[settings]\n"
             "# Colour = \"blue\"\n"
             "\n"
             "# Entries written to DefSettings, in the order they stand.\n"
             "[defaults]\n"
             "# Def_Language = \"2\"\n"
             "\n"
             "[preview]\n"
             "# The folder the preview and the try run the update in. In single\n"
             "# quotes a backslash is itself.\n"
             "install-dir = '"
           + default_install_dir
           + "'\n"
             "# The application's string names, one a line: a string not among\n"
             "# them is warned of.\n"
             "# names = \"kelvane-names.txt\"\n";
}

std::string skeleton(int codepage)
{
    return "# The update's strings, one NAME=VALUE a line, in UTF-8; kvnupd make\n"
           "# converts them to code page "
           + codepage_named(codepage)
           + ".\n"
             "# Lines starting with # are comments. In a name or a value, write \\\\ for\n"
             "# a backslash, \\n for a line break, \\= for an = in a name.\n"
             "# The translation's identifier, two letters, goes on a line of its own\n"
             "# that starts with \"#@id=\" (such as #@id=PL). kvnupd make warns until\n"
             "# this file has an identifier and a string.\n";
}

} // namespace

int run_init(const init_options &o)
{
    if (!codepage_known(o.codepage))
        return refuse(unknown_codepage(o.codepage));
    if (o.output == "-")
        return refuse("-o -: init writes files, update.toml and the " + std::string(skeleton_name)
                      + " beside it; give a file name");
    const std::string strings = (fs::u8path(o.output).parent_path() / skeleton_name).u8string();
    for (const std::string &path : { o.output, strings }) {
        std::error_code unknown;
        if (fs::exists(fs::symlink_status(fs::u8path(path), unknown)))
            return refuse(path + ": is there already; init never writes over a file (give -o another name, or "
                                 "edit what is there)");
    }
    output_file project_out, strings_out;
    std::string error;
    if (!project_out.open(o.output, {}, error) || !project_out.write(starting_project(o.codepage), error)
        || !strings_out.open(strings, {}, error) || !strings_out.write(skeleton(o.codepage), error)
        || !commit_together({ &project_out, &strings_out }, {}, error))
        return refuse(error);
    note("wrote " + o.output + " and " + strings + ": fill them in, then run kvnupd make");
    return 0;
}
