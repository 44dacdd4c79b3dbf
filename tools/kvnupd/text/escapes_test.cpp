// The escapes of SOURCE lines: decoding, encoding back, and what is said
// about a field (its faults, and the escapes that read like a Windows path).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codepage.h"
#include "escapes.h"

namespace {

// Runs tables of literal fields through the escape functions and compares bytes, offsets and whole
// messages, so a reworded message fails here as much as a wrong result. Text that encode_field
// writes goes back through decode_field, field_warnings, find_separator and name_space_warning,
// which binds the two directions: what one writes, the other must read back silently. Random bytes
// widen that to the code pages known_codepages lists, and encode_field_to is held to what
// encode_field gives. The tests share no state, and output strings start fresh for each table case
// because decode_field appends.
TEST(decode_field, escapes_and_text_in_the_code_page)
{
    // An \xHH byte goes to the output without a look at the code page, so \xff and \xFF give the
    // same byte. The literal with \xDF is split before its e because a C++ hexadecimal escape
    // takes in each hex digit that follows.
    struct {
        const char *field;
        int codepage;
        std::string bytes;
    } cases[] = {
        { "plain", 1252, "plain" },
        { "", 1252, "" },
        { "x\\ty\\r\\n\\\\\\=", 1252, "x\ty\r\n\\=" },
        { "Größe", 1252, "Gr\xF6\xDF" "e" },
        { "Привет", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2" },
        { "\\x81\\x8D", 1252, "\x81\x8D" },
        { "\\x41\\xff\\xFF", 1252, "A\xFF\xFF" },
        { "a=b", 1252, "a=b" },
        { "é\\x20é", 1252, "\xE9 \xE9" },
    };
    for (const auto &c : cases) {
        std::string out;
        field_error e;
        // A failed decode ends the test here, since out may then hold part of the field and the
        // comparison below would say less than e.what.
        ASSERT_TRUE(decode_field(c.field, c.codepage, out, e)) << c.field << ": " << e.what;
        EXPECT_EQ(out, c.bytes) << c.field;
    }
}

TEST(decode_field, faults_say_where_in_the_field)
{
    // at is a byte offset and names the backslash that begins the escape, not the letter after it:
    // in C:\xampp the a passes as a hexadecimal digit, the m does not, and the fault is put at 2.
    // In the last row \t takes bytes 0 and 1, so the run of plain text begins at 2, and 日 lies 3
    // bytes into it, at 5. The string with a raw NUL needs its length given, or it would end at
    // the x.
    struct {
        std::string field;
        size_t at;
        const char *what;
        uint32_t unheld;
    } cases[] = {
        { "x\\x00y", 1, "a NUL byte (\\x00)", 0 },
        { std::string("x\0y", 3), 1, "a NUL byte", 0 },
        { "\\q", 0, "unknown escape \\q; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)", 0 },
        { "C:\\Temp", 2, "unknown escape \\T; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)", 0 },
        { "a\\é", 1, "unknown escape \\é; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)", 0 },
        { "\\x4", 0, "\\x needs two hexadecimal digits; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)", 0 },
        { "C:\\xampp", 2, "\\x needs two hexadecimal digits; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)", 0 },
        { "end\\", 3, "a lone backslash at the end; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)", 0 },
        { "\\tab 日", 5, "U+65E5 (日) is a character that code page 1252 cannot hold", 0x65E5 },
    };
    for (const auto &c : cases) {
        std::string out;
        field_error e;
        EXPECT_FALSE(decode_field(c.field, 1252, out, e)) << c.what;
        EXPECT_EQ(e.at, c.at) << c.what;
        EXPECT_EQ(e.what, c.what);
        EXPECT_EQ(e.unheld, c.unheld) << c.what;
    }
    std::string out;
    field_error e;
    // The last argument lets through the escape \x00 alone; a raw NUL byte is refused before that
    // argument is looked at.
    EXPECT_TRUE(decode_field("a\\x00b", 1252, out, e, true)) << "the tail takes NULs";
    EXPECT_EQ(out, std::string("a\0b", 3));
}

TEST(find_separator, the_first_equals_sign_not_escaped)
{
    EXPECT_EQ(find_separator("A=B"), 1u);
    // The backslash at 1 makes the scan skip the "=" at 2, so the first one that counts is at 4.
    EXPECT_EQ(find_separator("A\\=B=x=y"), 4u);
    // The first backslash takes the second with it, which leaves the "=" at 2 unescaped.
    EXPECT_EQ(find_separator("\\\\=x"), 2u);
    EXPECT_EQ(find_separator("no equals"), std::string::npos);
    EXPECT_EQ(find_separator("A\\="), std::string::npos);
}

TEST(character_column, counts_characters_not_bytes)
{
    EXPECT_EQ(character_column("abc", 0), 1u);
    EXPECT_EQ(character_column("abc", 2), 3u);
    // ö and ß take two bytes each, so five characters stand before the "=" at byte 7; UTF-8
    // continuation bytes are not counted.
    EXPECT_EQ(character_column("Größe=x", 7), 6u);
    EXPECT_EQ(character_column("日本=x", 6), 3u);
}

// A character the code page cannot hold is named, with its column in
// the line; which code pages would hold the input is the caller's
// (codepage_advice).
TEST(field_fault, names_the_character_and_its_column)
{
    // In the Polish row the dash is held by 1252 and passes, and ź is the first that is not. It
    // lies at byte 16 of the value, byte 25 of the line; the dash before it took three bytes for
    // one character, so 23 characters precede it and the column is 24.
    struct {
        const char *name;
        std::string line;
        size_t field_start;
        const char *label;
        const char *message;
    } cases[] = {
        { "Polish", "STR_SAVE=Zapisz jako – źdźbło ŁÓDŹ", 9, "value",
          "column 24: value: \"ź\" (U+017A) is a character that code page 1252 cannot hold" },
        { "Cyrillic", "GREETING=Привет", 9, "value",
          "column 10: value: \"П\" (U+041F) is a character that code page 1252 cannot hold" },
        { "Japanese in a name", "名前=x", 0, "name",
          "column 1: name: \"名\" (U+540D) is a character that code page 1252 cannot hold" },
        { "an emoji", "A=😀", 2, "value", "column 3: value: \"😀\" (U+1F600) is a character that code page 1252 cannot hold" },
    };
    for (const auto &c : cases) {
        std::string out;
        field_error e;
        // The name ends at the "=", the value at the line's end.
        size_t eq = find_separator(c.line);
        const std::string field = c.field_start == 0 ? c.line.substr(0, eq) : c.line.substr(c.field_start);
        ASSERT_FALSE(decode_field(field, 1252, out, e)) << c.name;
        // field_fault names the character only when unheld is not 0; with 0 it would print e.what
        // instead.
        EXPECT_NE(e.unheld, 0u) << c.name;
        EXPECT_EQ(field_fault(c.line, c.field_start, c.label, e, 1252), c.message) << c.name;
    }
    // With unheld left at 0, what goes out unchanged. Offset 2 plus field_start 2 is byte 4, the
    // end of this four-byte line, which still gets a column, 5.
    field_error other;
    other.at = 2;
    other.what = "unknown escape \\q";
    EXPECT_EQ(field_fault("A=\\q", 2, "value", other, 1252), "column 5: value: unknown escape \\q");
}

// A field is decoded onto what the output holds already, never copied.
TEST(decode_field, appends_to_what_is_there)
{
    // The length 7 keeps the NUL in the string; the four bytes decoded after it make 11.
    std::string out("before\0", 7);
    field_error e;
    ASSERT_TRUE(decode_field("Gr\\x20ö", 1252, out, e));
    EXPECT_EQ(out, std::string("before\0Gr \xF6", 11));
}

TEST(path_like_escapes, where_a_windows_path_lost_its_backslashes)
{
    // Two things make an escape suspect: what stands right before it, and whether a path has begun
    // earlier in the field. In D:\\\x41\new the drive and the escaped backslash at 2 begin a path,
    // \x41 at 4 directly follows that separator, and \n at 8 is found because a word character
    // comes after it. A lone % closes no variable, so 50%\n is left alone, while parentheses count
    // as part of a variable's name.
    struct {
        const char *field;
        std::vector<size_t> found;
    } cases[] = {
        { "C:\\new\\readme.txt", { 2, 6 } },     // after a drive, then further into the path
        { "C:\\\\Temp\\tools", { 8 } },          // after an escaped backslash
        { "%APPDATA%\\reports", { 9 } },         // after a variable
        { "%ProgramFiles(x86)%\\tools", { 19 } },
        { "D:\\\\x\\new", { 5 } },
        { "Zeile eins\\nZeile zwei\\r\\n\\tEingerückt", {} }, // line breaks in a message
        // \x after a drive or a separator: "C:\x86" is "C:†", "\\srv\x64tools" "\srvdtools".
        { "C:\\x0A", { 2 } },
        { "C:\\x86", { 2 } },
        { "\\\\srv\\x64tools", { 5 } },
        { "%TEMP%\\x41", { 6 } },
        { "D:\\\\\\x41\\new", { 4, 8 } },
        { "caf\\xE9 \\x41", {} },                 // bytes in a text that is no path
        { "C\\x3A\\new", {} },                    // the colon escaped: no drive
        { "SETUP:\\n", {} },                      // "P:" ends a word: no drive
        { "x\\ty", {} },
        { "50%\\n", {} },
        { "C:\\", {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_like_escapes(c.field), c.found) << c.field;
}

TEST(field_warnings, say_which_escape_and_what_to_write)
{
    // from and to are byte offsets into the line, and the column is counted from the line's start:
    // in the first row the value begins at 9 and its \n lies 2 further on, at byte 11, which is
    // column 12.
    struct {
        std::string line;
        size_t from, to;
        std::vector<std::string> warnings;
    } cases[] = {
        { "STR_PATH=C:\\new\\readme.txt", 9, 26,
          { "column 12: value: \\n makes a line feed, though it reads like part of a Windows path (and 1 more such "
            "escape in it); write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x0A if a line feed is meant" } },
        { "D=C:\\\\Temp\\tools", 2, 16,
          { "column 11: value: \\t makes a tab, though it reads like part of a Windows path; write \\\\ for a "
            "backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x09 if a tab is meant" } },
        { "D=%APPDATA%\\reports", 2, 19,
          { "column 12: value: \\r makes a carriage return, though it reads like part of a Windows path; write \\\\ "
            "for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x0D if a carriage return is meant" } },
        { "P=C:\\new\\rest\\tmp", 2, 18,
          { "column 5: value: \\n makes a line feed, though it reads like part of a Windows path (and 2 more such "
            "escapes in it); write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x0A if a line feed is meant" } },
        { "STR_HINT=Zeile eins\\nZeile zwei", 9, 31, {} },
        { "Dir=C:\\x86", 4, 11,
          { "column 7: value: \\x86 makes the byte 0x86, though it reads like part of a Windows path; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or the "
            "character itself if that byte is meant" } },
        { "T=\\\\srv\\x64tools", 2, 17,
          { "column 8: value: \\x64 makes the byte 0x64, though it reads like part of a Windows path; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or the "
            "character itself if that byte is meant" } },
        // Only the field given counts: the name's drive does not reach the value.
        { "C:\\x=\\new", 5, 9, {} },
    };
    for (const auto &c : cases) {
        std::vector<std::string> warnings;
        // One field adds at most one message, which describes the first escape and counts the
        // others: the three in C:\new\rest\tmp give "2 more".
        field_warnings(c.line, c.from, c.to, "value", warnings);
        EXPECT_EQ(warnings, c.warnings) << c.line;
    }
}

TEST(name_space_warning, spaces_at_the_ends_of_a_name)
{
    EXPECT_EQ(name_space_warning("STR_OPEN ", " Öffnen"),
              "the name \"STR_OPEN \" ends with a space, which stays part of the name (the value, too, begins with "
              "one): write NAME=VALUE without spaces around \"=\", or \\x20 for a space that is meant");
    EXPECT_EQ(name_space_warning(" STR", "x"),
              "the name \" STR\" begins with a space, which stays part of the name: write NAME=VALUE without spaces "
              "around \"=\", or \\x20 for a space that is meant");
    // A tab counts as a space here, and the message quotes the name with the tab as it stands.
    EXPECT_EQ(name_space_warning("STR\t", "x"),
              "the name \"STR\t\" ends with a space, which stays part of the name: write NAME=VALUE without spaces "
              "around \"=\", or \\x20 for a space that is meant");
    // The check looks at the field before decoding, so this name ends in the character 0, not in a
    // space.
    EXPECT_EQ(name_space_warning("STR\\x20", "x"), "") << "a space that is meant";
    EXPECT_EQ(name_space_warning("STR_SIZE", " Rozmiar"),
              "the value begins with a space, which stays part of the value: write NAME=VALUE without spaces around "
              "\"=\", or \\x20 for a space that is meant");
    EXPECT_EQ(name_space_warning("STR_SIZE", "\tRozmiar"),
              "the value begins with a space, which stays part of the value: write NAME=VALUE without spaces around "
              "\"=\", or \\x20 for a space that is meant");
    EXPECT_EQ(name_space_warning("A", "\\x20value"), "") << "a space that is meant";
    EXPECT_EQ(name_space_warning("", "x"), "");
}

TEST(encode_field, what_decode_field_reads_back_and_nothing_to_warn_of)
{
    // A ":" or "%" is escaped only when the plain form would read as a path. C, colon, line feed
    // would come out as C:\new, so the colon becomes \x3A; with 0x86 after the colon, † is written
    // as a character, no escape follows the drive, and the colon stays. In the row that begins
    // with a carriage return, ":" and "%" both turn into escapes, since a colon left after \r
    // would itself read as the drive r:. C:\Kelvane keeps its doubled backslash because K begins
    // no escape.
    struct {
        std::string bytes;
        int codepage;
        bool is_name;
        const char *text;
    } cases[] = {
        { "Gr\xF6\xDF" "e", 1252, false, "Größe" },
        { "x\ty\r\n\\", 1252, false, "x\\ty\\r\\n\\\\" },
        { "a=b", 1252, false, "a=b" },
        { "a=b", 1252, true, "a\\=b" },
        { "#not a comment", 1252, true, "\\x23not a comment" },
        { "#x", 1252, false, "#x" },
        { " name ", 1252, true, "\\x20name\\x20" },
        { " value ", 1252, false, "\\x20value " },
        { "in side", 1252, true, "in side" },
        { "\x81\x8D", 1252, false, "\\x81\\x8D" },                // C1 controls are not written raw
        { std::string("\x01\x7F", 2), 1252, false, "\\x01\\x7F" },
        { "\x87\x97|\x81\xDA", 932, false, "\\x87\\x97|∠" },      // the second spelling of ∠
        { "\x81", 932, false, "\\x81" },                          // a lead byte alone
        // What would read as a Windows path: the colon of the drive escaped.
        { "C:\new\readme.txt", 1252, false, "C\\x3A\\new\\readme.txt" },
        { std::string("C:\x86"), 1252, false, "C:†" },
        { std::string("C:\x01", 3), 1252, false, "C\\x3A\\x01" },
        { std::string("%T%\x01"), 1252, false, "%T\\x25\\x01" },
        { "\\\x01", 1252, false, "\\x5C\\x01" },              // no escaped backslash before \x01
        { "\\srv\\d\x7F", 1252, false, "\\x5Csrv\\x5Cd\\x7F" },
        { "\r:%\\\x01", 1252, false, "\\r\\x3A\\x25\\x5C\\x01" }, // no ":" or "%" left before an escape
        { "eins\nzwei", 1252, false, "eins\\nzwei" },
        { "C:\\Kelvane", 1252, false, "C:\\\\Kelvane" },
    };
    for (const auto &c : cases) {
        std::string text = encode_field(c.bytes, c.codepage, c.is_name);
        EXPECT_EQ(text, c.text) << c.text;
        std::string back;
        field_error e;
        ASSERT_TRUE(decode_field(text, c.codepage, back, e)) << c.text << ": " << e.what;
        EXPECT_EQ(back, c.bytes) << c.text;
        std::vector<std::string> warnings;
        // The whole text is given as one field, so a path that begins early in it can still make a
        // later escape suspect.
        field_warnings(text, 0, text.size(), "value", warnings);
        EXPECT_TRUE(warnings.empty()) << c.text;
        if (c.is_name) {
            // An unescaped "=" inside a name would end the name there when the line is split.
            EXPECT_EQ(find_separator(text), std::string::npos) << c.text;
            EXPECT_EQ(name_space_warning(text, ""), "") << c.text;
        }
    }
    // encode_bytes splits at the NUL and encodes ab and the two bytes after it as separate pieces,
    // so a lead byte cannot pair with a byte across a NUL.
    EXPECT_EQ(encode_bytes(std::string("ab\0\x81\xFF", 5), 932), "ab\\x00\\x81\\xFF");
    EXPECT_EQ(hex_escape(0x0A), "\\x0A");
}

// Any bytes, in every code page: encoded and decoded again, the same bytes,
// and nothing that reads as a path or a separator.
TEST(encode_field, any_bytes_round_trip_in_every_code_page)
{
    // The fixed seed gives the same fields on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(20240501u);
    for (int codepage : known_codepages()) {
        for (int i = 0; i < 300; i++) {
            std::string bytes(std::uniform_int_distribution<size_t>(0, 16)(random), '\0');
            // NUL is left out: it would be encoded as \x00, which decode_field refuses unless told
            // to allow it. The length may be 0, so empty fields are tried too.
            for (char &b : bytes)
                b = (char)std::uniform_int_distribution<int>(1, 255)(random);
            bool is_name = i % 2 == 0;
            std::string text = encode_field(bytes, codepage, is_name), back;
            field_error e;
            ASSERT_TRUE(decode_field(text, codepage, back, e)) << codepage << ": " << text << ": " << e.what;
            ASSERT_EQ(back, bytes) << codepage << ": " << text;
            ASSERT_EQ(utf8_check(text), std::string::npos) << codepage << ": " << text;
            ASSERT_TRUE(path_like_escapes(text).empty()) << codepage << ": " << text;
            if (is_name) {
                ASSERT_EQ(find_separator(text), std::string::npos) << codepage << ": " << text;
            }
        }
    }
}

// In pieces, as stf dump writes a long value: the pieces put together are
// the field as encode_field writes it, none much longer than asked for, a
// run of colons held back included.
TEST(encode_field_to, hands_on_pieces_that_add_up_to_the_field)
{
    // Far more colons than the limit of 16 used below. The backslash and line feed put before them
    // make the plain form read as a path, which switches the encoder to the form that holds colons
    // back; they then have to leave bit by bit, not in one burst of 100.
    const std::string colons(100, ':');
    // The path row is decided by its last byte: its two backslashes begin a path, but the only
    // suspect escape is the \x01 at the end, so the encoder's first pass has to read the field
    // through before a form is chosen.
    struct {
        const char *name;
        std::string bytes;
        int codepage;
        bool is_name;
    } cases[] = {
        { "plain", std::string(100, 'x'), 1252, false },
        { "a name", "S0000001", 1252, true },
        { "colons, then an escape", "\\\n" + colons + "\n", 1252, false },
        { "colons, then a letter", "\\\n" + colons + "x", 1252, false },
        { "colons at the end", "\\\n" + colons, 1252, false },
        { "backslashes and line feeds", [] { std::string s; for (int i = 0; i < 50; i++) s += "\\\n"; return s; }(), 1252, false },
        { "a path", "C:\\new\\" + std::string(40, 'x') + "\x01", 1252, false },
        { "letters outside ASCII", "Gr\xF6\xDF" "e " + std::string(40, '\xE9') + ":\t", 1252, false },
        { "932 pairs", std::string(40, '\x82') + "\x81", 932, false },
    };
    for (const auto &c : cases) {
        std::string out = "prefix=", joined;
        size_t longest = 0;
        // The callback has to empty the piece: the encoder appends to the same string and would
        // hand the old bytes on again.
        std::function<bool(std::string &)> spill = [&](std::string &piece) {
            longest = std::max(longest, piece.size());
            joined += piece;
            piece.clear();
            return true;
        };
        ASSERT_TRUE(encode_field_to(c.bytes, c.codepage, c.is_name, out, spill, 16)) << c.name;
        // A field that needs no escape can leave a rest in out: "prefix=" and S0000001 make 15
        // bytes, under the limit of 16, and are not handed on at all.
        joined += out;
        EXPECT_EQ(joined, "prefix=" + encode_field(c.bytes, c.codepage, c.is_name)) << c.name;
        // The size is looked at after something is appended, so a piece can pass 16 by what came
        // last: 15 bytes and a four-byte escape make 19.
        EXPECT_LE(longest, 16u + 6) << c.name;
    }
    // A piece refused stops the field.
    std::string out;
    // The two calls take different routes: the x's are copied in slices without the encoder, and
    // the line feeds go through it. out is not emptied in between, so the second call starts with
    // the 16 bytes the first one left and is refused at its first escape.
    std::function<bool(std::string &)> refuse = [](std::string &) { return false; };
    EXPECT_FALSE(encode_field_to(std::string(100, 'x'), 1252, false, out, refuse, 16));
    EXPECT_FALSE(encode_field_to(std::string(100, '\n'), 1252, false, out, refuse, 16));
}

// A text that needs no escape goes out as it is, found eight bytes at a
// time: every byte in every place of a word, and in the bytes after the
// last whole word.
TEST(encode_field, a_text_is_written_as_it_is_exactly_when_no_byte_needs_more)
{
    // Names and other fields are tried apart because "=" needs an escape only in a name.
    for (int is_name = 0; is_name < 2; is_name++) {
        for (int b = 1; b < 256; b++) {
            // Twenty bytes are two whole words and four left over, so places 1 to 18 reach both
            // loops of the scan. The two ends are left out, since a space or "#" there has rules
            // of its own.
            for (size_t at = 1; at < 19; at++) {
                std::string text(20, 'x');
                text[at] = (char)b;
                // ":" and "%" count as plain, as no escape follows them here. Bytes from 0x80 up
                // do not, since they come out as UTF-8 or as \xHH and so differ from the input
                // either way.
                bool plain = b >= 0x20 && b < 0x7F && b != '\\' && !(is_name && b == '=');
                EXPECT_EQ(encode_field(text, 1252, is_name) == text, plain) << "byte " << b << " at " << at;
            }
        }
    }
}

} // namespace
