/*
 * Creates or opens registry keys to store test values or deny access to them, handing each Windows
 * status back for the caller to assert on.
 */
#include "registry.h"

#include "format/product.h"

LONG put_bytes(HKEY root, const std::string &key, const char *name, DWORD type,
               const std::string &data)
{
    HKEY k;
    LONG status = RegCreateKeyExA(root, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL);
    if (status != ERROR_SUCCESS)
        return status;
    // The size counts bytes exactly as given, so string callers must include the NUL; a NULL name
    // sets the key's default value.
    status = RegSetValueExA(k, name, 0, type, (const BYTE *)data.data(), (DWORD)data.size());
    RegCloseKey(k);
    return status;
}

LONG put_string(HKEY root, const std::string &key, const char *name, const std::string &text)
{
    // Text "2.5" is stored as 4 bytes, its NUL included.
    return put_bytes(root, key, name, REG_SZ, std::string(text.c_str(), text.size() + 1));
}

LONG lock_key(HKEY root, const std::string &key)
{
    HKEY k;
    LONG status = RegCreateKeyExA(root, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL);
    if (status != ERROR_SUCCESS)
        return status;
    ACL empty;
    InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    // TRUE with an empty list denies everyone; a NULL list would grant everyone full access.
    SetSecurityDescriptorDacl(&sd, TRUE, &empty, FALSE);
    status = RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &sd);
    RegCloseKey(k);
    return status;
}

const char product_key[] = PRODUCT_KEY;
const char version_key[] = VERSION_KEY;
const char app_paths_key[] = APP_PATHS_KEY;
const char winzip_key[] = WINZIP_KEY;

