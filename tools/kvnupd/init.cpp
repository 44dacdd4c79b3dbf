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

std::string replaced_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The project's keys in their order, each with its comments; a blank line
// before each key of the top but the first.
std::string starting_project(int codepage)
{
    std::string out = "# An update of Kelvane, described once: \"kvnupd make\" builds update.stf,\n"
                      "# update.exe and preview.reg from it into the folder \"out\" beside this\n"
                      "# file; \"bash scripts/try.sh update.toml\" tries it under Wine. Paths are\n"
                      "# relative to this file; texts are UTF-8. The manual: docs/kvnupd.md.\n";
    for (size_t i = 0; i < project_key_count; i++) {
        const project_key &k = project_keys[i];
        if (!*k.table)
            out += "\n";
        out += k.skeleton;
    }
    out = replaced_all(out, "@CODEPAGE@", std::to_string(codepage));
    return replaced_all(out, "@NAMED@", codepage_named(codepage));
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

// Whether two names are one, ASCII letters in either case.
bool same_ascii_name(const std::string &a, const std::string &b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace

int run_init(const init_options &o)
{
    if (!codepage_known(o.codepage))
        return refuse(unknown_codepage(o.codepage));
    if (o.output == "-")
        return refuse("-o -: init writes files, update.toml and the " + std::string(skeleton_name)
                      + " beside it; give a file name");
    const fs::path project_path = fs::u8path(o.output);
    const std::string strings = (project_path.parent_path() / skeleton_name).u8string();
    // In any case: on Windows, and on a file system that folds case, the
    // two would be one file.
    if (same_ascii_name(project_path.filename().u8string(), skeleton_name))
        return refuse(o.output + ": init writes the strings' skeleton as " + skeleton_name
                      + " beside the project; give the project another name (-o update.toml)");
    for (const std::string &path : { o.output, strings }) {
        std::error_code unknown;
        fs::file_status status = fs::symlink_status(fs::u8path(path), unknown);
        if (path == o.output && fs::is_directory(status))
            return refuse(path + ": is a folder; init writes the project as a file there: give its name (-o "
                          + (fs::u8path(path) / "update.toml").u8string() + ")");
        if (fs::exists(status))
            return refuse(path + ": is there already; init never writes over a file ("
                          + (path == strings ? "init the project in another folder, -o FOLDER/update.toml"
                                             : std::string("give -o another name"))
                          + ", or edit what is there)");
    }
    // Each put in place only where no file is there by then, not even one
    // made while they were written; a project without its skeleton is
    // taken back.
    output_file project_out, strings_out;
    project_out.never_replace();
    strings_out.never_replace();
    std::string error;
    if (!project_out.open(o.output, {}, error) || !project_out.write(starting_project(o.codepage), error)
        || !strings_out.open(strings, {}, error) || !strings_out.write(skeleton(o.codepage), error)
        || !project_out.commit(error))
        return refuse(error);
    if (!strings_out.commit(error)) {
        std::string why;
        platform::remove_file(o.output, why);
        return refuse(error);
    }
    note("wrote " + o.output + " and " + strings + ": fill them in, then run kvnupd make");
    return 0;
}
