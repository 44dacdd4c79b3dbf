#include "update.h"

#include <string.h>

#include "../format/messages.h"

static const char product_key[] = PRODUCT_KEY;

// Writes one value into a subkey of the installed release's version key. The
// release is looked up anew on every call, and keys are only opened: the
// registration stage made them. Every failure leaves through one trace line
// (after the set's own, when the write itself failed), with its place number.
int set_product_setting(const char *value_name, const char *subkey_name, const char *value_text)
{
    char work[512];
    HKEY key;
    DWORD size = sizeof work;
    const char *version_end;
    size_t version_length, subkey_length;
    const char *failed = TRACE_OPEN_FAILED;
    int place = PLACE_PRODUCT_KEY_OPEN;

    if (RegOpenKeyExA(HKEY_CURRENT_USER, product_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        goto trace;
    failed = TRACE_QUERY_FAILED;
    place = PLACE_INSTALLED_QUERY;
    if (RegQueryValueExA(key, INSTALLED_VALUE, NULL, NULL, (BYTE *)work, &size) != ERROR_SUCCESS)
        goto close_and_trace;
    // Only the first byte counts, so the text "1" (0x31) does not pass.
    failed = TRACE_NOT_INSTALLED;
    place = PLACE_NOT_INSTALLED;
    if (size < 1 || work[0] != 1)
        goto close_and_trace;
    place = PLACE_VERSION_QUERY;
    size = sizeof work;
    if (RegQueryValueExA(key, VERSION_VALUE, NULL, NULL, (BYTE *)work, &size) != ERROR_SUCCESS)
        goto close_and_trace;
    // The stored text may lack its NUL. A version the subkey path cannot
    // hold names no release this call could find.
    version_end = (const char *)memchr(work, 0, size);
    version_length = version_end ? (size_t)(version_end - work) : size;
    subkey_length = strlen(subkey_name);
    if (sizeof product_key + version_length + 1 + subkey_length + 1 > sizeof work)
        goto close_and_trace;
    work[version_length] = 0;
    RegCloseKey(key);

    prepend_string(work, "\\");
    prepend_string(work, product_key);
    work[sizeof product_key + version_length] = '\\';
    memcpy(work + sizeof product_key + version_length + 1, subkey_name, subkey_length + 1);

    failed = TRACE_OPEN_FAILED;
    place = PLACE_SUBKEY_OPEN;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, work, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        goto trace;
    if (RegSetValueExA(key, value_name, 0, REG_SZ, (const BYTE *)value_text,
                       (DWORD)strlen(value_text) + 1) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return 1;
    }
    trace_printf(TRACE_SETTING_NOT_SET, value_name, value_text);
    failed = TRACE_SET_FAILED;
    place = PLACE_SETTING_SET;
close_and_trace:
    RegCloseKey(key);
trace:
    trace_printf(failed, TRACE_MODULE, place);
    return 0;
}
