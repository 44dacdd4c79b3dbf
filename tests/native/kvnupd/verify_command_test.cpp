// verify: exports that Wine's reg export wrote after a real update run
// (tools/kvnupd/testdata), and edits of them, against kvnupd's own preview
// of that update.
#include "fixture.h"

namespace {

// Works on a copy and changes the first match only. EXPECT_NE does not end the test, so when from
// is not in the text the caller gets the text back unchanged and the test goes on, already marked
// as failed.
std::string replaced_once(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class verify_command : public kvnupd {
protected:
    // The base class comes first because it makes the folder that path() names. The order after
    // that is fixed too: the image is packed into u.exe, and preview reads u.exe and update.stf to
    // write preview.reg. An ASSERT that fails here keeps the test's body from running on half a
    // setup.
    void SetUp() override
    {
        kvnupd::SetUp();
        fake_image(6001);
        ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation", "--default",
                        "Def_WndCaption=Selbst-extrahierendes Archiv", "--default", "Def_Language=2", "--setting",
                        "Colour=blau" }).exit_code, 0);
        spit(path("update.stf"), testdata("update.stf"));
        tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Program Files (x86)\\Kelvane", "--stf",
                              path("update.stf"), "-o", path("preview.reg") });
        ASSERT_EQ(r.exit_code, 0) << r.err;
        tree = testdata("wine-export-tree.reg");
        spit(path("a.reg"), tree);
    }
    // The product tree of a PC never updated: release 2.4 alone.
    std::string never_updated() const
    {
        // Its two values are chosen against the preview: "Installed" agrees, "Version" differs,
        // and no 2.5 key is there. Of the 15 values compared, 1 differs and 13 are missing, which
        // gives the 14 that the tests expect.
        return "\xFF\xFE" + utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                    u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane]\r\n"
                                    u"\"Installed\"=dword:00000001\r\n\"Version\"=\"2.4\"\r\n\r\n");
    }
    // The export's raw bytes, UTF-16LE with its mark, so edits of it must be given through
    // utf16le().
    std::string tree;
};

TEST_F(verify_command, a_line_for_each_export_and_exit_code_3_when_one_is_not_complete)
{
    // Both strings carry their quotes, so a whole quoted text is exchanged and the export stays
    // well formed. One value of 15 then differs, which makes the export partial and not "not
    // updated".
    spit(path("b.reg"), replaced_once(tree, utf16le(u"\"Größe\""), utf16le(u"\"Grösse\"")));
    spit(path("c.reg"), never_updated());
    // The same tree as regedit writes a REGEDIT4 export: code page 1252, CR LF.
    std::string r4 = "REGEDIT4";
    // The start skips the 2 bytes of the mark and the 36 characters, 2 bytes each, of "Windows
    // Registry Editor Version 5.00", so i begins at 74, on the line break after that heading.
    // "REGEDIT4" stands in for what was skipped.
    for (size_t i = 2 + 2 * 36; i + 1 < tree.size(); i += 2) {
        char16_t u = (char16_t)((unsigned char)tree[i] | (unsigned char)tree[i + 1] << 8);
        // Code page 1252 has the ellipsis U+2026 at 0x85, so it gets a byte of its own. The other
        // characters are taken by their low byte, and anything above 0xFF would lose its high byte
        // without notice, hence the stop.
        ASSERT_TRUE(u < 0x100 || u == 0x2026) << u;
        r4 += u == 0x2026 ? '\x85' : (char)u;
    }
    spit(path("d.reg"), r4);
    spit(path("e.reg"), testdata("wine-export-one-key.reg"));
    tool_result r = run({ "verify", path("preview.reg"), path("a.reg"), path("b.reg"), path("c.reg"), path("d.reg"),
                          path("e.reg") });
    // Nothing is unreadable here, so the partial and the not updated export decide the code: 3.
    EXPECT_EQ(r.exit_code, 3) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    const std::string version = "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5";
    const std::string rest = "; not checked, outside this export: 10 keys (HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\"
                             "WINDOWS\\CURRENTVERSION\\APP PATHS\\kelvane.exe, HKEY_CURRENT_USER\\Software\\Nico Mak "
                             "Computing\\WinZip\\Programs, HKEY_CLASSES_ROOT\\.kvn, HKEY_CLASSES_ROOT\\KelvaneProject and "
                             "the keys below them)";
    EXPECT_EQ(lines[0], path("a.reg") + ": complete: 15 values as in the preview" + rest);
    EXPECT_EQ(lines[1], path("b.reg") + ": partial: 1 of 15 values differs or is missing: " + version
                            + "\\Translation \"STR_SIZE\" differs" + rest);
    EXPECT_EQ(lines[2], path("c.reg") + ": not updated: no key " + version + "; 14 of 15 values differ or are missing: "
                            "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane \"Version\" differs, " + version
                            + " (default) missing, " + version + " \"InstallPath\" missing and 11 more" + rest);
    EXPECT_EQ(lines[3], path("d.reg") + ": complete: 15 values as in the preview" + rest);
    // Only the start is compared, because an export of one key leaves other keys unchecked than
    // the whole tree does, and the list after the semicolon is not that of rest.
    EXPECT_EQ(opening(lines[4], path("e.reg") + ": complete: 5 values as in the preview;"), path("e.reg") + ": complete: 5 values as in the preview;");
    EXPECT_EQ(r.err, "kvnupd: 5 exports: 3 complete, 1 partial, 1 not updated\n");

    r = run({ "verify", path("preview.reg"), path("a.reg"), path("d.reg") });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 2u);
}

TEST_F(verify_command, a_file_it_cannot_read_is_named_and_the_others_are_checked)
{
    spit(path("c.reg"), never_updated());
    spit(path("text.reg"), "not a registry file\n");
    mkdir(path("old.reg").c_str(), 0755); // a folder: its .reg files, none here
    tool_result r = run({ "verify", path("preview.reg"), path("missing.reg"), path("a.reg"), path("text.reg"),
                          path("c.reg"), path("old.reg") });
    // An unreadable file outranks an export that is not updated: c.reg alone would give 3, and the
    // result is 1.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // Five arguments give four lines: the folder adds no export and shows up only as a warning on
    // stderr, ahead of the messages about files although it was given last.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], path("missing.reg") + ": unreadable: No such file or directory");
    EXPECT_EQ(opening(lines[1], path("a.reg") + ": complete:"), path("a.reg") + ": complete:");
    EXPECT_EQ(lines[2], path("text.reg") + ": unreadable: not a registry export: its first line is not \"REGEDIT4\"");
    EXPECT_EQ(opening(lines[3], path("c.reg") + ": not updated:"), path("c.reg") + ": not updated:");
    EXPECT_EQ(lines_of(r.err),
              (std::vector<std::string>{ "kvnupd: warning: " + path("old.reg") + ": a folder without .reg files",
                                         "kvnupd: " + path("missing.reg") + ": No such file or directory",
                                         "kvnupd: " + path("text.reg")
                                             + ": not a registry export: its first line is not \"REGEDIT4\"",
                                         "kvnupd: 4 exports: 1 complete, 1 not updated, 2 unreadable" }));
    // A preview that cannot be read: nothing is checked.
    r = run({ "verify", path("text.reg"), path("a.reg") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvnupd: " + path("text.reg") + ": not a registry export: its first line is not \"REGEDIT4\"\n");
}

TEST_F(verify_command, a_folder_is_its_reg_files_in_name_order)
{
    ASSERT_EQ(mkdir(path("share").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("share/old.reg").c_str(), 0755), 0); // not a file: left out
    spit(path("share/PC2-bob.reg"), never_updated());
    spit(path("share/PC1-alice.reg"), tree);
    spit(path("share/PC3-carol.REG"), tree);
    spit(path("share/PC1-alice.txt"), "0\r\n");
    // The preview on the share, as the logon batch has it there: no export.
    spit(path("share/preview.reg"), slurp(path("preview.reg")));
    tool_result r = run({ "verify", path("share/preview.reg"), path("share") });
    EXPECT_EQ(r.exit_code, 3) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(opening(lines[0], path("share/PC1-alice.reg") + ": complete:"), path("share/PC1-alice.reg") + ": complete:");
    EXPECT_EQ(opening(lines[1], path("share/PC2-bob.reg") + ": not updated:"), path("share/PC2-bob.reg") + ": not updated:");
    EXPECT_EQ(opening(lines[2], path("share/PC3-carol.REG") + ": complete:"), path("share/PC3-carol.REG") + ": complete:");
    // The share twice, and a file of it by another name: each export once.
    r = run({ "verify", path("share/preview.reg"), path("share"), path("share"), path("share/./PC2-bob.reg") });
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
    EXPECT_EQ(r.err, "kvnupd: " + path("share") + ": given twice: checked once\nkvnupd: " + path("share/./PC2-bob.reg")
                         + ": given twice: checked once\nkvnupd: 3 exports: 2 complete, 1 not updated\n");
    // An empty folder and nothing else: nothing to check.
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);
    r = run({ "verify", path("preview.reg"), path("empty") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kvnupd: warning: " + path("empty") + ": a folder without .reg files\nkvnupd: no export to check\n");
}

TEST_F(verify_command, csv_for_a_spreadsheet_written_whole_or_not_at_all)
{
    spit(path("c.reg"), never_updated());
    tool_result r = run({ "verify", path("preview.reg"), path("a.reg"), path("c.reg"), "--format", "csv", "-o",
                          path("rollout.csv") });
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.out, "");
    // lines_of splits at LF only, so the CR of each CRLF row end stays on the row and is part of
    // what is compared.
    std::vector<std::string> rows = lines_of(slurp(path("rollout.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "export,result,values_checked,values_differing,values_missing,first_differences,"
                       "keys_not_checked,first_keys_not_checked,error\r");
    // Begins with the comma after first_differences and ends with an empty error column. For a.reg
    // the row reads "0,0,,10,": the empty field between the two commas is its list of differences.
    const std::string keys = ",10,HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS\\kelvane.exe; "
                             "HKEY_CURRENT_USER\\Software\\Nico Mak Computing\\WinZip\\Programs; HKEY_CLASSES_ROOT\\.kvn; "
                             "HKEY_CLASSES_ROOT\\KelvaneProject,\r";
    EXPECT_EQ(rows[1], path("a.reg") + ",complete,15,0,0," + keys);
    EXPECT_EQ(rows[2], path("c.reg") + ",not updated,15,1,13,\"HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane "
                                       "\"\"Version\"\" differs; HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5 "
                                       "(default) missing; HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5 "
                                       "\"\"InstallPath\"\" missing\"" + keys);
    // The output is none of the inputs; nothing is left behind.
    r = run({ "verify", path("preview.reg"), path("a.reg"), "-o", path("a.reg") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(slurp(path("a.reg")), tree);
    std::vector<std::string> files = listing();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{ "a.reg", "c.reg", "image.exe", "preview.reg", "rollout.csv", "u.exe",
                                                "update.stf" }));
}

TEST_F(verify_command, the_code_page_comes_from_the_preview)
{
    // A preview for code page 932, of a folder whose first character's
    // second byte is 0x5C (表示 is 95 5C 8E A6), and the release's key with
    // its tree as a PC of that code page exported it.
    tool_result r = run({ "preview", path("image.exe"), "--install-dir", "C:\\表示", "--codepage", "932", "-o",
                          path("preview932.reg") });
    ASSERT_EQ(r.exit_code, 4) << r.err; // the bare image: no trailer
    spit(path("jp.reg"), "\xFF\xFE" + utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5]\r\n"
                                              u"@=\"Copyright (C) 2001 Mirelund\"\r\n"
                                              u"\"InstallPath\"=\"C:\\\\表示\"\r\n"
                                              u"\"Location\"=\"C:\\\\表示\\\\kelvane.exe\"\r\n"
                                              u"\"Release\"=\"21 May 2001\"\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\DefSettings]\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Settings]\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Translation]\r\n\r\n"));
    r = run({ "verify", path("preview932.reg"), path("jp.reg") });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(opening(line_of(r.out, 0), path("jp.reg") + ": complete: 7 values as in the preview;"), path("jp.reg") + ": complete: 7 values as in the preview;");
    r = run({ "verify", path("preview932.reg"), path("jp.reg"), "--codepage", "1252" });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kvnupd: " + path("preview932.reg") + ": it names code page 932, and --codepage gives 1252\n");
    r = run({ "verify", path("preview932.reg"), path("jp.reg"), "--codepage", "932" });
    EXPECT_EQ(opening(line_of(r.out, 0), path("jp.reg") + ": complete:"), path("jp.reg") + ": complete:");
}

TEST_F(verify_command, usage_errors)
{
    struct {
        const char *name;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        { "no export", { "verify", path("preview.reg") }, 2, "" },
        { "an unknown format", { "verify", path("preview.reg"), path("a.reg"), "--format", "xml" }, 2, "" },
        { "standard input twice", { "verify", "-", "-" }, 2,
          "kvnupd: verify: only one of PREVIEW and the EXPORTs can be standard input (-)\nkvnupd: usage: kvnupd verify "
          "PREVIEW [EXPORT]... [--registry] [--detection] [--expect FILE] [--codepage N] [--format {text,csv}] "
          "[-o FILE]\n" },
        { "an option of one value twice", { "verify", path("preview.reg"), path("a.reg"), "-o", "a", "-o", "b" }, 2,
          "kvnupd: verify: --output is given more than once: give it once\nkvnupd: usage: kvnupd verify PREVIEW "
          "[EXPORT]... [--registry] [--detection] [--expect FILE] [--codepage N] [--format {text,csv}] [-o FILE]\n" },
        { "an unknown code page", { "verify", path("preview.reg"), path("a.reg"), "--codepage", "437" }, 1, "" },
    };
    for (const auto &c : cases) {
        tool_result r = run(c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
    }
    tool_result r = run({ "verify", path("preview.reg") });
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(lines_of(r.err), (std::vector<std::string>{ "kvnupd: verify: EXPORT (or --registry) is required",
                                                          "kvnupd: usage: kvnupd verify PREVIEW [EXPORT]... [--registry] "
                                                          "[--detection] [--expect FILE] [--codepage N] [--format "
                                                          "{text,csv}] [-o FILE]" }))
        << r.err;
    r = run({ "verify", path("preview.reg"), path("a.reg"), "--detection" });
    EXPECT_EQ(r.exit_code, 2) << "--detection is for --registry";
    // The live registry is Windows': refused here, named.
    r = run({ "verify", path("preview.reg"), "--registry" });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{ "this user's registry: unreadable: the live registry is read on "
                                                          "Windows only (kvnupd.exe)" }));
    // An export on standard input.
    r = run({ "verify", path("preview.reg"), "-" }, "", path("a.reg"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(opening(r.out, "-: complete:"), "-: complete:");
}

// The code page is the header line's alone: a folder that reads like a
// code page is a folder, and a preview without the line is read as 1252
// with a warning, unless --codepage says which.
TEST_F(verify_command, the_header_line_alone_names_the_code_page)
{
    const std::string folder = "C:\\Kelvane (code page 932) \u0141\u00F3d\u017A";
    tool_result r = run({ "preview", path("image.exe"), "--install-dir", folder, "--codepage", "1250", "-o",
                          path("p1250.reg") });
    ASSERT_EQ(r.exit_code, 4) << r.err;
    // What that run leaves, as the PC's reg export writes it.
    std::u16string key = u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5]";
    std::u16string shown = u"C:\\\\Kelvane (code page 932) \u0141\u00F3d\u017A";
    spit(path("pc.reg"), "\xFF\xFE" + utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n" + key + u"\r\n"
                                              u"@=\"Copyright (C) 2001 Mirelund\"\r\n\"InstallPath\"=\"" + shown + u"\"\r\n"
                                              u"\"Location\"=\"" + shown + u"\\\\kelvane.exe\"\r\n"
                                              u"\"Release\"=\"21 May 2001\"\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\DefSettings]\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Settings]\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Translation]\r\n\r\n"));
    r = run({ "verify", path("p1250.reg"), path("pc.reg") });
    EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_EQ(opening(r.out, path("pc.reg") + ": complete: 7 values"), path("pc.reg") + ": complete: 7 values");
    EXPECT_EQ(lines_of(r.err).size(), 1u) << "no warning: " << r.err;
    r = run({ "verify", path("p1250.reg"), path("pc.reg"), "--codepage", "1250" });
    EXPECT_EQ(r.exit_code, 0) << "its own code page, given: " << r.err;

    // Without the header line: read as 1252, said once; not said when
    // --codepage is given.
    std::string text = slurp(path("p1250.reg"));
    spit(path("bare.reg"), text.erase(9, text.find('\n', 9) + 1 - 9));
    struct {
        std::vector<std::string> extra;
        bool warned;
    } cases[] = { { {}, true }, { { "--codepage", "1250" }, false } };
    for (const auto &c : cases) {
        std::vector<std::string> args = { "verify", path("bare.reg"), path("pc.reg") };
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        r = run(args);
        bool warned = r.err.find("kvnupd: warning: " + path("bare.reg") + " does not say which code page it is in") == 0;
        EXPECT_EQ(warned, c.warned) << (c.extra.empty() ? "no --codepage" : "--codepage 1250") << ": " << r.err;
    }
    // One that cannot be read as 1252 (a folder's last character ends in
    // 0x5C, a backslash there) says how it was read, and what to give.
    r = run({ "preview", path("image.exe"), "--install-dir", "C:\\\u8868", "--codepage", "932", "-o", path("p932.reg") });
    ASSERT_EQ(r.exit_code, 4) << r.err;
    text = slurp(path("p932.reg"));
    spit(path("bare932.reg"), text.erase(9, text.find('\n', 9) + 1 - 9));
    r = run({ "verify", path("bare932.reg"), path("pc.reg") });
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(line_of(r.err, -1).rfind("kvnupd: " + path("bare932.reg") + ": line ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("; it does not say which code page it is in (kvnupd preview does, in its second line) and was "
                         "read as 1252: give --codepage N for another\n"),
              std::string::npos)
        << r.err;
    r = run({ "verify", path("bare932.reg"), path("pc.reg"), "--codepage", "932" });
    EXPECT_NE(r.exit_code, 1) << "read in its own code page: " << r.err;
}

// An export that holds none of the preview's keys is "not checked", and
// the exit code says the exports are not all complete.
TEST_F(verify_command, an_export_of_other_keys_is_not_checked_and_exits_3)
{
    spit(path("other.reg"), "\xFF\xFE" + utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                                 u"[HKEY_CURRENT_USER\\Software\\Other]\r\n\"A\"=\"1\"\r\n"));
    tool_result r = run({ "verify", path("preview.reg"), path("other.reg") });
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.out, path("other.reg") + ": not checked: none of the preview's keys is in this export or below one of "
                                         "its keys\n");
}

// Every field of a row that comes from a file or a file's name: a
// spreadsheet takes none of them for a formula, and no control character
// reaches standard output as it is, in text or CSV.
TEST_F(verify_command, what_files_hold_cannot_drive_a_spreadsheet_or_a_terminal)
{
    struct {
        const char *name;
        std::string file, field; // the export's name, and how the CSV's first field begins
    } cases[] = {
        { "=", "=1+1.reg", "'=1+1.reg" },   { "+", "+cmd.reg", "'+cmd.reg" }, { "-", "-2.reg", "'-2.reg" },
        { "@", "@SUM.reg", "'@SUM.reg" },
        // Control characters are shown as \xHH: no field begins with one.
        { "tab", "\tx.reg", "\\x09x.reg," }, { "carriage return", "\rx.reg", "\\x0Dx.reg," },
    };
    for (const auto &c : cases) {
        mkdir(path("share").c_str(), 0755);
        spit(path("share/") + c.file, never_updated());
        // Named as given, from the share's folder: the field begins with it.
        tool_result r = run({ "verify", "--format", "csv", path("preview.reg"), c.file },
                            "cd " + sh_quote(path("share")) + " && ");
        std::vector<std::string> rows = lines_of(r.out);
        ASSERT_EQ(rows.size(), 2u) << c.name << ": " << r.out;
        const std::string &first = rows[1];
        EXPECT_EQ(first.substr(0, c.field.size()), c.field) << c.name << ": " << rows[1];
        EXPECT_NE(first.compare(0, c.file.size(), c.file), 0) << c.name << ": as it is";
        unlink((path("share/") + c.file).c_str());
    }
    // A field from the preview's text: a key named like a formula.
    spit(path("formula.reg"), "REGEDIT4\n; kvnupd preview: code page 1252; the run succeeds\n\n[=HYPERLINK(\"x\")]\n"
                              "\"A\"=\"1\"\n");
    spit(path("pc.reg"), "REGEDIT4\n\n[=HYPERLINK(\"x\")]\n");
    tool_result r = run({ "verify", "--format", "csv", path("formula.reg"), path("pc.reg") });
    std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_NE(rows[1].find(",\"'=HYPERLINK(\"\"x\"\") \"\"A\"\" missing\","), std::string::npos) << rows[1];

    // A name that would forge a line of its own, and drive the terminal.
    const std::string forged = "PC9\nPC10: complete: 15 values as in the preview\x1B[8m.reg";
    spit(path(forged), tree);
    r = run({ "verify", path("preview.reg"), path(forged) });
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(opening(lines[0], path("PC9\\x0APC10: complete: 15 values as in the preview\\x1B[8m.reg: complete: ")),
              path("PC9\\x0APC10: complete: 15 values as in the preview\\x1B[8m.reg: complete: "));
}

// The share as one table: the PCs and users rolled out to that left no
// export get a line of their own and an exit code of their own; names in
// the PC's language compare as Windows compares them.
TEST_F(verify_command, expected_pcs_without_an_export_are_listed)
{
    mkdir(path("share").c_str(), 0755);
    spit(path("share/PC1-alice.reg"), tree);
    spit(path("share/JI\u0158\u00CD-PC-Ji\u0159\u00ED.reg"), tree);
    spit(path("share/PC2-bob.reg"), never_updated());
    spit(path("expected.txt"), "\xEF\xBB\xBF# rolled out to\r\nPC1\r\nji\u0159\u00ed-pc-JI\u0158\u00CD\r\n\r\nPC3\r\nPC2-bob\r\nPC2-carol\r\n");
    tool_result r = run({ "verify", path("preview.reg"), path("share"), "--expect", path("expected.txt") });
    EXPECT_EQ(r.exit_code, 4) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(opening(lines[0], path("share/JI\u0158\u00CD-PC-Ji\u0159\u00ED.reg: complete:")),
              path("share/JI\u0158\u00CD-PC-Ji\u0159\u00ED.reg: complete:"));
    EXPECT_EQ(opening(lines[1], path("share/PC1-alice.reg: complete:")), path("share/PC1-alice.reg: complete:"));
    EXPECT_EQ(opening(lines[2], path("share/PC2-bob.reg: not updated:")), path("share/PC2-bob.reg: not updated:"));
    for (int i : { 3, 4 }) {
        const std::string name = i == 3 ? "PC3" : "PC2-carol";
        EXPECT_EQ(lines[i], name + ": no export: no " + name + ".reg (nor " + name + "-USER.reg) among the exports: the "
                            "logon batch has not run for it, or ended before it wrote one (its .txt, if any, says why)");
    }
    EXPECT_EQ(line_of(r.err, -1), "kvnupd: 3 exports: 2 complete, 1 not updated, 2 no export");
    // In CSV, a row each, with the documented columns.
    r = run({ "verify", path("preview.reg"), path("share"), "--expect", path("expected.txt"), "--format", "csv" });
    std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 6u) << r.out;
    EXPECT_EQ(rows[4].substr(0, 27), "PC3,no export,,,,,,,\"no PC3");
    // Every PC there: no export missing, the exit code is the exports'.
    spit(path("expected.txt"), "PC1\nPC2\n");
    r = run({ "verify", path("preview.reg"), path("share"), "--expect", path("expected.txt") });
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
    // PC names that begin one another: an export counts for its own name
    // and the longest PC it is of, so a PC whose name only begins it is
    // listed.
    mkdir(path("lab").c_str(), 0755);
    spit(path("lab/KV-LAB-01-alice.reg"), tree);
    spit(path("expected.txt"), "KV-LAB\nkv\nKV-LAB-01\nKV-LAB-02\nKV-LAB-01-ALICE\n");
    r = run({ "verify", path("preview.reg"), path("lab"), "--expect", path("expected.txt") });
    EXPECT_EQ(r.exit_code, 4) << r.err;
    std::vector<std::string> missing;
    for (const std::string &line : lines_of(r.out))
        if (line.find(": no export: ") != std::string::npos)
            missing.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(missing, (std::vector<std::string>{ "KV-LAB", "kv", "KV-LAB-02" })) << r.out;
    // A list saved in a code page: where, and how to convert it.
    spit(path("expected.txt"), "PC1\nJI\xD8\xCD-PC\n");
    r = run({ "verify", path("preview.reg"), path("lab"), "--expect", path("expected.txt") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(line_of(r.err, -1).rfind("kvnupd: " + path("expected.txt") + ": line 2, byte 3: byte 0xD8 is not UTF-8; "
                                       "the list is UTF-8 text: ",
                                       0),
              0u)
        << r.err;
}

// A share the batch has written only .txt files to: nothing to check, said
// with where to look.
TEST_F(verify_command, a_share_of_results_without_exports_says_so)
{
    mkdir(path("share").c_str(), 0755);
    spit(path("share/PC1-alice.txt"), "no update.exe in Kelvane's folder\r\n");
    spit(path("share/PC2-bob.txt"), "no update.exe in Kelvane's folder\r\n");
    tool_result r = run({ "verify", path("preview.reg"), path("share") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kvnupd: no export to check: " + path("share") + " holds 2 .txt files (the logon batch's results) "
                     "but no .reg file; the batch writes COMPUTER-USER.reg beside each .txt once it has run the update: "
                     "the .txt files say why it has not\n");
}

// A preview of a run that fails has no values a PC could hold: refused,
// with what to do.
TEST_F(verify_command, a_preview_of_a_failing_run_is_refused)
{
    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\\u65E5\u672C", "-o", path("fails.reg") });
    ASSERT_EQ(r.exit_code, 3) << r.err;
    r = run({ "verify", path("fails.reg"), path("a.reg") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvnupd: " + path("fails.reg") + ": it previews a run that fails (its header line says so), which "
                     "no PC's registry can match: make it again with the code page of the PCs (--codepage N) and "
                     "Kelvane's folder there (--install-dir), as kvnupd preview's message about the run says\n");
}

} // namespace

