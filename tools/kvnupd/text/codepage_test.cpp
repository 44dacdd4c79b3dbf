// The code pages: which are known, and the conversions both ways, as
// Windows converts (the Linux build mends iconv where the two differ).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codepage.h"

namespace {

TEST(known_codepages, the_ansi_code_pages_of_windows)
{
    EXPECT_EQ(known_codepages(),
              (std::vector<int>{ 874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258 }));
    EXPECT_EQ(known_codepages_text(), "874, 932, 936, 949, 950 and 1250 to 1258");
    for (int codepage : known_codepages())
        EXPECT_TRUE(codepage_known(codepage)) << codepage;
    for (int codepage : { 0, -1, 437, 850, 1200, 1249, 1259, 65001 })
        EXPECT_FALSE(codepage_known(codepage)) << codepage;
    for (int codepage : known_codepages())
        EXPECT_EQ(codepage_double_byte(codepage), codepage == 932 || codepage == 936 || codepage == 949 || codepage == 950)
            << codepage;
}

TEST(known_codepages, an_unknown_one_is_named_with_the_known_ones)
{
    EXPECT_EQ(unknown_codepage(1234), "code page 1234 is unknown; kvnupd knows 874 (Thai), 932 (Japanese), "
                                       "936 (Simplified Chinese), 949 (Korean), 950 (Traditional Chinese), "
                                       "1250 (Central European), 1251 (Cyrillic), 1252 (Western), 1253 (Greek), "
                                       "1254 (Turkish), 1255 (Hebrew), 1256 (Arabic), 1257 (Baltic) and "
                                       "1258 (Vietnamese)");
    std::string out = "kept?";
    conversion_error e;
    EXPECT_FALSE(utf8_to_codepage("A", 65001, out, &e));
    EXPECT_EQ(e.what, unknown_codepage(65001));
    EXPECT_FALSE(codepage_to_utf8("A", 437, out, &e));
    EXPECT_EQ(e.what, unknown_codepage(437));
}

struct conversion_case {
    int codepage;
    const char *utf8;
    std::string bytes;
};

// Both ways, as Windows converts: its undefined positions of the
// single-byte code pages are C1 controls, and 932, 936, 949 and 950 keep
// the private-use areas and the characters iconv lacks.
TEST(codepage_conversion, as_on_windows_both_ways)
{
    const conversion_case cases[] = {
        { 1252, "Größe, café", "Gr\xF6\xDF" "e, caf\xE9" },
        { 1252, "\u20AC\u201C\u201D", "\x80\x93\x94" },
        { 1252, "\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D" },
        { 1250, "\u0081\u0083\u0088\u0090\u0098", "\x81\x83\x88\x90\x98" },
        { 1250, "Łódź", "\xA3\xF3\x64\x9F" },
        { 1251, "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2" },
        { 1251, "\u0098", "\x98" },
        { 1253, "\u0081\u0088", "\x81\x88" },
        { 932, "日本", "\x93\xFA\x96\x7B" },
        { 932, "\u0080\u30A2", "\x80\x83\x41" },
        { 936, "\uE000", "\xAA\xA1" },
        { 949, "\uE000", "\xC9\xA1" },
        { 950, "\u2550\uE000", "\xF9\xF9\xFA\x40" },
        { 874, "\u0E01", "\xA1" },
        { 1258, "", "" },
    };
    for (const conversion_case &c : cases) {
        std::string bytes, back;
        ASSERT_TRUE(utf8_to_codepage(c.utf8, c.codepage, bytes)) << c.codepage << " " << c.utf8;
        EXPECT_EQ(bytes, c.bytes) << c.codepage << " " << c.utf8;
        ASSERT_TRUE(codepage_to_utf8(c.bytes, c.codepage, back)) << c.codepage << " " << c.utf8;
        EXPECT_EQ(back, c.utf8) << c.codepage;
    }
}

TEST(codepage_conversion, faults_say_what_and_where)
{
    struct {
        int codepage;
        std::string utf8;
        size_t at;
        const char *what;
        uint32_t unheld;
    } cases[] = {
        { 1252, "caf\xE9", 3, "byte 0xE9 is not UTF-8", 0 },
        { 1252, "a\xC3", 1, "byte 0xC3 is not UTF-8", 0 },
        { 1252, "a\xC0\xAF", 1, "byte 0xC0 is not UTF-8", 0 },          // overlong
        { 1252, "a\xED\xA0\x80", 1, "byte 0xED is not UTF-8", 0 },      // a surrogate
        { 1252, "a\xF4\x90\x80\x80", 1, "byte 0xF4 is not UTF-8", 0 },  // past U+10FFFF
        { 1252, "a日", 1, "U+65E5 (日) is a character that code page 1252 cannot hold", 0x65E5 },
        { 1252, "😀", 0, "U+1F600 (😀) is a character that code page 1252 cannot hold", 0x1F600 },
        { 1251, "Prögramme", 2, "U+00F6 (ö) is a character that code page 1251 cannot hold", 0xF6 },
        // Windows writes no best fit: "A" would not be the text.
        { 1252, "\u0100", 0, "U+0100 (\u0100) is a character that code page 1252 cannot hold", 0x100 },
        // iconv's best fits of 932, which Windows refuses.
        { 932, "\u00A5", 0, "U+00A5 (\u00A5) is a character that code page 932 cannot hold", 0xA5 },
        { 932, "\u203E", 0, "U+203E (\u203E) is a character that code page 932 cannot hold", 0x203E },
        { 932, "\u00A2", 0, "U+00A2 (\u00A2) is a character that code page 932 cannot hold", 0xA2 },
        // A character that 1255 has only as a letter and a combining mark:
        // Windows writes no such composition (iconv does).
        { 1255, "\uFB2E", 0, "U+FB2E (\uFB2E) is a character that code page 1255 cannot hold", 0xFB2E },
        // 1258 spells a letter as its base and tone mark, but one with no
        // such parts stays out of it.
        { 1258, "H\u0142", 1, "U+0142 (\u0142) is a character that code page 1258 cannot hold", 0x142 },
    };
    for (const auto &c : cases) {
        std::string out;
        conversion_error e;
        EXPECT_FALSE(utf8_to_codepage(c.utf8, c.codepage, out, &e)) << c.what;
        EXPECT_EQ(e.at, c.at) << c.what;
        EXPECT_EQ(e.what, c.what);
        EXPECT_EQ(e.unheld, c.unheld) << c.what;
    }
    std::string out;
    conversion_error e;
    EXPECT_FALSE(utf8_to_codepage_as_named("C:\\Ti\u1EBFng", 1258, out, &e))
        << "a folder's name is converted a character at a time, as Windows converts it";
    EXPECT_EQ(e.what, "U+1EBF (\u1EBF) is a letter that code page 1258 holds only as its base letter and a "
                      "combining mark, which Windows does not make of a file's or folder's name: such a name has none "
                      "in code page 1258");
    EXPECT_TRUE(e.in_parts);
    EXPECT_FALSE(utf8_to_codepage_as_named("C:\\\u65E5", 1258, out, &e));
    EXPECT_FALSE(e.in_parts) << "a character no spelling holds";
    EXPECT_FALSE(codepage_to_utf8("ab\xAA", 1253, out, &e));
    EXPECT_EQ(e.at, 2u);
    EXPECT_EQ(e.what, "byte 0xAA has no character in code page 1253");
}

// Windows writes a few characters it does not read back (932's U+F8F0,
// 874's U+F8C1): one way only.
TEST(codepage_conversion, what_windows_writes_but_does_not_read_back)
{
    const conversion_case cases[] = {
        { 932, "\uF8F0", "\xA0" },
        { 874, "\uF8C1", "\xDB" },
    };
    for (const conversion_case &c : cases) {
        std::string bytes, back;
        ASSERT_TRUE(utf8_to_codepage(c.utf8, c.codepage, bytes)) << c.codepage;
        EXPECT_EQ(bytes, c.bytes) << c.codepage;
        EXPECT_FALSE(codepage_to_utf8(c.bytes, c.codepage, back)) << c.codepage;
    }
}

// Every byte sequence that reads as a character is written back as bytes
// that read as the same character: what dump relies on.
TEST(codepage_conversion, every_character_read_is_written_as_itself)
{
    for (int codepage : known_codepages()) {
        int read = 0;
        for (int first = 0; first < 256; first++) {
            for (int second = 0; second < (codepage_double_byte(codepage) ? 256 : 1); second++) {
                std::string bytes = { (char)first, (char)second };
                codepage_char c = codepage_read(codepage, bytes, 0);
                if (c.code < 0 || (second > 0 && c.length == 1))
                    continue;
                read++;
                std::string written;
                ASSERT_TRUE(codepage_write(codepage, (uint32_t)c.code, written)) << codepage << " " << first;
                codepage_char again = codepage_read(codepage, written, 0);
                ASSERT_EQ(again.length, written.size()) << codepage << " " << first << " " << second;
                ASSERT_EQ(again.code, c.code) << codepage << " " << first << " " << second;
            }
        }
        EXPECT_GT(read, 200) << codepage;
    }
}

TEST(codepage_read, bytes_without_a_character_are_one_byte)
{
    codepage_char c = codepage_read(932, "\x81", 0); // a lead byte at the end
    EXPECT_EQ(c.length, 1u);
    EXPECT_EQ(c.code, -1);
    c = codepage_read(932, "\x82\xA0", 0);
    EXPECT_EQ(c.length, 2u);
    EXPECT_EQ(c.code, 0x3042);
    c = codepage_read(1253, "\xAA", 0);
    EXPECT_EQ(c.code, -1);
}

TEST(codepage_round_trips, a_character_spelled_twice_comes_back_in_one_spelling)
{
    // 932 has ∠ twice: 0x81DA and, in the NEC extension, 0x8797; Windows
    // writes 0x81DA.
    const std::string nec = "\x87\x97", jis = "\x81\xDA";
    codepage_char c = codepage_read(932, nec, 0);
    EXPECT_EQ(c.code, 0x2220);
    EXPECT_FALSE(codepage_round_trips(932, nec, 0, c));
    c = codepage_read(932, jis, 0);
    EXPECT_EQ(c.code, 0x2220);
    EXPECT_TRUE(codepage_round_trips(932, jis, 0, c));
}

TEST(codepages_holding, the_known_code_pages_that_hold_a_text)
{
    EXPECT_EQ(codepages_of(codepage_mask("Zapisz jako – źdźbło ŁÓDŹ")), (std::vector<int>{ 1250, 1257 }));
    EXPECT_EQ(codepages_of(codepage_mask("GREETING=Привет")), (std::vector<int>{ 932, 936, 949, 1251 }));
    EXPECT_EQ(codepages_of(codepage_mask("名前=x")), (std::vector<int>{ 932, 936, 949, 950 }));
    EXPECT_EQ(codepages_of(codepage_mask("日本 Łódź")), std::vector<int>{});
    EXPECT_EQ(codepages_of(codepage_mask("plain")).size(), known_codepages().size());
}

// Which code page an input needs, said from all of it: the code pages that
// hold every part (a single-byte one where one does: the double-byte ones
// hold Greek and Cyrillic too), or that none does and which parts need
// which, with a few names of each.
TEST(codepage_advice, considers_the_whole_input)
{
    struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> parts;
        const char *whole;
        const char *advice;
    } cases[] = {
        { "Polish", { { "line 2", "A=1" }, { "line 4", "STR_SAVE=Zapisz jako – źdźbło ŁÓDŹ" } }, "the whole file",
          "code pages 1250 (Central European) and 1257 (Baltic) hold the whole file: use --codepage with the one of the "
          "Windows that runs the update (1250 or 1257)" },
        { "Cyrillic", { { "line 1", "GREETING=Привет" } }, "the whole file",
          "code page 1251 (Cyrillic) holds the whole file: use --codepage 1251 if the update is for Cyrillic Windows" },
        { "Japanese", { { "line 1", "名前=x" } }, "the whole file",
          "code pages 932 (Japanese), 936 (Simplified Chinese), 949 (Korean) and 950 (Traditional Chinese) hold the "
          "whole file: use --codepage with the one of the Windows that runs the update (932, 936, 949 or 950)" },
        // The one code page that holds it all is another language's: said so.
        { "a Polish name in a Japanese entry", { { "--setting \"Owner=Michał 表\"", "Owner=Michał 表" } }, "the entry",
          "code page 949 (Korean) holds the entry: use --codepage 949 if the update is for Korean Windows" },
        { "Japanese and Polish lines", { { "line 2", "A=日本語" }, { "line 3", "B=Łódź" }, { "line 4", "C=źle" } },
          "the whole file",
          "no code page kvnupd knows (874, 932, 936, 949, 950 and 1250 to 1258) holds the whole file: line 2 needs "
          "932 (Japanese), 936 (Simplified Chinese), 949 (Korean) or 950 (Traditional Chinese); lines 3 and 4 need "
          "1250 (Central European) or 1257 (Baltic); an update is for one code page: leave out what the Windows it is "
          "for cannot show" },
        // Korean Windows holds Polish and Cyrillic letters: true, but not the answer.
        { "many lines of each", { { "line 1", "ł" }, { "line 2", "ł" }, { "line 3", "ł" }, { "line 4", "ł" },
                                  { "line 5", "ł" }, { "line 6", "Ж" } }, "the whole file",
          "only code page 949 (Korean) holds the whole file, though its parts are written for other Windows: lines 1, "
          "2, 3 and 2 more need 1250 (Central European) or 1257 (Baltic); line 6 needs 1251 (Cyrillic); an update is "
          "for one code page: use --codepage 949 only if it is for Korean Windows, else leave out what the Windows it "
          "is for cannot show" },
        { "a character none holds", { { "line 1", "A=😀" } }, "the whole file",
          "no code page kvnupd knows (874, 932, 936, 949, 950 and 1250 to 1258) holds the whole file" },
        { "a character none holds, and others", { { "line 1", "A=😀" }, { "line 2", "B=ł" } }, "the whole file",
          "no code page kvnupd knows (874, 932, 936, 949, 950 and 1250 to 1258) holds the whole file: line 1 holds a "
          "character none of them holds; line 2 needs 1250 (Central European) or 1257 (Baltic); an update is for one "
          "code page: leave out what the Windows it is for cannot show" },
    };
    for (const auto &c : cases) {
        codepage_advice advice;
        for (const auto &part : c.parts)
            advice.add(part.first, part.second);
        EXPECT_EQ(advice.text(c.whole), c.advice) << c.name;
    }
}

TEST(utf8, strict_forms_only)
{
    struct {
        std::string text;
        size_t bad;
    } cases[] = {
        { "plain", std::string::npos },
        { "Größe 日本 😀", std::string::npos },
        { "ab\x80", 2 },
        { "\xC1\xBF", 0 },
        { "x\xE0\x80\x80", 1 },
        { "\xED\xBF\xBF", 0 },
        { "\xF5\x80\x80\x80", 0 },
        { "\xE6\x97", 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf8_check(c.text), c.bad) << c.text;
    for (uint32_t code : { 0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu }) {
        std::string s;
        utf8_append(code, s);
        size_t at = 0;
        uint32_t back = 0;
        ASSERT_TRUE(utf8_next(s, at, back)) << code;
        EXPECT_EQ(back, code);
        EXPECT_EQ(at, s.size());
    }
}

TEST(codepage_to_utf16, as_the_registry_counts_a_name)
{
    EXPECT_EQ(codepage_to_utf16(1252, "Gr\xF6\xDF" "e"), u"Größe");
    EXPECT_EQ(codepage_to_utf16(932, "\x82\xA0\x82\xA0").size(), 2u);
    EXPECT_EQ(codepage_to_utf16(1253, "a\xAA"), u"a\uF8F9") << "a byte without a character is one unit";
}

// What Windows makes of bytes that are no character of the code page, as
// an ANSI call hands them to the registry and another reads them back
// (measured under Wine in 932, 936, 1252 and 1253: RegSetValueExA, then
// RegQueryValueExW and RegQueryValueExA).
TEST(codepage_windows_read, bytes_without_a_character_as_windows_reads_them)
{
    struct {
        int codepage;
        std::string text;
        std::u16string units;
        std::string back;
    } cases[] = {
        // A value's data is handed on with its NUL: a lead byte takes it.
        { 932, std::string("abc\x81\0", 5), u"abc\u30FB", "abc\x81\x45" },
        { 932, std::string("abc\x81 d\0", 7), u"abc\u30FB" u"d" + std::u16string(1, 0), std::string("abc\x81\x45" "d\0", 7) },
        { 932, std::string("abc\x81\x7F" "d\0", 7), u"abc\u30FB" u"d" + std::u16string(1, 0), std::string("abc\x81\x45" "d\0", 7) },
        { 932, std::string("\xA0x\0", 3), u"\uF8F0x" + std::u16string(1, 0), std::string("\xA0x\0", 3) },
        { 932, std::string("\x87\x97\0", 3), u"\u2220" + std::u16string(1, 0), std::string("\x81\xDA\0", 3) },
        { 932, std::string("\xFD\xFE\xFF\0", 4), u"\uF8F1\uF8F2\uF8F3" + std::u16string(1, 0), std::string("\xFD\xFE\xFF\0", 4) },
        { 932, std::string("a\x85\x40" "b\0", 5), u"a\u30FB" u"b" + std::u16string(1, 0), std::string("a\x81\x45" "b\0", 5) },
        { 936, std::string("abc\x81\0", 5), u"abc?", "abc?" },
        { 936, std::string("\xFD\xFE\xFF\0", 4), u"\uE467\uF8F5" + std::u16string(1, 0), std::string("\xFD\xFE\xFF\0", 4) },
        { 1252, std::string("abc\x81\0", 5), u"abc\u0081" + std::u16string(1, 0), std::string("abc\x81\0", 5) },
        { 1253, std::string("\xFD\xFE\xFF\0", 4), u"\u03CD\u03CE\uF8FB" + std::u16string(1, 0), std::string("\xFD\xFE\xFF\0", 4) },
        // A name is handed on without its NUL: a lead byte at its end reads as U+0000.
        { 932, "n\x81", u"n" + std::u16string(1, 0), std::string("n\0", 2) },
        { 936, "m\x81 ", u"m?", "m?" },
        { 1252, "n\x81", u"n\u0081", "n\x81" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(codepage_to_utf16(c.codepage, c.text), c.units) << c.codepage << " " << c.text;
        EXPECT_EQ(codepage_windows_round_trip(c.codepage, c.text.data(), c.text.size()), c.back)
            << c.codepage << " " << c.text;
    }
}

// Decimal only, whatever it begins with; the names Windows gives a code
// page; anything else asks for a number.
TEST(read_codepage_text, decimal_and_the_names_of_code_pages)
{
    struct {
        const char *text;
        int number; // 0: refused
    } cases[] = {
        { "1252", 1252 },      { "01252", 1252 },    { "0932", 932 },          { "cp1250", 1250 },
        { "CP1250", 1250 },    { "windows-1250", 1250 }, { "Windows-1257", 1257 }, { "1234", 1234 },
        { "0x4E4", 0 },        { "0X4e4", 0 },       { "", 0 },                { "cp", 0 },
        { "windows-", 0 },     { "-1", 0 },          { "+1252", 0 },           { "1252 ", 0 },
        { " 1252", 0 },        { "12.52", 0 },       { "1e3", 0 },             { "cp 1250", 0 },
        { "latin1", 0 },       { "utf-8", 0 },       { "9999999999", 0 },      { "cp0x4E4", 0 },
    };
    for (const auto &c : cases) {
        int number = -7;
        std::string why = read_codepage_text(c.text, number);
        if (c.number) {
            EXPECT_EQ(why, "") << c.text;
            EXPECT_EQ(number, c.number) << c.text;
        } else {
            EXPECT_EQ(why, "\"" + std::string(c.text) + "\" is not a code page: give a number such as 1250 (or cp1250, "
                           "windows-1250)") << c.text;
            EXPECT_EQ(number, -7) << c.text;
        }
    }
}

// Vietnamese as its authors type it: precomposed letters, which code page
// 1258 holds as a base letter and a tone mark, as Windows spells them; read
// back, the same text in its decomposed form.
TEST(codepage_conversion, vietnamese_letters_in_1258s_own_spelling)
{
    struct {
        const char *utf8;
        std::string bytes;
    } cases[] = {
        { "Ti\u1EBFng Vi\u1EC7t", "Ti\xEA\xECng Vi\xEA\xF2t" }, // ế: ê and acute; ệ: ê and dot below
        { "\u1EA0", "A\xF2" },                                   // Ạ: A and dot below
        { "\u00E3", "a\xDE" },                                   // ã: a and tilde
        { "\u1EDB", "\xF5\xEC" },                                // ớ: ơ and acute
        { "Ti\xC3\xAA\xCC\x81ng", "Ti\xEA\xECng" },               // already decomposed: as it is
    };
    for (const auto &c : cases) {
        std::string out, back, again;
        ASSERT_TRUE(utf8_to_codepage(c.utf8, 1258, out)) << c.utf8;
        EXPECT_EQ(out, c.bytes) << c.utf8;
        ASSERT_TRUE(codepage_to_utf8(out, 1258, back)) << c.utf8;
        ASSERT_TRUE(utf8_to_codepage(back, 1258, again)) << c.utf8;
        EXPECT_EQ(again, c.bytes) << c.utf8 << ": read back and written again, the same bytes";
    }
    std::string out;
    EXPECT_FALSE(utf8_to_codepage("\u1EBF", 1252, out)) << "other code pages spell nothing in parts";
    EXPECT_FALSE(utf8_to_codepage("\u017A", 1258, out)) << "nor 1258 a letter that is not Vietnamese (z and an acute)";
    EXPECT_NE(codepage_mask("Ti\u1EBFng") & codepage_mask("x"), 0u);
    EXPECT_EQ(codepages_of(codepage_mask("Ti\u1EBFng Vi\u1EC7t")), std::vector<int>{ 1258 });
}

} // namespace

