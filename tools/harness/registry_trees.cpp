#include "registry_trees.h"

#include "format/product.h"

namespace {

struct open_key {
    HKEY key = NULL;
    open_key(HKEY root, const std::string &path, REGSAM access = KEY_READ)
    {
        if (RegOpenKeyExA(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS)
            key = NULL;
    }
    ~open_key()
    {
        if (key)
            RegCloseKey(key);
    }
};

} // namespace

reg_value read_value(HKEY root, const std::string &key, const char *name)
{
    reg_value value;
    open_key k(root, key);
    if (!k.key)
        return value;
    DWORD size = 0;
    if (RegQueryValueExA(k.key, name, NULL, &value.type, NULL, &size) != ERROR_SUCCESS)
        return value;
    value.data.resize(size);
    if (RegQueryValueExA(k.key, name, NULL, &value.type, (BYTE *)&value.data[0], &size)
        != ERROR_SUCCESS)
        return value;
    value.data.resize(size);
    value.present = true;
    return value;
}

std::vector<std::pair<std::string, reg_value>> values_of(HKEY root, const std::string &key)
{
    std::vector<std::pair<std::string, reg_value>> values;
    open_key k(root, key);
    for (DWORD i = 0; k.key; i++) {
        char name[16384];
        DWORD length = sizeof name, size = 0, type = 0;
        if (RegEnumValueA(k.key, i, name, &length, NULL, &type, NULL, &size) != ERROR_SUCCESS)
            break;
        reg_value value;
        value.type = type;
        value.data.resize(size);
        length = sizeof name;
        if (RegEnumValueA(k.key, i, name, &length, NULL, &value.type, (BYTE *)&value.data[0], &size) != ERROR_SUCCESS)
            break;
        value.data.resize(size);
        value.present = true;
        values.push_back({ std::string(name, length), value });
    }
    return values;
}

bool key_exists(HKEY root, const std::string &key)
{
    return open_key(root, key).key != NULL;
}

std::vector<std::string> value_names(HKEY root, const std::string &key)
{
    std::vector<std::string> names;
    open_key k(root, key);
    for (DWORD i = 0; k.key; i++) {
        char name[16384];
        DWORD length = sizeof name;
        if (RegEnumValueA(k.key, i, name, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        names.push_back(std::string(name, length));
    }
    return names;
}

std::vector<std::string> subkey_names(HKEY root, const std::string &key)
{
    std::vector<std::string> names;
    open_key k(root, key);
    for (DWORD i = 0; k.key; i++) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(k.key, i, name, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        names.push_back(std::string(name, length));
    }
    return names;
}

LONG delete_tree(HKEY root, const std::string &key)
{
    return RegDeleteTreeA(root, key.c_str());
}

LONG unlock_key(HKEY root, const std::string &key)
{
    HKEY k;
    LONG status = RegOpenKeyExA(root, key.c_str(), 0, WRITE_DAC, &k);
    if (status != ERROR_SUCCESS)
        return status;
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, NULL, FALSE);
    status = RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &sd);
    RegCloseKey(k);
    return status;
}

LONG make_volatile(HKEY root, const std::string &key)
{
    HKEY k;
    size_t cut = key.rfind('\\');
    if (cut != std::string::npos) {
        LONG status = RegCreateKeyExA(root, key.substr(0, cut).c_str(), 0, NULL, 0,
                                      KEY_ALL_ACCESS, NULL, &k, NULL);
        if (status != ERROR_SUCCESS)
            return status;
        RegCloseKey(k);
    }
    LONG status = RegCreateKeyExA(root, key.c_str(), 0, NULL, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, NULL, &k, NULL);
    if (status == ERROR_SUCCESS)
        RegCloseKey(k);
    return status;
}

void export_tree(HKEY root, const std::string &root_name, const std::string &key, reg_file &out)
{
    if (!key_exists(root, key))
        return;
    const std::string full = root_name + "\\" + key;
    reg_file_key(out, full);
    for (const std::string &name : value_names(root, key)) {
        reg_value v = read_value(root, key, name.c_str());
        reg_file_value(out, full, name.c_str(), v.type, v.data);
    }
    for (const std::string &sub : subkey_names(root, key))
        export_tree(root, root_name, key + "\\" + sub, out);
}

void export_tree(HKEY root, const std::string &root_name, const std::string &key, std::string &out)
{
    reg_file file;
    file.text.clear();
    file.codepage = (int)GetACP();
    export_tree(root, root_name, key, file);
    out += file.text;
}

HKEY root_key(reg_root root)
{
    switch (root) {
    case ROOT_CURRENT_USER: return HKEY_CURRENT_USER;
    case ROOT_LOCAL_MACHINE: return HKEY_LOCAL_MACHINE;
    case ROOT_CLASSES_ROOT: return HKEY_CLASSES_ROOT;
    }
    return NULL;
}

void export_updater_trees(reg_file &out)
{
    for (const update_tree &tree : update_trees)
        export_tree(root_key(tree.root), registration_root_name(tree.root), tree.key, out);
}

void export_updater_trees(std::string &out)
{
    for (const update_tree &tree : update_trees)
        export_tree(root_key(tree.root), registration_root_name(tree.root), tree.key, out);
}

void clear_updater_trees()
{
    // A test that locked a key and failed before unlocking it.
    unlock_key(HKEY_LOCAL_MACHINE, APP_PATHS_KEY);
    unlock_key(HKEY_CURRENT_USER, WINZIP_KEY);
    unlock_key(HKEY_CLASSES_ROOT, FILE_TYPE_EXTENSION);
    for (const update_tree &tree : update_trees)
        delete_tree(root_key(tree.root), tree.key);
}
