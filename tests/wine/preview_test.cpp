// kvnupd preview against reality: the Windows build of kvnupd previews an
// update, the real updater runs it on the same inputs, and the registry it
// leaves must agree with the preview value for value.
#include <string>
#include <vector>

#include "fixture.h"
#include "format/stf.h"
#include "format/trailer.h"
#include "preview_compare.h"

namespace {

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
        const std::string preview_text = read_file(out);

        run_result r = run_image(exe, "DoUpdate");
        EXPECT_EQ(r.exit_code, 0u) << c.name;
        // The registry the run left against the preview, value for value and
        // key for key, and every trace line of the run in the preview.
        size_t compared = 0;
        std::vector<std::string> differences = compare_with_preview(preview_text, r.traces, &compared);
        std::string listed;
        for (const std::string &d : differences)
            listed += "\n  " + d.substr(0, 300);
        EXPECT_TRUE(differences.empty()) << c.name << ": the run differs from the preview in " << differences.size()
                                         << " places:" << listed;
        EXPECT_GE(compared, 18u) << c.name << ": registration alone writes 18 values";
    }
}

} // namespace
