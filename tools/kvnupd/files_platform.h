// What files.cpp needs of the operating system beneath its rules about
// paths: reading a file, following a link, and a temporary file made with
// exclusive creation beside its target and renamed over it. One
// implementation for POSIX (files_posix.cpp), one for Windows
// (files_win32.cpp). Paths are UTF-8; a false return gives the system's
// own message in why, without the path.
#pragma once
#include <stdint.h>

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
// the default ones when that is "".
bool create_temp(const std::string &prefix, const std::string &permissions_from, temp_file &file,
                 std::string &why);
bool write_all(temp_file &file, const std::string &bytes, std::string &why);
// Flushes to disk, closes and renames over target; false leaves the file
// closed but in place, for discard.
bool replace(temp_file &file, const std::string &target, std::string &why);
// Closes and removes what is left of the file.
void discard(temp_file &file);

#if defined(_WIN32)
std::wstring wide(const std::string &utf8);
std::string narrow(const std::wstring &utf16);
#endif

} // namespace platform
