// The rules of kvnupd's inputs and outputs, the same on every platform;
// files_posix.cpp and files_win32.cpp do what they need of the system.
#include "files.h"

#include "codepage.h"
#include "console.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char not_regular[] = ": is not a regular file; \"-o -\" writes to standard output";

fs::path native(const std::string &utf8)
{
    return fs::u8path(utf8);
}

bool read_stdin(std::string &bytes, uint64_t limit, bool &too_large, std::string &error)
{
    bytes.clear();
    char buf[1 << 16];
    size_t n;
    while (bytes.size() <= limit) {
        size_t room = limit + 1 - bytes.size() < sizeof buf ? (size_t)(limit + 1 - bytes.size()) : sizeof buf;
        if ((n = fread(buf, 1, room, stdin)) == 0)
            break;
        bytes.append(buf, n);
    }
    if (ferror(stdin)) {
        error = std::string("standard input: ") + strerror(errno);
        return false;
    }
    too_large = bytes.size() > limit;
    if (too_large)
        bytes.clear();
    return true;
}

// How much of text (which begins with a character) ends with a whole one.
size_t whole_characters(const std::string &text, int codepage)
{
    if (codepage == UTF8_TEXT) {
        size_t at = text.size();
        while (at > 0 && ((unsigned char)text[at - 1] & 0xC0) == 0x80 && text.size() - at < 3)
            at--;
        if (at == 0 || (unsigned char)text[at - 1] < 0xC0)
            return text.size();
        unsigned char lead = (unsigned char)text[at - 1];
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        return text.size() - (at - 1) >= length ? text.size() : at - 1;
    }
    size_t at = 0, last = 0;
    while (at < text.size()) {
        last = at;
        at += codepage_lead_byte(codepage, (unsigned char)text[at]) ? 2 : 1;
    }
    return at > text.size() ? last : text.size();
}

// Where the temporary file for a target goes: beside it, hidden, named
// after it ("dir/.update.exe" and a suffix of the platform's choosing).
std::string temp_prefix(const std::string &target)
{
#if defined(_WIN32)
    size_t slash = target.find_last_of("\\/:");
#else
    size_t slash = target.rfind('/');
#endif
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, base) + "." + target.substr(base);
}

} // namespace

bool read_whole_file(const std::string &path, std::string &bytes, std::string &error, uint64_t limit,
                     bool *too_large_out)
{
    bool too_large = false;
    if (path.empty()) {
        error = "an empty path names no file";
        return false;
    }
    if (path == "-") {
        if (!read_stdin(bytes, limit, too_large, error))
            return false;
    } else {
        std::error_code unknown;
        if (fs::is_directory(native(path), unknown)) {
            error = path + ": is a folder, not a file";
            return false;
        }
        std::string why;
        if (!platform::read_file(path, bytes, limit, too_large, why)) {
            error = path + ": " + why;
            return false;
        }
    }
    if (too_large)
        error = (path == "-" ? std::string("standard input") : path) + ": more than " + std::to_string(limit)
                + " bytes";
    if (too_large_out)
        *too_large_out = too_large;
    return !too_large;
}

bool file_size(const std::string &path, uint64_t &size)
{
    std::error_code unknown;
    uintmax_t measured = fs::file_size(native(path), unknown);
    if (unknown)
        return false;
    size = measured;
    return true;
}

bool output_file::open(const std::string &path, const std::vector<std::string> &inputs, std::string &error)
{
    given = path;
    if (path == "-") {
        to_stdout = true;
        return true;
    }
    if (path.empty()) {
        error = "an empty path names no file; \"-o -\" writes to standard output";
        return false;
    }
    // A device or a pipe would be replaced by a plain file; one reached
    // through a link (/dev/stdout) is no file either.
    std::error_code unknown;
    const fs::file_status reached = fs::status(native(path), unknown);
    if (fs::exists(reached) && !fs::is_regular_file(reached) && !fs::is_directory(reached)) {
        error = path + not_regular;
        return false;
    }
    // A link: the file it leads to is replaced, the link stays.
    std::string why;
    if (!platform::follow_link(path, target, why)) {
        error = path + ": a link that leads to no file (" + why + ")";
        return false;
    }
    const fs::file_status status = fs::status(native(target), unknown);
    const bool exists = fs::exists(status);
    if (exists) {
        if (fs::is_directory(status)) {
            error = path + ": is a folder; the output must be a file";
            return false;
        }
        if (!fs::is_regular_file(status)) {
            error = path + not_regular;
            return false;
        }
        for (const std::string &input : inputs) {
            if (input != "-" && !input.empty() && fs::equivalent(native(input), native(target), unknown)) {
                error = path + ": is the input " + input + "; write the output to another file";
                return false;
            }
        }
    }
    // The rule of files.h: an existing output keeps its permissions, a new
    // one gets the default ones.
    if (!platform::create_temp(temp_prefix(target), exists ? target : std::string(), temp, why)) {
        error = path + ": cannot make a temporary file beside it: " + why;
        return false;
    }
    return true;
}

bool output_file::write(const std::string &bytes, std::string &error)
{
    if (failed)
        return false;
    if (to_stdout && text_codepage != 0 && standard_output_is_console()) {
        // A piece may end inside a character: that part goes with the next.
        console_carry += bytes;
        size_t whole = whole_characters(console_carry, text_codepage);
        if (!write_console_output(console_carry.substr(0, whole), text_codepage, error)) {
            failed = true;
            return false;
        }
        console_carry.erase(0, whole);
        return true;
    }
    if (to_stdout) {
        if (fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
            failed = true;
            error = std::string("standard output: ") + strerror(errno);
        }
        return !failed;
    }
    std::string why;
    if (!platform::write_all(temp, bytes, why)) {
        failed = true;
        error = given + ": " + why;
        return false;
    }
    return true;
}

bool output_file::commit(std::string &error)
{
    if (failed)
        return false;
    if (to_stdout && !console_carry.empty() && !write_console_output(console_carry, text_codepage, error)) {
        failed = true;
        return false;
    }
    if (to_stdout)
        return finish_standard_output(error);
    std::string why;
    if (!(no_replace ? platform::place_new(temp, target, why) : platform::replace(temp, target, why))) {
        error = given + ": " + why;
        failed = true;
        platform::discard(temp);
        return false;
    }
    return true;
}

output_file::~output_file()
{
    platform::discard(temp);
}

namespace {

// A file moved aside while outputs take its place: where it was, and the
// free name it went to.
struct moved_aside {
    std::string path, shown;
    platform::temp_file aside;
};

// Puts the files moved aside back where they were; what cannot be put back
// is named in error.
void put_back(std::vector<moved_aside> &moved, std::string &error)
{
    for (size_t i = moved.size(); i-- > 0;) {
        std::string why;
        if (platform::rename_over(moved[i].aside.path, moved[i].path, why)) {
            platform::discard(moved[i].aside); // nothing left there: only forgotten
        } else {
            error += "; " + moved[i].shown + " could not be put back (" + why + "): it is " + moved[i].aside.path;
            platform::release(moved[i].aside);
        }
    }
    moved.clear();
}

} // namespace

bool outputs_apart(const std::vector<output_file *> &outputs, std::string &error)
{
    // Two outputs that are one file would leave one of them.
    for (size_t i = 0; i < outputs.size(); i++) {
        for (size_t j = i + 1; j < outputs.size(); j++) {
            std::error_code unknown;
            const std::string &a = outputs[i]->target, &b = outputs[j]->target;
            if (!outputs[i]->to_stdout && !outputs[j]->to_stdout
                && (a == b || fs::equivalent(native(a), native(b), unknown))) {
                // The same name given twice (X and ./X too), or two names
                // of one file (target is where a link leads).
                const bool same_name = fs::absolute(native(outputs[i]->given), unknown).lexically_normal()
                                       == fs::absolute(native(outputs[j]->given), unknown).lexically_normal();
                error = same_name ? outputs[i]->given + " and " + outputs[j]->given
                                        + " name one file for two outputs; each output needs a file of its own"
                                  : outputs[i]->given + " and " + outputs[j]->given
                                        + " are one file (a link leads from one to the other); each output needs a "
                                          "file of its own";
                return false;
            }
        }
    }
    return true;
}

bool commit_together(const std::vector<output_file *> &outputs, const std::vector<std::string> &remove,
                     std::string &error)
{
    if (!outputs_apart(outputs, error))
        return false;
    // Every byte on disk before any file changes.
    for (output_file *out : outputs) {
        std::string why;
        if (out->failed || out->to_stdout || !platform::finish(out->temp, why)) {
            out->failed = true;
            if (!why.empty())
                error = out->given + ": " + why;
            return false;
        }
    }
    platform::cleanup_held held;
    std::vector<moved_aside> moved;
    moved.reserve(outputs.size() + remove.size()); // registered where they are: never moved in memory
    std::vector<std::pair<std::string, std::string>> existing; // path, as given
    for (output_file *out : outputs)
        existing.push_back({ out->target, out->given });
    for (const std::string &path : remove)
        existing.push_back({ path, path });
    // Aside first, each to a free name of its own beside it: a file that
    // cannot be moved (open in another program on Windows) or replaced (a
    // read-only one there) stops it all before anything is replaced.
    for (const auto &file : existing) {
        std::error_code unknown;
        if (!fs::exists(fs::symlink_status(native(file.first), unknown)))
            continue;
        std::string why;
        if (!platform::can_replace(file.first, why)) {
            error = file.second + ": " + why;
            put_back(moved, error);
            return false;
        }
        moved.push_back({ file.first, file.second, {} });
        if (!platform::create_temp(temp_prefix(file.first), "", moved.back().aside, why)
            || !platform::finish(moved.back().aside, why)
            || !platform::rename_over(file.first, moved.back().aside.path, why)) {
            platform::discard(moved.back().aside);
            moved.pop_back();
            error = file.second + ": " + why;
            put_back(moved, error);
            return false;
        }
    }
    // Then the outputs into place; should one fail, those placed go and
    // the old files come back.
    for (size_t i = 0; i < outputs.size(); i++) {
        std::string why;
        if (!platform::replace(outputs[i]->temp, outputs[i]->target, why)) {
            outputs[i]->failed = true;
            error = outputs[i]->given + ": " + why;
            for (size_t j = 0; j < i; j++)
                platform::remove_file(outputs[j]->target, why);
            put_back(moved, error);
            return false;
        }
    }
    for (moved_aside &m : moved)
        platform::discard(m.aside);
    return true;
}

made_folders::~made_folders()
{
    for (size_t i = made.size(); i-- > 0;) {
        std::error_code unknown;
        fs::remove(native(made[i]), unknown); // only an empty folder goes
        platform::unregister_folder(made[i]);
    }
}

bool made_folders::make(const std::string &path, std::string &error)
{
    std::vector<fs::path> missing;
    std::error_code unknown;
    for (fs::path at = native(path); !at.empty(); at = at.parent_path()) {
        fs::file_status status = fs::status(at, unknown);
        if (fs::is_directory(status))
            break;
        // A folder that is not there is made (a file in its way is found
        // above it); one that cannot be looked at (a link in a loop, a
        // folder that may not be entered) says why.
        if (unknown && unknown != std::errc::no_such_file_or_directory
            && unknown != std::errc::not_a_directory) {
            error = path + ": " + (at == native(path) ? "" : at.u8string() + ": ") + unknown.message();
            return false;
        }
        if (fs::exists(status)) {
            error = path + ": " + (at == native(path) ? "is a file, not a folder" : at.u8string() + " is a file");
            return false;
        }
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (size_t i = missing.size(); i-- > 0;) {
        std::error_code why;
        if (!fs::create_directory(missing[i], why)) {
            if (!why)
                continue; // "out/" after "out": made already
            error = path + ": cannot make the folder: " + why.message();
            return false;
        }
        made.push_back(missing[i].u8string());
        platform::register_folder(made.back());
    }
    return true;
}

void made_folders::keep()
{
    for (const std::string &folder : made)
        platform::unregister_folder(folder);
    made.clear();
}

bool finish_standard_output(std::string &error)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        error = std::string("standard output: ") + strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

bool write_whole_file(const std::string &path, const std::string &bytes, std::string &error,
                      const std::vector<std::string> &inputs)
{
    output_file out;
    return out.open(path, inputs, error) && out.write(bytes, error) && out.commit(error);
}

bool write_whole_text(const std::string &path, const std::string &text, int codepage, std::string &error,
                      const std::vector<std::string> &inputs)
{
    output_file out;
    out.show_as_text(codepage);
    return out.open(path, inputs, error) && out.write(text, error) && out.commit(error);
}
