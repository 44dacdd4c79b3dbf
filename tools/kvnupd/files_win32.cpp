// The Windows side of files.cpp: the wide-character functions, so that
// every path is Unicode.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files.h"
#include "files_platform.h"

namespace platform {

// Carries out the platform operations with wide-character Win32 calls, turning UTF-8 paths into
// UTF-16 on the way in and error codes into text on the way out. A temporary file is created and
// entered in a table, written, flushed and closed, then renamed over its target or deleted. The
// console handler walks that table and the list of made folders from another thread, so one
// critical section guards both. The section is set up on first use and can be entered again by the
// thread that owns it, which lets these functions call one another while holding it.
std::wstring wide(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    // The first call, with no output buffer, only counts the UTF-16 units; the second fills them.
    // The two bytes of "é" give n = 1. A failed conversion gives n = 0 and so an empty string, not
    // an error.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring out((size_t)(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], n);
    return out;
}

std::string narrow(const std::wstring &utf16)
{
    if (utf16.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), (int)utf16.size(), NULL, 0, NULL, NULL);
    std::string out((size_t)(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), (int)utf16.size(), &out[0], n, NULL, NULL);
    return out;
}

namespace {

// The causes a user meets most, in the words the Linux build uses, so that
// both builds say the same; the system's own text (in the language of the
// Windows) for the rest.
std::string system_message(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "No space left on device";
    }
    WCHAR *text = NULL;
    // Without IGNORE_INSERTS, a message holding %1 would ask for arguments that are not passed.
    // With ALLOCATE_BUFFER the function stores its own buffer's address in text, hence the cast
    // and the LocalFree.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   NULL, code, 0, (LPWSTR)&text, 0, NULL);
    std::string message = text ? narrow(text) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    // System texts end in a full stop and a line break, which would sit badly when more words
    // follow: "Text.\r\n" becomes "Text".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

// The temporary files being written, and the folders made for them, for
// the console control handler, which Windows runs on a thread of its own:
// every step on them holds the lock, and the handler, once it has removed
// them, keeps it until the process ends. kvnupd writes one output at a
// time, make three and the files they replace.
enum { CLEANUP_SLOTS = 8 };
CRITICAL_SECTION temp_lock;
// Pointers to the callers' own objects, not copies: the handler sees the current handle and path,
// and an object must stay at its address until it is replaced, discarded or released. A null slot
// is free.
temp_file *registered[CLEANUP_SLOTS];
std::vector<std::string> *folders_made; // in the order made

// Ctrl-C, Ctrl-Break and a closed console window: the temporary files go,
// then the folders made for them, the old outputs stay, and Windows' own
// handler ends the process.
BOOL WINAPI remove_temp(DWORD)
{
    EnterCriticalSection(&temp_lock);
    for (temp_file *&file : registered) {
        // The handle goes first: create_temp opens the file without sharing, so deleting it while
        // it is open would fail.
        if (file && file->handle)
            CloseHandle((HANDLE)file->handle);
        if (file && !file->path.empty())
            DeleteFileW(wide(file->path).c_str());
        file = nullptr;
    }
    // Backwards, so that a folder goes before the parent registered ahead of it; RemoveDirectoryW
    // removes only empty folders.
    for (size_t i = folders_made->size(); i-- > 0;)
        RemoveDirectoryW(wide((*folders_made)[i]).c_str());
    folders_made->clear();
    return FALSE; // never leaves the lock: the main thread writes no more
}

struct lock_held {
    lock_held()
    {
        // The initialiser of a static runs once. The handler is installed last because it uses
        // both the lock and the list.
        static bool ready = [] {
            InitializeCriticalSection(&temp_lock);
            folders_made = new std::vector<std::string>; // kept to the end: the handler may run at exit
            SetConsoleCtrlHandler(remove_temp, TRUE);
            return true;
        }();
        (void)ready;
        EnterCriticalSection(&temp_lock);
    }
    ~lock_held() { LeaveCriticalSection(&temp_lock); }
};

void unregister(temp_file &file)
{
    for (temp_file *&slot : registered)
        if (slot == &file)
            slot = nullptr;
}

} // namespace

bool read_file(const std::string &path, std::string &bytes, uint64_t limit, bool &too_large, std::string &why)
{
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        why = system_message(GetLastError());
        return false;
    }
    bytes.clear();
    too_large = false;
    LARGE_INTEGER size;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) && size.QuadPart > 0) {
        too_large = (unsigned long long)size.QuadPart > limit;
        // A size the string could never hold counts as too large too, rather than making reserve
        // throw.
        if (too_large || (unsigned long long)size.QuadPart >= bytes.max_size()) {
            too_large = true;
            CloseHandle(h);
            return true;
        }
        bytes.reserve((size_t)size.QuadPart);
    }
    char buf[1 << 16];
    DWORD got = 0;
    BOOL ok = TRUE;
    // Reads at most one byte past the limit: with limit 10 the first room is 11, and an eleventh
    // byte ends the loop and sets too_large below. This also catches a file that grew after its
    // size was taken.
    while (bytes.size() <= limit) {
        DWORD room = limit + 1 - bytes.size() < sizeof buf ? (DWORD)(limit + 1 - bytes.size()) : (DWORD)sizeof buf;
        if (!(ok = ReadFile(h, buf, room, &got, NULL)) || got == 0)
            break;
        bytes.append(buf, got);
    }
    // Taken before CloseHandle, which may change the last error.
    DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) {
        why = system_message(code);
        return false;
    }
    too_large = bytes.size() > limit;
    if (too_large)
        bytes.clear();
    return true;
}

// std::filesystem of mingw's libstdc++ does not see links on Windows.
bool follow_link(const std::string &path, std::string &target, std::string &why)
{
    std::wstring wpath = wide(path);
    DWORD attributes = GetFileAttributesW(wpath.c_str());
    // A path with nothing there comes back as itself, so an output yet to be made passes.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        target = path;
        return true;
    }
    // Access 0 asks for no reading or writing, and the open goes through the link to its target.
    HANDLE h = CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        why = system_message(GetLastError());
        return false;
    }
    WCHAR final_path[MAX_PATH * 4];
    DWORD n = GetFinalPathNameByHandleW(h, final_path, MAX_PATH * 4, FILE_NAME_NORMALIZED);
    DWORD code = GetLastError();
    CloseHandle(h);
    // On success n leaves out the terminator; when the buffer is too small, n is the size needed.
    if (n == 0 || n >= MAX_PATH * 4) {
        why = n == 0 ? system_message(code) : "a path too long";
        return false;
    }
    // The path as people write it: C:\dir\file, not \\?\C:\dir\file.
    std::wstring resolved(final_path, n);
    // The longer prefix is tested first, as the shorter one matches it too. From
    // \\?\UNC\server\share, substr(7) leaves \server\share, and one more backslash makes it
    // \\server\share.
    if (resolved.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        resolved = L"\\" + resolved.substr(7);
    else if (resolved.compare(0, 4, L"\\\\?\\") == 0)
        resolved = resolved.substr(4);
    target = narrow(resolved);
    return true;
}

bool create_temp(const std::string &prefix, const std::string &, temp_file &file, std::string &why)
{
    // Held from creation to registration, so the handler cannot run between them and miss the new
    // file.
    lock_held held;
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".%08lx%02u.tmp",
                 (unsigned long)(GetTickCount() ^ (GetCurrentProcessId() << 16)), attempt);
        std::string name = prefix + suffix;
        HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            file.handle = h;
            file.path = name;
            for (temp_file *&slot : registered) {
                if (!slot) {
                    slot = &file;
                    return true;
                }
            }
            why = "too many outputs at once";
            discard(file);
            return false;
        }
        DWORD code = GetLastError();
        // Only a taken name is worth another attempt, which changes the two digits before .tmp;
        // other errors end the search.
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            why = system_message(code);
            return false;
        }
    }
    why = "no free name";
    return false;
}

bool write_all(temp_file &file, const std::string &bytes, std::string &why)
{
    // Ctrl-C waits for the whole write, so the handler never closes the handle during it.
    lock_held held;
    size_t at = 0;
    while (at < bytes.size()) {
        // WriteFile counts in a DWORD, so large contents go in pieces of at most 1 << 30 bytes.
        DWORD chunk = (DWORD)std::min<size_t>(bytes.size() - at, 1u << 30), done = 0;
        if (!WriteFile((HANDLE)file.handle, bytes.data() + at, chunk, &done, NULL) || done == 0) {
            why = system_message(GetLastError());
            return false;
        }
        at += done;
    }
    return true;
}

bool finish(temp_file &file, std::string &why)
{
    lock_held held;
    if (!file.handle)
        return true;
    bool ok = FlushFileBuffers((HANDLE)file.handle) != 0;
    DWORD code = ok ? 0 : GetLastError();
    if (!CloseHandle((HANDLE)file.handle) && ok)
        ok = false, code = GetLastError();
    // Cleared even after a failure, so that discard does not close it twice; the path stays for
    // replace or discard.
    file.handle = nullptr;
    if (!ok)
        why = system_message(code);
    return ok;
}

bool replace(temp_file &file, const std::string &target, std::string &why)
{
    lock_held held;
    // An open handle without sharing would block the rename. On either failure the file stays
    // registered, for discard or the handler to remove.
    if (!finish(file, why))
        return false;
    if (!MoveFileExW(wide(file.path).c_str(), wide(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        why = system_message(GetLastError());
        return false;
    }
    unregister(file);
    file.path.clear();
    return true;
}

bool place_new(temp_file &file, const std::string &target, std::string &why)
{
    lock_held held;
    if (!finish(file, why))
        return false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails where target is there.
    if (!MoveFileExW(wide(file.path).c_str(), wide(target).c_str(), 0)) {
        why = system_message(GetLastError());
        return false;
    }
    unregister(file);
    file.path.clear();
    return true;
}

void discard(temp_file &file)
{
    if (!file.handle && file.path.empty())
        return; // nothing to remove: no lock to take
    lock_held held;
    unregister(file);
    if (file.handle) {
        CloseHandle((HANDLE)file.handle);
        file.handle = nullptr;
    }
    if (!file.path.empty()) {
        DeleteFileW(wide(file.path).c_str());
        file.path.clear();
    }
}

// Does not close the handle, so finish must come first.
void release(temp_file &file)
{
    lock_held held;
    unregister(file);
    file.path.clear();
}

bool can_replace(const std::string &path, std::string &why)
{
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY))
        return true;
    why = system_message(ERROR_ACCESS_DENIED) + " (the file is read-only)";
    return false;
}

bool rename_over(const std::string &from, const std::string &to, std::string &why)
{
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    why = system_message(GetLastError());
    return false;
}

bool remove_file(const std::string &path, std::string &why)
{
    if (DeleteFileW(wide(path).c_str()))
        return true;
    why = system_message(GetLastError());
    return false;
}

void register_folder(const std::string &path)
{
    lock_held held;
    // Parents must be registered before their subfolders, since the handler removes in reverse.
    folders_made->push_back(path);
}

void unregister_folder(const std::string &path)
{
    lock_held held;
    folders_made->erase(std::remove(folders_made->begin(), folders_made->end(), path), folders_made->end());
}

cleanup_held::cleanup_held()
{
    // This temporary takes and leaves the lock within the statement, only to have it set up; the
    // next line takes it until the destructor, on the same thread.
    lock_held();          // ready, once
    EnterCriticalSection(&temp_lock);
}

cleanup_held::~cleanup_held()
{
    LeaveCriticalSection(&temp_lock);
}

std::string program_path()
{
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(NULL, &buffer[0], (DWORD)buffer.size());
    // A path cut short returns the full buffer size, so it counts as unknown.
    if (n == 0 || n >= buffer.size())
        return "";
    buffer.resize(n);
    return narrow(buffer);
}

} // namespace platform

void prepare_standard_streams()
{
    // Text mode would turn \n into \r\n on output, and on input drop the \r and stop at Ctrl-Z.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}
