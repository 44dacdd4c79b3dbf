#include "util.h"

#include <stdlib.h>
#include <string.h>

int file_exists(const char *path)
{
    size_t length = strlen(path);
    if (length == 0)
        return 0;

    // FindFirstFileA does not find a folder by a name ending in a backslash,
    // but it does find the folder's contents.
    char *pattern = NULL;
    if (path[length - 1] == '\\') {
        pattern = (char *)malloc(length + 5);
        if (!pattern)
            return 0;
        memcpy(pattern, path, length);
        memcpy(pattern + length, "*.*", 4);
        path = pattern;
    }

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    free(pattern);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(search);
    return 1;
}
