// verify's comparison: exports that Wine's reg export wrote after a real
// update run (testdata/), edited as PCs would leave them, against the
// preview of that update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codepage.h"
#include "registry_exports.h"
#include "verify.h"

namespace {

// Checks the comparison of registry exports with an update's preview, and the lines and rows made
// from its result. Most tests take the text of a stored export or write a small one, edit it, turn
// it into file bytes with regedit5 or as_regedit4, and pass it with a verify_preview to
// verify_export. They then compare the outcome, the counts and the first named differences with
// expected values. The test of lines and rows fills in verify_result by hand, so it needs no
// comparison. The last two call verify_items directly, one to set the exact option and one to
// supply a registry source of its own.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    // Without this check an edit whose text is no longer in the fixture would change nothing, and
    // the case would run on the unedited export.
    EXPECT_NE(at, std::string::npos) << from;
    // The failed expectation does not stop the test, and replace throws out_of_range when given
    // npos, so the text is returned as it was.
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The Wine export of the product tree, as UTF-8 text to edit.
std::string tree_text()
{
    return regedit5_text(testdata("wine-export-tree.reg"));
}

// Passes 0 as the code page, which leaves it to the preview to name its own. A failed read is
// reported with its reason, but the preview is still returned, so the tests that use it go on and
// may fail further.
verify_preview wine_preview()
{
    verify_preview preview;
    std::string why;
    EXPECT_TRUE(preview.read(testdata("preview.reg"), 0, why)) << why;
    return preview;
}

// The text in code page 1252 with CR LF, as regedit writes a REGEDIT4 export.
std::string as_regedit4(const std::string &utf8)
{
    // The header line is changed along with the encoding, because it is what tells the two export
    // forms apart.
    std::string text = replaced(utf8, "Windows Registry Editor Version 5.00", "REGEDIT4"), out, converted;
    EXPECT_TRUE(utf8_to_codepage(text, 1252, converted));
    // The line ends are changed after the conversion. That works bytewise because code page 1252
    // has one byte for each character, so a 0x0A byte can't be part of another one.
    for (char c : converted)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// The preview holds 15 keys. An export of the product tree covers 5 of them and leaves 10
// unchecked, and an export of one key leaves 14. These numbers depend on preview.reg and change
// with it.
TEST(verify, wine_exports_against_their_preview)
{
    const verify_preview preview = wine_preview();
    const std::string version = "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5";
    // What a PC of release 2.4 holds: the product key, and its own release.
    const std::string earlier = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane]\n"
                                "\"Installed\"=dword:00000001\n\"Version\"=\"2.4\"\n\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.4]\n\"InstallPath\"=\"C:\\\\Kelvane\"\n\n";
    // A run that failed at the file type: registration whole, no payload.
    std::string no_payload = tree_text();
    // Takes out nine values one by one, each with its line end so that no blank line is left. Nine
    // of the 15 checks then fail as missing and six still agree, which makes the result PARTIAL
    // and not NOT_UPDATED.
    for (const char *line : { "\"Def_Language\"=\"2\"\n", "\"Def_WndCaption\"=\"Selbst-extrahierendes Archiv\"\n",
                              "\"Colour\"=\"blau\"\n", "\"NoKVNArc\"=\"1\"\n", "\"_ID\"=\"DE\"\n",
                              "\"EXTRA_STR_DEFCAPTION\"=\"Selbst-extrahierendes Archiv\"\n",
                              "\"STR_HINT\"=\"Zeile eins\\nZeile zwei\"\n", "\"STR_OPEN\"=\"Öffnen…\"\n",
                              "\"STR_SIZE\"=\"Größe\"\n" })
        no_payload = replaced(no_payload, line, "");
    // Each case is one edit of the export with the result it must give. Changes of case must not
    // matter, while a changed type must: "1" as a string and 1 as a dword differ. Values that were
    // added are not counted here, so a misspelt name is one missing value and nothing more.
    struct {
        const char *name;
        std::string file;
        // Some agreement is not enough for PARTIAL. With the product key alone, 2 of 15 checks
        // agree, and the release 2.4 export has 1 that agrees, yet both must be NOT_UPDATED, for
        // the release's own key is absent.
        verify_result::kind outcome;
        // The checked count includes what differs and what is missing. For the release 2.4 export
        // that is 1 differing, 13 missing and 1 that agrees, together 15.
        size_t checked, differing, missing, keys_not_checked;
        // At most three differences are named by default, in the preview's order, however many
        // there are: the case with 9 missing values lists 3.
        std::vector<std::string> first;
    } cases[] = {
        { "the product tree, as Wine's reg export wrote it", testdata("wine-export-tree.reg"), verify_result::COMPLETE,
          15, 0, 0, 10, {} },
        { "one key alone", testdata("wine-export-one-key.reg"), verify_result::COMPLETE, 5, 0, 0, 14, {} },
        { "the tree as a REGEDIT4 export", as_regedit4(tree_text()), verify_result::COMPLETE, 15, 0, 0, 10, {} },
        { "the tree exported by a name in other case",
          regedit5(replaced(tree_text(), "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane]",
                            "[HKEY_CURRENT_USER\\software\\mirelund\\KELVANE]")),
          verify_result::COMPLETE, 15, 0, 0, 10, {} },
        { "value names in other case", regedit5(replaced(tree_text(), "\"STR_OPEN\"=", "\"str_Open\"=")),
          verify_result::COMPLETE, 15, 0, 0, 10, {} },
        { "a value name misspelt", regedit5(replaced(tree_text(), "\"STR_OPEN\"=", "\"STR_0PEN\"=")),
          verify_result::PARTIAL, 15, 0, 1, 10, { version + "\\Translation \"STR_OPEN\" missing" } },
        { "a value changed", regedit5(replaced(tree_text(), "\"Größe\"", "\"Grösse\"")), verify_result::PARTIAL, 15, 1,
          0, 10, { version + "\\Translation \"STR_SIZE\" differs" } },
        { "a string as a dword", regedit5(replaced(tree_text(), "\"NoKVNArc\"=\"1\"", "\"NoKVNArc\"=dword:00000001")),
          verify_result::PARTIAL, 15, 1, 0, 10, { version + "\\Settings \"NoKVNArc\" differs" } },
        { "a value missing, others added",
          regedit5(replaced(tree_text(), "\"NoKVNArc\"=\"1\"", "\"Other\"=\"x\"\n\"NoKVNArc2\"=\"1\"")),
          verify_result::PARTIAL, 15, 0, 1, 10, { version + "\\Settings \"NoKVNArc\" missing" } },
        { "the default value changed",
          regedit5(replaced(tree_text(), "@=\"Copyright (C) 2001 Mirelund\"", "@=\"Copyright\"")),
          verify_result::PARTIAL, 15, 1, 0, 10, { version + " (default) differs" } },
        { "no payload: a run that failed at the file type", regedit5(no_payload), verify_result::PARTIAL, 15, 0, 9, 10,
          { version + "\\Translation \"_ID\" missing", version + "\\Translation \"EXTRA_STR_DEFCAPTION\" missing",
            version + "\\DefSettings \"Def_WndCaption\" missing" } },
        { "a PC of release 2.4", regedit5(earlier), verify_result::NOT_UPDATED, 15, 1, 13, 10,
          { "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane \"Version\" differs", version + " (default) missing",
            version + " \"InstallPath\" missing" } },
        { "the product key alone: the release's key was refused",
          regedit5(tree_text().substr(0, tree_text().find("[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5]"))),
          verify_result::NOT_UPDATED, 15, 0, 13, 10,
          { version + " (default) missing", version + " \"InstallPath\" missing", version + " \"Location\" missing" } },
        { "a key the preview does not have",
          regedit5("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Classes\\KelvaneProject]\n"
                   "@=\"Kelvane Project File\"\n"),
          verify_result::NOTHING_CHECKED, 0, 0, 0, 15, {} },
    };
    for (const auto &c : cases) {
        verify_result r = verify_export(preview, c.file);
        // The case's name and the error are printed on failure, since the loop gives the same
        // source line for all the cases.
        EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.error;
        EXPECT_EQ(r.checked, c.checked) << c.name;
        EXPECT_EQ(r.differing, c.differing) << c.name;
        EXPECT_EQ(r.missing, c.missing) << c.name;
        EXPECT_EQ(r.keys_not_checked, c.keys_not_checked) << c.name;
        EXPECT_EQ(r.first, c.first) << c.name;
    }
}

TEST(verify, keys_not_checked_are_named_once_with_those_below)
{
    verify_result r = verify_export(wine_preview(), testdata("wine-export-one-key.reg"));
    // The export covers one of the preview's 15 keys.
    EXPECT_EQ(r.keys_not_checked, 14u);
    // The product key's subkeys outside the export lie below it; the .kvn
    // file type's below .kvn and KelvaneProject.
    EXPECT_EQ(r.first_not_checked,
              (std::vector<std::string>{ "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane",
                                         "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS\\kelvane.exe",
                                         "HKEY_CURRENT_USER\\Software\\Nico Mak Computing\\WinZip\\Programs",
                                         "HKEY_CLASSES_ROOT\\.kvn", "HKEY_CLASSES_ROOT\\KelvaneProject" }));
    // A whole hive covers every key of it.
    r = verify_export(wine_preview(), regedit5("Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT]\n"));
    // The export holds the root key and nothing else, but it covers what lies below the root. The
    // preview's keys there are therefore missing, not unchecked, and as nothing agrees the outcome
    // is NOT_UPDATED.
    EXPECT_EQ(r.outcome, verify_result::NOT_UPDATED);
    EXPECT_EQ(r.checked, 8u);
    EXPECT_EQ(r.missing, 8u);
}

TEST(verify, an_export_that_cannot_be_read_says_where)
{
    const verify_preview preview = wine_preview();
    // The backslash at the end announces a further line of hex data that never comes. The tree
    // before it is whole, yet the outcome is UNREADABLE and not a comparison of the part that
    // could be read.
    verify_result r = verify_export(preview, regedit5(tree_text() + "\"cut\"=hex:01,\\"));
    EXPECT_EQ(r.outcome, verify_result::UNREADABLE);
    // The line number counts the lines of the stored export too, so it moves when
    // wine-export-tree.reg gets longer or shorter.
    EXPECT_EQ(r.error, "line 28: the data goes on past the end of the file");
    // Empty input has an error of its own. Taken as an export without keys, it would pass for one
    // that simply covers nothing.
    r = verify_export(preview, "");
    EXPECT_EQ(r.outcome, verify_result::UNREADABLE);
    EXPECT_EQ(r.error, "an empty file, not a registry export");
}

TEST(verify, the_preview_names_its_code_page)
{
    // 表 (95 5C in code page 932) in a value of a preview for 932, and in
    // the UTF-16 export of the registry that run left.
    const std::string preview_932 = "REGEDIT4\n; kvnupd preview: code page 932; the run succeeds\n; what an update run of "
                                    "update.exe in C:\\\x95\x5C writes, as the registry will hold it\n\n"
                                    "[HKEY_CURRENT_USER\\K]\n\"P\"=\"C:\\\\\x95\x5C\"\n";
    const std::string exported = regedit5("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n"
                                          "\"P\"=\"C:\\\\表\"\n");
    verify_preview preview;
    std::string why;
    // With 0 the code page comes from the preview's second line. It has to be known before escapes
    // are undone: the second byte of 表 is 5C, a backslash, and stands right before the closing
    // quote. Read byte by byte, it would escape that quote and the value would not end.
    ASSERT_TRUE(preview.read(preview_932, 0, why)) << why;
    EXPECT_EQ(preview.codepage(), 932);
    EXPECT_TRUE(preview.codepage_named());
    // The preview's bytes and the export's UTF-16 must meet as the same characters, so equal text
    // counts as equal whatever encoding either file has.
    EXPECT_EQ(verify_export(preview, exported).outcome, verify_result::COMPLETE);
    // A REGEDIT4 export from such a PC is in its code page too.
    EXPECT_EQ(verify_export(preview, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"P\"=\"C:\\\\\x95\x5C\"\r\n").outcome,
              verify_result::COMPLETE);
    // A code page given by the caller is accepted when it is the one the preview names.
    ASSERT_TRUE(preview.read(preview_932, 932, why)) << why;
    // A different one is refused, not preferred to the named one, since decoding with the wrong
    // page would show differences that the registry does not have.
    EXPECT_FALSE(preview.read(preview_932, 1252, why));
    EXPECT_EQ(why, "it names code page 932, and --codepage gives 1252");
    // Without the line that names it: 1252, or the one given. 日 (93 FA
    // in 932) read in 1252 is two other characters, and differs.
    const std::string unnamed = "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"P\"=\"\x93\xFA\"\n";
    const std::string exported_day = regedit5("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n"
                                              "\"P\"=\"日\"\n");
    // The same object is read again. What the earlier reads left must not survive: codepage_named
    // was true after the first and has to be false now.
    ASSERT_TRUE(preview.read(unnamed, 0, why)) << why;
    EXPECT_FALSE(preview.codepage_named());
    EXPECT_EQ(preview.codepage(), 1252);
    // In 1252 the bytes 93 FA are “ and ú. The preview's one value therefore differs from 日,
    // nothing agrees, and the result is NOT_UPDATED instead of PARTIAL.
    EXPECT_EQ(verify_export(preview, exported_day).outcome, verify_result::NOT_UPDATED);
    // The same bytes with 932 given by the caller are 日, and the value agrees.
    ASSERT_TRUE(preview.read(unnamed, 932, why)) << why;
    EXPECT_EQ(verify_export(preview, exported_day).outcome, verify_result::COMPLETE);
    // The header's words on another line than the second, or in another
    // form, name nothing: a folder or a value could have written them.
    for (std::string forged : { "REGEDIT4\n;\n; kvnupd preview: code page 932; the run succeeds\n",
                                "REGEDIT4\n\n; kvnupd preview: code page 932; the run succeeds\n",
                                "REGEDIT4\n; kvnupd preview: code page 932; the run succeeds in C:\\x\n",
                                "REGEDIT4\n; what an update run writes (code page 932)\n" }) {
        // The read itself must succeed: a line that only resembles the header is an ordinary
        // comment, not an error, and leaves the code page at its default.
        ASSERT_TRUE(preview.read(forged + "\n[HKEY_CURRENT_USER\\K]\n\"P\"=\"\x93\xFA\"\n", 0, why)) << why;
        EXPECT_FALSE(preview.codepage_named()) << forged;
        EXPECT_EQ(preview.codepage(), 1252) << forged;
    }
}

TEST(verify, a_value_or_key_given_twice_counts_as_the_registry_keeps_it)
{
    // The preview writes a key in two places (Translation before and after
    // the caption) and here a name twice, the second in other case: the
    // registry keeps one value, with the last data.
    const std::string preview_text = "REGEDIT4\n; kvnupd preview: code page 1252; the run succeeds\n\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n\n"
                                     "[HKEY_CURRENT_USER\\L]\n\"B\"=\"2\"\n\n[HKEY_CURRENT_USER\\k]\n\"a\"=\"3\"\n"
                                     "\"C\"=\"4\"\n\n[HKEY_CURRENT_USER\\Empty]\n";
    verify_preview preview;
    std::string why;
    ASSERT_TRUE(preview.read(preview_text, 0, why)) << why;
    // Four key lines give three keys, because K and k are one.
    EXPECT_EQ(preview.key_count(), 3u);
    // "A" and "a" are one value, and with "B" and "C" that makes three.
    EXPECT_EQ(preview.value_count(), 3u);
    // The root key stands first so that the export covers the whole hive. Without it, a key left
    // out of the lines, such as Empty in the last case, would lie outside the export and be
    // unchecked instead of missing.
    const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n\n";
    struct {
        const char *name;
        std::string lines;
        verify_result::kind outcome;
        std::vector<std::string> first;
    } cases[] = {
        { "as the registry keeps them", "[HKEY_CURRENT_USER\\K]\n\"A\"=\"3\"\n\"C\"=\"4\"\n[HKEY_CURRENT_USER\\L]\n"
                                        "\"B\"=\"2\"\n[HKEY_CURRENT_USER\\Empty]\n",
          verify_result::COMPLETE, {} },
        { "the first data of the preview's name", "[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n\"C\"=\"4\"\n"
                                                  "[HKEY_CURRENT_USER\\L]\n\"B\"=\"2\"\n[HKEY_CURRENT_USER\\Empty]\n",
          verify_result::PARTIAL, { "HKEY_CURRENT_USER\\K \"a\" differs" } },
        { "a value twice in the export: the last counts",
          "[HKEY_CURRENT_USER\\K]\n\"A\"=\"3\"\n\"C\"=\"4\"\n\"a\"=\"1\"\n[HKEY_CURRENT_USER\\L]\n\"B\"=\"2\"\n"
          "[HKEY_CURRENT_USER\\Empty]\n",
          verify_result::PARTIAL, { "HKEY_CURRENT_USER\\K \"a\" differs" } },
        { "a key without values is missing", "[HKEY_CURRENT_USER\\K]\n\"A\"=\"3\"\n\"C\"=\"4\"\n"
                                             "[HKEY_CURRENT_USER\\L]\n\"B\"=\"2\"\n",
          verify_result::PARTIAL, { "HKEY_CURRENT_USER\\Empty missing" } },
    };
    for (const auto &c : cases) {
        verify_result r = verify_export(preview, regedit5(head + c.lines));
        EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.error;
        // Three values and one more check for Empty, which has no values and so counts by its own
        // presence.
        EXPECT_EQ(r.checked, 4u) << c.name;
        // The name is shown as the preview last spelt it: "a" is expected even where the export
        // has "A" alone.
        EXPECT_EQ(r.first, c.first) << c.name;
    }
}

TEST(verify, names_compare_as_the_registry_compares_them)
{
    // The literal is split after \xDF because a hex escape takes in as many hex digits as follow.
    // With the e of "Größe" or "Straße" attached it would be read as \xDFe, which does not fit in
    // a char.
    const std::string preview_text = "REGEDIT4\n; kvnupd preview: code page 1252; the run succeeds\n[HKEY_CURRENT_USER\\Gr\xF6\xDF" "e]\n"
                                     "\"\xC4pfel\"=\"x\"\n\"Stra\xDF" "e\"=\"y\"\n";
    verify_preview preview;
    std::string why;
    ASSERT_TRUE(preview.read(preview_text, 0, why)) << why;
    // Ä and ä, like Ö and ö, are the same letter in another case, so the key and its first value
    // are found. ß is not the same as SS, so STRASSE is another name and "Straße" is missing. One
    // of the two values agrees, hence PARTIAL.
    verify_result r = verify_export(preview, regedit5("Windows Registry Editor Version 5.00\n\n"
                                                      "[HKEY_CURRENT_USER\\GRÖßE]\n\"äPFEL\"=\"x\"\n\"STRASSE\"=\"y\"\n"));
    EXPECT_EQ(r.outcome, verify_result::PARTIAL);
    // The key is named in the preview's spelling, not as GRÖßE from the export.
    EXPECT_EQ(r.first, (std::vector<std::string>{ "HKEY_CURRENT_USER\\Größe \"Straße\" missing" }));
}

TEST(verify, lines_and_rows)
{
    // Both topmost keys are named and 10 keys are unchecked in total, so the text line must end
    // the list with "and the keys below them".
    verify_result complete;
    complete.outcome = verify_result::COMPLETE;
    complete.checked = 15;
    complete.keys_not_checked = 10;
    complete.top_keys_not_checked = 2;
    complete.first_not_checked = { "HKEY_LOCAL_MACHINE\\A", "HKEY_CLASSES_ROOT\\.kvn" };
    // 1 differing and 4 missing make 5 failures. Three are named, so the line ends in "and 2
    // more".
    verify_result partial;
    partial.outcome = verify_result::PARTIAL;
    partial.checked = 15;
    partial.differing = 1;
    partial.missing = 4;
    partial.first = { "K \"A\" differs", "K \"B\" missing", "K (default) missing" };
    // A single failure, for the singular forms: "1 of 1 value differs or is missing".
    verify_result one;
    one.outcome = verify_result::PARTIAL;
    one.checked = 1;
    one.missing = 1;
    one.first = { "K missing" };
    verify_result old;
    old.outcome = verify_result::NOT_UPDATED;
    old.checked = 2;
    old.missing = 2;
    // Puts the absent version key before the counts in the text line. The CSV has no column for
    // it, so the row shows nothing of it.
    old.version_key_missing = true;
    old.first = { "K \"A\" missing", "K \"B\" missing" };
    verify_result none;
    none.outcome = verify_result::NOTHING_CHECKED;
    // These 15 keys appear in the CSV row but not in the text line, which already says that none
    // of the preview's keys was covered.
    none.keys_not_checked = 15;
    // The outcome is left unset on purpose of the check: a new verify_result has to start as
    // UNREADABLE, so that one nobody filled in can't pass for a good result.
    verify_result unread;
    unread.error = "line 3: no '=' after the name";
    verify_result none_exported;
    none_exported.outcome = verify_result::NO_EXPORT;
    none_exported.error = "no PC3.reg";
    // Has 6 topmost keys of which 5 are named, so the list must end in "...". The words about keys
    // below would hide that a sixth tree is unchecked.
    verify_result many = complete;
    many.keys_not_checked = 40;
    many.top_keys_not_checked = 6;
    many.first_not_checked = { "A", "B", "C", "D", "E" };
    struct {
        const char *name;
        // A reference, so the results above must stay in scope for as long as the table is used.
        const verify_result &r;
        const char *text, *csv;
    } cases[] = {
        { "complete", complete,
          "pc.reg: complete: 15 values as in the preview; not checked, outside this export: 10 keys "
          "(HKEY_LOCAL_MACHINE\\A, HKEY_CLASSES_ROOT\\.kvn and the keys below them)\n",
          "pc.reg,complete,15,0,0,,10,HKEY_LOCAL_MACHINE\\A; HKEY_CLASSES_ROOT\\.kvn,\r\n" },
        { "partial", partial,
          "pc.reg: partial: 5 of 15 values differ or are missing: K \"A\" differs, K \"B\" missing, K (default) missing "
          "and 2 more\n",
          "pc.reg,partial,15,1,4,\"K \"\"A\"\" differs; K \"\"B\"\" missing; K (default) missing\",0,,\r\n" },
        { "one", one, "pc.reg: partial: 1 of 1 value differs or is missing: K missing\n",
          "pc.reg,partial,1,0,1,K missing,0,,\r\n" },
        { "not updated", old,
          "pc.reg: not updated: no key HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5; 2 of 2 values differ or are "
          "missing: K \"A\" missing, K \"B\" missing\n",
          "pc.reg,not updated,2,0,2,\"K \"\"A\"\" missing; K \"\"B\"\" missing\",0,,\r\n" },
        { "nothing checked", none,
          "pc.reg: not checked: none of the preview's keys is in this export or below one of its keys\n",
          "pc.reg,not checked,0,0,0,,15,,\r\n" },
        { "unreadable", unread, "pc.reg: unreadable: line 3: no '=' after the name\n",
          "pc.reg,unreadable,,,,,,,line 3: no '=' after the name\r\n" },
        { "no export", none_exported, "pc.reg: no export: no PC3.reg\n", "pc.reg,no export,,,,,,,no PC3.reg\r\n" },
        { "more keys than are named", many,
          "pc.reg: complete: 15 values as in the preview; not checked, outside this export: 40 keys (A, B, C, D, E, "
          "...)\n",
          "pc.reg,complete,15,0,0,,40,A; B; C; D; E,\r\n" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(verify_text_line("pc.reg", c.r), c.text) << c.name;
        EXPECT_EQ(verify_csv_row("pc.reg", c.r), c.csv) << c.name;
    }
    EXPECT_EQ(verify_csv_header(), "export,result,values_checked,values_differing,values_missing,first_differences,"
                                   "keys_not_checked,first_keys_not_checked,error\r\n");
    // A name on the share that a spreadsheet would take for a formula, and
    // one with a comma.
    EXPECT_EQ(verify_csv_row("=HYPERLINK(\"x\").reg", complete).substr(0, 28), "\"'=HYPERLINK(\"\"x\"\").reg\",com");
    // The length given to substr is that of the expected text: 9 characters for the quoted name, a
    // comma, 10 for "unreadable" and a comma make 21. Both numbers change when the expected text
    // does.
    EXPECT_EQ(verify_csv_row("a,b.reg", unread).substr(0, 21), "\"a,b.reg\",unreadable,");
}

// With exact (the try's comparison of a real run), what the registry holds
// in and below the preview's keys beyond the preview counts too; keys above
// them that hold nothing are the parents a run makes on the way.
TEST(verify, exact_counts_what_the_preview_does_not_show)
{
    // C has no values and A is not listed at all, though it is the parent of both keys. That lets
    // the cases tell a parent that exists from one that holds something.
    const std::string preview_text = "REGEDIT4\n; kvnupd preview: code page 1252; the run succeeds\n\n"
                                     "[HKEY_CURRENT_USER\\A\\B]\n\"V\"=\"1\"\n\n[HKEY_CURRENT_USER\\A\\C]\n";
    verify_preview preview;
    std::string why;
    ASSERT_TRUE(preview.read(preview_text, 0, why)) << why;
    // Lists A itself without values. It covers B and C, and as an empty parent it must not count
    // as unexpected, which the first case shows with its 0.
    const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\n";
    struct {
        const char *name;
        std::string lines;
        size_t unexpected;
        std::vector<std::string> first;
    } cases[] = {
        { "as the preview", "[HKEY_CURRENT_USER\\A\\B]\n\"V\"=\"1\"\n[HKEY_CURRENT_USER\\A\\C]\n", 0, {} },
        { "a value more", "[HKEY_CURRENT_USER\\A\\B]\n\"V\"=\"1\"\n\"W\"=\"2\"\n[HKEY_CURRENT_USER\\A\\C]\n", 1,
          { "HKEY_CURRENT_USER\\A\\B \"W\" (a value the preview does not show)" } },
        { "a key more, below one of the preview's",
          "[HKEY_CURRENT_USER\\A\\B]\n\"V\"=\"1\"\n[HKEY_CURRENT_USER\\A\\B\\D]\n[HKEY_CURRENT_USER\\A\\C]\n", 1,
          { "HKEY_CURRENT_USER\\A\\B\\D (a key the preview does not show)" } },
        { "a value in a parent", "[HKEY_CURRENT_USER\\A]\n@=\"x\"\n[HKEY_CURRENT_USER\\A\\B]\n\"V\"=\"1\"\n"
                                 "[HKEY_CURRENT_USER\\A\\C]\n", 1,
          { "HKEY_CURRENT_USER\\A (default) (a value the preview does not show)" } },
    };
    for (const auto &c : cases) {
        std::string bytes = regedit5(head + c.lines);
        // The items are read forward through next, so each case gets a source of its own, and
        // verify_export below starts again from the bytes.
        std::unique_ptr<registry_items> items = file_items(bytes, 1252, why);
        // file_items gives a null pointer when it fails, and items is dereferenced below, so the
        // test has to stop here.
        ASSERT_TRUE(items) << why;
        compare_options exact;
        exact.exact = true;
        verify_result r = verify_items(preview, *items, exact);
        // Additions do not lower the outcome. A caller that sets exact has to look at unexpected
        // as well, as COMPLETE alone does not mean that the registry holds nothing more.
        EXPECT_EQ(r.outcome, verify_result::COMPLETE) << c.name << ": " << r.error;
        EXPECT_EQ(r.unexpected, c.unexpected) << c.name;
        EXPECT_EQ(r.first_unexpected, c.first) << c.name;
        EXPECT_EQ(verify_export(preview, bytes).unexpected, 0u) << c.name << ": only exact counts them";
    }
}

// A registry that covers trees it does not hold (the live registry's
// roots): a preview key below them is missing, not unchecked.
TEST(verify, a_tree_covered_but_absent_makes_its_keys_missing)
{
    // A source with no items that still claims a tree. The comparison must take what was covered
    // from covered(), not from the keys it has met.
    class covering : public registry_items {
    public:
        // Ends at the first call, so there is never a current item for key, name or data to
        // describe.
        item next() override { return END; }
        const std::u16string &key() const override { return none; }
        const std::u16string &name() const override { return none; }
        const reg_value_data &data() const override { return nothing; }
        std::string error() const override { return ""; }
        // Names the parent of the product key, so the whole product tree lies in it. The counts of
        // 15 and 10 below are thus those of the full tree's export.
        std::vector<std::u16string> covered() const override { return { u"HKEY_CURRENT_USER\\SOFTWARE\\Mirelund" }; }

    private:
        // Gives the accessors, which return references, an object that lives as long as the source
        // does.
        std::u16string none;
        reg_value_data nothing;
    } absent;
    verify_result r = verify_items(wine_preview(), absent);
    EXPECT_EQ(r.outcome, verify_result::NOT_UPDATED);
    EXPECT_EQ(r.checked, 15u);
    EXPECT_EQ(r.missing, 15u);
    EXPECT_EQ(r.keys_not_checked, 10u) << "the keys outside the covered tree";
}

} // namespace
