// Prints the registration table as the key list of docs/deploying.md, so that
// the page shows exactly what the updater writes, in its order.
#include <stdio.h>

#include "format/product.h"
#include "format/registration.h"

static const char *type_name(unsigned type)
{
    return type == VALUE_TYPE_DWORD ? "REG_DWORD" : "REG_SZ";
}

int main()
{
    // Placeholders where the run puts the folder it was started from.
    const reg_args args = { VERSION_TEXT, "<folder>", "<folder>\\" MAIN_PROGRAM_NAME, RELEASE_TEXT };
    printf("| # | key | value | type | data | when the write fails |\n");
    printf("|---|---|---|---|---|---|\n");
    int row = 0;
    for (int i = 0; i < registration_entry_count; i++) {
        const reg_entry *entry = &registration_entries[i];
        char key[REGISTRATION_WORK_CHARS], data[REGISTRATION_WORK_CHARS];
        unsigned type = 0, length = 0;
        if (!compose_registration_key(entry, &args, key, sizeof key)) {
            fprintf(stderr, "keylist: row %d: the key does not fit\n", i + 1);
            return 1;
        }
        // A key opened for the values that follow it shows with those values.
        if (entry->how == REG_OPEN_KEY)
            continue;
        const char *failure = entry->how == REG_WRITE_VALUE && entry->on_fail == FAIL_IGNORED
                                  ? "skipped; the run goes on"
                                  : "the run fails";
        printf("| %d | `%s\\%s` | ", ++row, registration_root_name(entry->root), key);
        if (entry->how == REG_KEY_ONLY) {
            printf("(key only) | | | %s |\n", failure);
            continue;
        }
        if (!compose_registration_data(entry, &args, data, sizeof data, &type, &length)) {
            fprintf(stderr, "keylist: row %d: the data does not fit\n", i + 1);
            return 1;
        }
        if (entry->value)
            printf("`%s`", entry->value);
        else
            printf("(default)");
        if (type == VALUE_TYPE_DWORD)
            printf(" | %s | %u | %s |\n", type_name(type), (unsigned)(unsigned char)data[0], failure);
        else
            printf(" | %s | `%s` | %s |\n", type_name(type), data, failure);
    }
    return 0;
}
