// The project file as people write it: what it gives, and each fault named
// at its line and column with a near key where there is one.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "project.h"

namespace {

project parsed(const std::string &text, const std::string &file = "update.toml")
{
    project p;
    std::string error;
    EXPECT_TRUE(parse_project(text, file, p, error)) << error << "\n" << text;
    return p;
}

std::string refused(const std::string &text)
{
    project p;
    std::string error;
    EXPECT_FALSE(parse_project(text, "update.toml", p, error)) << text;
    return error;
}

TEST(project, the_example_gives_every_part)
{
    project p = parsed("codepage = 1250                      # required\n"
                       "image = \"update-bare.exe\"\n"
                       "strings = \"polish.txt\"\n"
                       "\n"
                       "[settings]                           # Settings entries\n"
                       "Colour = \"żółty\"\n"
                       "\n"
                       "[defaults]\n"
                       "Def_Language = \"17\"\n"
                       "\n"
                       "[preview]\n"
                       "install-dir = 'C:\\Program Files\\Kelvane'\n"
                       "names = \"kelvane-names.txt\"\n",
                       "work/update.toml");
    EXPECT_EQ(p.codepage, 1250);
    EXPECT_EQ(p.image, "update-bare.exe");
    EXPECT_EQ(p.strings, "polish.txt");
    EXPECT_EQ(p.names, "kelvane-names.txt");
    EXPECT_EQ(p.strings_at, "work/update.toml:3:11: strings");
    EXPECT_EQ(p.install_dir, "C:\\Program Files\\Kelvane");
    EXPECT_EQ(p.folder, "work");
    EXPECT_EQ(project_path(p, p.strings), "work/polish.txt");
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].kind, 0);
    EXPECT_EQ(p.entries[0].name, "Colour");
    EXPECT_EQ(p.entries[0].value, "\xBF\xF3\xB3ty"); // in code page 1250
    EXPECT_EQ(p.entries[0].where, "work/update.toml:6:1: settings.Colour");
    EXPECT_EQ(p.entries[0].shown, "settings.Colour (line 6)");
    EXPECT_EQ(p.entries[1].kind, 1);
    EXPECT_EQ(p.entries[1].name, "Def_Language");
    EXPECT_EQ(p.entries[1].value, "17");
    EXPECT_TRUE(p.warnings.empty());
    EXPECT_TRUE(p.notes.empty());
}

TEST(project, the_least_a_project_holds)
{
    project p = parsed("codepage = 1252\n");
    EXPECT_EQ(p.codepage, 1252);
    EXPECT_EQ(p.image, "");
    EXPECT_EQ(p.strings, "");
    EXPECT_EQ(p.install_dir, "C:\\Program Files\\Kelvane");
    EXPECT_TRUE(p.entries.empty());
    EXPECT_EQ(p.folder, "");
    EXPECT_EQ(project_path(p, "polish.txt"), "polish.txt");
}

// The trailer takes the entries in the order they stand in the file,
// whatever the tables and however the keys are written.
TEST(project, entries_keep_the_order_they_stand_in)
{
    struct {
        const char *text;
        std::vector<std::string> order; // kind, NAME=VALUE
    } cases[] = {
        { "codepage = 1252\n[defaults]\nZeta = \"1\"\nAlpha = \"2\"\n[settings]\n\"B.C\" = \"3\"\nA = \"4\"\n",
          { "1Zeta=1", "1Alpha=2", "0B.C=3", "0A=4" } },
        { "codepage = 1252\nsettings.First = \"1\"\ndefaults.Zeta = \"2\"\nsettings.\"B.C\" = \"3\"\n"
          "defaults = { Alpha = \"4\" }\n",
          {} }, // defaults given twice: refused below
        { "codepage = 1252\nsettings.First = \"1\"\ndefaults.Zeta = \"2\"\nsettings.\"B.C\" = \"3\"\n",
          { "0First=1", "1Zeta=2", "0B.C=3" } },
        { "codepage = 1252\nsettings = { B = \"1\", A = \"2\" }\n[defaults]\nC = \"3\"\n", { "0B=1", "0A=2", "1C=3" } },
    };
    for (const auto &c : cases) {
        if (c.order.empty()) {
            EXPECT_NE(refused(c.text), "") << c.text;
            continue;
        }
        std::vector<std::string> order;
        for (const pack_entry &e : parsed(c.text).entries)
            order.push_back(std::to_string(e.kind) + e.name + "=" + e.value);
        EXPECT_EQ(order, c.order) << c.text;
    }
    EXPECT_EQ(parsed(cases[2].text).entries[2].where, "update.toml:4:10: settings.\"B.C\"");
}

TEST(project, code_pages_as_people_write_them)
{
    struct {
        const char *given;
        int codepage;
    } cases[] = { { "1250", 1250 }, { "\"1250\"", 1250 }, { "\"cp1250\"", 1250 }, { "\"CP1250\"", 1250 },
                  { "\"windows-1250\"", 1250 }, { "\"01250\"", 1250 }, { "932", 932 } };
    for (const auto &c : cases)
        EXPECT_EQ(parsed(std::string("codepage = ") + c.given + "\n").codepage, c.codepage) << c.given;
}

TEST(project, faults_name_their_line_column_and_a_near_key)
{
    struct {
        const char *name;
        std::string text;
        std::string error;
    } cases[] = {
        { "a misspelt key", "codepage = 1250\nstirngs = \"polish.txt\"\n",
          "update.toml:2:1: unknown key \"stirngs\"; did you mean \"strings\"?" },
        { "a misspelt table", "codepage = 1250\n[setings]\nA = \"1\"\n",
          "update.toml:2:2: unknown key \"setings\"; did you mean \"settings\"?" },
        { "a misspelt key of [preview]", "codepage = 1250\n[preview]\ninstall_dir = 'C:\\K'\n",
          "update.toml:3:1: unknown key \"install_dir\" in [preview]; did you mean \"install-dir\"?" },
        { "a key with no near one", "codepage = 1250\nlanguage = \"pl\"\n",
          "update.toml:2:1: unknown key \"language\"; the keys are codepage, image, strings, settings, defaults "
          "and preview" },
        { "the first fault in the file is named", "zz = 1\ncodepage = true\nyy = 2\n",
          "update.toml:1:1: unknown key \"zz\"; the keys are codepage, image, strings, settings, defaults "
          "and preview" },
        { "a code page of another type", "codepage = true\n",
          "update.toml:1:1: codepage: a code page is a number (codepage = 1250) or a text (codepage = \"cp1250\"), "
          "not true or false" },
        { "an unknown code page", "codepage = 437\n",
          "update.toml:1:12: codepage: code page 437 is unknown; kvnupd knows 874 (Thai), 932 (Japanese), 936 "
          "(Simplified Chinese), 949 (Korean), 950 (Traditional Chinese), 1250 (Central European), 1251 "
          "(Cyrillic), 1252 (Western), 1253 (Greek), 1254 (Turkish), 1255 (Hebrew), 1256 (Arabic), 1257 "
          "(Baltic) and 1258 (Vietnamese)" },
        { "a code page text that is none", "codepage = \"latin2\"\n",
          "update.toml:1:12: codepage: \"latin2\" is not a code page: give a number such as 1250 (or cp1250, "
          "windows-1250)" },
        { "no code page", "strings = \"a.txt\"\n",
          "update.toml:1:1: no codepage: name the ANSI code page of the Windows that runs the update, such as "
          "codepage = 1250 (874, 932, 936, 949, 950 and 1250 to 1258)" },
        { "a path that is no text", "codepage = 1250\nimage = 1\n",
          "update.toml:2:1: image: a path is a text in quotes (image = \"...\"), not a number" },
        { "an empty path", "codepage = 1250\nstrings = ''\n", "update.toml:2:11: strings: an empty path names no file" },
        { "a setting that is a number", "codepage = 1250\n[defaults]\nDef_Language = 17\n",
          "update.toml:3:1: defaults.Def_Language: a default is a text in quotes (Def_Language = \"...\"), not a "
          "number" },
        { "a dotted name", "codepage = 1250\n[settings]\na.b = \"1\"\n",
          "update.toml:3:1: settings.a: a table, where a setting is NAME = \"text\" (a name with a dot in it goes "
          "in quotes: \"a.x\" = ...)" },
        { "settings that are no table", "codepage = 1250\nsettings = \"x\"\n",
          "update.toml:2:1: settings: a table is needed ([settings] on a line of its own), not a text" },
        { "a folder that is no text", "codepage = 1250\n[preview]\ninstall-dir = 5\n",
          "update.toml:3:1: preview.install-dir: a text in quotes is needed, not a number" },
        { "a value the code page cannot hold", "codepage = 1252\n[settings]\nColour = \"żółty\"\n",
          "update.toml:3:11: settings.Colour: the value: \"ż\" (U+017C) is a character that code page 1252 cannot "
          "hold; code pages 1250 (Central European) and 1257 (Baltic) hold the whole text: set codepage to the one "
          "of the Windows that runs the update (1250 or 1257)" },
        { "a name the code page cannot hold", "codepage = 1250\n[settings]\n\"Größe日\" = \"x\"\n",
          "update.toml:3:7: settings.\"Größe日\": the name: \"日\" (U+65E5) is a character that code page 1250 cannot "
          "hold; no code page kvnupd knows (874, 932, 936, 949, 950 and 1250 to 1258) holds the whole text" },
        { "one code page holds the text", "codepage = 1252\n[settings]\nA = 'Ελλάδα'\n",
          "update.toml:3:6: settings.A: the value: \"Ε\" (U+0395) is a character that code page 1252 cannot hold; "
          "code page 1253 (Greek) holds the whole text: use codepage = 1253 if the update is for Greek Windows" },
        { "escapes stand before the character", "codepage = 1252\n[settings]\nA = \"\\tż\"\n",
          "update.toml:3:5: settings.A: the value: \"ż\" (U+017C) is a character that code page 1252 cannot hold; "
          "code pages 1250 (Central European) and 1257 (Baltic) hold the whole text: set codepage to the one of "
          "the Windows that runs the update (1250 or 1257)" },
        { "a line feed", "codepage = 1250\n[settings]\nA = \"x\\ny\"\n",
          "update.toml:3:5: settings.A: the value holds a line feed, which would end its line early" },
        { "a NUL", "codepage = 1250\n[settings]\nA = \"x\\u0000y\"\n",
          "update.toml:3:5: settings.A: the value holds a NUL, which would end it early" },
        { "a value too long", "codepage = 1250\n[settings]\nA = \"" + std::string(255, 'x') + "\"\n",
          "update.toml:3:5: settings.A: the value has 255 bytes; a line holds at most 254" },
        { "a folder that is not absolute", "codepage = 1250\n[preview]\ninstall-dir = 'Kelvane'\n",
          "update.toml:3:15: preview.install-dir: not an absolute Windows folder; give the absolute folder "
          "update.exe runs from, on a drive (C:\\Kelvane) or a share (\\\\server\\share\\Kelvane)" },
        { "a code page past 32 bits", "codepage = 4294968546\n",
          "update.toml:1:12: codepage: 4294968546 is not a code page: give a number such as 1250 (or \"cp1250\", "
          "\"windows-1250\")" },
        { "a number past 64 bits", "codepage = 99999999999999999999999\n",
          "update.toml:1:12: codepage: 99999999999999999999999 is too large for a number in TOML (at most 64 bits); a "
          "code page is a number such as 1250" },
        { "a NUL in a path", "codepage = 1250\nimage = \"image.exe\\u0000x\"\n", "update.toml:2:9: image: a NUL in a path" },
        { "a value without quotes", "codepage = 1250\n[settings]\nBarva = modra\n",
          "update.toml:3:9: Barva: the value is no text, number or table: a text goes in quotes (Barva = \"...\")" },
        { "a table given twice", "codepage = 1250\n[settings]\nA = \"1\"\n[settings]\nB = \"2\"\n",
          "update.toml:4:1: [settings] is given a second time: a table stands once, its keys together below it" },
        { "a table given again as an array of tables", "codepage = 1250\n[settings]\nA = \"1\"\n[[settings]]\n",
          "update.toml:4:1: [[settings]] is given a second time: a table stands once, its keys together below it" },
        { "a key of the project below [preview]", "codepage = 1250\n[preview]\nstrings = \"s.txt\"\n",
          "update.toml:3:1: unknown key \"strings\" in [preview]; it is a key of the project, which goes before the "
          "first table" },
        { "a key of [preview] among the project's", "codepage = 1250\ninstall-dir = 'C:\\Kelvane'\n",
          "update.toml:2:1: unknown key \"install-dir\"; it is a key of [preview]: write it below that table's line" },
        { "a key given twice", "codepage = 1250\ncodepage = 1252\n",
          "update.toml:2:12: codepage: given a second time in its table: each key stands once (for two entries, give "
          "them two names)" },
        { "a path in double quotes", "codepage = 1250\nimage = \"C:\\Kelvane\\update-bare.exe\"\n",
          "update.toml:2:13: Error while parsing string: unknown escape sequence '\\K'; write a Windows path in "
          "single quotes ('C:\\Program Files\\Kelvane'), which take a backslash as it is, or \\\\ for a backslash" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(refused(c.text), c.error) << c.name;
}

// toml++ walks a dotted key's tables by recursion: a key of very many
// parts is refused before it can overflow the stack; a dot in a text or a
// comment counts for nothing.
TEST(project, keys_of_many_parts_are_refused_unparsed)
{
    std::string deep = "a";
    for (int i = 0; i < 100000; i++)
        deep += ".a";
    EXPECT_EQ(refused("codepage = 1250\n[" + deep + "]\n"),
              "update.toml:2:131: more than 64 dots outside texts on one line; a project's keys have two parts at "
              "most (settings.Colour)");
    EXPECT_EQ(refused("codepage = 1250\n" + deep + " = 1\n").substr(0, 17), "update.toml:2:130");
    std::string dots(100, '.');
    // A line-ending backslash joins the lines of a """ text.
    project p = parsed("codepage = 1250 # " + dots + dots + "\n[settings]\n'" + dots + "' = \"" + dots + dots
                       + "\"\nB = \"\"\"\\\n" + dots + "\\\n" + dots + "\"\"\"\n");
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].name, dots);
    EXPECT_EQ(p.entries[1].value, dots + dots);
}

// Letters outside ASCII: in texts and comments, wherever TOML has them
// (toml++ 3.3.0's own test of them reaches undefined behaviour; the fuzz
// target runs under UBSan), and outside quotes a fault named with its fix.
TEST(project, letters_outside_ascii_stand_in_quotes)
{
    struct {
        const char *name;
        std::string text;
        std::string error;
    } cases[] = {
        { "a name without quotes", "codepage = 1250\n[settings]\nGröße = \"x\"\n",
          "update.toml:3:3: \"ö\" outside quotes: a name with a letter outside ASCII goes in quotes (\"Größe\" = "
          "\"...\")" },
        { "in a table's name", "codepage = 1253\n[λλάδα'\n",
          "update.toml:2:2: \"λ\" outside quotes: a name with a letter outside ASCII goes in quotes ([\"λλάδα\"])" },
        { "a value outside quotes, the user's own", "codepage = 1250\n[settings]\nColour = blü # a comment\n",
          "update.toml:3:12: \"ü\" outside quotes: a text goes in quotes (Colour = \"blü\")" },
        { "after a backslash in a \"\"\" text", "codepage = 1250\n[settings]\nA = \"\"\"x\\ż\"\"\"\n",
          "update.toml:3:10: Error while parsing string: unknown escape sequence '\\ż'; write a Windows path in "
          "single quotes ('C:\\Program Files\\Kelvane'), which take a backslash as it is, or \\\\ for a backslash" },
        { "a value outside quotes", "codepage = 1250\n[settings]\nBarva = modrá\n",
          "update.toml:3:13: \"á\" outside quotes: a text goes in quotes (Barva = \"modrá\")" },
        { "a quote left open", "codepage = 1250\n[settings]\nBarva = \"modrá\nB = \"x\"\n",
          "update.toml:3:9: the quote \" opened here is not closed on its line: a text ends with the quote it began "
          "with (Barva = \"modrá\")" },
        { "a quote left open at the end", "codepage = 1250\n[settings]\nBarva = 'modrá",
          "update.toml:3:9: the quote ' opened here is not closed: a text ends with the quote it began with" },
        { "after a byte-order mark", "\xEF\xBB\xBFgröße = 1\n",
          "update.toml:1:3: \"ö\" outside quotes: a name with a letter outside ASCII goes in quotes (\"größe\" = "
          "\"...\")" },
        { "a number past 64 bits after a byte-order mark", "\xEF\xBB\xBF" "codepage = 99999999999999999999\n",
          "update.toml:1:12: codepage: 99999999999999999999 is too large for a number in TOML (at most 64 bits); a "
          "code page is a number such as 1250" },
        { "UTF-16", std::string("\xFF\xFE" "c\0o\0", 6),
          "update.toml:1:1: the file is UTF-16 (Notepad's \"Unicode\"), where a project file is UTF-8; save it as "
          "UTF-8, or convert it: iconv -f UTF-16 -t UTF-8 update.toml > update.toml.utf8" },
        { "bytes that are not UTF-8", "codepage = 1250\n[settings]\nA = \"\xE9t\xE9\"\n",
          "update.toml:3:6: byte 0xE9 is not UTF-8; a project file is UTF-8 text: it reads as text in code page 1250 "
          "(Central European): save it as UTF-8, or convert it: iconv -f CP1250 -t UTF-8 update.toml > "
          "update.toml.utf8" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(refused(c.text), c.error) << c.name;
    project p = parsed("\xEF\xBB\xBF" "codepage = 1250 # żółty, λ, 表\n[settings]\n\"Größe\" = \"\"\"\\\n    x żółty\"\"\"\n"
                       "B = '''\nżółty'''\nC = \"\"\"\\\n    Żółty\"\"\"\n");
    ASSERT_EQ(p.entries.size(), 3u);
    EXPECT_EQ(p.entries[2].value, "\xAF\xF3\xB3ty"); // the first character after a line-ending backslash
    EXPECT_EQ(p.entries[0].name, "Gr\xF6\xDF" "e");
    EXPECT_EQ(p.entries[0].value, "x \xBF\xF3\xB3ty");
    EXPECT_EQ(p.entries[1].value, "\xBF\xF3\xB3ty");
}

// A key of the project written below a table is an entry of that table:
// warned of at its line, unless its name is quoted or written with its
// table. An escaped quote is part of its text.
TEST(project, a_key_of_the_project_below_a_table_is_warned_of)
{
    struct {
        const char *name;
        std::string text;
        std::vector<std::string> warnings;
    } cases[] = {
        { "strings below [settings]", "codepage = 1250\n[settings]\nstrings = \"s.txt\"\n",
          { "update.toml:3:1: settings.strings: \"strings\" is a key of the project, but below [settings] it is a "
            "setting named \"strings\"; move it before the first table, or, for a setting of that name, put the "
            "name in quotes (\"strings\" = ...)" } },
        { "install-dir below [defaults]", "codepage = 1250\n[defaults]\n  install-dir = 'C:\\K'\n",
          { "update.toml:3:3: defaults.install-dir: \"install-dir\" is a key of [preview], but below [defaults] it is "
            "a default named \"install-dir\"; move it into [preview], or, for a default of that name, put the name "
            "in quotes (\"install-dir\" = ...)" } },
        { "codepage below [defaults]", "codepage = 1250\n[defaults]\ncodepage = \"1\"\n",
          { "update.toml:3:1: defaults.codepage: \"codepage\" is a key of the project, but below [defaults] it is a "
            "default named \"codepage\"; move it before the first table, or, for a default of that name, put the "
            "name in quotes (\"codepage\" = ...)" } },
        { "a quoted name is meant", "codepage = 1250\n[settings]\n\"strings\" = \"s.txt\"\n", {} },
        { "written with its table", "codepage = 1250\nsettings.strings = \"s.txt\"\n", {} },
        { "a setting of another name", "codepage = 1250\n[settings]\nstring = \"s.txt\"\n", {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsed(c.text).warnings, c.warnings) << c.name;
    project p = parsed("codepage = 1250\n[settings]\nA = \"x \\\"ż\\\"\"\n");
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].value, "x \"\xBF\"") << "an escaped quote is part of the text";
    p = parsed("codepage = 1250\n# strings = \"polish.txt\"\n");
    EXPECT_EQ(p.commented_strings, "polish.txt");
    EXPECT_EQ(p.commented_strings_at, "update.toml:2:1: # strings = \"polish.txt\"");
}

TEST(project, windows_paths_in_double_quotes_are_warned_of)
{
    project p = parsed("codepage = 1250\n"
                       "image = 'C:\\temp\\update-bare.exe'\n"      // single quotes: as it is
                       "strings = \"C:\\\\temp\\\\polish.txt\"\n"   // doubled: a backslash
                       "[settings]\n"
                       "Folder = \"C:\\temp\"\n"                    // \t: a tab
                       "Other = \"D:\\\\x\\bin\"\n");               // \b: a backspace
    EXPECT_EQ(p.image, "C:\\temp\\update-bare.exe");
    EXPECT_EQ(p.strings, "C:\\temp\\polish.txt");
    EXPECT_EQ(p.entries[0].value, "C:\temp");
    EXPECT_EQ(p.warnings,
              (std::vector<std::string>{
                  "update.toml:5:13: settings.Folder: \\t makes a tab, though it reads like part of a Windows path; "
                  "write the text in single quotes (Folder = 'C:\\temp'), which take a backslash as it is, "
                  "or \\\\ for a backslash",
                  "update.toml:6:15: settings.Other: \\b makes a backspace, though it reads like part of a Windows "
                  "path; write the text in single quotes (Other = 'D:\\x\\bin'), which take a backslash as "
                  "it is, or \\\\ for a backslash" }));
}

TEST(project, the_folder_is_taken_as_windows_names_it)
{
    project p = parsed("codepage = 1250\n[preview]\ninstall-dir = 'C:/Kelvane\\\\'\n");
    EXPECT_EQ(p.install_dir, "C:\\Kelvane");
    EXPECT_EQ(p.notes, (std::vector<std::string>{ "update.toml:3:15: preview.install-dir: taken as \"C:\\Kelvane\" "
                                                  "(forward slashes written as backslashes, the backslashes at its "
                                                  "end dropped), as Windows names the folder" }));
}

TEST(project, paths_start_at_the_projects_folder)
{
    project p = parsed("codepage = 1250\n", "a/b/update.toml");
    EXPECT_EQ(project_path(p, "polish.txt"), "a/b/polish.txt");
    EXPECT_EQ(project_path(p, "../images/update-bare.exe"), "a/b/../images/update-bare.exe");
    EXPECT_EQ(project_path(p, "/srv/polish.txt"), "/srv/polish.txt");
}

TEST(project, a_file_is_read_up_to_its_limit)
{
    char name[] = "/tmp/kvnupd-project-test.XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::string text = "codepage = 1250\n" + std::string(PROJECT_MAX_SIZE, '#');
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    project p;
    std::string error;
    EXPECT_FALSE(read_project(name, p, error));
    EXPECT_EQ(error, std::string(name) + ": more than 256 KiB; a project file is smaller (its strings go in a SOURCE "
                                         "file of their own)");
    ASSERT_EQ(truncate(name, PROJECT_MAX_SIZE), 0);
    EXPECT_TRUE(read_project(name, p, error)) << error;
    EXPECT_EQ(p.codepage, 1250);
    unlink(name);
}

// The manual's table of the project's keys names each key of the reader's
// table, and no other: a key added to one and not the other fails here.
TEST(project, the_manuals_table_lists_every_key)
{
    std::ifstream manual(KVNUPD_MANUAL);
    ASSERT_TRUE(manual) << KVNUPD_MANUAL;
    std::stringstream text;
    text << manual.rdbuf();
    const std::string all = text.str();
    size_t at = all.find("\n| key | what |\n");
    ASSERT_NE(at, std::string::npos) << "the manual's table of the project's keys";
    std::set<std::string> listed;
    for (at = all.find('\n', at + 1) + 1; all.compare(at, 1, "|") == 0; at = all.find('\n', at) + 1) {
        std::string first = all.substr(at + 1, all.find('|', at + 1) - at - 1);
        first.erase(0, first.find_first_not_of(' '));
        first.erase(first.find_last_not_of(' ') + 1);
        if (first.find("---") == std::string::npos)
            listed.insert(first);
    }
    std::set<std::string> keys;
    for (size_t i = 0; i < project_key_count; i++) {
        const project_key &k = project_keys[i];
        if (k.kind == KEY_ENTRIES)
            continue; // the table's own row says what its entries are
        std::string name = k.kind == KEY_TABLE ? "`[" + std::string(k.name) + "]`" : "`" + std::string(k.name) + "`";
        keys.insert(*k.table ? "`[" + std::string(k.table) + "]` " + name : name);
    }
    EXPECT_EQ(listed, keys);
}

// init's skeleton is the table's, key by key: a project that reads back
// with the key's defaults.
TEST(project, the_skeleton_of_every_key_reads_back)
{
    std::string text;
    for (size_t i = 0; i < project_key_count; i++)
        text += project_keys[i].skeleton;
    for (const char *placeholder : { "@CODEPAGE@", "@NAMED@" })
        text.replace(text.find(placeholder), strlen(placeholder), placeholder[1] == 'C' ? "1250" : "1250 (x)");
    project p = parsed(text);
    EXPECT_EQ(p.codepage, 1250);
    EXPECT_EQ(p.strings, "strings.txt");
    EXPECT_EQ(p.install_dir, "C:\\Program Files\\Kelvane");
    EXPECT_TRUE(p.entries.empty());
}

} // namespace

