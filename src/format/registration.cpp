#include "registration.h"

#include <string.h>

#include "product.h"
#include "text.h"

const reg_entry registration_entries[] = {
    // The product's own tree. Settings, DefSettings and Translation are made
    // here so that the settings writer, which never creates keys, finds them.
    { ROOT_CURRENT_USER, PRODUCT_KEY_FORMAT, REG_OPEN_KEY, NULL, DATA_NONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, PRODUCT_KEY_FORMAT, REG_SET_ON_KEY, INSTALLED_VALUE, DATA_DWORD_ONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, PRODUCT_KEY_FORMAT, REG_SET_ON_KEY, VERSION_VALUE, DATA_VERSION, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY_FORMAT, REG_OPEN_KEY, NULL, DATA_NONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY_FORMAT, REG_SET_ON_KEY, NULL, DATA_COPYRIGHT, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY_FORMAT, REG_SET_ON_KEY, "InstallPath", DATA_INSTALL_FOLDER, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY_FORMAT, REG_SET_ON_KEY, "Location", DATA_MAIN_PROGRAM, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY_FORMAT, REG_SET_ON_KEY, "Release", DATA_RELEASE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY_FORMAT "\\" SETTINGS_SUBKEY, REG_KEY_ONLY, NULL, DATA_NONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY_FORMAT "\\" DEFAULT_SETTINGS_SUBKEY, REG_KEY_ONLY, NULL, DATA_NONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, VERSION_KEY_FORMAT "\\" TRANSLATION_SUBKEY, REG_KEY_ONLY, NULL, DATA_NONE, NULL, FAIL_STAGE },

    // Windows finds the main program by name. A user without write access
    // under HKEY_LOCAL_MACHINE still gets a working install.
    { ROOT_LOCAL_MACHINE, APP_PATHS_KEY, REG_WRITE_VALUE, NULL, DATA_MAIN_PROGRAM, NULL, FAIL_IGNORED },
    { ROOT_LOCAL_MACHINE, APP_PATHS_KEY, REG_WRITE_VALUE, "Path", DATA_INSTALL_FOLDER, NULL, FAIL_IGNORED },

    // WinZip's self-extractor maker; written with the stage's own handle, untraced.
    { ROOT_CURRENT_USER, WINZIP_KEY, REG_OPEN_KEY, NULL, DATA_NONE, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, WINZIP_KEY, REG_SET_ON_KEY, "zip2exe", DATA_MAIN_PROGRAM, NULL, FAIL_STAGE },
    { ROOT_CURRENT_USER, WINZIP_KEY, REG_SET_ON_KEY, "zip2exe_init", DATA_FIXED, "1", FAIL_STAGE },

    // The .kvn project file type; the first failed write ends the stage.
    { ROOT_CLASSES_ROOT, FILE_TYPE_EXTENSION, REG_WRITE_VALUE, NULL, DATA_FIXED, FILE_TYPE_CLASS, FAIL_STAGE },
    { ROOT_CLASSES_ROOT, FILE_TYPE_CLASS, REG_WRITE_VALUE, NULL, DATA_FIXED, "Kelvane Project File", FAIL_STAGE },
    { ROOT_CLASSES_ROOT, FILE_TYPE_CLASS "\\Shell\\Open\\Command", REG_WRITE_VALUE, NULL, DATA_OPEN_COMMAND, NULL, FAIL_STAGE },
    { ROOT_CLASSES_ROOT, FILE_TYPE_CLASS "\\Shell\\Edit\\Command", REG_WRITE_VALUE, NULL, DATA_FIXED, "notepad \"%1\"", FAIL_STAGE },
    { ROOT_CLASSES_ROOT, FILE_TYPE_CLASS "\\Shell\\Compile\\Command", REG_WRITE_VALUE, NULL, DATA_COMPILE_COMMAND, NULL, FAIL_STAGE },
    { ROOT_CLASSES_ROOT, FILE_TYPE_CLASS "\\QuickView", REG_WRITE_VALUE, NULL, DATA_FIXED, "*", FAIL_STAGE },
    { ROOT_CLASSES_ROOT, FILE_TYPE_CLASS "\\DefaultIcon", REG_WRITE_VALUE, NULL, DATA_ICON_TEXT, NULL, FAIL_STAGE },
    { ROOT_CLASSES_ROOT, FILE_TYPE_EXTENSION "\\ShellNew", REG_WRITE_VALUE, "FileName", DATA_FIXED, "template.kvn", FAIL_STAGE },
};

const int registration_entry_count =
    (int)(sizeof registration_entries / sizeof registration_entries[0]);

int compose_registration_key(const reg_entry *entry, const reg_args *args,
                             char *buf, size_t size)
{
    return format_text(buf, size, entry->key, PRODUCT_NAME, args->version);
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

    // Each text goes through one format with its length given: all of it,
    // or for the compiler the main program's folder and its backslash, so
    // that a main program named without a folder leaves the compiler
    // without one too. Both commands are quoted: an unquoted program path
    // with a space in it makes Windows try to run its first word, and an
    // unquoted %1 splits a project path that has spaces. The icon text and
    // the paths are read as paths, not command lines, and stay unquoted.
    const char *format = "%.*s";
    const char *text = args->main_program;
    switch (entry->data) {
    case DATA_FIXED:           text = entry->text; break;
    case DATA_VERSION:         text = args->version; break;
    case DATA_COPYRIGHT:       text = COPYRIGHT_TEXT; break;
    case DATA_INSTALL_FOLDER:  text = args->install_folder; break;
    case DATA_RELEASE:         text = args->release; break;
    case DATA_OPEN_COMMAND:    format = "\"%.*s\" \"%%1\""; break;
    case DATA_COMPILE_COMMAND: format = "\"%.*skvncmd.exe\" \"%%1\""; break;
    case DATA_ICON_TEXT:       format = "%.*s,0"; break;
    default:                   break;
    }
    size_t n = strlen(text);
    if (entry->data == DATA_COMPILE_COMMAND) {
        const char *slash = strrchr(text, '\\');
        n = slash ? (size_t)(slash - text) + 1 : 0;
    }
    if (n > size || !format_text(buf, size, format, (int)n, text))
        return 0;
    *type = VALUE_TYPE_SZ;
    *length = (unsigned)strlen(buf) + 1;
    return 1;
}
