// The rules of kvnupd's inputs and outputs, the same on every platform;
// files_posix.cpp and files_win32.cpp do what they need of the system.
#include "files.h"

#include "console.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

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
        error = path + ": is not a regular file; \"-o -\" writes to standard output";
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
        // A device or a pipe would be replaced by a plain file.
        if (!fs::is_regular_file(status)) {
            error = path + ": is not a regular file; \"-o -\" writes to standard output";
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
        // Converted whole at the end: a piece may end inside a character.
        console_text += bytes;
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
    if (to_stdout && !console_text.empty() && !write_console_output(console_text, text_codepage, error)) {
        failed = true;
        return false;
    }
    if (to_stdout)
        return finish_standard_output(error);
    std::string why;
    if (!platform::replace(temp, target, why)) {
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
