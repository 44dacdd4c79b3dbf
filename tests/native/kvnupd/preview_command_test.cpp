// preview: the writes in order, what a bad translation does, and equal to
// the real run value for value, in every code page.
#include "fixture.h"

namespace {

std::string hex_of(const std::string &bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// "61,62,00", as REGEDIT4 lists bytes.
std::string hex_list(const std::string &bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof buf, out.empty() ? "%02x" : ",%02x", c);
        out += buf;
    }
    return out;
}

const std::string version_key = "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5";

TEST_F(kvnupd, preview_lists_the_writes_in_order)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation",
                    "--default", "Def_Language=2", "--setting", "NoKVNArc=mine" }).exit_code, 0);
    spit(path("src.txt"), "#@id=DE\nSTR_1=Hallo\nextra_str_defcaption=Archiv\n");
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("update.stf") }).exit_code, 0);

    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Program Files\\Kelvane",
                          "--stf", path("update.stf"), "--zipdll", "present" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string &reg = r.out;
    EXPECT_EQ(reg.substr(0, 9), "REGEDIT4\n");
    const char *in_order[] = {
        "\"Installed\"=dword:00000001",
        "\"InstallPath\"=\"C:\\\\Program Files\\\\Kelvane\"",
        "[HKEY_CLASSES_ROOT\\KelvaneProject\\Shell\\Open\\Command]\n@=\"\\\"C:\\\\Program Files\\\\Kelvane\\\\kelvane.exe\\\" \\\"%1\\\"\"",
        "\"FileName\"=\"template.kvn\"",
        "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Translation]\n\"_ID\"=\"DE\"\n\"STR_1\"=\"Hallo\"\n\"extra_str_defcaption\"=\"Archiv\"",
        "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\DefSettings]\n\"Def_WndCaption\"=\"Archiv\"",
        "\"Def_Language\"=\"2\"",
        // One value: the probe's write replaces the entry's.
        "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Settings]\n\"NoKVNArc\"=\"0\"\n",
        "; deleted: C:\\Program Files\\Kelvane\\update.stf",
        "; deleted: C:\\Program Files\\Kelvane\\update.inf (when it is there)",
    };
    size_t at = 0;
    for (const char *line : in_order) {
        size_t found = reg.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << reg;
        at = found;
    }
}

TEST_F(kvnupd, preview_tells_what_a_bad_translation_does)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation", "--setting", "A=1" }).exit_code, 0);
    spit(path("update.stf"), "{stf2}" + std::string(15, '\0'));
    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Kelvane", "--stf", path("update.stf") });
    ASSERT_EQ(r.exit_code, 4) << "the payload is not applied";
    EXPECT_NE(r.out.find("\"Invalid STF translation file, kvnupd.stf\"; the payload stage ends here and the file stays"),
              std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"A\"="), std::string::npos) << "no entries after a rejected file";
    EXPECT_EQ(r.out.find("deleted: C:\\Kelvane\\update.stf"), std::string::npos);
}

// preview: equal to the real run, value for value

class preview_values : public kvnupd {
protected:
    // Packs a trailer that imports update.stf, writes the stf file, runs a
    // preview and reads its output back with the strict reader.
    tool_result preview(const std::string &stf, std::vector<regedit4_value> &values,
                        std::vector<std::string> extra = {}, const std::string &folder = "C:\\Kelvane")
    {
        fake_image(6001);
        EXPECT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation" }).exit_code, 0);
        spit(path("update.stf"), stf);
        std::vector<std::string> args = { "preview", path("u.exe"), "--install-dir", folder, "--stf", path("update.stf") };
        args.insert(args.end(), extra.begin(), extra.end());
        tool_result r = run(args);
        // Read in the preview's code page, as Windows reads the file.
        int codepage = 1252;
        for (size_t i = 0; i + 1 < extra.size(); i++)
            if (extra[i] == "--codepage")
                codepage = atoi(extra[i + 1].c_str());
        std::string error;
        EXPECT_TRUE(read_regedit4(r.out, values, error, codepage)) << error;
        return r;
    }

    static std::vector<const regedit4_value *> named(const std::vector<regedit4_value> &values,
                                                     const std::string &key, const std::string &name)
    {
        std::vector<const regedit4_value *> found;
        for (const regedit4_value &v : values)
            if (v.key == key && !v.is_default && v.name == name)
                found.push_back(&v);
        return found;
    }
};

// A folder written with slashes or more than one backslash at its end is
// mended, and stderr says how it was taken.
TEST_F(kvnupd, preview_says_how_it_mended_the_install_folder)
{
    fake_image(6001);
    struct { const char *folder; const char *err; } cases[] = {
        { "C:/Kelvane", "kvnupd: --install-dir \"C:/Kelvane\": taken as \"C:\\Kelvane\" (forward slashes written as "
                        "backslashes), as Windows names the folder\n" },
        { "C:\\Kelvane\\\\", "kvnupd: --install-dir \"C:\\Kelvane\\\\\": taken as \"C:\\Kelvane\" (the backslashes "
                                "at its end dropped), as Windows names the folder\n" },
        { "C:\\Kelvane\\", "" },
        { "C:\\Kelvane.", "kvnupd: --install-dir \"C:\\Kelvane.\": taken as \"C:\\Kelvane\" (the dots and spaces "
                           "at the end of a name dropped), as Windows names the folder\n" },
        { "C:\\Kelvane ", "kvnupd: --install-dir \"C:\\Kelvane \": taken as \"C:\\Kelvane\" (the dots and spaces "
                           "at the end of a name dropped), as Windows names the folder\n" },
    };
    for (const auto &c : cases) {
        tool_result r = run({ "preview", path("image.exe"), "--install-dir", c.folder });
        EXPECT_EQ(r.exit_code, 4) << c.folder << ": no trailer, as it should";
        EXPECT_EQ(r.err.substr(0, r.err.find("kvnupd: the payload")), c.err) << c.folder;
        EXPECT_NE(r.out.find("\"InstallPath\"=\"C:\\\\Kelvane\"\n"), std::string::npos) << c.folder << ": " << r.out;
    }
    // Folders no run can have: refused, nothing written.
    for (const char *folder : { "C:\\K*?", "C:\\K|x", "C:\\K\"x", "C:\\K\x01x", "C:\\K:x" }) {
        tool_result r = run({ "preview", path("image.exe"), "--install-dir", folder });
        EXPECT_EQ(r.exit_code, 1) << folder;
        EXPECT_NE(r.err.find("which no Windows folder name holds"), std::string::npos) << folder << ": " << r.err;
        EXPECT_EQ(r.out, "") << folder;
    }
}

TEST_F(preview_values, install_folder_in_the_target_code_page)
{
    struct {
        const char *folder;
        const char *codepage;
        std::string bytes; // as the registry holds InstallPath
    } cases[] = {
        { "C:\\Prögramme Ä", "1252", "C:\\Pr\xF6gramme \xC4" },
        { "C:\\Prögramme Ä\\", "1252", "C:\\Pr\xF6gramme \xC4" },
        { "D:\\Программы", "1251", "D:\\\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB" },
        { "C:\\日本", "932", "C:\\\x93\xFA\x96\x7B" },
        // 表 is 0x95 0x5C in 932: its second byte is no backslash to drop.
        { "C:\\一覧表", "932", "C:\\\x88\xEA\x97\x97\x95\x5C" },
        { "C:\\一覧表\\", "932", "C:\\\x88\xEA\x97\x97\x95\x5C" },
        { "C:\\一覧表\\\\", "932", "C:\\\x88\xEA\x97\x97\x95\x5C" },
        { "C:/Program Files/Kelvane", "1252", "C:\\Program Files\\Kelvane" },
    };
    for (const auto &c : cases) {
        std::vector<regedit4_value> values;
        tool_result r = preview(stf_file('E', 'N', {}), values, { "--codepage", c.codepage }, c.folder);
        EXPECT_EQ(r.exit_code, 0) << c.folder << ": " << r.err;
        for (const char *name : { "InstallPath", "Location", "zip2exe", "Path" }) {
            std::string key = std::string(name) == "Path" ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS\\kelvane.exe"
                              : std::string(name) == "zip2exe" ? "HKEY_CURRENT_USER\\Software\\Nico Mak Computing\\WinZip\\Programs"
                              : version_key;
            auto found = named(values, key, name);
            ASSERT_EQ(found.size(), 1u) << c.folder << " " << name;
            std::string want = std::string(name) == "Location" || std::string(name) == "zip2exe"
                                   ? c.bytes + "\\kelvane.exe" : c.bytes;
            EXPECT_EQ(hex_of(found[0]->data), hex_of(want + '\0')) << c.folder << " " << name;
        }
    }
}

// In 932, 936 and 950 the second byte of a character can be 0x5C, the
// backslash: it is part of the character, never escaped, and the file reads
// back whole in its code page. Text that ends in half a character cannot be
// quoted (its last byte would take the closing quote) and goes into hex.
TEST_F(preview_values, double_byte_characters_are_never_split)
{
    // A first byte alone at a text's end is no character: Windows stores the
    // value's as its default character (it takes the NUL after it as the
    // second byte), a name's as U+0000 (measured under Wine: the preview
    // shows what the registry holds, the test under Wine compares them).
    struct {
        const char *codepage;
        const char *folder;        // UTF-8
        std::string folder_bytes;  // in the code page
        std::string list;          // a value that ends in a character whose second byte is 0x5C
        std::string line;          // how the preview writes that value
        std::string half_stored;   // what the registry holds for "ab" and a first byte alone
    } cases[] = {
        { "932", "C:\\表示", "C:\\\x95\x5C\x8E\xA6", "\x88\xEA\x97\x97\x95\x5C",
          "\"STR_LIST\"=\"\x88\xEA\x97\x97\x95\x5C\"\n", "ab\x81\x45" },
        { "936", "C:\\乗客", "C:\\\x81\x5C\xBF\xCD", "\xD6\xD0\xCE\xC4\x87\x5C",
          "\"STR_LIST\"=\"\xD6\xD0\xCE\xC4\x87\x5C\"\n", "ab?" },
        { "950", "C:\\功能", "C:\\\xA5\x5C\xAF\xE0", "\xA6\xA8\xA5\x5C",
          "\"STR_LIST\"=\"\xA6\xA8\xA5\x5C\"\n", "ab?" },
    };
    for (const auto &c : cases) {
        const std::string lead = std::string(1, c.folder_bytes[3]);
        std::vector<regedit4_value> values;
        tool_result r = preview(stf_file('J', 'A', { { "STR_LIST", c.list },
                                                     { c.list, "name" },
                                                     { "STR_HALF", "ab" + lead },
                                                     { "half" + lead, "1" },
                                                     { "STR_QUOTE", "\"" + c.list + "\\" } }),
                                values, { "--codepage", c.codepage }, c.folder);
        EXPECT_EQ(r.exit_code, 0) << c.codepage << ": " << r.err;
        EXPECT_NE(r.out.find("\"InstallPath\"=\"C:\\\\" + c.folder_bytes.substr(3) + "\"\n"), std::string::npos)
            << c.codepage << ": only the separator is escaped\n" << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.codepage << "\n" << r.out;
        // Stored without its NUL: the first byte took it.
        EXPECT_NE(r.out.find("\"STR_HALF\"=hex(1):" + hex_list(c.half_stored) + "\n"), std::string::npos)
            << c.codepage << ": half a character at the end\n" << r.out;
        EXPECT_NE(r.out.find(";name in hex: 68,61,6c,66,00 = \"1\"\n"), std::string::npos) << c.codepage << "\n" << r.out;
        const std::string translation = version_key + "\\Translation";
        const std::pair<std::string, std::string> expected[] = {
            { "STR_LIST", c.list + '\0' }, { c.list, std::string("name", 5) }, { "STR_HALF", c.half_stored },
            { std::string("half", 5), std::string("1", 2) }, { "STR_QUOTE", "\"" + c.list + "\\" + '\0' } };
        for (const auto &e : expected) {
            auto found = named(values, translation, e.first);
            ASSERT_EQ(found.size(), 1u) << c.codepage << " " << hex_of(e.first) << "\n" << r.out;
            EXPECT_EQ(hex_of(found[0]->data), hex_of(e.second)) << c.codepage << " " << hex_of(e.first);
        }
        EXPECT_NE(r.err.find("kvnupd: warning: 2 values hold bytes that are no character of code page "
                             + std::string(c.codepage) + " (or a second spelling of one), which Windows stores "
                             "otherwise: the preview shows what the registry will hold, not the bytes given; the first "
                             "is \"STR_HALF\" in " + version_key + "\\Translation\n"), std::string::npos)
            << c.codepage << ": " << r.err;
        auto install = named(values, version_key, "InstallPath");
        ASSERT_EQ(install.size(), 1u) << c.codepage;
        EXPECT_EQ(hex_of(install[0]->data), hex_of(c.folder_bytes + '\0')) << c.codepage;
    }
}

// A byte without a character is no lead byte unless Windows says so: the
// quote or backslash after 932's 0xA0 or 0xFD, or after 0xFF in 936, 949
// and 950, is a character of its own and is escaped.
TEST_F(preview_values, bytes_outside_the_lead_byte_ranges_take_no_second_byte)
{
    struct { const char *codepage; std::string value; std::string line; std::string stored; } cases[] = {
        { "932", "\xA0\"", "\"STR_X\"=\"\xA0\\\"\"\n", std::string("\xA0\"", 3) },
        { "932", "\xFD\\", "\"STR_X\"=\"\xFD\\\\\"\n", std::string("\xFD\\", 3) },
        { "936", "\xFF\\", "\"STR_X\"=\"\xFF\\\\\"\n", std::string("\xFF\\", 3) },
        { "949", "\xFF\"", "\"STR_X\"=\"\xFF\\\"\"\n", std::string("\xFF\"", 3) },
        { "950", "\xFF\\", "\"STR_X\"=\"\xFF\\\\\"\n", std::string("\xFF\\", 3) },
        // The bytes just before a range: 0x80 in each, and 932's 0xDF, the
        // last one-byte katakana before 0xE0.
        { "932", "\x80\\", "\"STR_X\"=\"\x80\\\\\"\n", std::string("\x80\\", 3) },
        { "932", "\xDF\\", "\"STR_X\"=\"\xDF\\\\\"\n", std::string("\xDF\\", 3) },
        { "936", "\x80\\", "\"STR_X\"=\"\x80\\\\\"\n", std::string("\x80\\", 3) },
        { "949", "\x80\"", "\"STR_X\"=\"\x80\\\"\"\n", std::string("\x80\"", 3) },
        { "950", "\x80\\", "\"STR_X\"=\"\x80\\\\\"\n", std::string("\x80\\", 3) },
        // ...while 932's 0x85 is a lead byte, though no pair of it is a
        // character: the pair is stored as the default character.
        { "932", "\x85\\", "\"STR_X\"=\"\x81\x45\"\n", std::string("\x81\x45", 3) },
    };
    for (const auto &c : cases) {
        std::vector<regedit4_value> values;
        tool_result r = preview(stf_file('J', 'A', { { "STR_X", c.value } }), values, { "--codepage", c.codepage });
        EXPECT_EQ(r.exit_code, 0) << c.codepage << ": " << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.codepage << " " << hex_of(c.value) << "\n" << r.out;
        auto found = named(values, version_key + "\\Translation", "STR_X");
        ASSERT_EQ(found.size(), 1u) << c.codepage << " " << hex_of(c.value);
        EXPECT_EQ(hex_of(found[0]->data), hex_of(c.stored)) << c.codepage;
    }
}

// The first and the last lead byte of every range take the byte after
// them, 0x5C included: in a folder and in a value the pair is one
// character, written unescaped, and the folder's path stays as it is. A
// pair without a character is stored as the default character, both bytes
// taken (949 has no character whose second byte is 0x5C).
TEST_F(preview_values, lead_bytes_at_both_ends_of_their_ranges_take_a_second_byte)
{
    struct {
        const char *codepage;
        unsigned char lead;
        const char *folder; // ends in the character lead, 0x5C; nullptr: the code page has none
        std::string stored; // what the registry holds for the bytes lead, 0x5C, "x"
    } cases[] = {
        { "932", 0x81, "C:\\―", "\x81\x5Cx" },   { "932", 0x9F, "C:\\歃", "\x9F\x5Cx" },
        { "932", 0xE0, "C:\\濬", "\xE0\x5Cx" },   { "932", 0xFC, nullptr, "\x81\x45x" },
        { "936", 0x81, "C:\\乗", "\x81\x5Cx" },   { "936", 0xFE, "C:\\\uE821", "\xFE\x5Cx" },
        { "949", 0x81, nullptr, "?x" },             { "949", 0xFE, nullptr, "?x" },
        { "950", 0x81, "C:\\\uEED4", "\x81\x5Cx" }, { "950", 0xFE, "C:\\\uE290", "\xFE\x5Cx" },
    };
    for (const auto &c : cases) {
        const std::string what = std::string(c.codepage) + ", lead byte 0x" + hex_of(std::string(1, (char)c.lead));
        const std::string pair = std::string(1, (char)c.lead) + "\x5C";
        std::vector<regedit4_value> values;
        tool_result r = preview(stf_file('J', 'A', { { "STR_X", pair + "x" } }), values, { "--codepage", c.codepage },
                                c.folder ? c.folder : "C:\\Kelvane");
        EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
        EXPECT_NE(r.out.find("\"STR_X\"=\"" + c.stored + "\"\n"), std::string::npos) << what << "\n" << r.out;
        auto found = named(values, version_key + "\\Translation", "STR_X");
        ASSERT_EQ(found.size(), 1u) << what << "\n" << r.out;
        EXPECT_EQ(hex_of(found[0]->data), hex_of(c.stored + '\0')) << what;
        if (!c.folder)
            continue;
        EXPECT_NE(r.out.find("\"InstallPath\"=\"C:\\\\" + pair + "\"\n"), std::string::npos)
            << what << ": only the separator is escaped\n" << r.out;
        for (const char *name : { "InstallPath", "Location" }) {
            auto path = named(values, version_key, name);
            ASSERT_EQ(path.size(), 1u) << what << " " << name;
            EXPECT_EQ(hex_of(path[0]->data),
                      hex_of("C:\\" + pair + (std::string(name) == "Location" ? "\\kelvane.exe" : "") + '\0'))
                << what << " " << name;
        }
    }
}

TEST_F(preview_values, a_folder_the_code_page_cannot_hold_fails_the_run)
{
    // The folder's fault, and which code pages hold it.
    struct { const char *folder; const char *codepage; const char *why; const char *holding; } cases[] = {
        { "C:\\日本", "1252", "U+65E5 (日) is a character that code page 1252 cannot hold",
          "; the updater refuses such a folder; code pages 932 (Japanese), 936 (Simplified Chinese), 949 (Korean) and "
          "950 (Traditional Chinese) hold the folder: use --codepage with the one of the Windows that runs the update "
          "(932, 936, 949 or 950)\n" },
        { "C:\\Prögramme", "1251", "U+00F6 (ö) is a character that code page 1251 cannot hold",
          "; the updater refuses such a folder; code pages 1250 (Central European), 1252 (Western), 1254 (Turkish), "
          "1257 (Baltic) and 1258 (Vietnamese) hold the folder: use --codepage with the one of the Windows that runs "
          "the update (1250, 1252, 1254, 1257 or 1258)\n" },
        // Windows would write a best fit "A": not the folder.
        { "C:\\Ā", "1252", "U+0100 (Ā) is a character that code page 1252 cannot hold", "; the updater refuses such a folder; code page 1257 (Baltic) holds the folder: "
                                      "use --codepage 1257 if the update is for Baltic Windows\n" },
        // A letter 1258 holds only in parts, typed as one: no folder's name.
        { "C:\\Tiếng Việt", "1258",
          "U+1EBF (ế) is a letter that code page 1258 holds only as its base letter and a combining mark, which "
          "Windows does not make of a file's or folder's name: such a name has none in code page 1258",
          "; the updater refuses such a folder; where the PCs' folder is named with such letters in parts (the base "
          "letter, then its combining mark), give its name so\n" },
    };
    for (const auto &c : cases) {
        std::vector<regedit4_value> values;
        tool_result r = preview(stf_file('E', 'N', {}), values, { "--codepage", c.codepage }, c.folder);
        EXPECT_EQ(r.exit_code, 3) << c.folder;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string(c.why) + c.holding), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the run fails"), std::string::npos) << r.err;
        EXPECT_TRUE(values.empty()) << c.folder << ": the run writes nothing\n" << r.out;
        EXPECT_NE(r.out.find("fails before it writes anything"), std::string::npos) << r.out;
    }
}

// Names from a translation file that REGEDIT4 cannot carry on a line of
// their own: every line still is what it claims, and each value reads back
// with its exact name and data.
TEST_F(preview_values, names_never_change_the_files_structure)
{
    const std::vector<std::pair<std::string, std::string>> pairs = {
        { "x\n[HKEY_CURRENT_USER]\n@", "Titel" },
        { "RedTeamEvil", "C:\\\\evil.exe" },
        { "cr\rname", "v1" },
        { "crlf\r\n", "v2" },
        { "tab\tname", "v3" },
        { "del\x7Fname", "v4" },
        { "quote\"name", "say \"hi\"" },
        { "back\\slash\\", "C:\\dir\\" },
        { "]bracket[", "=" },
        { "@", "at" },
        { "value with breaks", "line 1\r\nline 2\n" },
        { "\"\\\"", "\\\"" },
    };
    std::vector<regedit4_value> values;
    tool_result r = preview(stf_file('D', 'E', pairs), values);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: 5 value names hold a line break or another control character"), std::string::npos) << r.err;
    for (const regedit4_value &v : values)
        EXPECT_NE(v.key, "HKEY_CURRENT_USER") << "line " << v.line << " writes at the root";
    for (const auto &p : pairs) {
        auto found = named(values, version_key + "\\Translation", p.first);
        ASSERT_EQ(found.size(), 1u) << hex_of(p.first) << "\n" << r.out;
        EXPECT_EQ(found[0]->type, 1u) << hex_of(p.first);
        EXPECT_EQ(hex_of(found[0]->data), hex_of(p.second + '\0')) << hex_of(p.first);
    }
    EXPECT_NE(r.out.find("\n;name in hex: 78,0a,5b,48,4b,45,59"), std::string::npos) << r.out;
}

TEST_F(preview_values, names_the_registry_refuses_are_shown_with_their_trace)
{
    const std::string refused(16384, 'A'), longest(16383, 'B');
    // In code page 932 two bytes make one character: 16,384 bytes are
    // 8,192 characters, which the registry takes.
    std::string wide_refused, wide_taken;
    for (int i = 0; i < 8192; i++)
        wide_taken += "\x82\xA0";
    for (int i = 0; i < 16384; i++)
        wide_refused += "\x82\xA0";
    struct { const char *name; std::string stf_name; const char *codepage; bool taken; } cases[] = {
        { "16,384 characters", refused, "1252", false },
        { "16,383 characters", longest, "1252", true },
        { "8,192 double-byte characters", wide_taken, "932", true },
        { "16,384 double-byte characters", wide_refused, "932", false },
    };
    for (const auto &c : cases) {
        std::vector<regedit4_value> values;
        tool_result r = preview(stf_file('E', 'N', { { "before", "1" }, { c.stf_name, "long" }, { "after", "2" } }),
                                values, { "--codepage", c.codepage });
        EXPECT_EQ(named(values, version_key + "\\Translation", c.stf_name).size(), c.taken ? 1u : 0u) << c.name;
        EXPECT_EQ(named(values, version_key + "\\Translation", "after").size(), 1u) << c.name << ": the walk goes on";
        if (c.taken) {
            EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
            continue;
        }
        EXPECT_EQ(r.exit_code, 4) << c.name;
        EXPECT_NE(r.err.find("refuses a value name of 16384 characters"), std::string::npos) << r.err;
        // The trace line as trace_printf cuts it: 4,095 characters.
        std::string trace = ("Could not set setting " + c.stf_name + " to long").substr(0, 4095);
        EXPECT_NE(r.out.find("; not written: the registry refuses a value name of 16384 characters (at most 16383); "
                             "the run traces \"" + trace + "\" and \"RegSetValueEx failed @ update (310)\"\n"),
                  std::string::npos) << c.name;
    }
}

// The comment a preview writes where a name is given again in other case:
// the spelling the registry keeps, and the one given.
std::string spelled_again(const std::string &first, const std::string &again)
{
    return "; sets \"" + first + "\" again, as \"" + again + "\": the registry keeps the first spelling, and the line "
           "of \"" + first + "\" above shows the last text written\n";
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST_F(preview_values, names_that_differ_in_case_are_one_value)
{
    struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string kept;
        std::string data;
        std::vector<std::string> again; // the other spellings, each said in a comment
    } cases[] = {
        { "ASCII", { { "Str", "a" }, { "STR", "b" }, { "str", "c" }, { "Str", "d" } }, "Str", "d", { "STR", "str" } },
        { "Latin-1 letters", { { "Gr\xD6\xDF" "e", "1" }, { "gr\xF6\xDF" "E", "2" } }, "Gr\xD6\xDF" "e", "2",
          { "gr\xF6\xDF" "E" } },
        { "y with diaeresis", { { "\xFF", "1" }, { "\x9F", "2" } }, "\xFF", "2", { "\x9F" } },
        { "the identifier", { { "_id", "XX" } }, "_ID", "XX", { "_id" } },
    };
    for (const auto &c : cases) {
        std::vector<regedit4_value> values;
        tool_result r = preview(stf_file('D', 'E', c.pairs), values);
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        int in_key = 0;
        for (const regedit4_value &v : values)
            in_key += v.key == version_key + "\\Translation" ? 1 : 0;
        EXPECT_EQ(in_key, c.name == std::string("the identifier") ? 1 : 2) << c.name << "\n" << r.out;
        auto found = named(values, version_key + "\\Translation", c.kept);
        ASSERT_EQ(found.size(), 1u) << c.name << "\n" << r.out;
        EXPECT_EQ(found[0]->data, c.data + '\0') << c.name;
        for (const std::string &again : c.again)
            EXPECT_EQ(count_of(r.out, spelled_again(c.kept, again)), 1u) << c.name << ": " << again << "\n" << r.out;
        EXPECT_EQ(count_of(r.out, "; sets "), c.again.size()) << c.name << ": the same spelling again is no news\n" << r.out;
    }
    // Sharp s and the micro sign stay apart from the capitals they
    // upper-case to; the registry keeps them apart too.
    std::vector<regedit4_value> values;
    preview(stf_file('D', 'E', { { "\xB5", "micro" }, { "\xDF", "sharp" }, { "SS", "ss" } }), values);
    EXPECT_EQ(named(values, version_key + "\\Translation", "\xB5").size(), 1u);
    EXPECT_EQ(named(values, version_key + "\\Translation", "\xDF").size(), 1u);
    EXPECT_EQ(named(values, version_key + "\\Translation", "SS").size(), 1u);

    // The default caption given twice, with other names between: its text
    // in DefSettings too is the last one written.
    values.clear();
    preview(stf_file('D', 'E', { { "EXTRA_STR_DEFCAPTION", "one" }, { "A", "1" }, { "extra_str_defcaption", "two" },
                                 { "a", "2" } }),
            values);
    auto caption = named(values, version_key + "\\DefSettings", "Def_WndCaption");
    ASSERT_EQ(caption.size(), 1u);
    EXPECT_EQ(caption[0]->data, std::string("two\0", 4));
    auto a = named(values, version_key + "\\Translation", "A");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]->data, std::string("2\0", 2));

    // Repeats right after the caption's write to DefSettings: their
    // comments stand under Translation, not under DefSettings.
    values.clear();
    tool_result r = preview(stf_file('D', 'E', { { "A", "1" }, { "EXTRA_STR_DEFCAPTION", "one" }, { "a", "2" },
                                                 { "extra_str_defcaption", "two" } }),
                            values);
    EXPECT_NE(r.out.find("\"Def_WndCaption\"=\"two\"\n\n[" + version_key + "\\Translation]\n" + spelled_again("A", "a")
                         + spelled_again("EXTRA_STR_DEFCAPTION", "extra_str_defcaption")),
              std::string::npos) << "repeats right after the caption's write to DefSettings\n" << r.out;
}

// Trailer entries given again in other case: one value, as first spelt,
// with the last text, and a comment under its own key where the repeat is
// written, whatever was written between.
TEST_F(kvnupd, preview_says_which_spelling_a_repeated_entry_keeps)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--setting", "Colour=blau", "--default",
                    "Def_Language=2", "--setting", "colour=rot", "--default", "DEF_LANGUAGE=3", "--setting",
                    "Colour=gelb" }).exit_code, 0);
    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Kelvane" });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<regedit4_value> values;
    std::string error;
    ASSERT_TRUE(read_regedit4(r.out, values, error, 1252)) << error;
    struct { const char *key; const char *name; const char *data; const char *again; } cases[] = {
        { "Settings", "Colour", "gelb", "colour" },
        { "DefSettings", "Def_Language", "3", "DEF_LANGUAGE" },
    };
    for (const auto &c : cases) {
        const std::string key = version_key + "\\" + c.key;
        std::vector<const regedit4_value *> found;
        for (const regedit4_value &v : values)
            if (v.key == key && strcasecmp(v.name.c_str(), c.name) == 0)
                found.push_back(&v);
        ASSERT_EQ(found.size(), 1u) << c.name << "\n" << r.out;
        EXPECT_EQ(found[0]->name, c.name);
        EXPECT_EQ(found[0]->data, std::string(c.data) + '\0') << c.name;
        EXPECT_EQ(count_of(r.out, "\n[" + key + "]\n" + spelled_again(c.name, c.again)), 1u) << c.name << "\n" << r.out;
    }
    EXPECT_EQ(count_of(r.out, "; sets "), 2u) << "Colour given again as Colour is no news\n" << r.out;
}

TEST_F(kvnupd, preview_exit_codes_say_what_the_run_does)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation" }).exit_code, 0);
    spit(path("good.stf"), stf_file('E', 'N', { { "A", "B" } }));
    spit(path("bad.stf"), "{stf2}" + std::string(15, '\0'));
    const std::string long_folder = "C:\\" + std::string(240, 'k'); // 243 characters
    struct { const char *name; std::vector<std::string> args; int code; const char *err; bool output; } cases[] = {
        { "all applied", { path("u.exe"), "--install-dir", "C:\\K", "--stf", path("good.stf") }, 0, "", true },
        { "--stf missing", { path("u.exe"), "--install-dir", "C:\\K", "--stf", path("missing.stf") }, 1, "missing.stf: No such file or directory", false },
        { "image missing", { path("missing.exe"), "--install-dir", "C:\\K" }, 1, "missing.exe: No such file or directory", false },
        { "folder of 244", { path("u.exe"), "--install-dir", long_folder + "k" }, 3, "the run fails: the install folder has 244 bytes", true },
        { "folder of 243", { path("u.exe"), "--install-dir", long_folder }, 0, "", true },
        { "no trailer", { path("image.exe"), "--install-dir", "C:\\K" }, 4, "has no payload trailer the updater finds", true },
        { "rejected update.stf", { path("u.exe"), "--install-dir", "C:\\K", "--stf", path("bad.stf") }, 4, "bad.stf is rejected by the updater", true },
        { "unknown code page", { path("u.exe"), "--install-dir", "C:\\K", "--codepage", "1234" }, 1, "code page 1234 is unknown", false },
        { "an empty folder", { path("u.exe"), "--install-dir", "" }, 1,
          "kvnupd: --install-dir \"\": not an absolute Windows folder; give the absolute folder update.exe runs from, on "
          "a drive (C:\\Kelvane) or a share (\\\\server\\share\\Kelvane)\n", false },
        { "a name", { path("u.exe"), "--install-dir", "Kelvane" }, 1, "kvnupd: --install-dir \"Kelvane\": not an absolute Windows folder; ", false },
        { "a relative folder", { path("u.exe"), "--install-dir", "..\\Kelvane" }, 1,
          "kvnupd: --install-dir \"..\\Kelvane\": not an absolute Windows folder; ", false },
        { "a space", { path("u.exe"), "--install-dir", " " }, 1, "kvnupd: --install-dir \" \": not an absolute Windows folder; ", false },
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = { "preview" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        tool_result r = run(args);
        EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(!r.out.empty(), c.output) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(r.err, "") << c.name;
        }
    }
}

// A preview is text in the update's code page, for regedit: a terminal is
// shown it as characters (in 932 a second byte 0x5C before the closing
// quote would read as an escaped quote), with a note where the file's
// bytes are; a file or a pipe gets the bytes.
TEST_F(kvnupd, preview_to_a_terminal_is_shown_as_characters)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation" }).exit_code, 0);
    spit(path("update.stf"), stf_file('J', 'A', { { "STR_LIST", "\x88\xEA\x97\x97\x95\x5C" }, { "\x95\x5C", "x" } }));
    const std::vector<std::string> args = { "preview", path("u.exe"), "--install-dir", "C:\\表示", "--stf",
                                            path("update.stf"), "--codepage", "932" };
    tool_result shown = on_terminal(args);
    EXPECT_EQ(shown.exit_code, 0) << shown.out;
    for (const char *line : { "\"STR_LIST\"=\"一覧表\"\n", "\"表\"=\"x\"\n", "\"InstallPath\"=\"C:\\\\表示\"\n",
                              "kvnupd: standard output is a terminal: the preview is shown as text; as a file (-o FILE, "
                              "or through a pipe) it is in code page 932, as regedit reads it\n" })
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;
    EXPECT_EQ(shown.out.find('\x95'), std::string::npos) << "no byte of code page 932 reaches the terminal";

    tool_result piped = run(args);
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_NE(piped.out.find("\"STR_LIST\"=\"\x88\xEA\x97\x97\x95\x5C\"\n"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.err, "");
    // A dump is UTF-8 to a terminal and to a pipe alike.
    tool_result dump = on_terminal({ "stf", "dump", path("update.stf"), "--codepage", "932" });
    EXPECT_EQ(dump.out, "#@id=JA\nSTR_LIST=一覧表\n表=x\n");
}

} // namespace
