#include "registry_source.h"

#include <windows.h>

#include "files_platform.h"
#include "regfile_reader.h"

namespace {

const struct {
    const char *name;
    HKEY key;
} roots[] = {
    { "HKEY_CURRENT_USER", HKEY_CURRENT_USER },
    { "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE },
    { "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT },
    { "HKEY_USERS", HKEY_USERS },
};

std::u16string units(const std::wstring &w)
{
    return std::u16string(w.begin(), w.end());
}

// A key's values and subkeys are read when the key comes, and the key is
// closed again at once: at most one key is open at a time.
class live_items : public registry_items {
public:
    struct tree {
        HKEY root;
        std::wstring path, name; // below the root; the full name
    };
    explicit live_items(std::vector<tree> trees) : trees_(std::move(trees))
    {
        for (size_t i = trees_.size(); i-- > 0;)
            pending_.push_back({ trees_[i].root, trees_[i].path, trees_[i].name });
    }

    item next() override
    {
        if (value_ < values_.size()) {
            name_ = values_[value_].name;
            data_ = values_[value_].data;
            value_++;
            return VALUE;
        }
        while (!pending_.empty()) {
            tree t = pending_.back();
            pending_.pop_back();
            if (!read_key(t))
                continue;
            key_ = units(t.name);
            return KEY;
        }
        return END;
    }
    const std::u16string &key() const override { return key_; }
    const std::u16string &name() const override { return name_; }
    const reg_value_data &data() const override { return data_; }
    std::string error() const override { return error_; }
    std::vector<std::u16string> covered() const override
    {
        std::vector<std::u16string> out;
        for (const tree &t : trees_)
            out.push_back(units(t.name));
        return out;
    }

private:
    struct value {
        std::u16string name;
        reg_value_data data;
    };

    // The key's values, and its subkeys queued after them in the
    // registry's order; false when the key is not there.
    bool read_key(const tree &t)
    {
        HKEY key;
        if (RegOpenKeyExW(t.root, t.path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            return false;
        values_.clear();
        value_ = 0;
        DWORD max_name = 0, max_data = 0, max_subkey = 0;
        RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, &max_subkey, NULL, NULL, &max_name, &max_data, NULL, NULL);
        std::wstring name(max_name + 2, L'\0');
        std::string bytes(max_data + 2, '\0');
        for (DWORD i = 0;; i++) {
            DWORD length = (DWORD)name.size(), size = (DWORD)bytes.size(), type = 0;
            LONG status = RegEnumValueW(key, i, &name[0], &length, NULL, &type, (BYTE *)&bytes[0], &size);
            if (status == ERROR_MORE_DATA) { // it grew since the key was asked
                name.resize(name.size() * 2 + 16384);
                bytes.resize(bytes.size() * 2 + size);
                i--;
                continue;
            }
            if (status != ERROR_SUCCESS)
                break;
            value v;
            v.name = units(name.substr(0, length));
            v.data.type = type;
            if (is_string_type(type) && utf16le_units(std::string_view(bytes.data(), size), v.data.units))
                v.data.is_text = true;
            else
                v.data.bytes = bytes.substr(0, size);
            values_.push_back(v);
        }
        std::vector<tree> below;
        std::wstring sub(max_subkey + 2, L'\0');
        for (DWORD i = 0;; i++) {
            DWORD length = (DWORD)sub.size();
            if (RegEnumKeyExW(key, i, &sub[0], &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
                break;
            std::wstring s = sub.substr(0, length);
            below.push_back({ t.root, t.path.empty() ? s : t.path + L"\\" + s, t.name + L"\\" + s });
        }
        RegCloseKey(key);
        for (size_t i = below.size(); i-- > 0;)
            pending_.push_back(below[i]);
        return true;
    }

    std::vector<tree> trees_, pending_;
    std::vector<value> values_;
    size_t value_ = 0;
    std::u16string key_, name_;
    reg_value_data data_;
    std::string error_;
};

} // namespace

std::unique_ptr<registry_items> live_registry_items(const std::vector<std::string> &keys, std::string &why)
{
    std::vector<live_items::tree> trees;
    for (const std::string &key : keys) {
        size_t cut = key.find('\\');
        std::string root_name = key.substr(0, cut);
        HKEY root = NULL;
        for (const auto &r : roots)
            if (root_name == r.name)
                root = r.key;
        if (!root) {
            why = key + ": not a key of HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT or HKEY_USERS";
            return nullptr;
        }
        std::wstring path = cut == std::string::npos ? L"" : platform::wide(key.substr(cut + 1));
        trees.push_back({ root, path, platform::wide(key) });
    }
    return std::make_unique<live_items>(std::move(trees));
}
