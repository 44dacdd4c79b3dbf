// The readers of registry files behind verify: REGEDIT5 as reg export
// writes it (the files in tools/kvnupd/testdata are exports that Wine's
// reg export made), and REGEDIT4 in a code page as preview writes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codepage.h"
#include "regfile_reader.h"
#include "registry_exports.h"

namespace {

struct read_value {
    std::u16string key;
    bool is_default;
    std::u16string name;
    reg_value_data data;
};

// Every value of the file; false with the reader's error.
bool read_all(const std::string &bytes, std::vector<read_value> &values, std::string &error, int codepage = 1252)
{
    reg_file_reader reader;
    if (!reader.open(bytes, codepage, error))
        return false;
    std::u16string key;
    for (;;) {
        switch (reader.next()) {
        case reg_file_reader::END:
            return true;
        case reg_file_reader::FAILED:
            error = reader.error();
            return false;
        case reg_file_reader::KEY:
            key = reader.key();
            break;
        case reg_file_reader::VALUE:
            values.push_back({ key, reader.is_default(), reader.name(), reader.data() });
            break;
        case reg_file_reader::COMMENT:
            break;
        }
    }
}

const read_value *find(const std::vector<read_value> &values, const std::u16string &name)
{
    for (const read_value &v : values)
        if (v.name == name)
            return &v;
    return nullptr;
}

std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list)
        out += (char)b;
    return out;
}

TEST(regfile_reader, reads_what_wines_reg_export_wrote)
{
    // testdata/wine-export-forms.reg: the forms reg export writes, from
    // values imported into Wine's registry and exported again.
    std::vector<read_value> values;
    std::string error;
    ASSERT_TRUE(read_all(testdata("wine-export-forms.reg"), values, error)) << error;
    ASSERT_EQ(values.size(), 20u);
    struct {
        std::u16string name;
        unsigned type;
        std::u16string text; // for a string type
        std::string data;    // for the others
    } cases[] = {
        { u"cr", 1, u"a\rb", "" },                     // "a\rb": Wine escapes a carriage return
        { u"nl", 1, u"a\nb", "" },                     // and a line feed
        { u"tab", 1, u"a\tb", "" },                    // a tab stays as it is
        { u"ctl\nname", 1, u"z", "" },                 // in names too
        { u"na\"me\\x", 1, u"v", "" },                 // quote and backslash escaped
        { u"name][", 1, u"w", "" },
        { u"surrogate", 1, u"\U0001F600", "" },        // a pair of UTF-16 units
        { u"lonesurr", 1, std::u16string(1, (char16_t)0xD83D) + u"A", "" },
        { u"empty1", 1, u"", "" },
        { u"dw3", 4, u"", bytes({ 1, 2, 3, 0 }) },
        { u"dwbig", 4, u"", "\xFF\xFF\xFF\xFF" },
        { u"qw", 11, u"", bytes({ 1, 2, 3, 4, 5, 6, 7, 8 }) },
        { u"none", 0, u"", "\x01" },
        { u"bigtype", 0x12345678, u"", "\x01" },
    };
    for (const auto &c : cases) {
        const read_value *v = find(values, c.name);
        ASSERT_NE(v, nullptr) << utf8_from_utf16(c.name);
        EXPECT_EQ(v->data.type, c.type) << utf8_from_utf16(c.name);
        if (is_string_type(c.type))
            EXPECT_EQ(v->data.units, c.text) << utf8_from_utf16(c.name);
        else
            EXPECT_EQ(v->data.bytes, c.data) << utf8_from_utf16(c.name);
    }
    // 100 bytes over five lines, each but the last ending in ",\".
    const read_value *longest = find(values, u"long");
    ASSERT_NE(longest, nullptr);
    ASSERT_EQ(longest->data.bytes.size(), 100u);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ((unsigned char)longest->data.bytes[i], i);
    EXPECT_EQ(find(values, u"longsz")->data.units, std::u16string(300, u'x'));
    // A key whose name holds "]": the last one closes the line.
    EXPECT_EQ(find(values, u"a")->key, u"HKEY_CURRENT_USER\\Software\\KvMeasure2\\Sub]x");
}

TEST(regfile_reader, the_same_value_in_either_format_is_the_same_data)
{
    // A REGEDIT4 file in code page 1252 and a REGEDIT5 file: the text of
    // "Größe", a dword and bytes, as the registry holds them.
    std::string r4 = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"T\"=\"Gr\xF6\xDF" "e\"\r\n"
                     "\"H\"=hex(1):47,72,f6,df,65,00\r\n\"D\"=dword:0000002a\r\n\"B\"=hex:01,02\r\n";
    std::string r5 = regedit5("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"T\"=\"Größe\"\n"
                              "\"H\"=hex(1):47,00,72,00,f6,00,df,00,65,00,00,00\n\"D\"=hex(4):2a,00,00,00\n"
                              "\"B\"=hex:01,02\n");
    std::vector<read_value> a, b;
    std::string error;
    ASSERT_TRUE(read_all(r4, a, error)) << error;
    ASSERT_TRUE(read_all(r5, b, error)) << error;
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    for (size_t i = 0; i < 4; i++)
        EXPECT_TRUE(same_data(a[i].data, b[i].data)) << i;
    EXPECT_EQ(a[0].data.units, u"Größe");
    EXPECT_TRUE(same_data(a[0].data, a[1].data)) << "a quoted text and hex(1) with its NUL";
    EXPECT_FALSE(same_data(a[0].data, a[3].data));
}

// regedit reads the type words in any case: DWORD: and HEX(2): are values
// like dword: and hex(2):, not lines it cannot read.
TEST(regfile_reader, type_words_in_any_case)
{
    std::string lower = "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"B\"=dword:00000002\n\"E\"=hex(2):61,00\n\"X\"=hex:01\n";
    struct {
        const char *name;
        std::string from, to;
    } cases[] = {
        { "DWORD:", "dword:", "DWORD:" },
        { "Dword:", "dword:", "Dword:" },
        { "HEX(2):", "hex(2):", "HEX(2):" },
        { "Hex:", "hex:", "Hex:" },
    };
    std::vector<read_value> want;
    std::string error;
    ASSERT_TRUE(read_all(lower, want, error)) << error;
    ASSERT_EQ(want.size(), 3u);
    for (const auto &c : cases) {
        std::string text = lower;
        text.replace(text.find(c.from), c.from.size(), c.to);
        std::vector<read_value> got;
        ASSERT_TRUE(read_all(text, got, error)) << c.name << ": " << error;
        ASSERT_EQ(got.size(), 3u) << c.name;
        for (size_t i = 0; i < 3; i++)
            EXPECT_TRUE(got[i].data.type == want[i].data.type && same_data(got[i].data, want[i].data)) << c.name << " " << i;
    }
}

TEST(regfile_reader, same_data_compares_type_text_and_bytes)
{
    auto text = [](unsigned type, const std::u16string &units) {
        reg_value_data d;
        d.type = type;
        d.is_text = true;
        d.units = units;
        return d;
    };
    auto raw = [](unsigned type, const std::string &b) {
        reg_value_data d;
        d.type = type;
        d.bytes = b;
        return d;
    };
    struct {
        const char *name;
        reg_value_data a, b;
        bool same;
    } cases[] = {
        { "the same text", text(1, u"x"), text(1, u"x"), true },
        { "a NUL at the end or none", text(1, std::u16string(u"x\0", 2)), text(1, u"x"), true },
        { "a NUL inside counts", text(1, std::u16string(u"x\0y", 3)), text(1, u"x"), false },
        { "case counts in data", text(1, u"x"), text(1, u"X"), false },
        { "REG_SZ and REG_EXPAND_SZ", text(1, u"x"), text(2, u"x"), false },
        { "bytes", raw(3, "\x01"), raw(3, "\x01"), true },
        { "other bytes", raw(3, "\x01"), raw(3, "\x02"), false },
        { "a dword and a binary", raw(4, std::string(4, '\0')), raw(3, std::string(4, '\0')), false },
        { "odd UTF-16 bytes against text", raw(1, std::string("x\0y", 3)), text(1, u"x"), false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(same_data(c.a, c.b), c.same) << c.name;
}

TEST(regfile_reader, a_double_byte_code_page_is_read_a_character_at_a_time)
{
    // 表 is 95 5C in code page 932: its second byte is no backslash, in a
    // quoted text as in a key.
    std::string file = "REGEDIT4\n\n[HKEY_CURRENT_USER\\\x95\x5C]\n\"\x95\x5C\"=\"C:\\\\\x95\x5C\"\n";
    std::vector<read_value> values;
    std::string error;
    ASSERT_TRUE(read_all(file, values, error, 932)) << error;
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].key, u"HKEY_CURRENT_USER\\表");
    EXPECT_EQ(values[0].name, u"表");
    EXPECT_EQ(values[0].data.units, u"C:\\表");
    // The same bytes in 1252 are other characters, and the quote after
    // 0x5C is then escaped: the text does not end.
    values.clear();
    EXPECT_FALSE(read_all("REGEDIT4\n[K]\n\"a\"=\"\x95\x5C\"\n", values, error, 1252));
    EXPECT_EQ(error, "line 3: a quoted text without its closing quote");
    // A key line whose "]" is the second byte of a character.
    EXPECT_FALSE(read_all("REGEDIT4\n[K\x81]\n", values, error, 932));
    EXPECT_EQ(error, "line 2: a key line whose ']' is the second byte of a character");
}

TEST(regfile_reader, a_byte_windows_reads_as_a_private_character_is_that_character)
{
    // Windows reads these bytes, which are no character of their code
    // page alone, as private-use characters, and writes them back as the
    // same bytes: the registry holds the private character (Wine too), and
    // so must a reader of what a preview or regedit wrote.
    const struct {
        int codepage;
        std::string text;
        std::u16string units;
    } cases[] = {
        { 932, bytes({ 0xFD }), u"\uF8F1" },
        { 932, bytes({ 'a', 0xA0, 0xFF }), u"a\uF8F0\uF8F3" },
        { 936, bytes({ 0xFF }), u"\uF8F5" },
        { 1253, bytes({ 0xAA, 'x' }), u"\uF8F9x" },
        { 1255, bytes({ 0xD9 }), u"\uF88D" },
    };
    for (const auto &c : cases) {
        std::string file = "REGEDIT4\n[K]\n\"" + c.text + "\"=\"" + c.text + "\"\n";
        std::vector<read_value> values;
        std::string error;
        ASSERT_TRUE(read_all(file, values, error, c.codepage)) << error;
        ASSERT_EQ(values.size(), 1u) << c.codepage;
        EXPECT_EQ(values[0].name, c.units) << c.codepage;
        EXPECT_EQ(values[0].data.units, c.units) << c.codepage;
        EXPECT_EQ(codepage_to_utf16(c.codepage, c.text), c.units) << c.codepage;
    }
}

TEST(regfile_reader, names_in_hex_of_the_preview_are_values)
{
    std::string file = "REGEDIT4\n; a comment\n[HKEY_CURRENT_USER\\K]\n;name in hex: 78,0a,79 = \"v\"\n; other\n";
    std::vector<read_value> values;
    std::string error;
    ASSERT_TRUE(read_all(file, values, error)) << error;
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, u"x\ny");
    EXPECT_EQ(values[0].data.units, u"v");
    // A name's hex goes on to no further line, as data's may.
    values.clear();
    EXPECT_FALSE(read_all("REGEDIT4\n[K]\n;name in hex: 78,\\ = \"v\"\n\"a\"=\"b\"\n", values, error));
    EXPECT_EQ(error, "line 3: a name in hex that is not hh,hh,...");
}

TEST(regfile_reader, line_ends_and_the_last_line)
{
    for (const char *file : { "REGEDIT4\n[K]\n@=\"x\"\n", "REGEDIT4\r\n[K]\r\n@=\"x\"\r\n", "REGEDIT4\n[K]\n@=\"x\"",
                              "REGEDIT4\n\n\n[K]\n\n@=\"x\"\n\n" }) {
        std::vector<read_value> values;
        std::string error;
        ASSERT_TRUE(read_all(file, values, error)) << error;
        ASSERT_EQ(values.size(), 1u);
        EXPECT_TRUE(values[0].is_default);
        EXPECT_EQ(values[0].data.units, u"x");
    }
}

TEST(regfile_reader, files_that_are_no_registry_export)
{
    struct {
        const char *name;
        std::string bytes;
        const char *why;
    } cases[] = {
        { "empty", "", "an empty file, not a registry export" },
        { "UTF-8 with its mark", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n",
          "UTF-8 text: a registry export is UTF-16LE (as reg export writes it) or REGEDIT4; export it again with reg "
          "export" },
        { "UTF-16 big-endian", "\xFE\xFF\0W", "UTF-16 big-endian text: a registry export is UTF-16LE (as reg export "
                                              "writes it) or REGEDIT4" },
        { "an odd number of UTF-16 bytes", regedit5("Windows Registry Editor Version 5.00\n") + "x",
          "UTF-16 text cut short: an odd number of bytes" },
        { "UTF-16 without its mark", regedit5("Windows Registry Editor Version 5.00\n").substr(2),
          "UTF-16 text without its byte-order mark: reg export writes one" },
        { "the REGEDIT5 header in 8-bit text", "Windows Registry Editor Version 5.00\r\n",
          "\"Windows Registry Editor Version 5.00\" in 8-bit text: such a file is UTF-16LE with its byte-order mark, "
          "as reg export writes it" },
        { "REGEDIT4 in UTF-16", regedit5("REGEDIT4\n"), "REGEDIT4 in UTF-16: a REGEDIT4 file is in the ANSI code page" },
        { "another first line", "REGEDIT5\n[K]\n", "not a registry export: its first line is not \"REGEDIT4\"" },
        { "a header with more", "REGEDIT4 \n", "not a registry export: its first line is not \"REGEDIT4\"" },
        { "another 5.00 header", regedit5("Windows Registry Editor Version 4.00\n"),
          "not a registry export: its first line is not \"Windows Registry Editor Version 5.00\"" },
    };
    for (const auto &c : cases) {
        reg_file_reader reader;
        std::string why;
        EXPECT_FALSE(reader.open(c.bytes, 1252, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(regfile_reader, lines_that_are_not_what_they_look_like)
{
    const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n";
    struct {
        const char *name;
        std::string lines; // after head: line 4 on
        const char *error;
    } cases[] = {
        { "a deleted key", "[-HKEY_CURRENT_USER\\K]\n", "line 4: a deletion ([-KEY]), which an export never holds" },
        { "a deleted value", "\"a\"=-\n", "line 4: a deletion (\"NAME\"=-), which an export never holds" },
        { "a bare carriage return", "\"a\"=\"x\"\r\"b\"=\"y\"\n", "line 4: a carriage return without a line feed" },
        { "an unknown escape", "\"a\"=\"\\t\"\n",
          "line 4: a backslash that escapes nothing a registry file escapes (\\\\, \\\", \\n or \\r)" },
        { "no closing quote", "\"a\"=\"x\n", "line 4: a quoted text without its closing quote" },
        { "more after the quote", "\"a\"=\"x\" ;\n", "line 4: more after the closing quote" },
        { "no =", "\"a\" \"x\"\n", "line 4: no '=' after the name" },
        { "an empty name", "\"\"=\"x\"\n", "line 4: an empty quoted name (the default value is @)" },
        { "a dword of 9 digits", "\"a\"=dword:000000001\n", "line 4: a dword that is not 1 to 8 hex digits" },
        { "a dword of letters", "\"a\"=dword:0000000g\n", "line 4: a dword that is not 1 to 8 hex digits" },
        { "a byte of one digit", "\"a\"=hex:1,02\n", "line 4: data that is not hh,hh,..." },
        { "a comma at the end", "\"a\"=hex:01,\n", "line 4: a comma at the end of the data" },
        { "spaces in the data", "\"a\"=hex:01, 02\n", "line 4: data that is not hh,hh,..." },
        { "a bad type", "\"a\"=hex(g):01\n", "line 4: a type that is not hex(T): with T in hex digits" },
        { "a continued line that fails", "\"a\"=hex:01,\\\n  02,zz\n", "line 5: data that is not hh,hh,..." },
        { "a continued line at the end", "\"a\"=hex:01,\\", "line 4: the data goes on past the end of the file" },
        { "data of another kind", "\"a\"=text\n", "line 4: data that is neither \"text\", dword: nor hex:" },
        { "an indented value", "  \"a\"=\"x\"\n", "line 4: neither a key, a value nor a comment" },
        { "a key without its ]", "[HKEY_CURRENT_USER\\K\n", "line 4: a key line that is not [KEY]" },
        { "an empty key", "[]\n", "line 4: a key line that is not [KEY]" },
        { "after a good value", "\"a\"=\"x\"\n\n\"b\"\n", "line 6: no '=' after the name" },
    };
    for (const auto &c : cases) {
        std::vector<read_value> values;
        std::string error;
        EXPECT_FALSE(read_all(regedit5(head + c.lines), values, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // The same lines in REGEDIT4 fail the same way.
        error.clear();
        values.clear();
        EXPECT_FALSE(read_all("REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n" + c.lines, values, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name << " (REGEDIT4)";
    }
    std::vector<read_value> values;
    std::string error;
    EXPECT_FALSE(read_all(regedit5("Windows Registry Editor Version 5.00\n\"a\"=\"x\"\n"), values, error));
    EXPECT_EQ(error, "line 2: a value before any key");
}

TEST(regfile_reader, a_value_is_read_again_from_its_offset)
{
    std::string file = regedit5("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"a\"=hex:01,\\\n"
                                "  02,\\\n  03\n\"b\"=\"x\"\n");
    reg_file_reader reader;
    std::string why;
    ASSERT_TRUE(reader.open(file, 1252, why)) << why;
    ASSERT_EQ(reader.next(), reg_file_reader::KEY);
    ASSERT_EQ(reader.next(), reg_file_reader::VALUE);
    uint32_t a = reader.offset();
    EXPECT_EQ(reader.line(), 4u);
    ASSERT_EQ(reader.next(), reg_file_reader::VALUE);
    EXPECT_EQ(reader.line(), 7u) << "the continued lines are counted";
    uint32_t b = reader.offset();
    ASSERT_EQ(reader.next(), reg_file_reader::END);
    ASSERT_EQ(reader.read_at(a), reg_file_reader::VALUE);
    EXPECT_EQ(reader.data().bytes, "\x01\x02\x03");
    ASSERT_EQ(reader.read_name_at(b), reg_file_reader::VALUE);
    EXPECT_EQ(reader.name(), u"b");
    ASSERT_EQ(reader.read_at(b), reg_file_reader::VALUE);
    EXPECT_EQ(reader.data().units, u"x");
}

} // namespace
