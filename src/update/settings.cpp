#include "update.h"

#include <string.h>

#include "../format/text.h"

static int not_installed(HKEY product, int line)
{
    trace_printf("Software not installed @ %s (%i)", "update", line);
    RegCloseKey(product);
    return 0;
}

// Writes one value into a subkey of the installed release's version key. The
// release is looked up anew on every call, and keys are only opened: the
// registration stage made them.
int set_product_setting(const char *value_name, const char *subkey_name, const char *value_text)
{
    char work[512];
    HKEY key;
    format_text(work, sizeof work, PRODUCT_KEY_FORMAT, PRODUCT_NAME);
    if (RegOpenKeyExA(HKEY_CURRENT_USER, work, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        trace_printf("RegOpenKey failed @ %s (%i)", "update", 334);
        return 0;
    }

    DWORD size = sizeof work;
    if (RegQueryValueExA(key, "Installed", NULL, NULL, (BYTE *)work, &size) != ERROR_SUCCESS) {
        trace_printf("RegQueryValueEx failed @ %s (%i)", "update", 271);
        RegCloseKey(key);
        return 0;
    }
    // Only the first byte counts, so the text "1" (0x31) does not pass.
    if (size < 1 || work[0] != 1)
        return not_installed(key, 280);

    size = sizeof work;
    if (RegQueryValueExA(key, "Version", NULL, NULL, (BYTE *)work, &size) != ERROR_SUCCESS)
        return not_installed(key, 290);
    // The stored text may lack its NUL. A version the subkey path cannot
    // hold names no release this call could find.
    static const char prefix[] = "SOFTWARE\\Mirelund\\" PRODUCT_NAME "\\";
    const char *nul = (const char *)memchr(work, 0, size);
    size_t version_length = nul ? (size_t)(nul - work) : size;
    size_t subkey_length = strlen(subkey_name);
    if (sizeof prefix - 1 + version_length + 1 + subkey_length + 1 > sizeof work)
        return not_installed(key, 290);
    work[version_length] = 0;
    RegCloseKey(key);

    prepend_string(work, "\\");
    prepend_string(work, PRODUCT_NAME);
    prepend_string(work, "SOFTWARE\\Mirelund\\");
    size_t at = strlen(work);
    work[at] = '\\';
    memcpy(work + at + 1, subkey_name, subkey_length + 1);

    if (RegOpenKeyExA(HKEY_CURRENT_USER, work, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        trace_printf("RegOpenKey failed @ %s (%i)", "update", 324);
        return 0;
    }
    if (RegSetValueExA(key, value_name, 0, REG_SZ, (const BYTE *)value_text,
                       (DWORD)strlen(value_text) + 1) != ERROR_SUCCESS) {
        trace_printf("Could not set setting %s to %s", value_name, value_text);
        trace_printf("RegSetValueEx failed @ %s (%i)", "update", 310);
        RegCloseKey(key);
        return 0;
    }
    RegCloseKey(key);
    return 1;
}
