#include "update.h"

#include "../format/text.h"
#include "../format/trailer.h"

// Older SDK headers lack the search flags; their values are fixed.
#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

static int file_read_byte(void *file) { return fgetc((FILE *)file); }
static size_t file_read(void *file, void *buffer, size_t n) { return fread(buffer, 1, n, (FILE *)file); }
static int file_seek(void *file, long offset, int whence) { return fseek((FILE *)file, offset, whence); }
static long file_tell(void *file) { return ftell((FILE *)file); }

// The translation file is deleted only once it has been imported; a
// rejected one stays, and ends the stage.
static int import_translation(void *)
{
    if (!file_exists(translation_file_path))
        return 1;
    if (!import_translation_file(translation_file_path))
        return 0;
    remove(translation_file_path);
    return 1;
}

static void write_entry(void *, int kind, const char *name, const char *value)
{
    set_product_setting(name, ENTRY_SUBKEY(kind), value);
}

// Whether the archive library can be loaded, found beside the updater or in
// the system folder but never in the working folder, where a planted copy
// would run its code inside the updater. The search flags that say so came
// with Windows 8, and with KB2533623 on Windows 7 and Vista; AddDllDirectory
// came with them and is their documented sign. Without them LoadLibraryExA
// refuses the flags, so the two folders are tried by full path, in the order
// the flags search them; a library loaded by its full path has its own
// imports looked for beside it first.
static void probe_archive_library(void *)
{
    HMODULE library = NULL;
    if (GetProcAddress(GetModuleHandleA("kernel32.dll"), "AddDllDirectory")) {
        library = LoadLibraryExA(ARCHIVE_LIBRARY_NAME, NULL,
                                 LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    } else {
        char system_folder[PATH_CHARS];
        UINT n = GetSystemDirectoryA(system_folder, sizeof system_folder);
        if (n == 0 || n >= sizeof system_folder)
            system_folder[0] = 0;
        const char *folders[] = { install_folder, system_folder };
        char path[PATH_CHARS];
        for (int i = 0; i < 2 && !library; i++)
            if (folders[i][0] && format_text(path, sizeof path, "%s\\" ARCHIVE_LIBRARY_NAME, folders[i]))
                library = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (library)
        FreeLibrary(library);
    set_product_setting(ARCHIVE_PROBE_VALUE, SETTINGS_SUBKEY, library ? "0" : "1");
}

void apply_payload(void)
{
    char image_path[PATH_CHARS];
    DWORD n = GetModuleFileNameA(NULL, image_path, sizeof image_path);
    if (n == 0 || n >= sizeof image_path)
        return;
    FILE *image = fopen(image_path, "rb");
    if (!image)
        return;

    trailer_source source = { image, file_read_byte, file_read, file_seek, file_tell };
    static const trailer_visitor visitor = { NULL, import_translation, write_entry, probe_archive_library };
    trailer_report report;
    trailer_walk(&source, &visitor, &report);
    fclose(image);
}
