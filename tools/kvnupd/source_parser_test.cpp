// The SOURCE parser: what a text parses to, and the faults and warnings
// it names, with their lines and columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codepage.h"
#include "source_parser.h"

namespace {

source_file parsed(const std::string &text, int codepage = 1252)
{
    source_file out;
    std::string error;
    EXPECT_TRUE(parse_source(text, codepage, out, error)) << error;
    return out;
}

std::vector<std::pair<std::string, std::string>> pairs_of(const source_file &source)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < source.pair_count(); i++)
        pairs.push_back({ source.name(i), source.value(i) });
    return pairs;
}

TEST(parse_source, pairs_directives_and_comments)
{
    source_file s = parsed("# the example\n"
                           "#@id=DE\n"
                           "\n"
                           "STR_1=Größe, café\n"
                           "\\x23not a comment=x\n"
                           "A\\=B=x=y\\tz\\r\\n\\\\\n"
                           "UNDEFINED=\\x81\\x8D\n"
                           "EMPTY=\n"
                           "#@tail=ab\\x00\n"
                           "#@tail=cd\n");
    EXPECT_TRUE(s.has_id);
    EXPECT_EQ(s.id, "DE");
    EXPECT_EQ(s.byte15, 0);
    EXPECT_EQ(s.tail, std::string("ab\0cd", 5)) << "tail lines add up";
    EXPECT_EQ(pairs_of(s), (std::vector<std::pair<std::string, std::string>>{
                               { "STR_1", "Gr\xF6\xDF" "e, caf\xE9" },
                               { "#not a comment", "x" },
                               { "A=B", "x=y\tz\r\n\\" },
                               { "UNDEFINED", "\x81\x8D" },
                               { "EMPTY", "" } }));
    std::vector<int> lines;
    for (size_t i = 0; i < s.pair_count(); i++)
        lines.push_back(s.line(i));
    EXPECT_EQ(lines, (std::vector<int>{ 4, 5, 6, 7, 8 }));
    EXPECT_TRUE(s.warnings.empty());
}

TEST(parse_source, identifiers)
{
    source_file none = parsed("A=B\n");
    EXPECT_FALSE(none.has_id);
    source_file empty = parsed("#@id=\nA=B\n");
    EXPECT_TRUE(empty.has_id);
    EXPECT_EQ(empty.id, "");
    source_file byte15 = parsed("#@id=\n#@byte15=\\x51\n");
    EXPECT_EQ(byte15.byte15, 0x51);
    source_file converted = parsed("#@id=Ж\n", 1251);
    EXPECT_EQ(converted.id, "\xC6");
}

TEST(parse_source, line_ends_and_byte_order_marks)
{
    const std::vector<std::pair<std::string, std::string>> expected = { { "STR", "Gr\xF6\xDF" "e" }, { "B", "x" } };
    EXPECT_EQ(pairs_of(parsed("#@id=DE\nSTR=Größe\nB=x\n")), expected);
    EXPECT_EQ(pairs_of(parsed("\xEF\xBB\xBF#@id=DE\nSTR=Größe\nB=x\n")), expected) << "a byte-order mark is skipped";
    EXPECT_EQ(pairs_of(parsed("#@id=DE\r\nSTR=Größe\r\nB=x")), expected) << "CRLF, and no line end at the end";
    EXPECT_EQ(parsed("#@id=DE\r\n").id, "DE");
    EXPECT_EQ(pairs_of(parsed("A=x\\r\r\n")), (std::vector<std::pair<std::string, std::string>>{ { "A", "x\r" } }));
}

TEST(parse_source, faults_name_the_line_and_column)
{
    struct {
        std::string text;
        const char *error;
    } cases[] = {
        { "OK=1\nno equals sign\n", "line 2: no '=' between name and value" },
        { "=value\n", "line 1: an empty name" },
        { "A=x\\x00y\n", "line 1, column 4: value: a NUL byte (\\x00)" },
        { std::string("OK=1\nA=x\0y\n", 11), "line 2, column 4: value: a NUL byte" },
        { "A=\\q\n", "line 1, column 3: value: unknown escape \\q; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)" },
        { "A=\\x4\n", "line 1, column 3: value: \\x needs two hexadecimal digits; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)" },
        { "#@id=DE\nSTR_T=C:\\Temp\\x\n", "line 2, column 9: value: unknown escape \\T; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)" },
        { "#@id=DE\nD=C:\\xampp\n", "line 2, column 5: value: \\x needs two hexadecimal digits; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)" },
        { "N\\q=1\n", "line 1, column 2: name: unknown escape \\q; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)" },
        { "#@id=ABC\n", "line 1: the identifier has more than two bytes" },
        { "#@id=\\q\n", "line 1, column 6: identifier: unknown escape \\q; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)" },
        { "#@id=A\n#@byte15=\\x41\n",
          "#@byte15 is for a file whose identifier is empty; byte 15 is part of this one's identifier" },
        { "#@byte15=AB\n", "line 1: #@byte15 is one byte, such as \\x41" },
        { "#@tail=\\q\n", "line 1, column 8: #@tail: unknown escape \\q; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)" },
        // A carriage return that ends no line: old Mac text would run into one value.
        { "A=1\rB=2\r", "line 1, column 4: a carriage return that no line feed follows; end lines with LF or CRLF, "
                        "and write \\r for a carriage return in a text" },
        { "#@id=DE\r\nA=1\r\nB=2\rC=3\r\n", "line 3, column 4: a carriage return that no line feed follows; end "
                                            "lines with LF or CRLF, and write \\r for a carriage return in a text" },
        { "A=1\r\r\n", "line 1, column 4: a carriage return that no line feed follows; end lines with LF or CRLF, "
                        "and write \\r for a carriage return in a text" },
        { "A=1\r", "line 1, column 4: a carriage return that no line feed follows; end lines with LF or CRLF, and "
                  "write \\r for a carriage return in a text" },
        // Text that is not UTF-8, and where.
        { "\xFF\xFE" "A\0=\0B\0\n\0", "line 1, byte 1: the text is UTF-16 (Notepad's \"Unicode\"); save it as UTF-8, "
                                      "or convert it: iconv -f UTF-16 -t UTF-8 FILE > FILE.utf8" },
        { std::string("\xFE\xFF\0A\0=\0B", 8), "line 1, byte 1: the text is UTF-16 (Notepad's \"Unicode\"); save it "
                                              "as UTF-8, or convert it: iconv -f UTF-16 -t UTF-8 FILE > FILE.utf8" },
        { std::string("A\0=\0B\0", 6), "line 1, byte 1: the text is UTF-16 (Notepad's \"Unicode\"); save it as UTF-8, "
                                       "or convert it: iconv -f UTF-16LE -t UTF-8 FILE > FILE.utf8" },
        // Big-endian without a mark: the NUL comes first.
        { std::string("\0A\0=\0B", 6), "line 1, byte 1: the text is UTF-16 (Notepad's \"Unicode\"); save it as UTF-8, "
                                       "or convert it: iconv -f UTF-16BE -t UTF-8 FILE > FILE.utf8" },
        // Code-page text: the command that converts it from the code page
        // the update is for (here 1252, the default).
        { "OK=1\nA=caf\xE9\n", "line 2, byte 6: byte 0xE9 is not UTF-8; the text must be UTF-8: it reads as text in "
                                "code page 1252 (Western): save it as UTF-8, or convert it: iconv -f CP1252 -t UTF-8 "
                                "FILE > FILE.utf8" },
        { "A=\xC3", "line 1, byte 3: byte 0xC3 is not UTF-8; the text must be UTF-8: it reads as text in code page 1252 "
                    "(Western): save it as UTF-8, or convert it: iconv -f CP1252 -t UTF-8 FILE > FILE.utf8" },
        { "A=\xC0\xAF", "line 1, byte 3: byte 0xC0 is not UTF-8; the text must be UTF-8: it reads as text in code page "
                        "1252 (Western): save it as UTF-8, or convert it: iconv -f CP1252 -t UTF-8 FILE > FILE.utf8" },
        { "A=\xED\xA0\x80", "line 1, byte 3: byte 0xED is not UTF-8; the text must be UTF-8: it reads as text in code "
                            "page 1252 (Western): save it as UTF-8, or convert it: iconv -f CP1252 -t UTF-8 FILE > "
                            "FILE.utf8" },
        // A character the code page cannot hold.
        { "OK=1\nNAME=a日",
          "line 2, column 7: value: \"日\" (U+65E5) is a character that code page 1252 cannot hold; code pages 932 (Japanese), "
          "936 (Simplified Chinese), 949 (Korean) and 950 (Traditional Chinese) hold the whole file: use --codepage with the one of the Windows that runs the update "
          "(932, 936, 949 or 950)" },
        { "A=😀",
          "line 1, column 3: value: \"😀\" (U+1F600) is a character that code page 1252 cannot hold; no code page "
          "kvnupd knows (874, 932, 936, 949, 950 and 1250 to 1258) holds the whole file" },
        { "#@id=PL\nA=1\nB=2\nSTR_SAVE=Zapisz jako – źdźbło ŁÓDŹ\n",
          "line 4, column 24: value: \"ź\" (U+017A) is a character that code page 1252 cannot hold; code pages 1250 (Central European) "
          "and 1257 (Baltic) hold the whole file: use --codepage with the one of the Windows that runs the update (1250 or "
          "1257)" },
        // The advice is from every line that is converted; comments are not.
        { "# Ünïcödé ☃\n#@id=PL\nA=łódź\n",
          "line 3, column 3: value: \"ł\" (U+0142) is a character that code page 1252 cannot hold; code pages 1250 "
          "(Central European) and 1257 (Baltic) hold the whole file: use --codepage with the one of the Windows that "
          "runs the update (1250 or 1257)" },
        { "#@id=PL\nA=źle\nB=Привет\n",
          "line 2, column 3: value: \"ź\" (U+017A) is a character that code page 1252 cannot hold; no code page kvnupd "
          "knows (874, 932, 936, 949, 950 and 1250 to 1258) holds the whole file: line 2 needs 1250 (Central European) "
          "or 1257 (Baltic); line 3 needs 1251 (Cyrillic); an update is for one code page: leave out what the Windows "
          "it is for cannot show" },
    };
    for (const auto &c : cases) {
        source_file out;
        std::string error;
        EXPECT_FALSE(parse_source(c.text, 1252, out, error)) << c.error;
        EXPECT_EQ(error, c.error) << "the text " << testing::PrintToString(c.text);
    }
    source_file out;
    std::string error;
    EXPECT_FALSE(parse_source("A=B\n", 1234, out, error));
    EXPECT_EQ(error, unknown_codepage(1234));
}

// Likely mistakes the format allows: warned of, parsed.
TEST(parse_source, warnings_for_what_is_likely_a_mistake)
{
    struct {
        const char *name;
        std::string text;
        std::vector<std::string> warnings;
    } cases[] = {
        { "a path's \\n and \\r", "#@id=DE\nSTR_PATH=C:\\new\\readme.txt\n",
          { "line 2, column 12: value: \\n makes a line feed, though it reads like part of a Windows path (and 1 "
            "more such escape in it); write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x0A if a line feed is meant" } },
        { "after an escaped backslash", "#@id=DE\nD=C:\\\\Temp\\tools\n",
          { "line 2, column 11: value: \\t makes a tab, though it reads like part of a Windows path; write \\\\ for "
            "a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x09 if a tab is meant" } },
        { "after a variable", "#@id=DE\nD=%APPDATA%\\reports\n",
          { "line 2, column 12: value: \\r makes a carriage return, though it reads like part of a Windows path; "
            "write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x0D if a carriage return is meant" } },
        { "in a name", "C:\\new=x\n",
          { "line 1, column 3: name: \\n makes a line feed, though it reads like part of a Windows path; write \\\\ "
            "for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x0A if a line feed is meant" } },
        { "in the identifier", "#@id=\\\\\\t\n",
          { "line 1, column 8: identifier: \\t makes a tab, though it reads like part of a Windows path; write \\\\ "
            "for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x09 if a tab is meant" } },
        { "line breaks in a message", "#@id=DE\nSTR_HINT=Zeile eins\\nZeile zwei\\r\\n\\tEingerückt\n", {} },
        { "a byte after a drive", "#@id=DE\nDir=C:\\x86\n",
          { "line 2, column 7: value: \\x86 makes the byte 0x86, though it reads like part of a Windows path; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), "
            "or the character itself if that byte is meant" } },
        { "a byte after a share's name", "#@id=DE\nT=\\\\srv\\x64tools\n",
          { "line 2, column 8: value: \\x64 makes the byte 0x64, though it reads like part of a Windows path; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), "
            "or the character itself if that byte is meant" } },
        { "a space after =", "#@id=PL\nSTR_SIZE= Rozmiar\n",
          { "line 2: the value begins with a space, which stays part of the value: write NAME=VALUE without spaces "
            "around \"=\", or \\x20 for a space that is meant" } },
        { "spaces around =", "#@id=DE\nSTR_OPEN = Öffnen\n",
          { "line 2: the name \"STR_OPEN \" ends with a space, which stays part of the name (the value, too, begins "
            "with one): write NAME=VALUE without spaces around \"=\", or \\x20 for a space that is meant" } },
        { "a space before the name", "#@id=DE\n STR=x\n",
          { "line 2: the name \" STR\" begins with a space, which stays part of the name: write NAME=VALUE without "
            "spaces around \"=\", or \\x20 for a space that is meant" } },
        { "a space that is meant", "#@id=DE\nSTR\\x20=x\nA=\\x20value with a leading space\n", {} },
        { "two lines", "A=C:\\temp\n B=1\n",
          { "line 1, column 5: value: \\t makes a tab, though it reads like part of a Windows path; write \\\\ for a "
            "backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x09 if a tab is meant",
            "line 2: the name \" B\" begins with a space, which stays part of the name: write NAME=VALUE without "
            "spaces around \"=\", or \\x20 for a space that is meant" } },
    };
    for (const auto &c : cases) {
        source_file out;
        std::string error;
        ASSERT_TRUE(parse_source(c.text, 1252, out, error)) << c.name << ": " << error;
        EXPECT_EQ(out.warnings, c.warnings) << c.name;
    }
}

} // namespace
