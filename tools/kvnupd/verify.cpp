// kvnupd verify, the command: a preview and exports, named on the command
// line or found in folders, a line or row each.
#include <algorithm>
#include <new>
#include <filesystem>
#include <set>
#include <system_error>

#include "codepage.h"
#include "console.h"
#include "files.h"
#include "format/product.h"
#include "format/registration.h"
#include "kvnupd.h"
#include "registry_source.h"
#include "registry_names.h"
#include "verify.h"

namespace {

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

// The share's .txt files (the logon batch's verdicts), counted for a
// folder without .reg files.
size_t text_files_in(const std::string &folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    size_t n = 0;
    for (fs::directory_iterator it(fs::u8path(folder), error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().u8string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return (char)tolower(c); });
        n += name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0;
    }
    return n;
}

// An export's name as the batch gives it, COMPUTER-USER, without its
// folder and its ".reg".
std::u16string export_stem(const std::string &path)
{
    std::string name = std::filesystem::u8path(path).filename().u8string();
    if (name.size() > 4)
        name.erase(name.size() - 4);
    return utf16_from_utf8(name);
}

// The PCs and users of --expect, one a line (UTF-8, # lines and empty ones
// skipped): false with why when the list cannot be read.
bool read_expected(const std::string &path, std::vector<std::string> &names, std::string &why)
{
    std::string text;
    if (!read_whole_file(path, text, why))
        return false;
    const std::string fault = not_utf8_fault(text);
    if (!fault.empty()) {
        why = path + ": " + fault + "; the list is UTF-8 text: " + utf8_advice(text, 0, path);
        return false;
    }
    for (size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        line.erase(line.find_last_not_of(" \t\r") + 1);
        line.erase(0, std::min(line.find_first_not_of(" \t"), line.size()));
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    }
    return true;
}

// Which expected PC (any of its users) or user each export is of: its
// name is the expected name, or it and "-USER"; names compare as Windows
// compares them, case ignored. A PC's name can begin another's (KV-LAB and
// KV-LAB-01): an export counts for its own name and for the longest PC it
// is of, so that KV-LAB-01-alice.reg leaves KV-LAB without an export. Each
// export looks up its own name and each part before a '-', longest first:
// linear in the names, whatever the list.
std::vector<bool> expected_with_export(const std::vector<std::u16string> &expected,
                                       const std::vector<std::u16string> &stems)
{
    registry_name_index index([&](uint32_t id) { return registry_name::in_utf16(expected[id]); });
    for (uint32_t id = 0; id < expected.size(); id++)
        index.add(id);
    index.sort();
    std::vector<bool> found(expected.size(), false);
    for (const std::u16string &stem : stems) {
        for (size_t length = stem.size(); length > 0; length--) {
            if (length < stem.size() && (stem[length] != u'-' || length + 1 == stem.size()))
                continue;
            std::pair<size_t, size_t> run
                = index.find(registry_name::in_utf16(std::u16string_view(stem).substr(0, length)));
            for (size_t at = run.first; at < run.second; at++)
                found[registry_name_index::id_of(index.entries()[at])] = true;
            if (run.first != run.second && length < stem.size())
                break; // the longest PC
        }
    }
    return found;
}

} // namespace

int run_verify(const verify_options &o, command_report &report)
{
    if (o.codepage_given && !codepage_known(o.codepage))
        return refuse(unknown_codepage(o.codepage));
    std::string bytes, error;
    if (!read_whole_file(o.preview, bytes, error))
        return refuse(error);
    verify_preview preview;
    const std::string shown_preview = o.preview == "-" ? std::string("standard input") : o.preview;
    if (!preview.read(std::move(bytes), o.codepage_given ? o.codepage : 0, error))
        return refuse(shown_preview + ": " + error
                      + (preview.codepage_assumed() ? "; it does not say which code page it is in (kvnupd preview "
                                                      "does, in its second line) and was read as 1252: give --codepage "
                                                      "N for another"
                                                    : ""));
    if (preview.ending() == ENDING_FAILS)
        return refuse(shown_preview + ": it previews a run that fails (its header line says so), which no PC's "
                      "registry can match: make it again with the code page of the PCs (--codepage N) and Kelvane's "
                      "folder there (--install-dir), as kvnupd preview's message about the run says");
    if (!preview.codepage_named() && !o.codepage_given)
        report.warn(o.preview + " does not say which code page it is in (kvnupd preview does, in its second line): read as "
             "1252; give --codepage N for another");
    std::vector<std::string> expected;
    if (!o.expect.empty() && !read_expected(o.expect, expected, error))
        return refuse(error);

    // The exports, each folder as its .reg files; a folder that cannot be
    // listed is a file that cannot be read.
    struct named_export {
        std::string path, error;
        bool registry = false;
    };
    std::vector<named_export> exports;
    std::vector<std::string> inputs = { o.preview };
    size_t text_files = 0;
    std::string text_folder;
    // A file or folder given twice (a.reg and ./a.reg, a share and a file
    // in it) is checked once: the counts are the exports', one each.
    std::set<std::filesystem::path> seen;
    auto first_time = [&](const std::string &path) {
        std::error_code unknown;
        return seen.insert(std::filesystem::absolute(std::filesystem::u8path(path), unknown).lexically_normal()).second;
    };
    for (const std::string &given : o.exports) {
        if (given != "-" && !first_time(given)) {
            note(given + ": given twice: checked once");
            continue;
        }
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
        if (paths.empty()) {
            size_t n = text_files_in(given);
            if (n) {
                text_files += n;
                text_folder = given;
            } else {
                report.warn(given + ": a folder without .reg files");
            }
        }
        for (const std::string &path : paths) {
            // The preview may lie on the share it is held against: it is
            // no export.
            std::error_code unknown;
            if (o.preview != "-"
                && std::filesystem::equivalent(std::filesystem::u8path(path), std::filesystem::u8path(o.preview), unknown))
                continue;
            if (!first_time(path)) {
                note(path + ": given twice: checked once");
                continue;
            }
            exports.push_back({ path, "" });
            inputs.push_back(path);
        }
    }
    if (o.registry)
        exports.push_back({ "this user's registry", "", true });
    if (exports.empty() && expected.empty()) {
        if (text_files)
            return refuse("no export to check: " + text_folder + " holds " + count_of(text_files, ".txt file", ".txt files")
                          + " (the logon batch's results) but no .reg file; the batch writes COMPUTER-USER.reg beside "
                            "each .txt once it has run the update: the .txt files say why it has not");
        return refuse("no export to check");
    }

    output_file out;
    out.show_as_text(UTF8_TEXT);
    if (!out.open(o.output, inputs, error))
        return refuse(error);
    if (o.csv && !out.write(verify_csv_header(), error))
        return refuse(error);
    size_t counts[verify_result::UNREADABLE + 1] = {};
    std::vector<std::u16string> stems;
    auto said = [&](const std::string &name, const verify_result &r) {
        counts[r.outcome]++;
        if (o.detection && r.outcome != verify_result::COMPLETE)
            return true;
        return out.write(o.csv ? verify_csv_row(name, r) : verify_text_line(name, r), error);
    };
    for (const named_export &e : exports) {
        verify_result r;
        r.error = e.error;
        // An export too large for this process's memory (a whole hive,
        // for the 32-bit kvnupd.exe) is one that cannot be read: the
        // others are still checked.
        try {
            if (e.registry) {
                std::unique_ptr<registry_items> live =
                    live_registry_items({ std::string(registration_root_name(ROOT_CURRENT_USER)) + "\\" PRODUCT_KEY },
                                        r.error);
                if (live)
                    r = verify_items(preview, *live);
            } else if (r.error.empty() && !read_whole_file(e.path, bytes, r.error)) {
                ; // r stays unreadable, with why
            } else if (r.error.empty()) {
                r = verify_export(preview, bytes);
            }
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
        if (!e.registry)
            stems.push_back(export_stem(e.path));
        if (!said(e.path, r))
            return refuse(error);
    }
    // The PCs and users rolled out to that left no export: the batch did
    // not run for them, or ended before it wrote one.
    std::vector<std::u16string> wanted;
    for (const std::string &name : expected)
        wanted.push_back(utf16_from_utf8(name));
    const std::vector<bool> found = expected_with_export(wanted, stems);
    for (size_t n = 0; n < expected.size(); n++) {
        const std::string &name = expected[n];
        if (found[n])
            continue;
        verify_result r;
        r.outcome = verify_result::NO_EXPORT;
        r.error = "no " + name + ".reg (nor " + name + "-USER.reg) among the exports: the logon batch has not run for it, "
                  "or ended before it wrote one (its .txt, if any, says why)";
        if (!said(name, r))
            return refuse(error);
    }
    if (!out.commit(error))
        return refuse(error);

    size_t all = 0;
    std::string summary;
    for (int i = 0; i <= verify_result::UNREADABLE; i++) {
        all += counts[i];
        if (counts[i])
            summary += (summary.empty() ? "" : ", ") + std::to_string(counts[i]) + " "
                       + verify_outcome_word((verify_result::kind)i);
    }
    if (!o.detection)
        note(count_of(all - counts[verify_result::NO_EXPORT], "export", "exports") + ": " + summary);
    if (counts[verify_result::UNREADABLE])
        return KVNUPD_REFUSED;
    if (o.detection)
        return KVNUPD_OK; // what is not complete says so by saying nothing
    if (counts[verify_result::NO_EXPORT])
        return VERIFY_NO_EXPORT;
    return counts[verify_result::COMPLETE] == all ? KVNUPD_OK : VERIFY_NOT_ALL_COMPLETE;
}
