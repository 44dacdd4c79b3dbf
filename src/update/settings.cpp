#include "update.h"

#include <string.h>

static const char product_key[] = "SOFTWARE\\Mirelund\\" PRODUCT_NAME;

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
    const char *failed = "RegOpenKey failed @ %s (%i)";
    int place = 334;

    if (RegOpenKeyExA(HKEY_CURRENT_USER, product_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        goto trace;
    failed = "RegQueryValueEx failed @ %s (%i)";
    place = 271;
    if (RegQueryValueExA(key, "Installed", NULL, NULL, (BYTE *)work, &size) != ERROR_SUCCESS)
        goto close_and_trace;
    // Only the first byte counts, so the text "1" (0x31) does not pass.
    failed = "Software not installed @ %s (%i)";
    place = 280;
    if (size < 1 || work[0] != 1)
        goto close_and_trace;
    place = 290;
    size = sizeof work;
    if (RegQueryValueExA(key, "Version", NULL, NULL, (BYTE *)work, &size) != ERROR_SUCCESS)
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

    failed = "RegOpenKey failed @ %s (%i)";
    place = 324;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, work, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        goto trace;
    if (RegSetValueExA(key, value_name, 0, REG_SZ, (const BYTE *)value_text,
                       (DWORD)strlen(value_text) + 1) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return 1;
    }
    trace_printf("Could not set setting %s to %s", value_name, value_text);
    failed = "RegSetValueEx failed @ %s (%i)";
    place = 310;
close_and_trace:
    RegCloseKey(key);
trace:
    trace_printf(failed, "update", place);
    return 0;
}
