#include "update.h"

#include <string.h>

#include "../format/messages.h"
#include "../format/registration.h"

// By reg_root.
static const HKEY root_keys[] = { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT };

// On 64-bit Windows this 32-bit program's writes under
// HKEY_LOCAL_MACHINE\SOFTWARE go to the 32-bit view (Wow6432Node), where the
// 64-bit shell never looks for App Paths: Windows would not find the main
// program by name. KEY_WOW64_64KEY selects the 64-bit view, and 32-bit
// Windows ignores it from Windows XP on, the oldest Windows this image runs on.

// Opens an existing key with its contents unchanged, or creates it; the
// disposition is never looked at, so both are handled alike.
static HKEY create_key(HKEY root, const char *path)
{
    HKEY key;
    DWORD disposition;
    REGSAM access = KEY_ALL_ACCESS | (root == HKEY_LOCAL_MACHINE ? KEY_WOW64_64KEY : 0);
    if (RegCreateKeyExA(root, path, 0, (LPSTR)"", REG_OPTION_NON_VOLATILE, access,
                        NULL, &key, &disposition) != ERROR_SUCCESS)
        return NULL;
    return key;
}

int write_string_value(HKEY root, const char *subkey, const char *value_name, const char *text)
{
    HKEY key = create_key(root, subkey);
    if (!key)
        return 0;
    LONG status = RegSetValueExA(key, value_name, 0, REG_SZ, (const BYTE *)text,
                                 (DWORD)strlen(text) + 1);
    if (status != ERROR_SUCCESS)
        trace_printf(TRACE_SET_FAILED, TRACE_MODULE, PLACE_REGISTRATION_SET);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// One pass over the registration table. At most one key is open at a time:
// the key a REG_OPEN_KEY row opened stays open only for the REG_SET_ON_KEY
// rows that follow it.
int register_product(const char *version, const char *folder,
                     const char *main_program, const char *release)
{
    const reg_args args = { version, folder, main_program, release };
    char work[REGISTRATION_WORK_CHARS];
    char data[REGISTRATION_WORK_CHARS];
    HKEY key = NULL;
    int ok = 1;

    for (int i = 0; ok && i < registration_entry_count; i++) {
        const reg_entry *entry = &registration_entries[i];
        if (key && entry->how != REG_SET_ON_KEY) {
            RegCloseKey(key);
            key = NULL;
        }
        unsigned type, length; // set by compose_registration_data for the rows that write
        if (!compose_registration_key(entry, &args, work, sizeof work)
            || (entry->data != DATA_NONE
                && !compose_registration_data(entry, &args, data, sizeof data, &type, &length))) {
            ok = 0;
            break;
        }
        HKEY root = root_keys[entry->root];
        switch (entry->how) {
        case REG_OPEN_KEY:
            key = create_key(root, work);
            ok = key != NULL;
            break;
        case REG_SET_ON_KEY:
            ok = key && RegSetValueExA(key, entry->value, 0, type, (const BYTE *)data,
                                       length) == ERROR_SUCCESS;
            break;
        case REG_KEY_ONLY: {
            HKEY made = create_key(root, work);
            ok = made != NULL;
            if (made)
                RegCloseKey(made);
            break;
        }
        case REG_WRITE_VALUE:
            ok = write_string_value(root, work, entry->value, data)
                 || entry->on_fail == FAIL_IGNORED;
            break;
        }
    }
    if (key)
        RegCloseKey(key);
    return ok;
}
