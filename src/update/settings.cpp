#include "update.h"

#include <string.h>

#include "../format/messages.h"

static const char product_key[] = PRODUCT_KEY;

// Writes one value into a subkey of the installed release's version key. The
// release is looked up anew on every call, and keys are only opened: the
// registration stage made them. Every failure names its trace format and
// place number and leaves through the one failure path, which closes the key
// still open and writes the trace line (after the set's own, when the write
// itself failed).
int set_product_setting(const char *value_name, const char *subkey_name, const char *value_text)
{
    char work[512];
    HKEY key;
    HKEY open = NULL; // the key the failure path closes
    DWORD size = sizeof work;
    const char *version_end;
    size_t version_length, subkey_length;
    const char *failed = TRACE_OPEN_FAILED;
    int place = PLACE_PRODUCT_KEY_OPEN;

    if (RegOpenKeyExA(HKEY_CURRENT_USER, product_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        goto fail;
    open = key;
    failed = TRACE_QUERY_FAILED;
    place = PLACE_INSTALLED_QUERY;
    if (RegQueryValueExA(key, INSTALLED_VALUE, NULL, NULL, (BYTE *)work, &size) != ERROR_SUCCESS)
        goto fail;
    // Only the first byte counts, so the text "1" (0x31) does not pass.
    failed = TRACE_NOT_INSTALLED;
    place = PLACE_NOT_INSTALLED;
    if (size < 1 || work[0] != 1)
        goto fail;
    place = PLACE_VERSION_QUERY; // still traced as not installed
    size = sizeof work;
    if (RegQueryValueExA(key, VERSION_VALUE, NULL, NULL, (BYTE *)work, &size) != ERROR_SUCCESS)
        goto fail;
    // The stored text may lack its NUL. A version the subkey path cannot
    // hold names no release this call could find.
    version_end = (const char *)memchr(work, 0, size);
    version_length = version_end ? (size_t)(version_end - work) : size;
    subkey_length = strlen(subkey_name);
    if (sizeof product_key + version_length + 1 + subkey_length + 1 > sizeof work)
        goto fail;
    work[version_length] = 0;
    RegCloseKey(key);
    open = NULL;

    prepend_string(work, "\\");
    prepend_string(work, product_key);
    work[sizeof product_key + version_length] = '\\';
    memcpy(work + sizeof product_key + version_length + 1, subkey_name, subkey_length + 1);

    failed = TRACE_OPEN_FAILED;
    place = PLACE_SUBKEY_OPEN;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, work, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        goto fail;
    open = key;
    if (RegSetValueExA(key, value_name, 0, REG_SZ, (const BYTE *)value_text,
                       (DWORD)strlen(value_text) + 1) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return 1;
    }
    trace_printf(TRACE_SETTING_NOT_SET, value_name, value_text);
    failed = TRACE_SET_FAILED;
    place = PLACE_SETTING_SET;
fail:
    if (open)
        RegCloseKey(open);
    trace_printf(failed, TRACE_MODULE, place);
    return 0;
}
