// kvnupd verify, the command: a preview and exports, named on the command
// line or found in folders, a line or row each.
#include <algorithm>
#include <new>
#include <filesystem>
#include <system_error>

#include "codepage.h"
#include "console.h"
#include "files.h"
#include "format/product.h"
#include "kvnupd.h"
#include "verify.h"

namespace {

std::string count_of(size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The files of a folder whose names end in ".reg" (in any case), in name
// order: a share that the logon batch fills.
bool list_exports(const std::string &folder, std::vector<std::string> &paths, std::string &why)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(fs::u8path(folder), error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().u8string();
        std::error_code kind;
        if (name.size() < 4 || !it->is_regular_file(kind))
            continue;
        std::string suffix = name.substr(name.size() - 4);
        std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return (char)tolower(c); });
        if (suffix == ".reg")
            names.push_back(name);
    }
    if (error)
        return (why = folder + ": " + error.message()), false;
    std::sort(names.begin(), names.end());
#if defined(_WIN32)
    const char *separator = folder.back() == '\\' || folder.back() == '/' || folder.back() == ':' ? "" : "\\";
#else
    const char *separator = folder.back() == '/' ? "" : "/";
#endif
    for (const std::string &name : names)
        paths.push_back(folder + separator + name);
    return true;
}

bool is_folder(const std::string &path)
{
    std::error_code unknown;
    return path != "-" && !path.empty() && std::filesystem::is_directory(std::filesystem::u8path(path), unknown);
}

} // namespace

int run_verify(const verify_options &o, command_report &report)
{
    if (o.codepage_given && !codepage_known(o.codepage))
        return refuse(unknown_codepage(o.codepage));
    size_t from_stdin = (size_t)std::count(o.exports.begin(), o.exports.end(), "-") + (o.preview == "-");
    if (from_stdin > 1)
        return refuse("only one of PREVIEW and the EXPORTs can be standard input (-)");
    std::string bytes, error;
    if (!read_whole_file(o.preview, bytes, error))
        return refuse(error);
    verify_preview preview;
    if (!preview.read(std::move(bytes), o.codepage_given ? o.codepage : 0, error))
        return refuse((o.preview == "-" ? std::string("standard input") : o.preview) + ": " + error);
    if (!preview.codepage_named() && !o.codepage_given)
        report.warn(o.preview + " does not say which code page it is in (kvnupd preview does, in its second line): read as "
             "1252; give --codepage N for another");

    // The exports, each folder as its .reg files; a folder that cannot be
    // listed is a file that cannot be read.
    struct named_export {
        std::string path, error;
    };
    std::vector<named_export> exports;
    std::vector<std::string> inputs = { o.preview };
    for (const std::string &given : o.exports) {
        if (!is_folder(given)) {
            exports.push_back({ given, "" });
            inputs.push_back(given);
            continue;
        }
        std::vector<std::string> paths;
        if (!list_exports(given, paths, error)) {
            exports.push_back({ given, error });
            continue;
        }
        if (paths.empty())
            report.warn(given + ": a folder without .reg files");
        for (const std::string &path : paths) {
            exports.push_back({ path, "" });
            inputs.push_back(path);
        }
    }
    if (exports.empty())
        return refuse("no export to check");

    output_file out;
    out.show_as_text(UTF8_TEXT);
    if (!out.open(o.output, inputs, error))
        return refuse(error);
    if (o.csv && !out.write(verify_csv_header(), error))
        return refuse(error);
    size_t counts[verify_result::UNREADABLE + 1] = {};
    for (const named_export &e : exports) {
        verify_result r;
        r.error = e.error;
        // An export too large for this process's memory (a whole hive,
        // for the 32-bit kvnupd.exe) is one that cannot be read: the
        // others are still checked.
        try {
            if (r.error.empty() && !read_whole_file(e.path, bytes, r.error))
                ; // r stays unreadable, with why
            else if (r.error.empty())
                r = verify_export(preview, bytes);
        } catch (const std::bad_alloc &) {
            std::string().swap(bytes);
            r = verify_result();
            uint64_t size = 0;
            file_size(e.path, size);
            r.error = "too large for the memory this process may use" + (size ? " (" + std::to_string(size) + " bytes)"
                                                                              : std::string())
                      + "; export less of the registry (the key HKEY_CURRENT_USER\\" PRODUCT_KEY " alone), or check it with "
                        "the Linux kvnupd";
        }
        std::string().swap(bytes);
        if (r.outcome == verify_result::UNREADABLE) {
            // read_whole_file names the path; the line names it once.
            if (r.error.compare(0, e.path.size() + 2, e.path + ": ") == 0)
                r.error.erase(0, e.path.size() + 2);
            note((e.path == "-" ? std::string("standard input") : e.path) + ": " + r.error);
        }
        counts[r.outcome]++;
        if (!out.write(o.csv ? verify_csv_row(e.path, r) : verify_text_line(e.path, r), error))
            return refuse(error);
    }
    if (!out.commit(error))
        return refuse(error);

    std::string summary;
    for (int i = 0; i <= verify_result::UNREADABLE; i++)
        if (counts[i])
            summary += (summary.empty() ? "" : ", ") + std::to_string(counts[i]) + " "
                       + verify_outcome_word((verify_result::kind)i);
    note(count_of(exports.size(), "export", "exports") + ": " + summary);
    if (counts[verify_result::UNREADABLE])
        return KVNUPD_REFUSED;
    return counts[verify_result::COMPLETE] == exports.size() ? KVNUPD_OK : VERIFY_NOT_ALL_COMPLETE;
}
