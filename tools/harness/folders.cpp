/*
 * Creates and deletes directory trees through the Win32 calls, ignoring individual failures.
 */
#include "folders.h"

#include <windows.h>

void make_folders(const std::string &path)
{
    // Starting at 3 skips the root's backslash: "C:\\a\\b" gives "C:\\a", then the whole path.
    for (size_t at = path.find('\\', 3); ; at = path.find('\\', at + 1)) {
        CreateDirectoryA(path.substr(0, at).c_str(), NULL);
        if (at == std::string::npos)
            break;
    }
}

void remove_folder(const std::string &path)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Following these would recurse without end.
            if (name == "." || name == "..")
                continue;
            std::string full = path + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_folder(full);
            else
                DeleteFileA(full.c_str());
        } while (FindNextFileA(search, &found));
        // An open search can keep the folder from being removed.
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}
