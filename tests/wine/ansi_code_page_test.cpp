// Whole runs on Windows of other ANSI code pages. The test program runs in
// the code page that KV_CODEPAGE names (scripts/wine-run.sh gives Wine a
// locale of that language), and so do the updater and kvnupd's Windows
// build that it starts. In 932, 936 and 950 a character's second byte can be
// 0x5C, the backslash; 949's never is, and 1250 has one byte a character.
// Each run is checked against the real registry and files, and against
// kvnupd preview of the same inputs in the same code page.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.h"
#include "format/stf.h"
#include "preview_compare.h"
#include "registry.h"

namespace {

// One code page's texts, in UTF-8 and as that code page writes them.
struct code_page_case {
    int codepage;
    const char *inside;       // a folder below C:\ with a character whose second byte is 0x5C
    const char *inside_bytes;
    const char *ending;       // a folder that ends in such a character; nullptr: the code page has none
    const char *ending_bytes;
    const char *fill;         // one character, repeated to the folder limit
    const char *fill_bytes;
    const char *unheld;       // a folder the code page cannot hold
    const char *caption;      // the default caption of an update.stf built for the code page
    const char *caption_bytes;
    const char *name;         // a value name that ends in a character whose second byte may be 0x5C
    const char *name_bytes;
};

const code_page_case cases[] = {
    { 1250, "Język", "J\xEAzyk", nullptr, nullptr, "ę", "\xEA", "表示",
      "Samorozpakowujące się archiwum", "Samorozpakowuj\xB9" "ce si\xEA archiwum", "Żółć", "\xAF\xF3\xB3\xE6" },
    { 932, "表示", "\x95\x5C\x8E\xA6", "一覧表", "\x88\xEA\x97\x97\x95\x5C", "表", "\x95\x5C", "한국",
      "自己解凍書庫", "\x8E\xA9\x8C\xC8\x89\xF0\x93\x80\x8F\x91\x8C\xC9", "表", "\x95\x5C" },
    { 936, "乗客", "\x81\x5C\xBF\xCD", "中文嘰", "\xD6\xD0\xCE\xC4\x87\x5C", "嘰", "\x87\x5C", "한국",
      "自解压档案", "\xD7\xD4\xBD\xE2\xD1\xB9\xB5\xB5\xB0\xB8", "嘰", "\x87\x5C" },
    { 949, "한국어", "\xC7\xD1\xB1\xB9\xBE\xEE", nullptr, nullptr, "한", "\xC7\xD1", "ภาษา",
      "자동 압축 풀림", "\xC0\xDA\xB5\xBF \xBE\xD0\xC3\xE0 \xC7\xAE\xB8\xB2", "한국", "\xC7\xD1\xB1\xB9" },
    { 950, "功能", "\xA5\x5C\xAF\xE0", "成功", "\xA6\xA8\xA5\x5C", "功", "\xA5\x5C", "한국",
      "自解壓縮檔", "\xA6\xDB\xB8\xD1\xC0\xA3\xC1Y\xC0\xC9", "功", "\xA5\x5C" },
};


class other_code_page : public updater_test {
protected:
    void SetUp() override
    {
        const char *asked = getenv("KV_CODEPAGE");
        ASSERT_TRUE(asked && *asked) << "KV_CODEPAGE names the code page this run is for";
        for (const code_page_case &c : cases)
            if (c.codepage == atoi(asked))
                cp = &c;
        ASSERT_TRUE(cp) << "no cases for code page " << asked;
        ASSERT_EQ(GetACP(), (UINT)cp->codepage) << "the locale gives Wine another ANSI code page";
        updater_test::SetUp();
    }
    void TearDown() override
    {
        for (auto f = made.rbegin(); f != made.rend(); ++f) {
            for (const char *name : { "update.exe", "update.inf", "update.stf", "preview.reg", "preview.err",
                                      "source.txt" })
                DeleteFileW(wide(*f + "\\" + name).c_str());
            RemoveDirectoryW(wide(*f).c_str());
        }
    }

    // A fresh folder below C:\ (its parents made too) holding the shipped
    // image and an update.inf; returns the image's path (UTF-8).
    std::string install_at(const std::string &folder)
    {
        for (size_t at = folder.find('\\', 3);; at = folder.find('\\', at + 1)) {
            std::string part = folder.substr(0, at);
            if (CreateDirectoryW(wide(part).c_str(), NULL))
                made.push_back(part);
            else
                EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS) << part;
            if (at == std::string::npos)
                break;
        }
        DeleteFileW(wide(folder + "\\update.stf").c_str());
        EXPECT_TRUE(CopyFileW(wide(shipped_updater()).c_str(), wide(folder + "\\update.exe").c_str(), FALSE))
            << folder;
        write_file_utf8(folder + "\\update.inf", "[update]\r\n");
        return folder + "\\update.exe";
    }

    // kvnupd preview of the image in its folder, in this code page; its
    // exit code, the preview in *text.
    DWORD preview(const std::string &folder, bool with_stf, std::string *text)
    {
        const std::string kvnupd = own_folder() + "\\kvnupd.exe";
        std::string args = "\"" + kvnupd + "\" preview \"" + folder + "\\update.exe\" --install-dir \"" + folder
                           + "\" --codepage " + std::to_string(cp->codepage) + " --zipdll absent -o \"" + folder
                           + "\\preview.reg\"";
        if (with_stf)
            args += " --stf \"" + folder + "\\update.stf\"";
        DWORD code = run_to_file(kvnupd, args, folder + "\\preview.err");
        *text = read_file_utf8(folder + "\\preview.reg");
        return code;
    }

    // The registry holds exactly what the preview shows: the registration's
    // 18 values and more, or for a run that fails nothing at all.
    void expect_as_previewed(const std::string &preview_text, const run_result &r, const std::string &what,
                             bool writes = true)
    {
        size_t compared = 0;
        std::vector<std::string> differences = compare_with_preview(preview_text, r.traces, &compared);
        std::string all;
        for (const std::string &d : differences)
            all += "  " + d + "\n";
        EXPECT_TRUE(differences.empty()) << what << ": the run differs from the preview:\n" << all;
        if (writes)
            EXPECT_GE(compared, 18u) << what << ": registration alone writes 18 values";
        else
            EXPECT_EQ(compared, 0u) << what << ": the preview shows no value";
    }

    // Every value the registration writes from the folder, byte for byte.
    void expect_paths(const std::string &f, const std::string &what)
    {
        const std::string program = f + "\\kelvane.exe";
        EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, version_key, "InstallPath", f)) << what;
        EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, version_key, "Location", program)) << what;
        EXPECT_TRUE(has_sz(HKEY_LOCAL_MACHINE, app_paths_key, NULL, program)) << what;
        EXPECT_TRUE(has_sz(HKEY_LOCAL_MACHINE, app_paths_key, "Path", f)) << what;
        EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, winzip_key, "zip2exe", program)) << what;
        EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, "KelvaneProject\\Shell\\Open\\Command", NULL,
                           "\"" + program + "\" \"%1\"")) << what;
        // Cut at the separator before kelvane.exe, never inside a character.
        EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, "KelvaneProject\\Shell\\Compile\\Command", NULL,
                           "\"" + f + "\\kvncmd.exe\" \"%1\"")) << what;
        EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, "KelvaneProject\\DefaultIcon", NULL, program + ",0")) << what;
    }

    // A run that fails before it writes: the warning after the wait window,
    // -1, no tree, update.inf kept; the preview says so (exit 3).
    void expect_refused(const std::string &folder, const std::string &what)
    {
        run_result r = run_image_utf8(install_at(folder), "DoUpdate");
        EXPECT_EQ(r.exit_code, 4294967295u) << what;
        ASSERT_EQ(r.boxes.size(), 1u) << what;
        EXPECT_EQ(r.boxes[0].caption, "Update") << what;
        EXPECT_EQ(r.boxes[0].text, failure_warning_text) << what;
        EXPECT_FALSE(r.boxes[0].wait_window_open) << what << ": the wait window is gone first";
        EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, "SOFTWARE\\Mirelund")) << what;
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, app_paths_key)) << what;
        EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, winzip_key)) << what;
        EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, ".kvn")) << what;
        EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, "KelvaneProject")) << what;
        EXPECT_TRUE(file_present_utf8(folder + "\\update.inf")) << what << ": update.inf is kept";
        std::string text;
        EXPECT_EQ(preview(folder, false, &text), 3u) << what << ": " << read_file_utf8(folder + "\\preview.err");
        expect_as_previewed(text, r, what, false);
    }

    // update.stf built by kvnupd's Windows build for this code page.
    std::string built_stf(const std::string &folder)
    {
        return built_stf(folder, std::string("#@id=XY\n") + "EXTRA_STR_DEFCAPTION=" + cp->caption + "\n"
                                     + "STR_FOLDER=C:\\\\" + cp->inside + "\\\\" + "\n"
                                     + "STR_LIST=" + (cp->ending ? cp->ending : cp->inside) + "\n"
                                     + cp->name + "=" + cp->name + "\n");
    }

    std::string built_stf(const std::string &folder, const std::string &source)
    {
        write_file_utf8(folder + "\\source.txt", source);
        const std::string kvnupd = own_folder() + "\\kvnupd.exe";
        DWORD code = run_to_file(kvnupd, "\"" + kvnupd + "\" stf build \"" + folder + "\\source.txt\" --codepage "
                                             + std::to_string(cp->codepage) + " -o \"" + folder + "\\update.stf\"",
                                 folder + "\\preview.err");
        EXPECT_EQ(code, 0u) << read_file_utf8(folder + "\\preview.err");
        return read_file_utf8(folder + "\\update.stf");
    }

    const code_page_case *cp = nullptr;
    std::vector<std::string> made;
};

TEST_F(other_code_page, folders_with_double_byte_characters_are_registered_byte_for_byte)
{
    struct { const char *name; const char *bytes; } folders[] = {
        { cp->inside, cp->inside_bytes },
        { cp->ending, cp->ending_bytes },
    };
    for (const auto &f : folders) {
        if (!f.name)
            continue; // no character here ends in 0x5C
        const std::string folder = std::string("C:\\") + f.name;
        const std::string what = std::to_string(cp->codepage) + " " + folder;
        clear_updater_trees();
        run_result r = run_image_utf8(install_at(folder), "DoUpdate");
        EXPECT_EQ(r.exit_code, 0u) << what;
        EXPECT_TRUE(r.boxes.empty()) << what;
        EXPECT_TRUE(r.traces.empty()) << what;
        expect_paths(std::string("C:\\") + f.bytes, what);
        EXPECT_FALSE(file_present_utf8(folder + "\\update.inf")) << what << ": update.inf is deleted";
        std::string text;
        EXPECT_EQ(preview(folder, false, &text), 0u) << what << ": " << read_file_utf8(folder + "\\preview.err");
        expect_as_previewed(text, r, what);
    }
}

// 243 bytes of the code page, not characters: in a double-byte code page
// C:\ and 119 characters with two separators reach the limit, and one byte
// more is refused. (Components stay short: Linux takes 255 bytes of UTF-8 a
// name, which a folder of 120 such characters would pass.)
TEST_F(other_code_page, the_folder_limit_counts_bytes_of_the_code_page)
{
    const size_t fill_size = strlen(cp->fill_bytes);
    std::string name, bytes;
    size_t left = 243 - 3;
    for (size_t in_component = 0; left > 0;) {
        if (in_component == 40) {
            name += "\\";
            bytes += "\\";
            left--;
            in_component = 0;
        } else if (left >= fill_size) {
            name += cp->fill;
            bytes += cp->fill_bytes;
            left -= fill_size;
            in_component++;
        } else {
            name += "a";
            bytes += "a";
            left--;
        }
    }
    ASSERT_EQ(3 + bytes.size(), 243u);
    const std::string at_limit = "C:\\" + name;
    const std::string what = std::to_string(cp->codepage) + ": 243 bytes";
    run_result r = run_image_utf8(install_at(at_limit), "DoUpdate");
    EXPECT_EQ(r.exit_code, 0u) << what;
    EXPECT_TRUE(r.boxes.empty()) << what;
    expect_paths("C:\\" + bytes, what);
    std::string text;
    EXPECT_EQ(preview(at_limit, false, &text), 0u) << what << ": " << read_file_utf8(at_limit + "\\preview.err");
    expect_as_previewed(text, r, what);

    clear_updater_trees();
    expect_refused("C:\\a" + name, std::to_string(cp->codepage) + ": 244 bytes");
}

TEST_F(other_code_page, a_folder_the_code_page_cannot_hold_fails_before_any_write)
{
    expect_refused(std::string("C:\\") + cp->unheld, std::to_string(cp->codepage) + " " + cp->unheld);
}

// Every value as kvnupd built it for the code page, byte for byte; the
// default caption from it; the file deleted once imported.
TEST_F(other_code_page, an_update_stf_built_for_the_code_page_is_imported_as_built)
{
    const std::string folder = std::string("C:\\") + cp->inside;
    const std::string exe = install_at(folder);
    // A trailer that asks for the import and sets nothing: the shipped one
    // would set its own default caption after the import.
    write_file_utf8(exe, bare_image_with(trailer_bytes(1, 1, {})));
    const std::string stf = built_stf(folder);
    ASSERT_GT(stf.size(), 16u);
    write_file_utf8(folder + "\\update.stf", stf);
    std::string text;
    EXPECT_EQ(preview(folder, true, &text), 0u) << read_file_utf8(folder + "\\preview.err");

    run_result r = run_image_utf8(exe, "DoUpdate");
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(r.traces.empty());
    const std::string translation = std::string(version_key) + "\\Translation";
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, translation, "_ID", "XY"));
    std::vector<std::pair<std::string, std::string>> pairs;
    stf_walk((const unsigned char *)stf.data(), (int64_t)stf.size(),
             [](void *context, const char *name, const char *value) {
                 ((std::vector<std::pair<std::string, std::string>> *)context)->push_back({ name, value });
             },
             &pairs);
    ASSERT_EQ(pairs.size(), 4u);
    for (const auto &p : pairs)
        EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, translation, p.first.c_str(), p.second));
    // The bytes as this code page writes them, not only as the file holds them.
    const std::string inside = cp->inside_bytes;
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, translation, "EXTRA_STR_DEFCAPTION", cp->caption_bytes));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, translation, "STR_FOLDER", "C:\\" + inside + "\\"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, translation, "STR_LIST", cp->ending_bytes ? cp->ending_bytes : cp->inside_bytes));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, translation, cp->name_bytes, cp->name_bytes));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, std::string(version_key) + "\\DefSettings", "Def_WndCaption", cp->caption_bytes));
    EXPECT_FALSE(file_present_utf8(folder + "\\update.stf")) << "update.stf is deleted once imported";
    expect_paths("C:\\" + inside, "with update.stf");
    expect_as_previewed(text, r, "with update.stf");
}

// Bytes that are no character of the code page, given as \xHH (a first
// byte alone at a value's or a name's end, a pair or byte without a
// character, a second spelling): Windows stores what it makes of them, and
// the preview shows that, value for value, and warns that it is not the
// bytes given.
TEST_F(other_code_page, bytes_that_are_no_character_are_previewed_as_the_registry_holds_them)
{
    const std::string folder = "C:\\Bytes";
    const std::string exe = install_at(folder);
    write_file_utf8(exe, bare_image_with(trailer_bytes(1, 1, { { 0, "SET_HALF", "xy\x81" } })));
    // The first and last byte of every lead-byte range, and the bytes just
    // outside them, each before a backslash: whether Windows takes the
    // backslash as the second byte, as the preview says it does.
    std::string ends;
    for (int lead : { 0x80, 0x81, 0x9F, 0xA0, 0xDF, 0xE0, 0xFC, 0xFD, 0xFE, 0xFF }) {
        char line[32];
        snprintf(line, sizeof line, "STR_END_%02X=\\x%02X\\\\x\n", lead, lead);
        ends += line;
    }
    const std::string stf = built_stf(folder, "#@id=XY\nSTR_HALF=abc\\x81\nSTR_PAIR=a\\x81 b\nSTR_NEC=\\x87\\x97\n"
                                              "STR_HIGH=\\xFD\\xFE\\xFF\nSTR_LEAD=\\x85\\x40z\nhalf\\x81=1\nSTR_OK=ok\n"
                                              + ends);
    ASSERT_GT(stf.size(), 16u);
    write_file_utf8(folder + "\\update.stf", stf);
    std::string text;
    EXPECT_EQ(preview(folder, true, &text), 0u) << read_file_utf8(folder + "\\preview.err");
    const std::string said = read_file_utf8(folder + "\\preview.err");
    run_result r = run_image_utf8(exe, "DoUpdate");
    EXPECT_EQ(r.exit_code, 0u);
    expect_as_previewed(text, r, "bytes without a character");
    if (cp->codepage == 932) {
        // The case as it was found: "abc" and 0x81 is stored as "abc・",
        // read back in ANSI as 61 62 63 81 45, without its NUL.
        reg_value half = read_value(HKEY_CURRENT_USER, std::string(version_key) + "\\Translation", "STR_HALF");
        EXPECT_EQ(half.data, "abc\x81\x45");
        EXPECT_NE(text.find("\"STR_HALF\"=hex(1):61,62,63,81,45\n"), std::string::npos) << text;
        EXPECT_NE(said.find("values hold bytes that are no character of code page 932"), std::string::npos) << said;
    }
}

// The two translation messages, read in the code page: the file stays, the
// run goes on to end with 0.
TEST_F(other_code_page, a_rejected_update_stf_shows_its_message)
{
    const std::string folder = std::string("C:\\") + cp->inside;
    const std::string exe = install_at(folder);
    const std::string good = built_stf(folder);
    ASSERT_GT(good.size(), 20u);
    std::string bad_checksum = good;
    bad_checksum[20] ^= 0x01;
    struct { const char *name; std::string stf; const char *message; } rejected[] = {
        { "no {STF2} marker", "{stf2}" + good.substr(6), "Invalid STF translation file, kvnupd.stf" },
        { "a wrong checksum", bad_checksum, "Invalid checksum for kvnupd.stf" },
    };
    for (const auto &c : rejected) {
        const std::string what = std::to_string(cp->codepage) + ": " + c.name;
        clear_updater_trees();
        install_at(folder);
        write_file_utf8(folder + "\\update.stf", c.stf);
        std::string text;
        EXPECT_EQ(preview(folder, true, &text), 4u) << what << ": " << read_file_utf8(folder + "\\preview.err");
        EXPECT_NE(read_file_utf8(folder + "\\preview.err").find(c.message), std::string::npos) << what;
        run_result r = run_image_utf8(exe, "DoUpdate");
        EXPECT_EQ(r.exit_code, 0u) << what;
        ASSERT_EQ(r.boxes.size(), 1u) << what;
        EXPECT_EQ(r.boxes[0].caption, "Kelvane Update") << what;
        EXPECT_EQ(r.boxes[0].text, c.message) << what;
        EXPECT_TRUE(file_present_utf8(folder + "\\update.stf")) << what << ": the file stays";
        EXPECT_TRUE(lacks_value(HKEY_CURRENT_USER, std::string(version_key) + "\\Translation", "_ID")) << what;
        expect_paths(std::string("C:\\") + cp->inside_bytes, what);
        expect_as_previewed(text, r, what);
    }
}

} // namespace
