// kvnupd make: an update from its project file. update.stf, update.exe and
// preview.reg come from the very code of stf build, pack and preview, so
// they are byte for byte what those commands write for the same inputs,
// and they replace what the folder held all together or not at all.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "codepage.h"
#include "console.h"
#include "escapes.h"
#include "files.h"
#include "format/product.h"
#include "kvnupd.h"
#include "prediction.h"
#include "project.h"
#include "reg_model.h"
#include "regfile.h"
#include "source_parser.h"
#include "spelling.h"

namespace fs = std::filesystem;

namespace {

const char bare_image_name[] = "update-bare.exe";

// The bare image of this kvnupd's release (update-bare.exe beside the
// program, as the release archive holds them) or, for a kvnupd built from
// the sources on Linux, of the checkout's i686 build.
bool default_image(std::string &path, std::string &error)
{
    std::vector<std::string> tried;
    std::string self = platform::program_path();
    if (!self.empty())
        tried.push_back((fs::u8path(self).parent_path() / bare_image_name).u8string());
#ifdef KVNUPD_BUILD_IMAGE
    tried.push_back(KVNUPD_BUILD_IMAGE);
#endif
    for (const std::string &candidate : tried) {
        std::error_code unknown;
        if (fs::is_regular_file(fs::u8path(candidate), unknown)) {
            path = candidate;
            return true;
        }
    }
    std::string list;
    for (const std::string &candidate : tried)
        list += (list.empty() ? "" : ", nor ") + candidate;
    error = std::string("no image to pack: the project names none (image = \"...\"), and there is no ")
            + bare_image_name + (list.empty() ? "" : " at " + list)
            + " (the release has it beside kvnupd; a build from the sources makes it with the i686 preset)";
    return false;
}

std::string in_folder(const std::string &folder, const char *name)
{
    return (fs::u8path(folder) / name).u8string();
}

// The application's string names (preview.names), one a line, compared as
// the registry compares value names: the names in the code page, one after
// another, in the one index of names; and the names as written while there
// are few enough to suggest from.
class name_list {
public:
    enum { MAX_SIZE = 1 << 20, MAX_SUGGESTED_FROM = 5000, MAX_SAID = 20 };

    bool read(const std::string &path, int codepage, std::string &error)
    {
        this->path = path;
        this->codepage = codepage;
        std::string text;
        bool too_large = false;
        if (!read_whole_file(path, text, error, MAX_SIZE, &too_large)) {
            if (too_large)
                error = path + ": more than " + std::to_string(MAX_SIZE >> 20) + " MiB; a list of names is smaller";
            return false;
        }
        const std::string fault = not_utf8_fault(text);
        if (!fault.empty()) {
            error = path + ": " + fault + "; the names are UTF-8 text: " + utf8_advice(text, codepage, path);
            return false;
        }
        // A byte-order mark, as older Notepad saves UTF-8, starts no name.
        for (size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; at < text.size();) {
            size_t end = std::min(text.find('\n', at), text.size());
            std::string name = text.substr(at, end - at);
            at = end + 1;
            if (!name.empty() && name.back() == '\r')
                name.pop_back();
            std::string converted;
            // A name the code page cannot hold is no value name of this update.
            if (name.empty() || name[0] == '#' || !utf8_to_codepage(name, codepage, converted))
                continue;
            index.add((uint32_t)starts.size());
            starts.push_back((uint32_t)names.size());
            names += converted;
            if (spelled.size() <= MAX_SUGGESTED_FROM)
                spelled.push_back(name);
        }
        starts.push_back((uint32_t)names.size());
        std::string().swap(text);
        index.sort();
        if (spelled.size() > MAX_SUGGESTED_FROM)
            std::vector<std::string>().swap(spelled);
        return true;
    }

    // Warns of each string name of the source that is not in the list.
    void check(const source_file &source, const std::string &shown, command_report &report)
    {
        size_t missing = 0;
        for (size_t i = 0; i < source.pair_count(); i++) {
            std::pair<size_t, size_t> found = index.find(registry_name::in_codepage(source.name(i), codepage));
            if (found.first != found.second)
                continue;
            if (++missing > MAX_SAID)
                continue;
            std::string name;
            if (!codepage_to_utf8(source.name(i), codepage, name))
                name = encode_field(source.name(i), codepage, true);
            std::string best = nearest_spelling(name, spelled);
            report.warn(shown + ": line " + std::to_string(source.line(i)) + ": the string \"" + name
                 + "\" is not among the names in " + path + (best.empty() ? "" : "; did you mean \"" + best + "\"?"));
        }
        if (missing > MAX_SAID)
            report.warn(shown + ": " + std::to_string(missing - MAX_SAID) + " more string names are not among the names in "
                 + path);
    }

private:
    std::string path;
    int codepage = 0;
    std::string names;            // every name in the code page, one after another
    std::vector<uint32_t> starts; // where each begins, and the end
    registry_name_index index{ [this](uint32_t id) {
        return registry_name::in_codepage(std::string_view(names).substr(starts[id], starts[id + 1] - starts[id]),
                                          codepage);
    } };
    std::vector<std::string> spelled;
};

std::string joined(const std::vector<std::string> &words)
{
    std::string out;
    for (size_t i = 0; i < words.size(); i++)
        out += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return out;
}

// What to add to "no such file" for a path as the project writes it: where
// a relative path starts, and, off Windows, that a Windows path names no
// file here (one project file may be made on both).
std::string missing_file_hint(const std::string &written)
{
#ifndef _WIN32
    const bool drive = written.size() >= 2 && isalpha((unsigned char)written[0]) && written[1] == ':';
    if (drive || written.compare(0, 2, "\\\\") == 0)
        return " (a Windows path, which names no file on this system: give the file's path here)";
    if (written.find('\\') != std::string::npos)
        return " (a relative path starts at the project's folder; on this system folders are separated by /, not \\)";
#endif
    return fs::u8path(written).is_absolute() ? "" : " (a relative path starts at the project's folder)";
}

// A file the project names is there, or an error at the key that names it,
// with the system's own reason (a link that loops, a folder that may not
// be entered).
bool named_file(const std::string &path, const std::string &written, const std::string &where, std::string &error)
{
    std::error_code why;
    fs::file_status status = fs::status(fs::u8path(path), why);
    if (fs::exists(status) && !fs::is_directory(status))
        return true;
    if (fs::is_directory(status))
        error = where + ": " + path + ": is a folder, not a file";
    else if (why && why != std::errc::no_such_file_or_directory)
        error = where + ": " + path + ": " + why.message();
    else
        error = where + ": " + path + ": no such file" + missing_file_hint(written);
    return false;
}

// A strings file that lies beside the project while no strings = names
// it (the line commented out, or init's skeleton): an update without a
// translation, likely not the one meant.
void warn_of_strings_unnamed(const project &p, command_report &report)
{
    std::error_code unknown;
    if (!p.commented_strings.empty() && fs::is_regular_file(fs::u8path(project_path(p, p.commented_strings)), unknown)) {
        report.warn(p.commented_strings_at + ": no strings = names the strings, though " + p.commented_strings
                    + " lies beside the project: the update imports no " TRANSLATION_FILE_NAME "; for a translation,"
                    " take the # away (strings = \"" + p.commented_strings + "\")");
        return;
    }
    const std::string skeleton = "strings.txt";
    if (p.commented_strings != skeleton && fs::is_regular_file(fs::u8path(project_path(p, skeleton)), unknown))
        report.warn(p.file + ": no strings = names the strings, though " + skeleton + " lies beside the project: the "
                    "update imports no " TRANSLATION_FILE_NAME "; for a translation, name it (strings = \"" + skeleton
                    + "\")");
}

// What make prints on standard output: what it takes from the project and
// what a run of the update does, from the prediction.
std::string make_summary(const project &p, const std::string &image, const std::string &strings, size_t string_count,
                         const std::string &id, const run_prediction &prediction, const std::vector<std::string> &made)
{
    size_t settings = std::count_if(p.entries.begin(), p.entries.end(), [](const pack_entry &e) { return e.kind == 0; });
    std::string shown_id;
    if (!codepage_to_utf8(id, p.codepage, shown_id))
        shown_id = encode_field(id, p.codepage, false);
    // What the project and its files hold (a path, an identifier) may hold
    // control characters, a line feed among them: each line is shown with
    // them as \xHH, so that no line can forge another or drive the terminal.
    std::string summary;
    auto line = [&](const std::string &text) { summary += message_text(text) + "\n"; };
    line("code page: " + codepage_named(p.codepage));
    if (strings.empty())
        line("strings: none: the update imports no " TRANSLATION_FILE_NAME);
    else
        line("strings: " + std::to_string(string_count) + " from " + strings + ", identifier \"" + shown_id
             + "\": the update imports " TRANSLATION_FILE_NAME);
    line("settings: " + std::to_string(settings) + ", defaults: " + std::to_string(p.entries.size() - settings)
         + " (the trailer's entries, in the order they stand)");
    line("image: " + image);
    line("install folder: " + p.install_dir);
    const size_t values = prediction.counts.values, keys = prediction.counts.keys.size();
    const std::string writes = count_of(values, "value", "values") + " in " + count_of(keys, "key", "keys");
    if (prediction.outcome == PREVIEW_RUN_FAILS)
        line(values ? "a run there writes " + writes + ", then fails (a warning, exit code -1) and deletes no file"
                    : std::string("a run there fails before it writes anything (a warning, exit code -1) and "
                                  "deletes no file"));
    else
        line("a run there writes " + writes + " and deletes " + joined(prediction.deleted));
    line("made: " + joined(made));
    return summary;
}

} // namespace

int run_make(const make_options &o, command_report &report)
{
    project p;
    std::string error;
    bool read = read_project(o.project, p, error);
    // Said also before an error, which they may explain ("C:\temp").
    for (const std::string &w : p.warnings)
        report.warn(w);
    if (!read)
        return refuse(error);
    for (const std::string &n : p.notes)
        note(n);
    const std::string dir = o.output.empty() ? project_path(p, "out") : o.output;
    std::string image = p.image.empty() ? "" : project_path(p, p.image);
    if (image.empty() && !default_image(image, error))
        return refuse(p.file + ": " + error);
    const std::string strings = p.strings.empty() ? "" : project_path(p, p.strings);
    const std::string names_file = p.names.empty() ? "" : project_path(p, p.names);
    if (strings.empty())
        warn_of_strings_unnamed(p, report);
    if ((!p.image.empty() && !named_file(image, p.image, p.image_at, error))
        || (!strings.empty() && !named_file(strings, p.strings, p.strings_at, error))
        || (!names_file.empty() && !named_file(names_file, p.names, p.names_at, error)))
        return refuse(error);
    name_list names;
    if (!names_file.empty() && !names.read(names_file, p.codepage, error))
        return refuse(error);

    // update.stf, as stf build writes it, when there are strings.
    std::string stf;
    size_t string_count = 0;
    std::string id;
    if (!strings.empty()) {
        stf_build_options build;
        build.source = strings;
        build.codepage = p.codepage;
        build.codepage_given = true;
        build.codepage_in_project = true;
        if (!build_stf_bytes(build, report, stf, error, [&](const source_file &source) {
                string_count = source.pair_count();
                id = source.id;
                if (!names_file.empty())
                    names.check(source, strings, report);
            }))
            return refuse(error);
    }

    // update.exe, as pack writes it: the import flag when there are strings.
    pack_options pack;
    pack.image = image;
    pack.import_translation = !strings.empty();
    pack.codepage = p.codepage;
    pack.codepage_given = true;
    std::string exe;
    std::vector<std::string> replaced;
    if (!pack_bytes(pack, p.entries, report, exe, replaced, error))
        return refuse(error);

    // preview.reg, as preview writes it for update.exe and update.stf in
    // the folder; once it is sure to be written, the three files are.
    preview_options preview;
    preview.image = "update.exe";
    preview.stf = strings.empty() ? "" : TRANSLATION_FILE_NAME;
    preview.install_dir = p.install_dir;
    preview.codepage = p.codepage;
    preview.codepage_given = true;
    preview.output = in_folder(dir, "preview.reg");
    preview.warnings_as_errors = o.warnings_as_errors;
    preview.in_project = true;
    run_prediction prediction(p.codepage);
    if (!predict_run(preview, report, p.install_dir, exe, stf, false, prediction))
        return KVNUPD_REFUSED;
    std::vector<std::string> inputs = { o.project, image };
    for (const std::string &input : { strings, names_file })
        if (!input.empty())
            inputs.push_back(input);
    // An update.stf of an earlier make would ship with an update that no
    // longer imports it.
    std::vector<std::string> removed;
    const std::string old_stf = in_folder(dir, TRANSLATION_FILE_NAME);
    std::error_code unknown;
    const fs::file_status old_status = fs::symlink_status(fs::u8path(old_stf), unknown);
    if (strings.empty() && fs::is_directory(old_status))
        return refuse(old_stf + ": is a folder, where make removes the " TRANSLATION_FILE_NAME
                      " of an earlier make (this project names no strings): remove it, or give -o another folder");
    if (strings.empty() && fs::exists(old_status))
        removed.push_back(old_stf);
    std::vector<std::string> made;
    if (!strings.empty())
        made.push_back(in_folder(dir, TRANSLATION_FILE_NAME));
    made.push_back(in_folder(dir, "update.exe"));
    made.push_back(preview.output);
    const std::string summary = make_summary(p, image, strings, string_count, id, prediction, made);

    made_folders folders;
    output_file stf_out, exe_out, reg_out, prediction_out;
    const preview_output output = {
        [&](std::string &e) {
            return folders.make(dir, e)
                   && (strings.empty()
                       || (stf_out.open(in_folder(dir, TRANSLATION_FILE_NAME), inputs, e) && stf_out.write(stf, e)))
                   && exe_out.open(in_folder(dir, "update.exe"), inputs, e) && exe_out.write(exe, e)
                   && (o.prediction.empty()
                       || (prediction_out.open(o.prediction, inputs, e)
                           && prediction_out.write(prediction_text(prediction), e)))
                   && reg_out.open(preview.output, inputs, e);
        },
        [&](const std::string &piece, std::string &e) { return reg_out.write(piece, e); },
        [&](std::string &e) {
            std::vector<output_file *> outputs = { &exe_out, &reg_out };
            if (!strings.empty())
                outputs.insert(outputs.begin(), &stf_out);
            if (!o.prediction.empty())
                outputs.push_back(&prediction_out);
            // Said before anything changes, once nothing but a rename can
            // fail: a summary that cannot be written leaves the folder as
            // it was.
            if (!outputs_apart(outputs, e) || !write_whole_text("-", summary, UTF8_TEXT, e)
                || !finish_standard_output(e))
                return false;
            if (!commit_together(outputs, removed, e))
                return false;
            folders.keep();
            return true;
        },
    };
    int code = write_preview(prediction, output);
    if (code == KVNUPD_REFUSED)
        return code;
    for (const std::string &line : replaced)
        note(line);
    for (const std::string &file : removed)
        note(file + ": removed, made earlier: this project names no strings, and its update imports none");
    return code;
}
