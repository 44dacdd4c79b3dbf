#include "files.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The folder part of a path, with its separator ("" for the current folder).
std::string folder_of(const std::string &path)
{
#if defined(_WIN32)
    size_t slash = path.find_last_of("\\/:");
#else
    size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string &path)
{
    return path.substr(folder_of(path).size());
}

bool read_stdin(std::string &bytes, std::string &error)
{
    bytes.clear();
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
        bytes.append(buf, n);
    if (ferror(stdin)) {
        error = std::string("standard input: ") + strerror(errno);
        return false;
    }
    return true;
}

} // namespace

#if defined(_WIN32)

namespace {

std::wstring wide(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring out((size_t)(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], n);
    return out;
}

std::string narrow(const std::wstring &w)
{
    if (w.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), NULL, 0, NULL, NULL);
    std::string out((size_t)(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &out[0], n, NULL, NULL);
    return out;
}

std::string system_message(DWORD code)
{
    WCHAR *text = NULL;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   NULL, code, 0, (LPWSTR)&text, 0, NULL);
    std::string message = text ? narrow(text) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

struct identity {
    bool known = false;
    DWORD volume = 0, high = 0, low = 0;
};

identity identity_of(const std::string &path)
{
    identity id;
    HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.volume = info.dwVolumeSerialNumber;
        id.high = info.nFileIndexHigh;
        id.low = info.nFileIndexLow;
    }
    CloseHandle(h);
    return id;
}

bool same(const identity &a, const identity &b)
{
    return a.known && b.known && a.volume == b.volume && a.high == b.high && a.low == b.low;
}

} // namespace

bool read_whole_file(const std::string &path, std::string &bytes, std::string &error)
{
    if (path == "-")
        return read_stdin(bytes, error);
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = path + ": is a folder, not a file";
        return false;
    }
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        error = path + ": " + system_message(GetLastError());
        return false;
    }
    bytes.clear();
    LARGE_INTEGER size;
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && (unsigned long long)size.QuadPart < bytes.max_size())
        bytes.reserve((size_t)size.QuadPart);
    char buf[1 << 16];
    DWORD got = 0;
    BOOL ok;
    while ((ok = ReadFile(h, buf, sizeof buf, &got, NULL)) && got > 0)
        bytes.append(buf, got);
    DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) {
        error = path + ": " + system_message(code);
        return false;
    }
    return true;
}

bool output_file::open(const std::string &path, const std::vector<std::string> &inputs, std::string &error,
                       const std::string &)
{
    given = path;
    if (path == "-") {
        to_stdout = true;
        return true;
    }
    if (path.empty()) {
        error = "an empty output path";
        return false;
    }
    target = path;
    std::wstring wpath = wide(path);
    DWORD attributes = GetFileAttributesW(wpath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            error = path + ": is a folder; the output must be a file";
            return false;
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A link: the file it leads to is replaced, the link stays.
            HANDLE h = CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   NULL, OPEN_EXISTING, 0, NULL);
            WCHAR final_path[MAX_PATH * 4];
            DWORD n = h == INVALID_HANDLE_VALUE ? 0
                      : GetFinalPathNameByHandleW(h, final_path, MAX_PATH * 4, FILE_NAME_NORMALIZED);
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            if (n == 0 || n >= MAX_PATH * 4) {
                error = path + ": a link that leads to no file";
                return false;
            }
            target = narrow(final_path);
        }
        identity out = identity_of(path);
        for (const std::string &input : inputs) {
            if (input != "-" && same(out, identity_of(input))) {
                error = path + ": is the input " + input + "; write the output to another file";
                return false;
            }
        }
    }
    std::string folder = folder_of(target);
    std::string base = base_of(target);
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".%08lx%02u.tmp",
                 (unsigned long)(GetTickCount() ^ (GetCurrentProcessId() << 16)), attempt);
        std::string name = folder + "." + base + suffix;
        HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            handle = h;
            temp = name;
            return true;
        }
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            error = path + ": " + system_message(code);
            return false;
        }
    }
    error = path + ": no free name for a temporary file beside it";
    return false;
}

bool output_file::write(const std::string &bytes, std::string &error)
{
    if (failed)
        return false;
    if (to_stdout) {
        if (fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
            failed = true;
            error = std::string("standard output: ") + strerror(errno);
        }
        return !failed;
    }
    size_t at = 0;
    while (at < bytes.size()) {
        DWORD chunk = (DWORD)std::min<size_t>(bytes.size() - at, 1u << 30), done = 0;
        if (!WriteFile((HANDLE)handle, bytes.data() + at, chunk, &done, NULL) || done == 0) {
            failed = true;
            error = given + ": " + system_message(GetLastError());
            return false;
        }
        at += done;
    }
    return true;
}

bool output_file::commit(std::string &error)
{
    if (failed)
        return false;
    if (to_stdout)
        return finish_standard_output(error);
    bool ok = FlushFileBuffers((HANDLE)handle) != 0;
    DWORD code = ok ? 0 : GetLastError();
    ok = CloseHandle((HANDLE)handle) && ok;
    handle = nullptr;
    if (ok && !MoveFileExW(wide(temp).c_str(), wide(target).c_str(), MOVEFILE_REPLACE_EXISTING))
        ok = false, code = GetLastError();
    if (!ok) {
        error = given + ": " + system_message(code);
        failed = true;
        discard();
        return false;
    }
    temp.clear();
    return true;
}

void output_file::discard()
{
    if (handle) {
        CloseHandle((HANDLE)handle);
        handle = nullptr;
    }
    if (!temp.empty()) {
        DeleteFileW(wide(temp).c_str());
        temp.clear();
    }
}

void prepare_standard_streams()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

#else

namespace {

std::string system_message(int code)
{
    return strerror(code);
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool read_whole_file(const std::string &path, std::string &bytes, std::string &error)
{
    if (path == "-")
        return read_stdin(bytes, error);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + system_message(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = path + (S_ISDIR(st.st_mode) ? std::string(": is a folder, not a file") : ": " + system_message(errno));
        close(fd);
        return false;
    }
    bytes.clear();
    if (S_ISREG(st.st_mode) && st.st_size > 0 && (unsigned long long)st.st_size < bytes.max_size())
        bytes.reserve((size_t)st.st_size);
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": " + system_message(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buf, (size_t)n);
    }
    close(fd);
    return true;
}

bool output_file::open(const std::string &path, const std::vector<std::string> &inputs, std::string &error,
                       const std::string &mode_from)
{
    given = path;
    if (path == "-") {
        to_stdout = true;
        return true;
    }
    if (path.empty()) {
        error = "an empty output path";
        return false;
    }
    target = path;
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat link_st, st;
    if (lstat(path.c_str(), &link_st) == 0) {
        if (S_ISLNK(link_st.st_mode)) {
            // A link: the file it leads to is replaced, the link stays.
            char *resolved = realpath(path.c_str(), nullptr);
            if (!resolved) {
                error = path + ": a link that leads to no file (" + system_message(errno) + ")";
                return false;
            }
            target = resolved;
            free(resolved);
        }
        if (stat(target.c_str(), &st) != 0) {
            error = path + ": " + system_message(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error = path + ": is a folder; the output must be a file";
            return false;
        }
        // A device or a pipe would be replaced by a plain file.
        if (!S_ISREG(st.st_mode)) {
            error = path + ": is not a regular file; \"-o -\" writes to standard output";
            return false;
        }
        for (const std::string &input : inputs) {
            struct stat in;
            if (input != "-" && stat(input.c_str(), &in) == 0 && same_file(in, st)) {
                error = path + ": is the input " + input + "; write the output to another file";
                return false;
            }
        }
        mode = st.st_mode & 07777;
        keep_mode = true;
    }
    if (!mode_from.empty()) {
        struct stat from;
        if (mode_from != "-" && stat(mode_from.c_str(), &from) == 0 && S_ISREG(from.st_mode)) {
            mode = from.st_mode & 07777;
            keep_mode = true;
        }
    }
    if (!keep_mode) {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    std::string name = folder_of(target) + "." + base_of(target) + ".XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fd = mkostemp(buf.data(), O_CLOEXEC); // O_CREAT | O_EXCL: never an existing file or link
    if (fd < 0) {
        error = path + ": cannot make a temporary file beside it: " + system_message(errno);
        return false;
    }
    temp = buf.data();
    if (fchmod(fd, mode) != 0) {
        error = path + ": " + system_message(errno);
        discard();
        return false;
    }
    return true;
}

bool output_file::write(const std::string &bytes, std::string &error)
{
    if (failed)
        return false;
    if (to_stdout) {
        if (fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
            failed = true;
            error = std::string("standard output: ") + system_message(errno);
        }
        return !failed;
    }
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = true;
            error = given + ": " + system_message(n < 0 ? errno : ENOSPC);
            return false;
        }
        at += (size_t)n;
    }
    return true;
}

bool output_file::commit(std::string &error)
{
    if (failed)
        return false;
    if (to_stdout)
        return finish_standard_output(error);
    int code = 0;
    if (fsync(fd) != 0)
        code = errno;
    if (close(fd) != 0 && !code)
        code = errno;
    fd = -1;
    if (!code && rename(temp.c_str(), target.c_str()) != 0)
        code = errno;
    if (code) {
        error = given + ": " + system_message(code);
        failed = true;
        discard();
        return false;
    }
    temp.clear();
    return true;
}

void output_file::discard()
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    if (!temp.empty()) {
        unlink(temp.c_str());
        temp.clear();
    }
}

void prepare_standard_streams()
{
    signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
}

#endif

output_file::~output_file()
{
    discard();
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
                      const std::vector<std::string> &inputs, const std::string &mode_from)
{
    output_file out;
    return out.open(path, inputs, error, mode_from) && out.write(bytes, error) && out.commit(error);
}
