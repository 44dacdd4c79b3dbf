// What files.cpp needs of the operating system beneath its rules about
// paths: reading a file, following a link, and a temporary file made with
// exclusive creation beside its target and renamed over it. One
// implementation for POSIX (files_posix.cpp), one for Windows
// (files_win32.cpp). Paths are UTF-8; a false return gives the system's
// own message in why, without the path.
#pragma once
#include <stdint.h>
#if !defined(_WIN32)
#include <signal.h>
#endif

#include <string>

namespace platform {

// Reads the file unless it holds more than limit bytes: then too_large,
// told from the size of a file, and after limit + 1 bytes of a stream.
bool read_file(const std::string &path, std::string &bytes, uint64_t limit, bool &too_large, std::string &why);

// The file that path, a symbolic link, leads to; path itself when it is no
// link. False when it is a link that leads to no file.
bool follow_link(const std::string &path, std::string &target, std::string &why);

// A file being written beside the file it will replace.
struct temp_file {
    std::string path; // "": none
#if defined(_WIN32)
    void *handle = nullptr;
#else
    int fd = -1;
#endif
};

// Creates a file whose path begins with prefix, never opening one that is
// there already. It gets the permissions of permissions_from (POSIX), or
// the default ones when that is "". Until it is renamed or discarded, a
// catchable signal (Ctrl-C) removes it; a few may be open at once.
bool create_temp(const std::string &prefix, const std::string &permissions_from, temp_file &file,
                 std::string &why);
bool write_all(temp_file &file, const std::string &bytes, std::string &why);
// Flushes to disk and closes, leaving the file in place.
bool finish(temp_file &file, std::string &why);
// Finishes (unless done) and renames over target; false leaves the file
// closed but in place, for discard.
bool replace(temp_file &file, const std::string &target, std::string &why);
// The same, but only where target is not there: never over a file made
// meanwhile (false, with why, when one is there).
bool place_new(temp_file &file, const std::string &target, std::string &why);
// Closes and removes what is left of the file.
void discard(temp_file &file);
// Forgets a finished file, leaving it where it is.
void release(temp_file &file);

// Whether the file may be replaced: on Windows a read-only file may not
// (renaming over it fails), though it may be renamed itself.
bool can_replace(const std::string &path, std::string &why);
// Renames a file over another (or to a free name).
bool rename_over(const std::string &from, const std::string &to, std::string &why);
bool remove_file(const std::string &path, std::string &why);

// A folder made for outputs (empty until they are renamed into it): a
// catchable signal removes it while it is registered, after the files.
void register_folder(const std::string &path);
void unregister_folder(const std::string &path);

// While it lives, a catchable signal waits: outputs renamed into place
// one after another are never left half done by Ctrl-C.
class cleanup_held {
public:
    cleanup_held();
    ~cleanup_held();
    cleanup_held(const cleanup_held &) = delete;
    cleanup_held &operator=(const cleanup_held &) = delete;

#if !defined(_WIN32)
private:
    sigset_t before;
#endif
};

// The running program's own path, UTF-8; "" when it cannot be told.
std::string program_path();

#if defined(_WIN32)
std::wstring wide(const std::string &utf8);
std::string narrow(const std::wstring &utf16);
#endif

} // namespace platform
