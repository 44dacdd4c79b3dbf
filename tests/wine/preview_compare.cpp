#include "preview_compare.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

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

// A quoted text from line[at] ('"'), with \\ and \" as the only escapes;
// a lead byte takes the byte after it, whatever it is. at ends past the
// closing quote.
bool read_quoted(const std::string &line, size_t &at, std::string &out)
{
    if (at >= line.size() || line[at] != '"')
        return false;
    out.clear();
    for (at++; at < line.size(); at++) {
        char c = line[at];
        if (IsDBCSLeadByte((BYTE)c) && at + 1 < line.size()) {
            out += c;
            out += line[++at];
            continue;
        }
        if (c == '"') {
            at++;
            return true;
        }
        if (c == '\\') {
            if (at + 1 >= line.size())
                return false;
            c = line[++at];
        }
        out += c;
    }
    return false;
}

bool read_hex(const std::string &text, size_t at, std::string &out)
{
    out.clear();
    while (at < text.size()) {
        char *end = nullptr;
        std::string two = text.substr(at, 2);
        unsigned long b = strtoul(two.c_str(), &end, 16);
        if (two.size() != 2 || *end)
            return false;
        out += (char)b;
        at += 2;
        if (at < text.size() && text[at++] != ',')
            return false;
    }
    return true;
}

bool read_data(const std::string &text, value_data &d)
{
    if (!text.empty() && text[0] == '"') {
        size_t at = 0;
        if (!read_quoted(text, at, d.data) || at != text.size())
            return false;
        d.type = REG_SZ;
        d.data += '\0';
        return true;
    }
    if (text.compare(0, 6, "dword:") == 0 && text.size() == 14) {
        unsigned long n = strtoul(text.c_str() + 6, nullptr, 16);
        d.type = REG_DWORD;
        d.data = std::string({ (char)n, (char)(n >> 8), (char)(n >> 16), (char)(n >> 24) });
        return true;
    }
    size_t colon = text.find("):");
    if (text.compare(0, 4, "hex(") == 0 && colon != std::string::npos) {
        d.type = (DWORD)strtoul(text.c_str() + 4, nullptr, 16);
        return read_hex(text, colon + 2, d.data);
    }
    return false;
}

// The preview's values and keys; false with the line that is not a
// REGEDIT4 line.
bool read_preview(const std::string &text, value_map &values, std::set<std::string> &keys, std::string &bad)
{
    static const std::string hex_named = ";name in hex: ";
    std::string key;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first) {
            first = false;
            if (line != "REGEDIT4")
                return (bad = line), false;
            continue;
        }
        std::string name;
        std::string data;
        if (line.compare(0, hex_named.size(), hex_named) == 0) {
            size_t eq = line.find(" = ");
            if (eq == std::string::npos || !read_hex(line.substr(0, eq), hex_named.size(), name))
                return (bad = line), false;
            data = line.substr(eq + 3);
        } else if (line.empty() || line[0] == ';') {
            continue;
        } else if (line[0] == '[') {
            if (line.back() != ']')
                return (bad = line), false;
            key = upper(line.substr(1, line.size() - 2));
            keys.insert(key);
            continue;
        } else {
            size_t p = 0;
            if (line[0] == '@')
                p = 1;
            else if (!read_quoted(line, p, name))
                return (bad = line), false;
            if (p >= line.size() || line[p] != '=')
                return (bad = line), false;
            data = line.substr(p + 1);
        }
        value_data d;
        if (key.empty() || !read_data(data, d))
            return (bad = line), false;
        values[{ key, name }] = d;
    }
    return !first || (bad = "(an empty file)", false);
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
        return { "the preview is not a REGEDIT4 file kvnupd writes; at the line: " + bad.substr(0, 200) };

    collect(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "SOFTWARE\\Mirelund", actual, actual_keys);
    collect(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", app_paths_key, actual, actual_keys);
    collect(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", winzip_key, actual, actual_keys);
    collect(HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", ".kvn", actual, actual_keys);
    collect(HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "KelvaneProject", actual, actual_keys);
    // Parents the run creates on the way have no block of their own.
    for (const char *parent : { "HKEY_CURRENT_USER\\SOFTWARE\\MIRELUND", "HKEY_CLASSES_ROOT\\KELVANEPROJECT\\SHELL",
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
