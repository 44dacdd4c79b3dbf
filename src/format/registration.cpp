#include "registration.h"

#include <string.h>

#include "product.h"
#include "text.h"

#define VERSION_KEY PRODUCT_KEY_FORMAT "\\%s"
#define APP_PATHS_KEY "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS\\" MAIN_PROGRAM_NAME
#define WINZIP_KEY "Software\\Nico Mak Computing\\WinZip\\Programs"

const reg_entry registration_entries[] = {
    // The product's own tree. Settings, DefSettings and Translation are made
    // here so that the settings writer, which never creates keys, finds them.
    { ROOT_CURRENT_USER, PRODUCT_KEY_FORMAT, REG_OPEN_KEY, NULL, DATA_NONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, PRODUCT_KEY_FORMAT, REG_SET_ON_KEY, "Installed", DATA_DWORD_ONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, PRODUCT_KEY_FORMAT, REG_SET_ON_KEY, "Version", DATA_VERSION, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY, REG_OPEN_KEY, NULL, DATA_NONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY, REG_SET_ON_KEY, NULL, DATA_COPYRIGHT, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY, REG_SET_ON_KEY, "InstallPath", DATA_INSTALL_FOLDER, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY, REG_SET_ON_KEY, "Location", DATA_MAIN_PROGRAM, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY, REG_SET_ON_KEY, "Release", DATA_RELEASE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY "\\Settings", REG_KEY_ONLY, NULL, DATA_NONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY "\\DefSettings", REG_KEY_ONLY, NULL, DATA_NONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY "\\Translation", REG_KEY_ONLY, NULL, DATA_NONE, NULL, FAIL_STAGE },

    // Windows finds the main program by name. A user without write access
    // under HKEY_LOCAL_MACHINE still gets a working install.
    { ROOT_LOCAL_MACHINE, APP_PATHS_KEY, REG_WRITE_VALUE, NULL, DATA_MAIN_PROGRAM, NULL, FAIL_IGNORED },
    { ROOT_LOCAL_MACHINE, APP_PATHS_KEY, REG_WRITE_VALUE, "Path", DATA_INSTALL_FOLDER, NULL, FAIL_IGNORED },

    // WinZip's self-extractor maker; written with the stage's own handle, untraced.
    { ROOT_CURRENT_USER, WINZIP_KEY, REG_OPEN_KEY, NULL, DATA_NONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, WINZIP_KEY, REG_SET_ON_KEY, "zip2exe", DATA_MAIN_PROGRAM, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, WINZIP_KEY, REG_SET_ON_KEY, "zip2exe_init", DATA_FIXED, "1", FAIL_STAGE },

    // The .kvn project file type; the first failed write ends the stage.
    { ROOT_CLASSES_ROOT, ".kvn", REG_WRITE_VALUE, NULL, DATA_FIXED, "KelvaneProject", FAIL_STAGE },
    { ROOT_CLASSES_ROOT, "KelvaneProject", REG_WRITE_VALUE, NULL, DATA_FIXED, "Kelvane Project File", FAIL_STAGE },
    { ROOT_CLASSES_ROOT, "KelvaneProject\\Shell\\Open\\Command", REG_WRITE_VALUE, NULL, DATA_OPEN_COMMAND, NULL, FAIL_STAGE },
    { ROOT_CLASSES_ROOT, "KelvaneProject\\Shell\\Edit\\Command", REG_WRITE_VALUE, NULL, DATA_FIXED, "notepad \"%1\"", FAIL_STAGE },
    { ROOT_CLASSES_ROOT, "KelvaneProject\\Shell\\Compile\\Command", REG_WRITE_VALUE, NULL, DATA_COMPILE_COMMAND, NULL, FAIL_STAGE },
    { ROOT_CLASSES_ROOT, "KelvaneProject\\QuickView", REG_WRITE_VALUE, NULL, DATA_FIXED, "*", FAIL_STAGE },
    { ROOT_CLASSES_ROOT, "KelvaneProject\\DefaultIcon", REG_WRITE_VALUE, NULL, DATA_ICON_TEXT, NULL, FAIL_STAGE },
    { ROOT_CLASSES_ROOT, ".kvn\\ShellNew", REG_WRITE_VALUE, "FileName", DATA_FIXED, "template.kvn", FAIL_STAGE },
};

const int registration_entry_count =
    (int)(sizeof registration_entries / sizeof registration_entries[0]);

int compose_registration_key(const reg_entry *entry, const reg_args *args,
                             char *buf, size_t size)
{
    return format_text(buf, size, entry->key, PRODUCT_NAME, args->version);
}

// The compiler sits beside the main program. A main program named without a
// folder leaves the compiler without one too.
static int compose_compile_command(char *buf, size_t size, const char *main_program)
{
    const char *slash = strrchr(main_program, '\\');
    if (!slash)
        return format_text(buf, size, "\"kvncmd.exe\" \"%%1\"");
    return format_text(buf, size, "\"%.*s\\kvncmd.exe\" \"%%1\"",
                       (int)(slash - main_program), main_program);
}

int compose_registration_data(const reg_entry *entry, const reg_args *args,
                              char *buf, size_t size,
                              unsigned *type, unsigned *length)
{
    if (entry->data == DATA_DWORD_ONE) {
        if (size < 4)
            return 0;
        buf[0] = 1;
        buf[1] = buf[2] = buf[3] = 0;
        *type = VALUE_TYPE_DWORD;
        *length = 4;
        return 1;
    }

    // Both commands are quoted: an unquoted program path with a space in it
    // makes Windows try to run its first word, and an unquoted %1 splits a
    // project path that has spaces. The icon text and the paths are read as
    // paths, not command lines, and stay unquoted.
    int fitted = 0;
    switch (entry->data) {
    case DATA_FIXED:           fitted = format_text(buf, size, "%s", entry->text); break;
    case DATA_VERSION:         fitted = format_text(buf, size, "%s", args->version); break;
    case DATA_COPYRIGHT:       fitted = format_text(buf, size, "%s", COPYRIGHT_TEXT); break;
    case DATA_INSTALL_FOLDER:  fitted = format_text(buf, size, "%s", args->install_folder); break;
    case DATA_MAIN_PROGRAM:    fitted = format_text(buf, size, "%s", args->main_program); break;
    case DATA_RELEASE:         fitted = format_text(buf, size, "%s", args->release); break;
    case DATA_OPEN_COMMAND:    fitted = format_text(buf, size, "\"%s\" \"%%1\"", args->main_program); break;
    case DATA_COMPILE_COMMAND: fitted = compose_compile_command(buf, size, args->main_program); break;
    case DATA_ICON_TEXT:       fitted = format_text(buf, size, "%s,0", args->main_program); break;
    case DATA_NONE:
    case DATA_DWORD_ONE:
        break;
    }
    if (!fitted)
        return 0;
    *type = VALUE_TYPE_SZ;
    *length = (unsigned)strlen(buf) + 1;
    return 1;
}

const char *registration_root_name(reg_root root)
{
    switch (root) {
    case ROOT_CURRENT_USER:  return "HKEY_CURRENT_USER";
    case ROOT_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case ROOT_CLASSES_ROOT:  return "HKEY_CLASSES_ROOT";
    }
    return "";
}
