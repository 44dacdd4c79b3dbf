#include "registration.h"

#include <string.h>

#include "product.h"
#include "text.h"

#define VERSION_KEY PRODUCT_KEY_FORMAT "\\%s"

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
};

const int registration_entry_count =
    (int)(sizeof registration_entries / sizeof registration_entries[0]);

int compose_registration_key(const reg_entry *entry, const reg_args *args,
                             char *buf, size_t size)
{
    return format_text(buf, size, entry->key, PRODUCT_NAME, args->version);
}

static int compose_text(char *buf, size_t size, const char *text,
                        unsigned *type, unsigned *length)
{
    if (!format_text(buf, size, "%s", text))
        return 0;
    *type = VALUE_TYPE_SZ;
    *length = (unsigned)strlen(buf) + 1;
    return 1;
}

int compose_registration_data(const reg_entry *entry, const reg_args *args,
                              char *buf, size_t size,
                              unsigned *type, unsigned *length)
{
    switch (entry->data) {
    case DATA_DWORD_ONE:
        if (size < 4)
            return 0;
        buf[0] = 1;
        buf[1] = buf[2] = buf[3] = 0;
        *type = VALUE_TYPE_DWORD;
        *length = 4;
        return 1;
    case DATA_FIXED:          return compose_text(buf, size, entry->text, type, length);
    case DATA_VERSION:        return compose_text(buf, size, args->version, type, length);
    case DATA_COPYRIGHT:      return compose_text(buf, size, COPYRIGHT_TEXT, type, length);
    case DATA_INSTALL_FOLDER: return compose_text(buf, size, args->install_folder, type, length);
    case DATA_MAIN_PROGRAM:   return compose_text(buf, size, args->main_program, type, length);
    case DATA_RELEASE:        return compose_text(buf, size, args->release, type, length);
    case DATA_NONE:
        break;
    }
    return 0;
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
