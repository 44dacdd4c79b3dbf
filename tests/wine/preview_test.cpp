// kvnupd preview against reality: the Windows build of kvnupd previews an
// update, the real updater runs it on the same inputs, and the registry it
// leaves must agree with the preview value for value.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "fixture.h"
#include "format/stf.h"
#include "format/trailer.h"

namespace {

struct value_data {
    DWORD type;
    std::string data;
    bool operator==(const value_data &o) const { return type == o.type && data == o.data; }
};
using value_map = std::map<std::pair<std::string, std::string>, value_data>; // (KEY, name)

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)toupper(c); });
    return s;
}

std::string unquote(const std::string &line, size_t &at)
{
    std::string out;
    for (at++; at < line.size() && line[at] != '"'; at++) {
        if (line[at] == '\\')
            at++;
        out += line[at];
    }
    at++; // the closing quote
    return out;
}

// Reads a REGEDIT4 file; a later value replaces an earlier one, as in the
// registry.
void parse_reg(const std::string &text, value_map &values, std::set<std::string> &keys)
{
    std::string key;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') // text-mode output on Windows
            line.pop_back();
        // A name REGEDIT4 cannot write comes as ";name in hex: 78,0a = data".
        static const std::string hex_named = ";name in hex: ";
        std::string name, v;
        if (line.compare(0, hex_named.size(), hex_named) == 0) {
            size_t eq = line.find(" = ");
            ASSERT_NE(eq, std::string::npos) << line;
            for (size_t h = hex_named.size(); h < eq; h += 3)
                name += (char)strtoul(line.substr(h, 2).c_str(), NULL, 16);
            v = line.substr(eq + 3);
        } else {
            if (line.empty() || line[0] == ';' || line == "REGEDIT4")
                continue;
            if (line[0] == '[') {
                key = upper(line.substr(1, line.size() - 2));
                keys.insert(key);
                continue;
            }
            size_t p = 0;
            name = line[0] == '@' ? (p = 1, std::string()) : unquote(line, p);
            ASSERT_EQ(line[p], '=') << line;
            v = line.substr(p + 1);
        }
        value_data d;
        if (v[0] == '"') {
            size_t q = 0;
            d = { REG_SZ, unquote(v, q) + '\0' };
        } else if (v.compare(0, 6, "dword:") == 0) {
            unsigned long n = strtoul(v.c_str() + 6, NULL, 16);
            d = { REG_DWORD, std::string({ (char)n, (char)(n >> 8), (char)(n >> 16), (char)(n >> 24) }) };
        } else {
            ASSERT_EQ(v.compare(0, 4, "hex("), 0) << line;
            d.type = (DWORD)strtoul(v.c_str() + 4, NULL, 16);
            for (size_t h = v.find(':') + 1; h < v.size(); h += 3)
                d.data += (char)strtoul(v.substr(h, 2).c_str(), NULL, 16);
        }
        values[{ key, name }] = d;
    }
}

void collect(HKEY root, const std::string &root_name, const std::string &key, value_map &values,
             std::set<std::string> &keys)
{
    if (!key_exists(root, key))
        return;
    std::string full = upper(root_name + "\\" + key);
    keys.insert(full);
    for (const std::string &name : value_names(root, key)) {
        reg_value v = read_value(root, key, name.c_str());
        values[{ full, name }] = { v.type, v.data };
    }
    for (const std::string &sub : subkey_names(root, key))
        collect(root, root_name, key + "\\" + sub, values, keys);
}

std::string describe(const value_map &m)
{
    std::string out;
    for (const auto &kv : m)
        out += kv.first.first + " [" + kv.first.second + "] type " + std::to_string(kv.second.type)
               + " " + std::to_string(kv.second.data.size()) + " bytes: " + kv.second.data + "\n";
    return out;
}

struct preview_case {
    const char *name;
    std::string image;         // empty: the shipped update.exe
    std::string stf;           // empty: no update.stf
    bool zipdll;
    const wchar_t *subfolder;  // below the test's folder; nullptr: the folder itself
    DWORD preview_exit;        // 4: the preview says not all of the payload is applied
};

// A folder name in the ANSI code page, as the updater's path buffers hold it.
std::string ansi(const wchar_t *text)
{
    char buf[MAX_PATH];
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, buf, sizeof buf, NULL, &lossy);
    EXPECT_TRUE(n > 0 && !lossy) << "the ANSI code page " << GetACP() << " cannot hold the folder name";
    return n > 0 ? buf : "";
}

class preview : public updater_test {};

TEST_F(preview, agrees_with_a_real_run_value_for_value)
{
    const std::string longest(16383, 'L'), too_long(16384, 'N');
    const preview_case cases[] = {
        { "shipped image alone", "", "", false, nullptr, 0 },
        { "shipped image, translation and zipdll.dll", "",
          stf_bytes("DE", { { "STR_1", "Hallo" }, { "Extra_Str_DefCaption", "Archiv" }, { "STR_CR", "a\r\nb" } }),
          true, L"Program Files\\Kelvane", 0 },
        { "entries of every kind", bare_image_with(trailer_bytes(0, 1, { { 0, "S", "1" }, { 5, "D", "" }, { 0, "", "default" },
                                                                         { 0, "CR", "x\r" }, { 0, "NoKVNArc", "mine" } })),
          "", false, nullptr, 0 },
        { "rejected translation", "", "{stf2}" + std::string(20, 'z'), true, nullptr, 4 },
        { "a folder outside ASCII", "", stf_bytes("DE", { { "STR_1", "Gr\xF6\xDF" "e" } }), false,
          L"Pr\u00F6gramme \u00C4", 0 },
        { "names with CR, LF, quotes and backslashes", "",
          stf_bytes("DE", { { "cr\rname", "1" }, { "lf\nname", "2" }, { "x\n[HKEY_CURRENT_USER]\n@", "Titel" },
                            { "crlf\r\n", "3" }, { "quote\"name\"", "say \"hi\"" }, { "back\\slash\\", "C:\\dir\\" },
                            { "\"\\", "\\\"" } }),
          false, nullptr, 0 },
        { "a name over 16,383 characters", "",
          stf_bytes("DE", { { "before", "1" }, { longest.c_str(), "longest" }, { too_long.c_str(), "refused" }, { "after", "2" } }),
          false, nullptr, 4 },
        { "names that differ only in case", bare_image_with(trailer_bytes(1, 1, { { 0, "noKVNarc", "mine" } })),
          stf_bytes("DE", { { "Str", "a" }, { "STR", "b" }, { "Gr\xD6\xDF" "e", "1" }, { "gr\xF6\xDF" "E", "2" },
                            { "\xFF", "y" }, { "\x9F", "Y" }, { "_id", "ID" }, { "\xB5", "micro" }, { "\xDF", "sharp" } }),
          false, nullptr, 0 },
    };
    for (const preview_case &c : cases) {
        clear_updater_trees();
        std::string where = c.subfolder ? folder + "\\" + ansi(c.subfolder) : folder;
        remove_folder(where);
        std::string exe = install(where, shipped_updater());
        if (!c.image.empty())
            write_file(exe, c.image);
        std::string args = "\"" + exe + "\" --install-dir \"" + where + "\" --codepage " + std::to_string(GetACP());
        if (!c.stf.empty()) {
            write_file(where + "\\update.stf", c.stf);
            args += " --stf \"" + where + "\\update.stf\"";
        }
        if (c.zipdll) {
            ASSERT_TRUE(CopyFileA((image_folder() + "\\zipdll-test.dll").c_str(), (where + "\\zipdll.dll").c_str(), FALSE));
            args += " --zipdll present";
        }
        std::string kvnupd = own_folder() + "\\kvnupd.exe";
        std::string out = folder + "\\preview.reg";
        // The folder and the arguments are in the ANSI code page; run_to_file takes UTF-8.
        ASSERT_EQ(run_to_file(kvnupd, utf8_from_ansi("\"" + kvnupd + "\" preview " + args + " -o \"" + out + "\""),
                              utf8_from_ansi(folder + "\\preview.err")),
                  c.preview_exit) << c.name << "\n" << read_file(folder + "\\preview.err");
        value_map predicted, actual;
        std::set<std::string> predicted_keys, actual_keys;
        const std::string preview_text = read_file(out);
        parse_reg(preview_text, predicted, predicted_keys);

        run_result r = run_image(exe, "DoUpdate");
        EXPECT_EQ(r.exit_code, 0u) << c.name;
        // Every trace line of the run is in the preview, as the run writes it.
        for (const std::string &trace : r.traces)
            EXPECT_NE(preview_text.find("\"" + trace + "\""), std::string::npos)
                << c.name << ": the preview does not show the trace line " << trace.substr(0, 120);
        collect(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "SOFTWARE\\Mirelund", actual, actual_keys);
        collect(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", app_paths_key, actual, actual_keys);
        collect(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", winzip_key, actual, actual_keys);
        collect(HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", ".kvn", actual, actual_keys);
        collect(HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "KelvaneProject", actual, actual_keys);
        // Parents the run creates on the way have no row of their own.
        for (const char *parent : { "HKEY_CURRENT_USER\\SOFTWARE\\MIRELUND",
                                    "HKEY_CLASSES_ROOT\\KELVANEPROJECT\\SHELL",
                                    "HKEY_CLASSES_ROOT\\KELVANEPROJECT\\SHELL\\OPEN",
                                    "HKEY_CLASSES_ROOT\\KELVANEPROJECT\\SHELL\\EDIT",
                                    "HKEY_CLASSES_ROOT\\KELVANEPROJECT\\SHELL\\COMPILE" })
            actual_keys.erase(parent);

        EXPECT_EQ(describe(predicted), describe(actual)) << c.name;
        EXPECT_EQ(predicted_keys, actual_keys) << c.name;
        EXPECT_GE(predicted.size(), 18u) << c.name << ": registration alone writes 18 values";
    }
}

} // namespace
