#include "preview_compare.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "regedit4_reader.h"
#include "registry.h"

namespace {

struct value_data {
    DWORD type = 0;
    std::string data;
    bool operator==(const value_data &o) const { return type == o.type && data == o.data; }
};
using value_key = std::pair<std::string, std::string>; // (KEY in upper case, name; "" for the default)
using value_map = std::map<value_key, value_data>;

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

// The preview's values and keys, read by the tests' one REGEDIT4 reader
// in this process's ANSI code page; false with why a line is not one
// kvnupd writes. A file that passed through an editor on Windows has CR LF
// line ends: read as LF.
bool read_preview(std::string text, value_map &values, std::set<std::string> &keys, std::string &bad)
{
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    std::vector<regedit4_value> read;
    if (!read_regedit4(text, read, bad))
        return false;
    for (size_t at = 0; (at = text.find("\n[", at)) != std::string::npos; at++) {
        size_t end = text.find("]\n", at);
        if (end != std::string::npos)
            keys.insert(upper(text.substr(at + 2, end - at - 2)));
    }
    for (const regedit4_value &v : read)
        values[{ upper(v.key), v.is_default ? std::string() : v.name }] = { v.type, v.data };
    return true;
}

void collect(HKEY root, const std::string &root_name, const std::string &key, value_map &values,
             std::set<std::string> &keys)
{
    if (!key_exists(root, key))
        return;
    std::string full = upper(root_name + "\\" + key);
    keys.insert(full);
    for (const auto &value : values_of(root, key))
        values[{ full, value.first }] = { value.second.type, value.second.data };
    for (const std::string &sub : subkey_names(root, key))
        collect(root, root_name, key + "\\" + sub, values, keys);
}

std::string show(const value_data &d)
{
    if (d.type == REG_SZ && !d.data.empty() && d.data.back() == '\0'
        && d.data.find('\0') == d.data.size() - 1)
        return "\"" + d.data.substr(0, d.data.size() - 1) + "\"";
    std::string out = "type " + std::to_string(d.type) + ":";
    char buf[8];
    for (unsigned char c : d.data) {
        snprintf(buf, sizeof buf, " %02x", c);
        out += buf;
    }
    return out;
}

std::string where(const value_key &k)
{
    return k.first + (k.second.empty() ? std::string(" @") : " \"" + k.second + "\"");
}

} // namespace

std::vector<std::string> compare_with_preview(const std::string &preview, const std::vector<std::string> &traces,
                                              size_t *values_compared)
{
    std::vector<std::string> differences;
    value_map predicted, actual;
    std::set<std::string> predicted_keys, actual_keys;
    std::string bad;
    if (!read_preview(preview, predicted, predicted_keys, bad))
        return { "the preview is not a REGEDIT4 file kvnupd writes; " + bad.substr(0, 200) };

    for (const update_tree &tree : update_trees)
        collect(root_key(tree.root), registration_root_name(tree.root), tree.key, actual, actual_keys);
    // Parents the run creates on the way have no block of their own.
    for (const char *parent : { "HKEY_CURRENT_USER\\SOFTWARE\\MIRELUND",
                                "HKEY_CURRENT_USER\\SOFTWARE\\NICO MAK COMPUTING",
                                "HKEY_CURRENT_USER\\SOFTWARE\\NICO MAK COMPUTING\\WINZIP",
                                "HKEY_CLASSES_ROOT\\KELVANEPROJECT\\SHELL",
                                "HKEY_CLASSES_ROOT\\KELVANEPROJECT\\SHELL\\OPEN",
                                "HKEY_CLASSES_ROOT\\KELVANEPROJECT\\SHELL\\EDIT",
                                "HKEY_CLASSES_ROOT\\KELVANEPROJECT\\SHELL\\COMPILE" })
        actual_keys.erase(parent);

    for (const auto &p : predicted) {
        auto found = actual.find(p.first);
        if (found == actual.end())
            differences.push_back(where(p.first) + ": the preview shows " + show(p.second) + ", the run wrote nothing");
        else if (!(found->second == p.second))
            differences.push_back(where(p.first) + ": the preview shows " + show(p.second) + ", the run wrote "
                                  + show(found->second));
    }
    for (const auto &a : actual)
        if (!predicted.count(a.first))
            differences.push_back(where(a.first) + ": the run wrote " + show(a.second) + ", the preview shows nothing");
    for (const std::string &k : predicted_keys)
        if (!actual_keys.count(k))
            differences.push_back("[" + k + "]: in the preview, not in the registry after the run");
    for (const std::string &k : actual_keys)
        if (!predicted_keys.count(k))
            differences.push_back("[" + k + "]: in the registry after the run, not in the preview");
    for (const std::string &trace : traces)
        if (preview.find("\"" + trace + "\"") == std::string::npos)
            differences.push_back("the run traced \"" + trace.substr(0, 200) + "\", which the preview does not show");
    if (values_compared)
        *values_compared = predicted.size();
    return differences;
}
